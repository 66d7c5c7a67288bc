#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

/*  Which complete requests may run now. Each request names the keys it is
    ordered by (a track, or the audio device); it queues on every one of them
    at once, when it becomes complete, and runs when it is first on all of
    them. So requests that share a key run one after the other, in the order
    they became complete, and a request on several keys (a batch of tracks)
    waits for every earlier request on any of its tracks. Because every queue
    holds its requests in one common order, the earliest waiting request is
    always first on all of its queues: no two requests can wait for each
    other. A request without keys may run at once.

    Not thread-safe: its owner guards it.
*/
class RequestOrder
{
public:
    using Ticket = std::uint64_t;

    // Adds a request (tickets rise with every call; keys in any order,
    // repeats allowed); true when it may run at once.
    bool add (Ticket ticket, std::vector<std::string> keys);

    // A request that was allowed to run has ended: the requests it held back
    // that may run now, oldest first.
    std::vector<Ticket> finish (Ticket ticket);

    bool isEmpty() const noexcept { return keysOf.empty(); }

private:
    bool isFirstOnAll (Ticket ticket) const;

    std::map<std::string, std::deque<Ticket>> queues;
    std::map<Ticket, std::vector<std::string>> keysOf;
};
