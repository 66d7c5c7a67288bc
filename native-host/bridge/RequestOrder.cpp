/*
 * Keeps a queue of tickets per key and the key list of each unfinished ticket. A ticket joins all
 * its queues in one add call and leaves them in one finish call, which reports the tickets that
 * this brought to the front of all their queues.
 */
#include "RequestOrder.h"

#include <algorithm>

bool RequestOrder::add (Ticket ticket, std::vector<std::string> keys)
{
    // finish pops one entry per listed key, so a key listed twice would leave a stale ticket
    // blocking its queue.
    std::sort (keys.begin(), keys.end());
    keys.erase (std::unique (keys.begin(), keys.end()), keys.end());

    for (const auto& key : keys)
        queues[key].push_back (ticket);

    const auto ready = std::all_of (keys.begin(), keys.end(),
                                    [&] (const auto& key) { return queues[key].front() == ticket; });
    keysOf.emplace (ticket, std::move (keys));
    return ready;
}

bool RequestOrder::isFirstOnAll (Ticket ticket) const
{
    const auto& keys = keysOf.at (ticket);
    return std::all_of (keys.begin(), keys.end(),
                        [&] (const auto& key) { return queues.at (key).front() == ticket; });
}

std::vector<RequestOrder::Ticket> RequestOrder::finish (Ticket ticket)
{
    const auto found = keysOf.find (ticket);

    if (found == keysOf.end())
        return {};

    const auto keys = std::move (found->second);
    keysOf.erase (found);
    std::vector<Ticket> ready;

    for (const auto& key : keys)
    {
        auto queue = queues.find (key);

        // It ran, so it was first on each of its queues.
        queue->second.pop_front();

        if (queue->second.empty())
            queues.erase (queue);
        else if (isFirstOnAll (queue->second.front()))
            ready.push_back (queue->second.front());
    }

    // Keys are walked in name order: with 3 freed on "a" and 2 on "b", sorting returns 2, 3.
    std::sort (ready.begin(), ready.end());
    ready.erase (std::unique (ready.begin(), ready.end()), ready.end());
    return ready;
}
