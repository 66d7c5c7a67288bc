// Plug-ins that throw, write non-finite samples, prepare slowly or cannot be
// created, driven over real loopback sockets against a server and engine in
// this process. The host must answer every request about them and keep
// serving the other tracks.
#include "ServerInProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using namespace testing_support;
using namespace hardening;

namespace
{
// SetUp exports this value through the environment before it builds the server, so the client
// threads below that send the constant and the calls that send the fixture's token member present
// the same token.
const juce::String testToken = "hardening-Tok3n";

// GoogleTest builds a new object of this class for each test, so a test starts with its own
// engine, server and scanned catalogue, and no insert carries over from the test before it.
class MisbehavingPluginTest : public ServerInProcessTest
{
protected:
    MisbehavingPluginTest()
        : ServerInProcessTest (testToken,
                               {"QV Gain", "QV Thrower", "QV NaN", "QV Slow Prepare", "QV Bad Factory"})
    {
    }

    // Looks the name up in the catalogue that SetUp kept from plugin.scan, without asking the
    // server again. A missing fixture is recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value; the caller then goes on with an empty id.
    juce::String idOf (const juce::String& name)
    {
        const auto id = pluginIdByName (catalogue, name);
        EXPECT_TRUE (id.isNotEmpty()) << name << " missing from " << juce::JSON::toString (catalogue);
        return id;
    }

    // ASSERT returns from this helper, not from the test that called it, so a failed creation is
    // reported here and the test still runs its remaining steps.
    void create (const juce::String& trackId, int slot, const juce::String& name)
    {
        const auto reply = call ("insert.create",
                                 object ({{"trackId", trackId}, {"slot", slot}, {"pluginId", idOf (name)}}));
        ASSERT_TRUE (reply.ok()) << name << ": " << reply.body;
    }

    // Gain fixture at normalised 0.25: out = in * 0.5.
    void halve (const juce::String& trackId, int slot)
    {
        const auto reply =
            call ("insert.parameter.set",
                  object ({{"trackId", trackId}, {"slot", slot}, {"parameter", 0}, {"value", 0.25}}));
        ASSERT_TRUE (reply.ok()) << reply.body;
    }

    // The samples are interleaved, frames times channels values in all, so the channel count has
    // to match the way the block was built.
    HttpReply process (const juce::String& trackId, const std::vector<float>& samples, int channels = 2)
    {
        return call ("audio.process", processPayload (trackId, samples, channels));
    }

    // Sends the input as stereo, so it needs an even number of values. The comparison is exact
    // because halving a float of this size only lowers its exponent and rounds nothing; a NaN in
    // the input would fail it, since NaN differs from itself. The size is asserted first to keep
    // the loop inside the reply.
    void expectHalved (const juce::String& trackId, const std::vector<float>& input)
    {
        const auto reply = process (trackId, input);
        ASSERT_EQ (reply.status, 200);
        ASSERT_TRUE (reply.ok()) << reply.body;
        const auto out = decodePcm (reply.json["audio"].toString());
        ASSERT_EQ (out.size(), input.size());

        for (size_t i = 0; i < input.size(); ++i)
            if (out[i] != input[i] * 0.5f)
                FAIL() << trackId << " sample " << i << ": " << out[i] << " instead of " << input[i] * 0.5f;
    }
};

std::vector<float> ramp (int frames, int channels)
{
    std::vector<float> samples ((size_t)(frames * channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.001f * (float)(i % 500) - 0.25f;
    return samples;
}
} // namespace

TEST_F (MisbehavingPluginTest, ThrowingPluginGetsTheFailureReplyAndOtherTracksKeepProcessing)
{
    // Three chains: the thrower alone, a Gain alone, and a Gain with the thrower behind it, where
    // a block has already passed one working insert when the failure comes.
    create ("bad", 0, "QV Thrower");
    create ("good", 0, "QV Gain");
    halve ("good", 0);
    create ("mixed", 0, "QV Gain");
    halve ("mixed", 0);
    create ("mixed", 1, "QV Thrower");

    const auto input = ramp (256, 2);

    // Repeating the round shows that a failure changes neither the next reply for the same track
    // nor the output of the good one.
    for (int round = 0; round < 3; ++round)
    {
        for (auto* track : {"bad", "mixed"})
        {
            const auto reply = process (track, input);
            // A failed command still travels as HTTP 200; the failure is in the JSON body.
            // Comparing the whole one-line text also rules out extra fields, such as audio next to
            // the error.
            EXPECT_EQ (reply.status, 200) << track;
            EXPECT_EQ (juce::JSON::toString (reply.json, true),
                       "{\"ok\": false, \"error\": \"The command failed: fixture failure.\"}")
                << track << ": " << reply.body;
            // The leading line break ties the match to the start of a header line.
            EXPECT_TRUE (reply.headerBlock.contains ("\r\nConnection: close"));
        }

        expectHalved ("good", input);
        EXPECT_TRUE (call ("host.hello").ok());
    }

    // The thrower bypassed, its track runs again; removed, it is gone cleanly.
    ASSERT_TRUE (
        call ("insert.bypass", object ({{"trackId", "mixed"}, {"slot", 1}, {"bypassed", true}})).ok());
    // The factor of 0.5 comes from the Gain in slot 0, so this shows both that the bypassed
    // thrower is skipped and that the insert before it kept its setting through the failed blocks.
    expectHalved ("mixed", input);

    const auto removed = call ("insert.remove", object ({{"trackId", "bad"}, {"slot", 0}}));
    EXPECT_TRUE (removed.ok()) << removed.body;
    const auto empty = process ("bad", input);
    ASSERT_TRUE (empty.ok()) << empty.body;
    // With its one insert removed the track has an empty chain, which returns the input bit for
    // bit.
    EXPECT_EQ (replyBits (empty), bitsOf (input));
}

TEST_F (MisbehavingPluginTest, FailureReplyTextFollowsWhatWasThrown)
{
    create ("bad", 0, "QV Thrower");
    const auto input = ramp (64, 2);

    // The thrower's "Failure" choice, as a normalised value, and the reply.
    const struct
    {
        // Four choices spread evenly over 0 to 1, so choice i sits at i / 3. The first and third
        // lead to a reply with a message, the second and fourth to the bare text.
        double choice;
        const char* error;
    } cases[] = {
        {0.0, "The command failed: fixture failure."},
        {1.0 / 3.0, "The command failed."},
        {2.0 / 3.0, "The command failed: fixture failure."},
        {1.0, "The command failed."},
    };

    for (const auto& c : cases)
    {
        // The parameter is addressed by its name here, while halve addresses one by its index.
        const auto set =
            call ("insert.parameter.set",
                  object ({{"trackId", "bad"}, {"slot", 0}, {"parameter", "Failure"}, {"value", c.choice}}));
        ASSERT_TRUE (set.ok()) << set.body;

        const auto reply = process ("bad", input);
        EXPECT_EQ (reply.status, 200) << c.choice;
        EXPECT_EQ (juce::JSON::toString (reply.json, true),
                   juce::String ("{\"ok\": false, \"error\": \"") + c.error + "\"}")
            << c.choice << ": " << reply.body;
        EXPECT_TRUE (call ("host.hello").ok()) << c.choice;
    }
}

TEST_F (MisbehavingPluginTest, NonFiniteSamplesPassThroughAsValues)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // A track without inserts returns every bit pattern as it came, NaN
    // payloads, signed zero and the largest values included.
    const std::vector<std::uint32_t> odd = {0x7fc00001u, 0xffc12345u, 0x7f800000u, 0xff800000u, 0x80000000u,
                                            0x7f7fffffu, 0xff7fffffu, 0x00000000u, 0x3f800000u, 0xbf800000u};
    const auto same = process ("empty", fromBits (odd));
    ASSERT_TRUE (same.ok()) << same.body;
    // Compared as bit patterns, because as floats a NaN would not equal itself and minus zero
    // would equal plus zero.
    EXPECT_EQ (replyBits (same), odd);

    create ("nan", 0, "QV NaN");

    // The fixture's pattern goes by frame and not by sample, so it is checked with one channel and
    // with two. Seven frames run through the cycle of three twice and begin a third.
    for (int channels : {1, 2})
    {
        const auto reply = process ("nan", ramp (7, channels), channels);
        ASSERT_EQ (reply.status, 200);
        ASSERT_TRUE (reply.ok()) << reply.body;
        const auto out = decodePcm (reply.json["audio"].toString());
        ASSERT_EQ (out.size(), (size_t)(7 * channels));

        for (size_t i = 0; i < out.size(); ++i)
        {
            // For example, in stereo sample 5 belongs to frame 2 and must be minus infinity, while
            // in mono sample 5 is frame 5, which gives the same remainder.
            const auto frame = i / (size_t)channels;
            switch (frame % 3)
            {
            case 0:
                EXPECT_TRUE (std::isnan (out[i])) << i;
                break;
            case 1:
                EXPECT_EQ (out[i], inf) << i;
                break;
            default:
                EXPECT_EQ (out[i], -inf) << i;
                break;
            }
        }
    }

    // Non-finite values travel on through the rest of the chain.
    create ("nan", 1, "QV Gain");
    // Three stereo frames give six values: 0 and 1 are NaN, 2 and 3 plus infinity, 4 and 5 minus
    // infinity. The Gain keeps its initial setting, and the checks look at the kind of value
    // because a positive finite gain leaves that unchanged.
    const auto chained = process ("nan", ramp (3, 2));
    ASSERT_TRUE (chained.ok()) << chained.body;
    const auto out = decodePcm (chained.json["audio"].toString());
    ASSERT_EQ (out.size(), 6u);
    EXPECT_TRUE (std::isnan (out[0]) && std::isnan (out[1]));
    EXPECT_EQ (out[2], inf);
    EXPECT_EQ (out[5], -inf);

    // A Gain track next to it is untouched, also when fed NaN itself.
    create ("good", 0, "QV Gain");
    halve ("good", 0);
    expectHalved ("good", ramp (64, 2));
    // Two stereo frames. The finite 2.0 shares its frame with minus infinity and must still come
    // out as 1.0.
    const auto fed = process ("good", {nan, inf, -inf, 2.0f});
    ASSERT_TRUE (fed.ok());
    const auto fedOut = decodePcm (fed.json["audio"].toString());
    ASSERT_EQ (fedOut.size(), 4u);
    EXPECT_TRUE (std::isnan (fedOut[0]));
    EXPECT_EQ (fedOut[1], inf);
    EXPECT_EQ (fedOut[2], -inf);
    EXPECT_EQ (fedOut[3], 1.0f);
}

TEST_F (MisbehavingPluginTest, SlowPrepareIsWaitedForWhileAnotherTrackIsAnswered)
{
    create ("good", 0, "QV Gain");
    halve ("good", 0);

    const auto input = ramp (128, 2);
    const auto slowId = idOf ("QV Slow Prepare");
    const auto p = port;

    // The slow creation runs while a second client asks for a block on
    // another track.
    std::atomic<juce::int64> slowDone{0}, otherDone{0};
    HttpReply slowReply, otherReply;
    const auto started = juce::Time::currentTimeMillis();

    std::thread slowClient (
        [&]
        {
            slowReply = postCommand (p, token, "insert.create",
                                     object ({{"trackId", "slow"}, {"slot", 0}, {"pluginId", slowId}}));
            slowDone = juce::Time::currentTimeMillis();
        });
    std::thread otherClient (
        [&]
        {
            // The head start lets the slow creation get under way before the block is requested.
            juce::Thread::sleep (500);
            otherReply = postCommand (p, token, "audio.process", processPayload ("good", input, 2));
            otherDone = juce::Time::currentTimeMillis();
        });

    // This thread has to keep the message loop running until both replies are in. Joining first
    // would block it and could leave a request waiting for the loop.
    while (slowDone == 0 || otherDone == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    slowClient.join();
    otherClient.join();

    ASSERT_TRUE (slowReply.ok()) << slowReply.body;
    // The bound leaves half a second of leeway. Without this check, a creation that returned early
    // would make the comparison of the two finishing times below meaningless.
    EXPECT_GE (slowDone - started, 4500) << "the fixture's prepareToPlay should have taken its 5 s";
    ASSERT_TRUE (otherReply.ok()) << otherReply.body;
    EXPECT_LT (otherDone.load(), slowDone.load()) << "another track's block waited for the slow creation";
    const auto halved = decodePcm (otherReply.json["audio"].toString());
    ASSERT_EQ (halved.size(), input.size());
    EXPECT_FLOAT_EQ (halved[5], input[5] * 0.5f);

    // At the rate it was prepared for, the slow insert processes at once and
    // passes the audio through.
    const auto through = process ("slow", input);
    ASSERT_TRUE (through.ok()) << through.body;
    EXPECT_EQ (replyBits (through), bitsOf (input));
    expectHalved ("good", input);
}

TEST_F (MisbehavingPluginTest, BadFactoryFailsToLoadAndLeavesTheSlotAlone)
{
    create ("t", 0, "QV Gain");
    // The halved setting marks this insert, so the block at the end can tell the surviving Gain
    // from a replaced or missing one.
    halve ("t", 0);
    const auto badId = idOf ("QV Bad Factory");

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // One target slot is occupied and the other is empty on a track not used before; both are
        // tried twice, so a failed attempt must not change the answer to the next.
        for (auto [track, slot] : {std::pair<const char*, int> ("t", 0), {"u", 3}})
        {
            const auto reply =
                call ("insert.create", object ({{"trackId", track}, {"slot", slot}, {"pluginId", badId}}));
            EXPECT_EQ (reply.status, 200);
            EXPECT_EQ (juce::JSON::toString (reply.json, true),
                       "{\"ok\": false, \"error\": \"Unable to load VST-3 plug-in file\"}")
                << track << ": " << reply.body;
        }
    }

    // The Gain in t:0 is still there and still runs; u:3 stayed empty.
    expectHalved ("t", ramp (32, 2));
    const auto parameters = call ("insert.parameter.list", object ({{"trackId", "t"}, {"slot", 0}}));
    ASSERT_TRUE (parameters.ok()) << parameters.body;
    // The quotation marks make this match a complete JSON string, so a plug-in name such as QV
    // Gain would not satisfy it.
    EXPECT_TRUE (parameters.body.contains ("\"Gain\""));
    EXPECT_EQ (
        juce::JSON::toString (call ("insert.remove", object ({{"trackId", "u"}, {"slot", 3}})).json, true),
        "{\"ok\": false, \"removed\": false}");
    // Failing to load does not take the plug-in off the list.
    EXPECT_TRUE (pluginIdByName (call ("plugin.list").json, "QV Bad Factory").isNotEmpty());
}

// Integer literals past the 64-bit range must not land on a real slot: 2^64
// and 2^65 wrapped to 0 would address slot 0.
TEST_F (MisbehavingPluginTest, HugeSlotNumbersDoNotAddressSlotZero)
{
    create ("t", 0, "QV Gain");
    halve ("t", 0);
    const auto p = port;
    const auto t = token;

    for (const char* slot : {"18446744073709551616", "36893488147419103232", "-18446744073709551616"})
    {
        SCOPED_TRACE (slot);
        // The body is written as text because a juce::var integer holds at most 64 bits and could
        // not carry these numbers. The request runs on another thread while this one pumps the
        // message loop.
        const auto send = [p, t] (const juce::String& body)
        { return whilePumping ([=] { return sendRaw (p, buildRequest (t, body)); }); };

        const auto bypass =
            send (R"({"command":"insert.bypass","payload":{"trackId":"t","bypassed":true,"slot":)" +
                  juce::String (slot) + "}}");
        EXPECT_EQ (juce::JSON::toString (bypass.json, true),
                   "{\"ok\": false, \"error\": \"Insert not found.\"}");

        const auto removed = send (R"({"command":"insert.remove","payload":{"trackId":"t","slot":)" +
                                   juce::String (slot) + "}}");
        EXPECT_EQ (juce::JSON::toString (removed.json, true),
                   juce::String ("{\"ok\": false, \"removed\": false}"));
    }

    // Had a bypass or a removal reached slot 0, the block would come back unchanged instead of
    // halved.
    expectHalved ("t", ramp (16, 2));
}

// Clients side by side: blocks of several clients on one track and on
// others, single and batched, while another client creates, bypasses, sets
// and removes inserts on the same tracks and a third lists them. Each block
// comes out as the chain stands (the racing inserts are at unity gain, so
// always halved), and every command is answered. Run under ThreadSanitizer,
// this is where the request threads, the batch helpers and the message
// thread meet.
TEST_F (MisbehavingPluginTest, ClientsOnOneTrackAndOthersRaceInsertCommands)
{
    for (auto* track : {"a", "b"})
    {
        create (track, 0, "QV Gain");
        halve (track, 0);
    }

    const auto input = ramp (128, 2);
    const auto p = port;
    const auto gainId = idOf ("QV Gain");
    std::atomic<bool> finished{false};
    std::atomic<int> blocks{0}, commands{0};
    std::vector<juce::String> failures;
    std::mutex failuresLock;

    // Clients only collect their failures, under the lock. The test's thread reads the list
    // without it, which is sound because by then all clients have been joined.
    const auto fail = [&] (const juce::String& what)
    {
        const std::lock_guard<std::mutex> guard (failuresLock);
        failures.push_back (what);
    };

    // Takes a JSON value instead of a whole reply, so it serves both a single block's reply and
    // one entry of a batch.
    const auto isHalved = [&] (const juce::var& reply)
    {
        const auto out = decodePcm (reply["audio"].toString());

        if (out.size() != input.size())
            return false;

        for (size_t i = 0; i < input.size(); ++i)
            if (out[i] != input[i] * 0.5f)
                return false;

        return true;
    };

    std::vector<std::thread> clients;

    for (auto* track : {"a", "a", "b"})
        clients.emplace_back (
            [&, track]
            {
                while (!finished)
                {
                    // The clients use postCommand and not the fixture's call, which would pump the
                    // message loop; that is the job of the test's own thread.
                    const auto reply =
                        postCommand (p, testToken, "audio.process", processPayload (track, input, 2));

                    if (!reply.ok() || !isHalved (reply.json))
                        fail (juce::String (track) + ": " + reply.body.substring (0, 200));

                    ++blocks;
                }
            });

    clients.emplace_back (
        [&]
        {
            auto tracks = juce::Array<juce::var>();

            for (auto* track : {"b", "a"})
                tracks.add (object ({{"trackId", track}, {"audio", encodePcm (input)}, {"channels", 2}}));

            while (!finished)
            {
                // The 128 counts frames, so it has to agree with the ramp above: 128 frames of two
                // channels are 256 values per track.
                const auto reply =
                    postCommand (p, testToken, "audio.processTracks",
                                 object ({{"samples", 128}, {"sampleRate", 44100.0}, {"tracks", tracks}}));
                const auto* entries = reply.json["tracks"].getArray();

                // The order of the conditions matters: the array is checked for null before its
                // size is read, and the size before the entries are indexed.
                if (!reply.ok() || entries == nullptr || entries->size() != 2 || !isHalved ((*entries)[0]) ||
                    !isHalved ((*entries)[1]))
                    fail ("batch: " + reply.body.substring (0, 200));

                ++blocks;
            }
        });

    clients.emplace_back (
        [&]
        {
            for (int round = 0; !finished; ++round)
            {
                // Even rounds work on a, odd ones on b. As every third round bypasses, both tracks
                // get their turn: round 0 on a, round 3 on b.
                const juce::String track = round % 2 == 0 ? "a" : "b";
                const auto where = [&] (std::initializer_list<std::pair<juce::Identifier, juce::var>> extra)
                {
                    auto payload = object ({{"trackId", track}, {"slot", 1}});

                    for (const auto& [key, value] : extra)
                        payload.getDynamicObject()->setProperty (key, value);

                    return payload;
                };

                // The order is part of the test: create fills slot 1 and remove empties it, so the
                // next round on that track finds it free. The stop flag is read between rounds, so
                // a round that has begun also removes its insert.
                for (const auto& [name, payload] :
                     {std::pair<const char*, juce::var>{"insert.create", where ({{"pluginId", gainId}})},
                      {"insert.bypass", where ({{"bypassed", round % 3 == 0}})},
                      {"insert.parameter.set", where ({{"parameter", 0}, {"value", 0.5}})},
                      {"insert.state.save", where ({})},
                      {"insert.remove", where ({})}})
                {
                    const auto reply = postCommand (p, testToken, name, payload);

                    if (!reply.ok())
                        fail (juce::String (name) + " on " + track + ": " + reply.body.substring (0, 200));

                    ++commands;
                }
            }
        });

    clients.emplace_back (
        [&]
        {
            while (!finished)
            {
                for (auto* name : {"host.hello", "insert.list", "plugin.list"})
                    if (!postCommand (p, testToken, name).ok())
                        fail (name);

                ++commands;
            }
        });

    pump (1500);
    finished = true;

    // The clients' last requests may still need the message thread.
    std::atomic<int> joined{0};
    // The joins run on a helper thread so that this one can go on pumping; joining here could hang
    // on a client whose request needs the message loop.
    std::thread joiner (
        [&]
        {
            for (auto& client : clients)
                client.join();

            joined = 1;
        });

    while (joined == 0)
        pump (5);

    joiner.join();

    EXPECT_TRUE (failures.empty()) << failures.size()
                                   << " failed, the first: " << (failures.empty() ? "" : failures.front());
    // Without these two checks the test would also pass if no client had completed anything.
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (commands.load(), 0);
    expectHalved ("a", input);
    expectHalved ("b", input);
}
