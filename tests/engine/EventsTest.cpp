// The host's events from a real engine: a plug-in that moves its own
// parameter (in process and in a worker), the host's own changes told apart,
// an isolated insert that crashes, and a scan.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace enginetest;
namespace fixtures = quorval::fixtures;
using host_events::Event;
using host_events::Kind;

namespace
{
// The kind's number becomes a bit position, so a kind numbered 3 gives 8. Masks for several kinds
// are joined with |, as Filter::kinds takes them.
constexpr std::uint32_t bitOf (Kind kind)
{
    return 1u << (unsigned)kind;
}

// The string parameter is the isolation mode handed to createInsert, so each TEST_P body runs once
// per mode.
class EngineEvents : public EngineTest, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first: it creates the engine that the next line configures.
        // The worker path is then in place before a test creates an insert.
        EngineTest::SetUp();
        engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
    }

    std::vector<const char*> bundles() const override
    {
        // The scan test below counts on exactly two bundles here; adding one changes its expected
        // events.
        return {fixtures::selfMoverName, fixtures::crasherName};
    }

    // Differs from EngineTest::create in taking the isolation mode and handing the outcome back
    // unchecked, so the caller has to test it.
    InsertOutcome<CreatedInsert> createWith (const juce::String& trackId, int slot, const juce::String& name,
                                             const juce::String& isolation)
    {
        const auto id = findPluginId (*engine, name);
        return callOnBridge ([&] { return engine->createInsert (trackId, slot, id, isolation); });
    }

    // Pumps the message loop (in-process reports pass through it) until an
    // event after the cursor passes the filter and matches; every event read
    // on the way is kept in seen.
    std::optional<Event> waitFor (std::uint64_t& cursor, const host_events::Filter& filter,
                                  const std::function<bool (const Event&)>& matches, int timeoutMs = 10000)
    {
        // Only the pumped time is counted, so the default of 10000 means 1000 rounds of 10 ms, and
        // the real wait is somewhat longer.
        for (int waited = 0; waited < timeoutMs; waited += 10)
        {
            const auto batch = engine->getEvents().read (cursor, filter);
            // The cursor moves past the whole batch before its events are looked at. When an event
            // matches, those behind it in the same batch are neither kept in seen nor found by the
            // next call.
            cursor = batch.cursor;

            for (const auto& event : batch.events)
            {
                seen.push_back (event);

                if (matches (event))
                    return event;
            }

            pump (10);
        }

        return std::nullopt;
    }

    // Grows over all waitFor calls of one test, so a test can look back at events that came before
    // the one it waited for. GoogleTest builds a new fixture for each test, which empties it.
    std::vector<Event> seen;
};

// Track "mover" and slot 2 are fixed here, so tests that use this check have to create their
// insert there.
bool isMoverEvent (const Event& event, Kind kind, int index)
{
    return event.kind == kind && event.trackId == "mover" && event.slot == 2 && event.parameterIndex == index;
}
} // namespace

TEST_P (EngineEvents, APlugInMovingItsOwnParameterIsToldWithItsGesture)
{
    // Taken before the insert exists, so that even the plug-in's first move lies after the cursor.
    auto cursor = engine->getEvents().latest();
    ASSERT_TRUE (isOk (createWith ("mover", 2, fixtures::selfMoverName, GetParam())));

    const host_events::Filter everything;
    const auto changed =
        waitFor (cursor, everything,
                 [] (const Event& e)
                 { return isMoverEvent (e, Kind::parameterChanged, fixtures::selfMover::positionIndex); });
    ASSERT_TRUE (changed.has_value()) << "no change of Position arrived";

    // One of the steps 0.1 ... 1.0, shown as the plug-in shows it, and the
    // plug-in's own (no origin).
    const auto step = changed->value * 10.0;
    // A step such as 0.3 times ten is 3 up to rounding; the tolerance leaves room for a value that
    // passed through single precision.
    EXPECT_NEAR (step, std::round (step), 1.0e-4) << changed->value;
    EXPECT_GE (changed->value, 0.1 - 1.0e-6);
    EXPECT_LE (changed->value, 1.0 + 1.0e-6);
    EXPECT_NEAR (changed->display.getDoubleValue(), changed->value, 0.01) << changed->display;
    EXPECT_EQ (changed->origin, 0u);

    // Every change sits between a gesture's begin and end.
    const auto ended =
        waitFor (cursor, everything,
                 [] (const Event& e)
                 { return isMoverEvent (e, Kind::gestureEnded, fixtures::selfMover::positionIndex); });
    ASSERT_TRUE (ended.has_value());
    const auto began =
        std::find_if (seen.begin(), seen.end(),
                      [] (const Event& e)
                      { return isMoverEvent (e, Kind::gestureBegan, fixtures::selfMover::positionIndex); });
    // Has to be fatal, since the next line dereferences the iterator.
    ASSERT_NE (began, seen.end()) << "no gesture began";
    // find_if gives the earliest begin seen, and sequence numbers grow with each post, so the
    // smaller number came first.
    EXPECT_LT (began->sequence, ended->sequence);
}

TEST_P (EngineEvents, TheHostsOwnChangesAreLeftOutUnlessEchoesAreAsked)
{
    ASSERT_TRUE (isOk (createWith ("mover", 2, fixtures::selfMoverName, GetParam())));
    // Read after creation but before the change, so the Level report lies behind this cursor. Both
    // passes below start from it.
    const auto before = engine->getEvents().latest();

    const auto set = callOnBridge (
        [&] {
            return engine->setInsertParameter ("mover", 2, juce::String (fixtures::selfMover::levelIndex),
                                               0.75);
        });
    ASSERT_TRUE (isOk (set));

    // The plug-in keeps moving Position; reports arrive in the order they
    // were made, so once two later moves are in, the Level change would be
    // too.
    host_events::Filter http;
    // Naming a requester makes the filter drop events of that origin. The change above was made on
    // a thread without a scope of its own, so it carries bridgeOrigin.
    http.requester = host_events::bridgeOrigin;
    auto cursor = before;
    int moves = 0;
    const auto level =
        waitFor (cursor, http,
                 [&] (const Event& e)
                 {
                     if (isMoverEvent (e, Kind::parameterChanged, fixtures::selfMover::positionIndex))
                         ++moves;

                     // Stops at a Level change or at the second Position move. In the good case
                     // the first move sets moves to 1, the second to 2, and that second move is
                     // returned, so its index is not Level's.
                     return e.parameterIndex == fixtures::selfMover::levelIndex || moves == 2;
                 });
    ASSERT_TRUE (level.has_value()) << "the plug-in stopped moving";
    EXPECT_NE (level->parameterIndex, fixtures::selfMover::levelIndex) << "the host's own change came back";

    http.echo = true;
    // Going back to the same cursor reads the same stretch again, now with the host's own changes
    // let through.
    cursor = before;
    const auto echoed =
        waitFor (cursor, http,
                 [] (const Event& e)
                 { return isMoverEvent (e, Kind::parameterChanged, fixtures::selfMover::levelIndex); });
    ASSERT_TRUE (echoed.has_value()) << "asked for, the host's own change was not there";
    EXPECT_EQ (echoed->origin, host_events::bridgeOrigin);
    EXPECT_NEAR (echoed->value, 0.75, 1.0e-6);
    EXPECT_NEAR (echoed->display.getDoubleValue(), 0.75, 0.01) << echoed->display;
}

// "none" runs the plug-in in the test's process, "process" in a worker; both have to give the same
// events.
INSTANTIATE_TEST_SUITE_P (InProcessAndIsolated, EngineEvents, ::testing::Values ("none", "process"));

using EngineStopEvents = EngineEvents;

// The alias gives these tests a suite name of their own. They run once, without a parameter, so
// GetParam() must not be used and each test names its isolation mode itself.
TEST_F (EngineStopEvents, AnIsolatedInsertThatCrashesIsToldWithItsStoppedText)
{
    ASSERT_TRUE (isOk (createWith ("crash", 1, fixtures::crasherName, "process")));
    auto cursor = engine->getEvents().latest();
    ASSERT_TRUE (isOk (callOnBridge ([&] { return engine->setInsertParameter ("crash", 1, "0", 1.0); })));
    // The block is one channel of two samples, matching the two floats. Its reply is ignored,
    // because the plug-in is expected to die and only the event matters.
    runOnBridge (
        [&] {
            engine->processAudioBlock ("crash", encodeFloats ({0.1f, 0.2f}), 1, 2, 44100.0);
        },
        60000);

    host_events::Filter stops;
    stops.kinds = bitOf (Kind::insertStopped);
    const auto stopped = waitFor (cursor, stops, [] (const Event&) { return true; });
    ASSERT_TRUE (stopped.has_value());
    EXPECT_EQ (stopped->trackId, "crash");
    EXPECT_EQ (stopped->slot, 1);
    EXPECT_EQ (stopped->text, "The plug-in stopped: QV Crasher crashed.");
}

TEST_F (EngineStopEvents, AScanIsToldAsItStartsAsEachBundleIsDoneAndWhenItEnds)
{
    // The set-up scanned the test's two bundles.
    host_events::Filter scans;
    scans.kinds = bitOf (Kind::scanStarted) | bitOf (Kind::scanProgress) | bitOf (Kind::scanFinished);
    const auto batch = engine->getEvents().read (0, scans);
    // One start, two progress reports and one end make 4. The check is fatal because the lines
    // below index up to 3.
    ASSERT_EQ (batch.events.size(), 4u);
    EXPECT_EQ (batch.events[0].kind, Kind::scanStarted);

    for (int i = 1; i <= 2; ++i)
    {
        const auto& progress = batch.events[(size_t)i];
        EXPECT_EQ (progress.kind, Kind::scanProgress);
        EXPECT_EQ (progress.done, i);
        EXPECT_EQ (progress.total, 2);
        EXPECT_TRUE (progress.text.endsWith (".vst3")) << progress.text;
    }

    EXPECT_EQ (batch.events[3].kind, Kind::scanFinished);
    EXPECT_EQ (batch.events[3].done, 2);
    EXPECT_EQ (batch.events[3].total, 0);
}

TEST_F (EngineStopEvents, AWindowShownForAClientAndClosedByTheUserIsToldEachTime)
{
    ASSERT_TRUE (isOk (createWith ("window", 4, fixtures::selfMoverName, "none")));
    auto cursor = engine->getEvents().latest();
    const auto opened = callOnBridge ([&] { return engine->openInsertEditor ("window", 4, true); });

    // Only a missing display skips the test; another error falls through to the fatal check below.
    if (!opened.ok() && opened.error().status == InsertStatus::noDisplay)
        GTEST_SKIP() << "no display to show windows on";

    ASSERT_TRUE (opened.ok()) << describe (opened.error());

    host_events::Filter windows;
    windows.kinds = bitOf (Kind::editorOpened) | bitOf (Kind::editorClosed);
    const auto shown = waitFor (cursor, windows, [] (const Event&) { return true; });
    ASSERT_TRUE (shown.has_value());
    EXPECT_EQ (shown->kind, Kind::editorOpened);
    EXPECT_EQ (shown->trackId, "window");
    EXPECT_EQ (shown->slot, 4);
    // Shown for a client of the bridge: its own.
    EXPECT_EQ (shown->origin, host_events::bridgeOrigin);

    // The user closes it: the plug-in's window is hidden, not anyone's
    // command.
    ASSERT_EQ (engine->getEditorWindows().size(), 1);
    // The size check above makes index 0 valid. The call is made straight from the test's thread,
    // outside a bridge call, so the event is expected with origin 0.
    engine->getEditorWindows()[0]->closeButtonPressed();
    const auto closed = waitFor (cursor, windows, [] (const Event&) { return true; });
    ASSERT_TRUE (closed.has_value());
    EXPECT_EQ (closed->kind, Kind::editorClosed);
    EXPECT_EQ (closed->origin, 0u);
    EXPECT_EQ (closed->slot, 4);
}
