// events.wait over real loopback sockets, in process, with a real engine: a
// long poll that holds up no other client (not even one of the track its
// payload names), wakes at once for an event, marks lost events, and ends
// promptly when the server stops.
#include "BridgeClient.h"
#include "EventReplies.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace testing_support;

namespace
{
// SetUp puts this value into the server's environment and each request here sends the same one, so
// both sides agree.
const juce::String token = "Ev3nts-T0ken_for+Tests";

// Each test gets a fresh engine and server, so event sequences start at 1 and a cursor of 0 stands
// before the first event.
class EventWaitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the server is built, so the token is there whenever the server first reads
        // it.
        setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);
        // Port 0 lets the system pick a free port, so tests running at the same time don't
        // collide; getBoundPort then gives the real one.
        server = std::make_unique<NativeBridgeServer> (engine, 0);
        ASSERT_TRUE (server->start());
        port = server->getBoundPort();
    }

    void TearDown() override
    {
        // The server goes first, while the engine it was built on and the token variable still
        // exist. After a test that already reset it, this does nothing.
        server.reset();
        unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
    }

    // Blocks the calling thread until the reply comes, so tests that act during a poll call it
    // from a second thread. The client's 60 s limit is longer than the 30 s a poll may ask for, so
    // the server ends the wait first.
    HttpReply wait (const juce::String& payloadJson, int timeoutMs = 60000)
    {
        return postCommand (port, token, "events.wait", juce::JSON::parse (payloadJson), timeoutMs);
    }

    // Sets no sequence: the hub numbers events as they are posted. The text comes back under the
    // reply's "device" key.
    static host_events::Event deviceEvent (const juce::String& name)
    {
        host_events::Event event;
        event.kind = host_events::Kind::deviceChanged;
        event.text = name;
        return event;
    }

    // Declared before the server, so it is also destroyed after it.
    PluginHostEngine engine;
    std::unique_ptr<NativeBridgeServer> server;
    int port = 0;
};

using Clock = std::chrono::steady_clock;

// The JSON as one line, keys in their order: for comparing with the exact
// reply expected.
juce::String oneLine (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

// Parsing and writing again drops the literal's own spaces and line breaks, so only keys, their
// order and values count.
juce::String oneLine (const char* json)
{
    return oneLine (juce::JSON::parse (json));
}
} // namespace

TEST_F (EventWaitTest, ALongPollHoldsUpNoOtherClientNotEvenOfTheTrackItsPayloadNames)
{
    // Atomic because the poller writes it while this thread may read it. The reply itself is a
    // plain object, read only after the join.
    std::atomic<bool> pollDone{false};
    HttpReply poll;
    std::thread poller (
        [&]
        {
            poll = wait (R"({"trackId": "t", "timeoutMs": 3000})");
            pollDone = true;
        });
    // Gives the poll time to reach the server and start waiting; about 2800 ms of its 3000 are
    // then left for the two requests below.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    // The juce::var made from this pointer below is reference counted and frees the object.
    auto* block = new juce::DynamicObject();
    block->setProperty ("trackId", "t");
    block->setProperty ("channels", 1);
    block->setProperty ("samples", 2);
    block->setProperty ("sampleRate", 48000);
    block->setProperty ("audio", "AAAAAAAAAAA=");
    const auto processed = postCommand (port, token, "audio.process", juce::var (block), 10000);
    const auto hello = postCommand (port, token, "host.hello", juce::var(), 10000);
    // Must be read before the join: afterwards the poll is done in any case, and the check would
    // say nothing.
    const auto answeredDuringThePoll = !pollDone.load();
    // Joined before any assertion, since an ASSERT returns early and destroying a joinable
    // std::thread ends the whole process.
    poller.join();

    EXPECT_TRUE (processed.ok()) << processed.body;
    EXPECT_TRUE (hello.ok()) << hello.body;
    EXPECT_TRUE (answeredDuringThePoll) << "the other requests waited for the long poll";
    ASSERT_TRUE (poll.ok()) << poll.body;
    EXPECT_EQ (poll.json["events"].size(), 0);
    EXPECT_EQ ((int)poll.json["cursor"], 0);
}

TEST_F (EventWaitTest, AnEventEndsTheWaitAndTheCursorGoesOnFromIt)
{
    HttpReply poll;
    const auto start = Clock::now();
    // With cursor 0 the event is returned even if it is posted before the poll arrives, so the
    // sleep below decides only whether the wait is really under way.
    std::thread poller ([&] { poll = wait (R"({"cursor": 0, "timeoutMs": 30000})"); });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    engine.getEvents().post (deviceEvent ("Null Output"));
    poller.join();

    // The bound lies below the poll's 30 s, so a wait that ran to its timeout fails, while a slow
    // machine still has room.
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (20)) << "the event did not end the wait";
    ASSERT_TRUE (poll.ok()) << poll.body;
    EXPECT_EQ (oneLine (poll.json), oneLine (R"({"ok":true,"cursor":1,"events":[
                   {"sequence":1,"kind":"device.changed","device":"Null Output"}]})"));

    // From that cursor there is nothing new.
    const auto next = wait (R"({"cursor": 1})");
    // Without "timeoutMs" the wait is 0 ms, so the answer comes at once and the cursor stays at 1.
    EXPECT_EQ (oneLine (next.json), oneLine (R"({"ok":true,"cursor":1,"events":[]})"));
}

TEST_F (EventWaitTest, AReaderBehindTheRingIsToldHowManyWereLostThenGetsTheRestInPieces)
{
    // 904 more than the ring keeps, so sequences 1 to 904 are overwritten and 905 is the oldest
    // left.
    const auto total = (int)host_events::EventHub::defaultCapacity + 904;

    for (int i = 0; i < total; ++i)
        engine.getEvents().post (deviceEvent ("device " + juce::String (i + 1)));

    const auto first = wait (R"({"cursor": 0})");
    ASSERT_TRUE (first.ok()) << first.body.substring (0, 200);
    const auto& events = first.json["events"];
    // The lost mark comes on top of the read limit, hence the one extra entry. It carries a count
    // but no sequence.
    ASSERT_EQ (events.size(), (int)host_events::EventHub::maxEventsPerRead + 1);
    EXPECT_EQ (oneLine (events[0]), oneLine (R"({"kind":"events.lost","count":904})"));
    EXPECT_EQ ((int)events[1]["sequence"], 905);
    EXPECT_EQ (events[1]["device"].toString(), "device 905");
    EXPECT_EQ ((int)first.json["cursor"], 904 + (int)host_events::EventHub::maxEventsPerRead);

    // Read on from each answer's cursor: every kept event once, in order,
    // and no more lost.
    auto cursor = (int)first.json["cursor"];
    // The sequence the next event must have; it runs on across all the reads.
    auto expected = cursor + 1;

    while (cursor < total)
    {
        const auto next = wait ("{\"cursor\": " + juce::String (cursor) + "}");
        ASSERT_TRUE (next.ok());

        // A second lost mark would fail here too: its missing sequence reads as 0.
        for (const auto& event : *next.json["events"].getArray())
            EXPECT_EQ ((int)event["sequence"], expected++);

        cursor = (int)next.json["cursor"];
    }

    // One past the last sequence, so none was missing at the end either.
    EXPECT_EQ (expected, total + 1);
}

TEST_F (EventWaitTest, AServerThatStopsEndsALongPollAtOnce)
{
    HttpReply poll;
    // The client waits 40 s, longer than the poll's 30 s, so it is not the client's own timeout
    // that ends the request.
    std::thread poller ([&] { poll = wait (R"({"timeoutMs": 30000})", 40000); });
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    const auto start = Clock::now();
    // Destroys the server while the poll is still waiting in it, so this has to end that request
    // as well.
    server.reset();
    poller.join();

    // More than 29 s of the poll should be left at this point, so 15 s tells a prompt stop from
    // one that sat the poll out.
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (15)) << "stopping waited for the long poll";

    // The request thread gave up: the host's answer for it, if the reply
    // still went out.
    if (poll.status == 200)
    {
        EXPECT_EQ (poll.json["error"].toString(), "The host is shutting down.") << poll.body;
    }
}

// Calls the payload reader directly, without a server. The second argument, 5, is the sequence at
// which the host's events end.
TEST (EventWaitPayload, KeysAreReadOrRefusedWithTheirText)
{
    using bridge::commands::readEventWait;
    // Edges of each key: a cursor of 7 lies past the end at 5, true is not taken as 1, and 30000.5
    // is refused for its fraction as well as its size.
    const struct
    {
        const char* payload;
        const char* error;
    } refused[] = {
        {R"({"cursor": -1})", "Invalid \"cursor\": use a whole number of 0 or more."},
        {R"({"cursor": 7})", "Invalid \"cursor\": the host's events end at 5 (it started again since?)."},
        {R"({"cursor": true})", "Invalid \"cursor\": use a whole number of 0 or more."},
        {R"({"timeoutMs": 30000.5})", "Invalid \"timeoutMs\": use a whole number from 0 to 30000."},
        {R"({"kinds": {}})", "Invalid \"kinds\": use an array of event kinds."},
        {R"({"kinds": ["scan.started", null]})", "Unknown event kind: null."},
        {R"({"echo": 1})", "Invalid \"echo\": use true or false."},
    };

    for (const auto& c : refused)
    {
        const auto read = readEventWait (juce::JSON::parse (c.payload), 5);
        ASSERT_TRUE (std::holds_alternative<juce::String> (read)) << c.payload;
        EXPECT_EQ (std::get<juce::String> (read), c.error) << c.payload;
    }

    // The highest values still accepted: a cursor equal to the end, 5, and the full 30000 ms.
    const auto read = readEventWait (
        juce::JSON::parse (R"({"cursor": 5, "timeoutMs": 30000, "kinds": ["scan.finished"], "echo": true})"),
        5);
    ASSERT_TRUE (std::holds_alternative<bridge::commands::EventWait> (read));
    const auto& wait = std::get<bridge::commands::EventWait> (read);
    EXPECT_EQ (wait.cursor, std::optional<std::uint64_t> (5));
    EXPECT_EQ (wait.timeoutMs, 30000);
    // The filter is a bit mask with one bit per kind, at the position of the enum's value.
    EXPECT_EQ (wait.filter.kinds, 1u << (unsigned)host_events::Kind::scanFinished);
    EXPECT_TRUE (wait.filter.echo);
    // The payload has no key for this; the reader fills it in itself.
    EXPECT_EQ (wait.filter.requester, host_events::bridgeOrigin);

    // An empty payload is valid, as every key is optional. A missing cursor stays an empty
    // optional, distinct from 0.
    const auto defaults = std::get<bridge::commands::EventWait> (readEventWait (juce::var(), 5));
    EXPECT_FALSE (defaults.cursor.has_value());
    EXPECT_EQ (defaults.timeoutMs, 0);
    EXPECT_FALSE (defaults.filter.echo);
}
