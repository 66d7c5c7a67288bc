/*
 * Numbers host events, keeps the latest in a ring and hands them to readers by cursor. post()
 * stores an event, then wakes threads blocked in wait() and the subscribers whose filter accepts
 * it; both kinds of reader fetch through readLocked(). Where both mutexes are needed, wakeLock is
 * taken before lock. A thread-local origin and small event builders complete the set.
 */
#include "HostEvents.h"

#include <algorithm>
#include <chrono>

namespace host_events
{
namespace
{
// Indexed by the Kind's integer value, so the order must follow the enum; too few names would
// leave null pointers.
const char* const kindNames[kindCount] = {"parameter.changed",
                                          "parameter.gestureBegan",
                                          "parameter.gestureEnded",
                                          "insert.latencyChanged",
                                          "insert.parametersChanged",
                                          "insert.stopped",
                                          "editor.opened",
                                          "editor.closed",
                                          "scan.started",
                                          "scan.progress",
                                          "scan.finished",
                                          "device.changed"};

// How often a wait looks at its giveUp.
constexpr int waitSliceMs = 20;
} // namespace

const char* nameOf (Kind kind) noexcept
{
    return kindNames[(int)kind];
}

std::optional<Kind> kindNamed (const juce::String& name)
{
    for (int i = 0; i < kindCount; ++i)
        if (name == kindNames[i])
            return (Kind)i;

    return std::nullopt;
}

juce::StringArray allKindNames()
{
    juce::StringArray names;

    for (auto* name : kindNames)
        names.add (name);

    return names;
}

bool Filter::accepts (const Event& event) const noexcept
{
    if ((kinds & (1u << (unsigned)event.kind)) == 0)
        return false;

    // Events of origin 0 still reach a reader that has a requester: with requester 5 and echo off,
    // origins 0 and 1 pass and 5 is dropped.
    return echo || requester == 0 || event.origin != requester;
}

// At least one slot, because ring positions are taken modulo the capacity.
EventHub::EventHub (std::size_t capacityToKeep) : capacity (std::max<std::size_t> (1, capacityToKeep))
{
    ring.resize (capacity);
}

EventHub::~EventHub()
{
    stop();
}

// Wake functions run with wakeLock held, so they must not post, subscribe or destroy a
// subscription: each of these locks that mutex again and would deadlock.
std::uint64_t EventHub::post (Event event)
{
    std::vector<std::function<void()>*> toWake;
    const std::lock_guard<std::mutex> waking (wakeLock);
    std::uint64_t sequence = 0;

    {
        const std::lock_guard<std::mutex> held (lock);
        sequence = ++newest;
        event.sequence = sequence;

        for (auto& subscriber : subscribers)
            if (subscriber.subscription->filter.accepts (event))
                toWake.push_back (&subscriber.wake);

        // With capacity 4096, event 4097 lands in slot 0 and replaces event 1.
        ring[(std::size_t) ((sequence - 1) % capacity)] = std::move (event);
    }

    posted.notify_all();

    // The subscriber list changes only under wakeLock, which is held.
    for (auto* wake : toWake)
        if (*wake)
            (*wake)();

    return sequence;
}

std::uint64_t EventHub::latest() const
{
    const std::lock_guard<std::mutex> held (lock);
    return newest;
}

Batch EventHub::readLocked (std::uint64_t cursor, const Filter& filter) const
{
    Batch batch;
    cursor = std::min (cursor, newest);
    const auto oldest = newest >= capacity ? newest - capacity + 1 : 1;

    // With newest 5000 and capacity 4096 the oldest is 905; a cursor of 100 gives lost 804 (events
    // 101 to 904), whether or not the filter wanted them.
    if (cursor + 1 < oldest)
    {
        batch.lost = oldest - (cursor + 1);
        cursor = oldest - 1;
    }

    auto sequence = cursor + 1;

    for (; sequence <= newest && batch.events.size() < maxEventsPerRead; ++sequence)
    {
        const auto& event = ring[(std::size_t) ((sequence - 1) % capacity)];

        if (filter.accepts (event))
            batch.events.push_back (event);
    }

    // The loop leaves sequence one past the last event looked at, so a batch cut off at its limit
    // resumes without a gap.
    batch.cursor = sequence - 1;
    return batch;
}

bool EventHub::hasMatchLocked (std::uint64_t cursor, const Filter& filter) const
{
    const auto oldest = newest >= capacity ? newest - capacity + 1 : 1;

    // Lost events are news too: the reader must hear of them at once.
    if (cursor + 1 < oldest && cursor < newest)
        return true;

    for (auto sequence = std::max (cursor + 1, oldest); sequence <= newest; ++sequence)
        if (filter.accepts (ring[(std::size_t) ((sequence - 1) % capacity)]))
            return true;

    return false;
}

Batch EventHub::read (std::uint64_t cursor, const Filter& filter) const
{
    const std::lock_guard<std::mutex> held (lock);
    return readLocked (cursor, filter);
}

// giveUp is called with lock held, so it must not call into the hub. A timeout of zero or less
// gives a plain read.
Batch EventHub::wait (std::uint64_t cursor, const Filter& filter, int timeoutMs,
                      const std::function<bool()>& giveUp)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));
    std::unique_lock<std::mutex> held (lock);
    cursor = std::min (cursor, newest);

    // Events that pass no filter move the cursor on, so a later look starts
    // after them.
    while (!stopped && !hasMatchLocked (cursor, filter))
    {
        const auto now = std::chrono::steady_clock::now();

        if (now >= end || (giveUp && giveUp()))
            break;

        // With a 50 ms timeout and no events, the checks fall at about 0, 20, 40 and 50 ms.
        const auto slice = std::min (end, now + std::chrono::milliseconds (waitSliceMs));
        posted.wait_until (held, slice);
    }

    // Reached on timeout, giveUp and stop as well, so events already kept are still delivered
    // after a stop.
    return readLocked (cursor, filter);
}

void EventHub::stop()
{
    {
        // The flag changes under lock so that a waiter between its check and its sleep cannot miss
        // the notification.
        const std::lock_guard<std::mutex> held (lock);
        stopped = true;
    }

    posted.notify_all();
}

bool EventHub::isStopped() const
{
    const std::lock_guard<std::mutex> held (lock);
    return stopped;
}

// Wake is not called for events already after the cursor, so a caller starting in the past must
// call take() once unprompted.
std::unique_ptr<EventHub::Subscription> EventHub::subscribe (Filter filter, std::uint64_t cursor,
                                                             std::function<void()> wake)
{
    const std::lock_guard<std::mutex> waking (wakeLock);
    const std::lock_guard<std::mutex> held (lock);
    std::unique_ptr<Subscription> subscription (new Subscription (*this, filter, std::min (cursor, newest)));
    subscribers.push_back ({subscription.get(), std::move (wake)});
    return subscription;
}

Origin EventHub::newOrigin()
{
    const std::lock_guard<std::mutex> held (lock);
    // The first one given is 2, since 0 means no client and 1 is bridgeOrigin.
    return nextOrigin++;
}

EventHub::Subscription::Subscription (EventHub& hubToUse, Filter filterToUse, std::uint64_t start)
    : hub (hubToUse), filter (filterToUse), cursor (start)
{
}

EventHub::Subscription::~Subscription()
{
    const std::lock_guard<std::mutex> waking (hub.wakeLock);
    const std::lock_guard<std::mutex> held (hub.lock);
    auto& list = hub.subscribers;
    list.erase (std::remove_if (list.begin(), list.end(),
                                [this] (const Subscriber& subscriber)
                                { return subscriber.subscription == this; }),
                list.end());
}

// A batch ends at 512 events and the rest bring no further wake, so the caller repeats until fewer
// come back. cursorLock keeps concurrent calls from returning the same events.
Batch EventHub::Subscription::take()
{
    const std::lock_guard<std::mutex> own (cursorLock);
    auto batch = hub.read (cursor, filter);
    cursor = batch.cursor;
    return batch;
}
} // namespace host_events

namespace host_events
{
namespace
{
thread_local Origin threadOrigin = 0;
}

Origin currentOrigin() noexcept
{
    return threadOrigin != 0 ? threadOrigin : bridgeOrigin;
}

ScopedOrigin::ScopedOrigin (Origin origin) noexcept : previous (threadOrigin)
{
    threadOrigin = origin;
}

// Scopes nest by putting back what they found, so they must end in reverse order on the thread
// that began them.
ScopedOrigin::~ScopedOrigin()
{
    threadOrigin = previous;
}
} // namespace host_events

namespace host_events
{
Event scanStarted()
{
    Event event;
    event.kind = Kind::scanStarted;
    return event;
}

Event scanProgress (const juce::String& bundle, int done, int total)
{
    Event event;
    event.kind = Kind::scanProgress;
    event.text = bundle;
    event.done = done;
    event.total = total;
    return event;
}

Event scanFinished (int plugins, int failed)
{
    Event event;
    event.kind = Kind::scanFinished;
    event.done = plugins;
    event.total = failed;
    return event;
}

// The origin stays 0, as in the scan events, so the echo rule never hides it from a reader.
Event deviceChanged (const juce::String& name)
{
    Event event;
    event.kind = Kind::deviceChanged;
    event.text = name;
    return event;
}

Event editorEvent (Kind kind, const juce::String& trackId, int slot, Origin origin)
{
    Event event;
    event.kind = kind;
    event.trackId = trackId;
    event.slot = slot;
    event.origin = origin;
    return event;
}
} // namespace host_events
