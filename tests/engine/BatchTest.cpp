// audio.processTracks through the engine: each track's entry is exactly what
// audio.process answers for it, refusals process nothing, a failing track
// fails alone, and batches race insert commands on the same and other
// tracks (run under ThreadSanitizer by the tsan job).
#include "EngineTestSupport.h"

#include <optional>

#include <FixtureInfo.h>
#include <ProbeLayout.h>

#include <atomic>

using namespace enginetest;
namespace fixtures = quorval::fixtures;
namespace probe = quorval::fixtures::probe;

namespace
{
class EngineBatch : public EngineTest
{
protected:
    std::vector<const char*> bundles() const override
    {
        return {"QV Gain", "QV Offset", "QV Doubler", "QV Probe", "QV Thrower"};
    }

    juce::var batch (const std::vector<BlockRequest>& requests)
    {
        return callOnBridge ([&] { return replyOf (engine->processAudioBlocks (requests)); });
    }

    juce::var single (const BlockRequest& request)
    {
        return callOnBridge ([&] { return replyOf (engine->processAudioBlock (request)); });
    }

    InsertOutcome<SetParameter> set (const juce::String& trackId, int slot, const juce::String& parameter,
                                     double value)
    {
        return callOnBridge ([&] { return engine->setInsertParameter (trackId, slot, parameter, value); });
    }

    // The probe track's processCount as the next block sees it.
    float nextProbeCount()
    {
        return processOnBridge (*engine, "probe", std::vector<float> (16, 0.0f), 1)[probe::processCount];
    }
};

// A block whose samples depend on the seed, so tracks never share input.
BlockRequest makeRequest (const juce::String& trackId, int channels, int samples, int seed)
{
    std::vector<float> block;

    for (int i = 0; i < channels * samples; ++i)
        block.push_back (0.0013f * (float)((i * 7 + seed * 131) % 613) - 0.4f);

    BlockRequest request;
    request.trackId = trackId;
    request.channels = channels;
    request.samples = samples;
    request.sampleRate = 48000.0;
    request.audio = encodeFloats (block);
    return request;
}

juce::String json (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

} // namespace

TEST_F (EngineBatch, EachEntryIsWhatAudioProcessAnswersForThatTrack)
{
    // Several chains, mono and stereo, a bypassed insert, a track whose only
    // insert is bypassed, a track emptied again and one never seen.
    create ("vox", 0, fixtures::gainName);
    create ("vox", 3, fixtures::offsetName);
    create ("bass", 1, fixtures::doublerName);
    create ("bass", 2, fixtures::gainName);
    create ("pad", 2, fixtures::offsetName);
    create ("pad", 5, fixtures::gainName);
    create ("keys", 0, fixtures::gainName);
    create ("empty", 4, fixtures::doublerName);
    EXPECT_TRUE (isOk (set ("vox", 0, "Gain", 0.3)));
    EXPECT_TRUE (isOk (set ("vox", 3, "Offset", 0.1)));
    EXPECT_TRUE (isOk (set ("bass", 2, "Gain", 0.7)));
    EXPECT_TRUE (isOk (set ("pad", 2, "Offset", 0.2)));
    EXPECT_TRUE (isOk (callOnBridge ([&] { return engine->setInsertBypassed ("pad", 5, true); })));
    EXPECT_TRUE (isOk (callOnBridge ([&] { return engine->setInsertBypassed ("keys", 0, true); })));
    EXPECT_TRUE (wasRemoved (callOnBridge ([&] { return engine->removeInsert ("empty", 4); })));

    // Not in track order, so an answer put in the wrong place shows.
    const std::vector<BlockRequest> requests{
        makeRequest ("pad", 2, 256, 1),   makeRequest ("vox", 2, 256, 2),  makeRequest ("bass", 1, 256, 3),
        makeRequest ("ghost", 2, 256, 4), makeRequest ("keys", 1, 256, 5), makeRequest ("empty", 2, 256, 6),
    };

    // Twice, so the second batch runs chains already prepared by the first.
    for (int round = 0; round < 2; ++round)
    {
        const auto reply = batch (requests);
        ASSERT_TRUE ((bool)reply["ok"]) << json (reply);
        ASSERT_EQ (reply["tracks"].size(), (int)requests.size());

        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ (json (reply["tracks"][(int)i]), json (single (requests[i])))
                << requests[i].trackId << " round " << round;
    }

    // The chains did run: vox is 0.6 * x + 0.1, bass 2 * 1.4 * x.
    const auto vox = decodeFloats (batch ({requests[1]})["tracks"][0]["audio"].toString());
    const auto voxIn = decodeFloats (*requests[1].audio);
    EXPECT_FLOAT_EQ (vox[7], 0.6f * voxIn[7] + 0.1f);
    const auto bass = decodeFloats (batch ({requests[2]})["tracks"][0]["audio"].toString());
    EXPECT_FLOAT_EQ (bass[9], 2.8f * decodeFloats (*requests[2].audio)[9]);
}

TEST_F (EngineBatch, RefusalsProcessNothingAndABadTrackFailsOnlyItsEntry)
{
    create ("probe", 0, fixtures::probeName);
    create ("gain", 0, fixtures::gainName);
    const auto good = makeRequest ("gain", 2, 64, 1);
    const auto probeBlock = makeRequest ("probe", 1, 16, 2);
    const auto before = nextProbeCount();

    // The words are the bridge's (tests/bridge/AudioCommandsTests.cpp).
    struct Refusal
    {
        const char* what;
        std::vector<BlockRequest> requests;
        BatchStatus status;
        const char* trackId;
    };

    std::vector<BlockRequest> tooMany;

    for (int i = 0; i < 257; ++i)
        tooMany.push_back (makeRequest (i == 0 ? "probe" : "t" + juce::String (i), 1, 16, i));

    const Refusal refusals[] = {
        {"a track named twice",
         {probeBlock, good, makeRequest ("probe", 2, 16, 3)},
         BatchStatus::trackNamedTwice,
         "probe"},
        {"257 tracks", tooMany, BatchStatus::tooManyTracks, ""},
    };

    for (const auto& refusal : refusals)
    {
        const auto refused = processBatchOnBridge (*engine, refusal.requests);
        ASSERT_FALSE (refused.ok()) << refusal.what;
        EXPECT_EQ (refused.error().status, refusal.status) << refusal.what;
        EXPECT_EQ (refused.error().trackId, refusal.trackId) << refusal.what;
        EXPECT_EQ (refused.error().limit, 256) << refusal.what;
    }

    // Neither refusal ran the probe.
    EXPECT_EQ (nextProbeCount(), before + 1.0f);

    // Blocks that fail their own check, each beside a good track and the
    // probe: the entry is audio.process's error, the others run.
    auto badChannels = makeRequest ("bad", 2, 64, 4);
    badChannels.channels = 17;
    auto shortAudio = makeRequest ("bad", 2, 64, 5);
    shortAudio.samples = 65;
    auto badBase64 = makeRequest ("bad", 2, 64, 6);
    badBase64.audio = "@@@@";
    auto noTrack = makeRequest ("", 2, 64, 7);
    auto badRate = makeRequest ("bad", 2, 64, 8);
    badRate.sampleRate = 500.0;
    auto badMidi = makeRequest ("bad", 2, 64, 9);
    badMidi.midi = juce::JSON::parse (R"([{"frame": 64, "data": [144, 60, 100]}])");

    for (const auto& bad : {badChannels, shortAudio, badBase64, noTrack, badRate, badMidi})
    {
        const auto expected = single (bad);
        ASSERT_FALSE ((bool)expected["ok"]);
        const auto reply = batch ({good, bad, probeBlock});
        ASSERT_TRUE ((bool)reply["ok"]) << json (reply);
        EXPECT_EQ (json (reply["tracks"][1]), json (expected));
        EXPECT_EQ (json (reply["tracks"][0]), json (single (good)));
        EXPECT_TRUE ((bool)reply["tracks"][2]["ok"]);
    }

    // A plug-in that throws fails its own track with the text audio.process
    // answers with.
    create ("thrower", 0, fixtures::throwerName);
    const auto thrown = processBatchOnBridge (*engine, {good, makeRequest ("thrower", 2, 64, 10)});
    ASSERT_TRUE (thrown.ok());
    EXPECT_TRUE (thrown.value()[0].ok());
    ASSERT_FALSE (thrown.value()[1].ok());
    EXPECT_EQ (thrown.value()[1].error().status, BlockStatus::pluginFailed);
    EXPECT_EQ (thrown.value()[1].error().detail, "The command failed: fixture failure.");

    // No tracks at all is an empty answer.
    EXPECT_EQ (json (batch ({})), json (juce::JSON::parse (R"({"ok": true, "tracks": []})")));
}

TEST_F (EngineBatch, ACallerToldToStopMakesEveryTaskGiveUpWaitingForTheMessageThread)
{
    // Mono blocks make both stereo-prepared inserts prepare again, on the
    // message thread, which is not pumped: one task waits on the calling
    // thread, the other on a pool helper (with one core there is no helper
    // and the second task gives up on its own turn).
    create ("t1", 0, fixtures::doublerName);
    create ("t2", 0, fixtures::doublerName);
    const std::vector<BlockRequest> requests{makeRequest ("t1", 1, 8, 1), makeRequest ("t2", 1, 8, 2)};
    std::optional<BatchOutcome> reply;
    Worker bridge ("bridge", [&] (Worker&) { reply.emplace (engine->processAudioBlocks (requests)); });

    bridge.startThread();
    juce::Thread::sleep (200);
    EXPECT_FALSE (bridge.finished);
    bridge.signalThreadShouldExit();

    ASSERT_TRUE (bridge.waitForFinish (5000)) << "the batch did not give up";
    bridge.stopThread (1000);

    ASSERT_TRUE (reply.has_value() && reply->ok());

    for (size_t i = 0; i < 2; ++i)
    {
        ASSERT_FALSE (reply->value()[i].ok()) << i;
        EXPECT_EQ (reply->value()[i].error().status, BlockStatus::shuttingDown) << i;
    }

    // The chains are as they were and run once the loop runs again.
    pump (100);
    EXPECT_EQ (processOnBridge (*engine, "t2", {0.25f}, 1), (std::vector<float>{0.5f}));
}

TEST_F (EngineBatch, BatchesRaceInsertCommandsOnTheSameAndOtherTracks)
{
    const auto gainId = findPluginId (*engine, fixtures::gainName);
    const auto offsetId = findPluginId (*engine, fixtures::offsetName);
    create ("a", 0, fixtures::doublerName);
    create ("b", 1, fixtures::gainName);
    create ("c", 0, fixtures::offsetName);
    constexpr int rounds = 30;

    const std::vector<BlockRequest> requests{makeRequest ("a", 2, 128, 1), makeRequest ("b", 2, 128, 2),
                                             makeRequest ("c", 1, 128, 3), makeRequest ("d", 2, 128, 4)};

    // Batches over a, b, c and d, and single blocks on b, from two threads.
    Worker batches ("batches",
                    [&] (Worker& w)
                    {
                        for (int i = 0; i < rounds * 4 && !w.threadShouldExit(); ++i)
                        {
                            const auto reply = replyOf (engine->processAudioBlocks (requests));
                            w.check ((bool)reply["ok"] && reply["tracks"].size() == 4, "batch");

                            for (int t = 0; t < 4; ++t)
                                w.check ((bool)reply["tracks"][t]["ok"], "track " + juce::String (t));
                        }
                    });

    Worker singles ("singles",
                    [&] (Worker& w)
                    {
                        for (int i = 0; i < rounds * 4 && !w.threadShouldExit(); ++i)
                            w.check ((bool)replyOf (engine->processAudioBlock (requests[1]))["ok"],
                                     "single b");
                    });

    // Insert commands on a track in the batch (a) and one outside it (x).
    Worker commands ("commands",
                     [&] (Worker& w)
                     {
                         for (int i = 0; i < rounds && !w.threadShouldExit(); ++i)
                         {
                             // Created, then replaced (every editor closed) and removed.
                             w.check (isOk (engine->createInsert ("a", 1, gainId)), "create a");
                             w.check (isOk (engine->createInsert ("a", 1, offsetId)), "replace a");
                             w.check (isOk (engine->createInsert ("x", 0, gainId)), "create x");
                             w.check (isOk (engine->setInsertBypassed ("a", 0, i % 2 == 0)), "bypass a");
                             w.check (isOk (engine->setInsertParameter ("b", 1, "Gain", 0.1 * (i % 10))),
                                      "set b");
                             const auto state = stateText (engine->saveInsertState ("a", 0));
                             w.check (isOk (engine->restoreInsertState ("a", 0, state)), "restore a");
                             w.check (isOk (engine->saveInsertState ("x", 0)), "save x");
                             w.check (wasRemoved (engine->removeInsert ("a", 1)), "remove a");
                             w.check (wasRemoved (engine->removeInsert ("x", 0)), "remove x");
                             w.check (isOk (engine->listInserts (std::nullopt)), "list");
                         }
                     });

    batches.startThread();
    singles.startThread();
    commands.startThread();

    const auto deadline = juce::Time::getMillisecondCounter() + 240000;

    while (!(batches.finished && singles.finished && commands.finished) &&
           juce::Time::getMillisecondCounter() < deadline)
        pump (10);

    EXPECT_TRUE (batches.finished && singles.finished && commands.finished) << "deadlock or hang";

    for (auto* w : {&batches, &singles, &commands})
        w->signalThreadShouldExit();

    for (int i = 0; i < 500 && !(batches.finished && singles.finished && commands.finished); ++i)
        pump (10);

    for (auto* w : {&batches, &singles, &commands})
    {
        w->stopThread (5000);
        EXPECT_EQ (w->failures.load(), 0) << w->getThreadName() << ": " << w->firstFailure;
    }

    // What the commands left: a's Doubler alone, running (the last round,
    // an odd one, took its bypass off).
    const auto after =
        callOnBridge ([&] { return replyOf (engine->processAudioBlocks ({makeRequest ("a", 2, 128, 1)})); });
    EXPECT_EQ (
        after["tracks"][0]["audio"].toString(),
        callOnBridge ([&] { return replyOf (engine->processAudioBlock (requests[0])); })["audio"].toString());
    const auto doubled = decodeFloats (after["tracks"][0]["audio"].toString());
    EXPECT_FLOAT_EQ (doubled[5], 2.0f * decodeFloats (*requests[0].audio)[5]);
}
