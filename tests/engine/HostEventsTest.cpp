// The event hub alone: sequence numbers and cursors, the ring and its lost
// marker, filters and echoes, waits that time out, wake or stop, and
// subscriptions.
#include "HostEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace host_events;

namespace
{
// The index serves as a label, so a test can tell by number which events a batch holds. Origin 0
// means the change belongs to no client.
Event parameterEvent (int index, Origin origin = 0)
{
    Event event;
    event.kind = Kind::parameterChanged;
    event.trackId = "t";
    event.slot = 0;
    event.parameterIndex = index;
    event.origin = origin;
    return event;
}

std::vector<int> indicesOf (const Batch& batch)
{
    std::vector<int> indices;

    for (const auto& event : batch.events)
        indices.push_back (event.parameterIndex);

    return indices;
}
} // namespace

TEST (HostEvents, KindNamesRoundTripAndUnknownNamesAreNone)
{
    const auto names = allKindNames();
    ASSERT_EQ (names.size(), kindCount);

    // Names are listed in the order of the enum, so position i has to turn back into the kind with
    // value i.
    for (int i = 0; i < kindCount; ++i)
        EXPECT_EQ (kindNamed (names[i]), (Kind)i) << names[i];

    // Near misses: the empty name, half a name, wrong case and a trailing space. "events.lost"
    // looks like a kind but is not one.
    for (const auto* name : {"", "parameter", "Parameter.changed", "events.lost", "parameter.changed "})
        EXPECT_FALSE (kindNamed (name).has_value()) << name;
}

TEST (HostEvents, CursorsReadWhatCameAfterThemAndAnOverrunRingSaysHowManyWereLost)
{
    EventHub hub (4);
    // An empty hub stands at 0 and the first post gets 1, so a cursor of 0 reads from the very
    // beginning.
    EXPECT_EQ (hub.latest(), 0u);

    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ (hub.post (parameterEvent (i)), (std::uint64_t)i);

    const auto all = hub.read (0, {});
    EXPECT_EQ (indicesOf (all), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ (all.cursor, 3u);
    EXPECT_EQ (all.lost, 0u);
    EXPECT_EQ (all.events[1].sequence, 2u);

    // A cursor names the last event already read, not the next one: 2 gives event 3 only.
    const auto after = hub.read (2, {});
    EXPECT_EQ (indicesOf (after), (std::vector<int>{3}));

    const auto none = hub.read (3, {});
    EXPECT_TRUE (none.events.empty());
    EXPECT_EQ (none.cursor, 3u);

    // Seven events in a ring of four: 1 to 3 are gone.
    for (int i = 4; i <= 7; ++i)
        hub.post (parameterEvent (i));

    // The oldest event left is 4, so lost is 3 minus the cursor and not below 0. Cursor 1 missed 2
    // and 3, which is 2 lost; cursor 3 missed nothing, since 4 is still there.
    const struct
    {
        std::uint64_t cursor;
        std::uint64_t lost;
        std::vector<int> indices;
    } cases[] = {
        {0, 3, {4, 5, 6, 7}}, {1, 2, {4, 5, 6, 7}}, {2, 1, {4, 5, 6, 7}},
        {3, 0, {4, 5, 6, 7}}, {6, 0, {7}},          {7, 0, {}},
    };

    for (const auto& c : cases)
    {
        const auto batch = hub.read (c.cursor, {});
        EXPECT_EQ (batch.lost, c.lost) << "cursor " << c.cursor;
        EXPECT_EQ (indicesOf (batch), c.indices) << "cursor " << c.cursor;
        EXPECT_EQ (batch.cursor, 7u);
    }
}

TEST (HostEvents, FiltersPickKindsAndLeaveOutTheReadersOwnChangesUnlessAsked)
{
    EventHub hub;
    hub.post (parameterEvent (1));
    hub.post (parameterEvent (2, bridgeOrigin));
    hub.post (parameterEvent (3, 7));
    Event scan;
    scan.kind = Kind::scanStarted;
    hub.post (scan);

    Filter parametersOnly;
    parametersOnly.kinds = 1u << (unsigned)Kind::parameterChanged;
    // Without a requester no origin is left out, so the bridge's own event 2 is there too.
    EXPECT_EQ (indicesOf (hub.read (0, parametersOnly)), (std::vector<int>{1, 2, 3}));

    Filter scansOnly;
    scansOnly.kinds = 1u << (unsigned)Kind::scanStarted;
    const auto scans = hub.read (0, scansOnly);
    ASSERT_EQ (scans.events.size(), 1u);
    EXPECT_EQ (scans.events[0].kind, Kind::scanStarted);
    // Events left out move the cursor on all the same.
    EXPECT_EQ (scans.cursor, 4u);

    Filter http;
    http.kinds = parametersOnly.kinds;
    http.requester = bridgeOrigin;
    // Only origin bridgeOrigin is dropped. Event 3 came from origin 7, another client, and stays.
    EXPECT_EQ (indicesOf (hub.read (0, http)), (std::vector<int>{1, 3}));
    http.echo = true;
    EXPECT_EQ (indicesOf (hub.read (0, http)), (std::vector<int>{1, 2, 3}));
}

TEST (HostEvents, WaitsEndAtTheirTimeOrTheFirstMatchingEventOrTheStop)
{
    EventHub hub;

    // Nothing comes: the time passes.
    const auto quiet = hub.wait (0, {}, 50);
    EXPECT_TRUE (quiet.events.empty());
    EXPECT_EQ (quiet.cursor, 0u);

    // An event another thread posts ends the wait; one the filter leaves out
    // does not.
    Filter parametersOnly;
    parametersOnly.kinds = 1u << (unsigned)Kind::parameterChanged;
    std::thread poster (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            Event device;
            device.kind = Kind::deviceChanged;
            hub.post (device);
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            hub.post (parameterEvent (9));
        });
    // The device event gets sequence 1 and is filtered out, so the wait goes on until the
    // parameter event, sequence 2. The cursor ends at 2 because it also passes the dropped one.
    const auto woken = hub.wait (0, parametersOnly, 20000);
    poster.join();
    EXPECT_EQ (indicesOf (woken), (std::vector<int>{9}));
    EXPECT_EQ (woken.cursor, 2u);

    // giveUp ends a wait early; so does stop, for every waiter, now and later.
    std::atomic<bool> giveUp{false};
    std::thread quitter (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            giveUp = true;
        });
    const auto start = std::chrono::steady_clock::now();
    // Cursor 2 is the latest event and nothing more is posted, so only giveUp can end this wait
    // early.
    hub.wait (2, {}, 20000, [&] { return giveUp.load(); });
    quitter.join();

    std::thread stopper (
        [&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            hub.stop();
        });
    hub.wait (2, {}, 20000);
    stopper.join();
    // The hub is already stopped, so a wait that starts now has to return without waiting.
    hub.wait (2, {}, 20000);
    EXPECT_TRUE (hub.isStopped());
    // The three waits since start were given 20 s each, so a single one that ran its full time
    // would break the 15 s limit.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (15));
}

TEST (HostEvents, SubscriptionsAreWokenForTheirKindsAndTakeFromTheirOwnCursor)
{
    EventHub hub (3);
    hub.post (parameterEvent (1));

    std::atomic<int> wakes{0};
    Filter parametersOnly;
    parametersOnly.kinds = 1u << (unsigned)Kind::parameterChanged;
    parametersOnly.requester = 5;
    // Starting at latest() leaves out event 1, which was posted before the subscription.
    auto subscription = hub.subscribe (parametersOnly, hub.latest(), [&] { ++wakes; });

    hub.post (parameterEvent (2));
    hub.post (parameterEvent (3, 5)); // its own change: no wake, not taken
    Event scan;
    scan.kind = Kind::scanStarted;
    hub.post (scan);
    // Of the three posts only event 2 wakes: 3 has the subscriber's own origin and the scan is
    // another kind. The count is read straight away, so the callback has to have run by the time
    // post returns.
    EXPECT_EQ (wakes, 1);

    const auto first = subscription->take();
    EXPECT_EQ (indicesOf (first), (std::vector<int>{2}));
    EXPECT_EQ (first.lost, 0u);
    EXPECT_TRUE (subscription->take().events.empty());

    // A subscriber that falls behind the ring hears how many it lost.
    for (int i = 10; i < 15; ++i)
        hub.post (parameterEvent (i));

    // The first take left the cursor at 4. The five posts got sequences 5 to 9 and the ring of
    // three keeps 7 to 9, so 5 and 6, labelled 10 and 11, are lost.
    const auto behind = subscription->take();
    EXPECT_EQ (behind.lost, 2u);
    EXPECT_EQ (indicesOf (behind), (std::vector<int>{12, 13, 14}));

    // Gone, it is woken no more.
    subscription.reset();
    const auto before = wakes.load();
    hub.post (parameterEvent (20));
    EXPECT_EQ (wakes, before);
}

TEST (HostEvents, OriginsComeFromTheThreadsScopeElseTheBridge)
{
    EXPECT_EQ (currentOrigin(), bridgeOrigin);
    {
        const ScopedOrigin session (42);
        EXPECT_EQ (currentOrigin(), 42u);
        // The scope belongs to the thread that opened it: a thread started inside it does not
        // inherit 42.
        std::thread other ([] { EXPECT_EQ (currentOrigin(), bridgeOrigin); });
        other.join();
    }
    EXPECT_EQ (currentOrigin(), bridgeOrigin);

    EventHub hub;
    const auto first = hub.newOrigin();
    // New origins lie above bridgeOrigin, so a session's changes are not mistaken for the bridge's
    // or for those with origin 0.
    EXPECT_GT (first, bridgeOrigin);
    EXPECT_NE (hub.newOrigin(), first);
}
