// Isolated inserts through the engine: the isolation payload's values, an
// isolated plug-in answering every insert command exactly as the same
// plug-in in process (replies and audio bit for bit), and a worker that
// stops responding: the insert stops, the block passes through, the worker
// is killed and reaped, and the slot takes a new insert.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
// Child processes of this test process (zombies included) that run the
// insert worker.
juce::Array<int> workerChildren()
{
    juce::Array<int> pids;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();

        if (pid <= 0)
            continue;

        // "pid (comm) state ppid ..."; comm holds at most 15 characters.
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto parent = juce::StringArray::fromTokens (afterName, " ", "")[1].getIntValue();

        if (parent == (int)getpid() && stat.contains ("(quorval-insert-"))
            pids.add (pid);
    }

    return pids;
}

bool waitForNoWorkers (int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20)
    {
        if (workerChildren().isEmpty())
            return true;

        pump (20);
    }

    return workerChildren().isEmpty();
}

std::vector<float> makeBlock (int frames, int channels)
{
    std::vector<float> block;

    for (int i = 0; i < frames * channels; ++i)
        block.push_back (0.0013f * (float)(i % 811) - 0.4f);

    return block;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

juce::String json (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

class EngineIsolation : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
    }

    void TearDown() override
    {
        EngineTest::TearDown();
        EXPECT_TRUE (workerChildren().isEmpty()) << "the engine left a worker behind";
    }

    std::vector<const char*> bundles() const override { return {"QV Gain", "QV Hang"}; }

    juce::var createWith (const juce::String& trackId, int slot, const juce::String& name,
                          const juce::String& isolation)
    {
        const auto id = findPluginId (*engine, name);
        return callOnBridge ([&] { return engine->createInsert (trackId, slot, id, isolation); });
    }

    juce::var process (const juce::String& trackId, const std::vector<float>& block, int channels,
                       double rate = 44100.0)
    {
        const auto audio = encodeFloats (block);
        const auto samples = (int)block.size() / channels;
        return callOnBridge ([&]
                             { return engine->processAudioBlock (trackId, audio, channels, samples, rate); });
    }
};
} // namespace

TEST_F (EngineIsolation, IsolationPayloadTakesProcessOrNoneAndRefusesAnythingElse)
{
    for (const auto* value : {"bogus", "Process", " process", "processes"})
    {
        const auto reply = createWith ("t", 0, fixtures::gainName, value);
        EXPECT_EQ (json (reply),
                   json (juce::JSON::parse ("{\"ok\": false, \"error\": \"Unknown isolation \\\"" +
                                            juce::String (value) +
                                            "\\\": use \\\"process\\\" or \\\"none\\\".\"}")));
    }

    EXPECT_EQ (callOnBridge ([&] { return engine->setInsertBypassed ("t", 0, true); })["error"].toString(),
               "Insert not found.");

    // A bad isolation value is no reason to skip the slot check.
    EXPECT_EQ (createWith ("t", 8, fixtures::gainName, "bogus")["error"].toString(),
               "Invalid track or insert slot.");

    for (const auto* value : {"", "none", "process"})
    {
        const auto reply = createWith ("t", 1, fixtures::gainName, value);
        EXPECT_EQ (propertyNames (reply), juce::StringArray ({"ok", "insertId", "name", "manufacturer"}))
            << value << ": " << json (reply);
        EXPECT_EQ (reply["name"].toString(), fixtures::gainName);
    }

    // Replacing the isolated insert ended its worker.
    createWith ("t", 1, fixtures::gainName, "none");
    EXPECT_TRUE (waitForNoWorkers (5000));
}

TEST_F (EngineIsolation, IsolatedGainAnswersEveryCommandAsInProcessAndGivesTheSameBits)
{
    ASSERT_TRUE ((bool)createWith ("local", 0, fixtures::gainName, "none")["ok"]);
    const auto created = createWith ("isolated", 0, fixtures::gainName, "process");
    ASSERT_TRUE ((bool)created["ok"]) << json (created);
    EXPECT_EQ (workerChildren().size(), 1);

    // Each command on both inserts: the same reply.
    const std::vector<std::function<juce::var (const juce::String&)>> commands{
        [&] (const juce::String& t) { return engine->getInsertParameters (t, 0); },
        [&] (const juce::String& t) { return engine->setInsertParameter (t, 0, "gain", 0.8); },
        [&] (const juce::String& t) { return engine->setInsertParameter (t, 0, "7", 0.3); },
        [&] (const juce::String& t) { return engine->getInsertParameters (t, 0); },
        [&] (const juce::String& t) { return engine->saveInsertState (t, 0); },
        [&] (const juce::String& t) { return engine->restoreInsertState (t, 0, "nonsense"); },
        [&] (const juce::String& t) { return engine->setInsertBypassed (t, 0, false); },
        [&] (const juce::String& t) { return engine->openInsertEditor (t, 0); },
    };

    for (size_t i = 0; i < commands.size(); ++i)
    {
        const auto local = callOnBridge ([&] { return commands[i]("local"); });
        const auto isolated = callOnBridge ([&] { return commands[i]("isolated"); });
        EXPECT_EQ (json (isolated), json (local)) << "command " << i;
    }

    // The gain of 0.8 is set in both: stereo at two rates, then mono.
    for (const auto& [channels, rate] :
         std::vector<std::pair<int, double>>{{2, 44100.0}, {2, 48000.0}, {1, 48000.0}})
    {
        const auto block = makeBlock (512, channels);
        const auto local = process ("local", block, channels, rate);
        const auto isolated = process ("isolated", block, channels, rate);
        ASSERT_EQ (propertyNames (isolated), juce::StringArray ({"ok", "audio", "channels", "samples"}))
            << json (isolated);
        EXPECT_EQ (isolated["audio"].toString(), local["audio"].toString())
            << channels << " channels at " << rate;
        EXPECT_FALSE (sameBits (decodeFloats (isolated["audio"].toString()), block));
    }

    // A state saved in process restores into the isolated insert, and back.
    const auto saved =
        callOnBridge ([&] { return engine->saveInsertState ("local", 0); })["state"].toString();
    callOnBridge ([&] { return engine->setInsertParameter ("isolated", 0, "gain", 0.1); });
    EXPECT_TRUE (
        (bool)callOnBridge ([&] { return engine->restoreInsertState ("isolated", 0, saved); })["ok"]);
    EXPECT_EQ (callOnBridge ([&] { return engine->saveInsertState ("isolated", 0); })["state"].toString(),
               saved);

    // Bypassed, the block comes back unchanged.
    callOnBridge ([&] { return engine->setInsertBypassed ("isolated", 0, true); });
    const auto block = makeBlock (64, 2);
    EXPECT_TRUE (sameBits (decodeFloats (process ("isolated", block, 2)["audio"].toString()), block));

    const auto removed = callOnBridge ([&] { return engine->removeInsert ("isolated", 0); });
    EXPECT_EQ (json (removed), "{\"ok\": true, \"removed\": true}");
    EXPECT_TRUE (waitForNoWorkers (5000)) << "the removed insert's worker did not end";
}

TEST_F (EngineIsolation, AHangingWorkerIsKilledAndItsSlotPassesAudioThrough)
{
    ASSERT_TRUE ((bool)createWith ("t", 1, fixtures::gainName, "none")["ok"]);
    ASSERT_TRUE ((bool)createWith ("t", 3, fixtures::hangName, "process")["ok"]);
    ASSERT_TRUE ((bool)callOnBridge ([&] { return engine->setInsertParameter ("t", 3, "Hang", 1.0); })["ok"]);

    const auto block = makeBlock (512, 2);
    const auto started = juce::Time::getMillisecondCounter();
    const auto reply = process ("t", block, 2);
    const auto tookMs = juce::Time::getMillisecondCounter() - started;

    const juce::String stoppedText = "The plug-in stopped: QV Hang stopped responding.";
    ASSERT_EQ (propertyNames (reply), juce::StringArray ({"ok", "audio", "channels", "samples", "faults"}))
        << json (reply);
    EXPECT_EQ (json (reply["faults"]), "[{\"slot\": 3, \"error\": \"" + stoppedText + "\"}]");
    EXPECT_LT (tookMs, 250u + 1500u);
    // Slot 1's unity gain ran; slot 3 passed the block through.
    EXPECT_TRUE (sameBits (decodeFloats (reply["audio"].toString()), block));
    EXPECT_TRUE (waitForNoWorkers (3000)) << "the hung worker was not killed and reaped";

    // Every other command on the stopped insert gives the same text.
    const std::vector<std::function<juce::var()>> commands{
        [&] { return engine->setInsertBypassed ("t", 3, true); },
        [&] { return engine->getInsertParameters ("t", 3); },
        [&] { return engine->setInsertParameter ("t", 3, "0", 0.0); },
        [&] { return engine->saveInsertState ("t", 3); },
        [&] { return engine->restoreInsertState ("t", 3, "0."); },
        [&] { return engine->openInsertEditor ("t", 3); },
    };

    for (size_t i = 0; i < commands.size(); ++i)
        EXPECT_EQ (json (callOnBridge (commands[i])),
                   json (juce::JSON::parse ("{\"ok\": false, \"error\": \"" + stoppedText + "\"}")))
            << "command " << i;

    // The next block answers at once with the same fault.
    const auto again = process ("t", block, 2);
    EXPECT_EQ (json (again["faults"]), json (reply["faults"]));

    // A new insert in the slot runs in a new worker, and the fault is gone.
    ASSERT_TRUE ((bool)createWith ("t", 3, fixtures::hangName, "process")["ok"]);
    const auto healthy = process ("t", block, 2);
    EXPECT_EQ (propertyNames (healthy), juce::StringArray ({"ok", "audio", "channels", "samples"}));
    EXPECT_EQ (json (callOnBridge ([&] { return engine->removeInsert ("t", 3); })),
               "{\"ok\": true, \"removed\": true}");
}

// Workers that send what the real one never does (a stand-in worker, told
// what to send): each costs its own insert, or its own creation, with the
// crashed text, and nothing else changes.
TEST_F (EngineIsolation, AWorkerThatSendsWhatNoWorkerSendsStopsOnlyItsInsert)
{
    ASSERT_TRUE ((bool)createWith ("healthy", 0, fixtures::gainName, "process")["ok"]);
    engine->setWorkerExecutable (juce::File (QUORVAL_STANDIN_WORKER));
    const auto crashed =
        json (juce::JSON::parse ("{\"ok\": false, \"error\": \"The plug-in stopped: QV Gain crashed.\"}"));
    const auto standIn = [] (const char* mode) { ::setenv ("QUORVAL_STANDIN_WORKER", mode, 1); };

    // Nested five million deep: refused before parsing, the creation fails.
    standIn ("deep-reply");
    EXPECT_EQ (json (createWith ("deep", 0, fixtures::gainName, "process")), crashed);

    // A state that is no base64 is no state to hand the client.
    standIn ("bad-state");
    ASSERT_TRUE ((bool)createWith ("state", 0, fixtures::gainName, "process")["ok"]);
    EXPECT_EQ (json (callOnBridge ([&] { return engine->saveInsertState ("state", 0); })), crashed);

    // A worker that says it is shutting down stops its insert; the host is
    // not shutting down: removing and creating others still works.
    standIn ("shutting-down");
    ASSERT_TRUE ((bool)createWith ("quitting", 0, fixtures::gainName, "process")["ok"]);
    EXPECT_EQ (json (callOnBridge ([&] { return engine->setInsertBypassed ("quitting", 0, true); })),
               crashed);
    EXPECT_EQ (json (callOnBridge ([&] { return engine->removeInsert ("state", 0); })),
               "{\"ok\": true, \"removed\": true}");

    // An exception text without its end, overwritten all the time: what
    // arrives is at most the field's length, and only its text.
    standIn ("endless-text");
    ASSERT_TRUE ((bool)createWith ("text", 0, fixtures::gainName, "process")["ok"]);
    std::vector<float> block (512 * 2, 0.3f);

    for (int round = 0; round < 20; ++round)
    {
        juce::String what;
        const auto reply = callOnBridge (
            [&]
            {
                try
                {
                    return engine->processAudioBlock ("text", encodeFloats (block), 2, 512, 44100.0);
                }
                catch (const std::exception& e)
                {
                    what = e.what();
                }
                return juce::var();
            });
        ASSERT_TRUE (what.isNotEmpty()) << "round " << round << ": " << json (reply);
        EXPECT_LE (what.length(), 496) << "round " << round;
        EXPECT_TRUE (what.containsOnly ("x")) << "round " << round << ": " << what.substring (0, 80);
    }

    engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
    ::unsetenv ("QUORVAL_STANDIN_WORKER");

    // The real worker's insert went on through all of it.
    const auto healthy = process ("healthy", makeBlock (256, 2), 2);
    EXPECT_EQ (propertyNames (healthy), juce::StringArray ({"ok", "audio", "channels", "samples"}));
    EXPECT_EQ (json (callOnBridge ([&] { return engine->removeInsert ("healthy", 0); })),
               "{\"ok\": true, \"removed\": true}");
}

// A bundle deleted while its plug-in runs: new inserts of it are refused
// before and after the rescan that forgets it, and the inserts already
// running, in this process and in a worker, go on as before.
TEST_F (EngineIsolation, InsertsFromARemovedBundleKeepRunningInProcessAndIsolated)
{
    const auto gainId = findPluginId (*engine, fixtures::gainName);
    const juce::StringArray tracks{"inProcess", "isolated"};
    const juce::StringArray isolations{"none", "process"};
    const auto block = makeBlock (64, 2);
    std::vector<std::vector<float>> before;

    for (int i = 0; i < tracks.size(); ++i)
    {
        ASSERT_TRUE ((bool)createWith (tracks[i], 0, fixtures::gainName, isolations[i])["ok"]);
        ASSERT_TRUE ((bool)callOnBridge (
            [&] { return engine->setInsertParameter (tracks[i], 0, "Gain", 0.75); })["ok"]);
        before.push_back (decodeFloats (process (tracks[i], block, 2)["audio"].toString()));
        EXPECT_NEAR (before.back()[5], block[5] * 1.5f, 1.0e-6f) << tracks[i];
    }

    ASSERT_TRUE (
        plugins->folder.getChildFile (juce::String (fixtures::gainName) + ".vst3").deleteRecursively());
    const auto notFound = "The selected VST3 was not found. Scan plug-ins again.";

    for (const auto& isolation : isolations)
        EXPECT_EQ (callOnBridge ([&] { return engine->createInsert ("new", 0, gainId, isolation); })["error"]
                       .toString(),
                   notFound)
            << "before the rescan, " << isolation;

    const juce::FileSearchPath path (plugins->folder.getFullPathName());
    EXPECT_EQ ((int)callOnBridge ([&] { return juce::var ((int)engine->scanPlugins (path).plugins.size()); }),
               1);
    EXPECT_TRUE (findPluginId (*engine, fixtures::gainName).isEmpty());
    EXPECT_TRUE (findPluginId (*engine, fixtures::hangName).isNotEmpty());
    EXPECT_EQ (callOnBridgeTyped ([&] { return engine->getHostInfo(); }).pluginCount, 1);

    for (const auto& isolation : isolations)
        EXPECT_EQ (callOnBridge ([&] { return engine->createInsert ("new", 0, gainId, isolation); })["error"]
                       .toString(),
                   notFound)
            << "after the rescan, " << isolation;

    for (int i = 0; i < tracks.size(); ++i)
    {
        EXPECT_TRUE (
            sameBits (decodeFloats (process (tracks[i], block, 2)["audio"].toString()), before[(size_t)i]))
            << tracks[i];
        const auto list = callOnBridge ([&] { return engine->getInsertParameters (tracks[i], 0); });
        ASSERT_TRUE ((bool)list["ok"]) << json (list);
        EXPECT_EQ ((double)list["parameters"][0]["value"], 0.75) << tracks[i];
    }
}

namespace
{
class EngineParameterText : public EngineIsolation
{
protected:
    std::vector<const char*> bundles() const override { return {fixtures::offsetName}; }
};
} // namespace

// Values as the plug-in shows them, in this process and in a worker: QV
// Offset's continuous, boolean and choice parameters and Quorval Tune's
// stepped ones; texts the plug-in does not take change nothing.
TEST_F (EngineParameterText, ShownValuesSetParametersInProcessAndIsolated)
{
    const juce::File tune (QUORVAL_TUNE_VST3);
    ASSERT_TRUE (tune.isDirectory()) << "Quorval Tune is not built: " << tune.getFullPathName();
    juce::FileSearchPath path (plugins->folder.getFullPathName());
    path.add (tune.getParentDirectory());
    callOnBridge ([&] { return juce::var ((int)engine->scanPlugins (path).plugins.size()); });

    struct Case
    {
        int slot;
        const char* parameter;
        const char* text;
        // The display after the set, or the error.
        const char* display;
        const char* error;
    };

    const auto notTaken = [] (const char* text, const char* name)
    { return juce::String ("The plug-in does not take \"") + text + "\" as a value of " + name + "."; };

    const Case cases[] = {
        {0, "Offset", "0.25", "0.2500000", nullptr},
        {0, "mode", " subtract ", "Subtract", nullptr},
        {0, "Invert", "ON", "On", nullptr},
        {0, "Invert", "off", "Off", nullptr},
        {0, "Drive", "3 dB", "3.0000000", nullptr},
        {0, "Mode", "Multiply", nullptr, "Mode"},
        {0, "2", "loud", nullptr, "Drive"},
        {0, "Drive", "-5 dB", nullptr, "Drive"},
        {0, "Gain", "1", nullptr, "Plug-in parameter not found."},
        {1, "Key", "a", "A", nullptr},
        {1, "Scale", "Minor", "Minor", nullptr},
        {1, "Scale", "harmonic minor", "Harmonic Minor", nullptr},
        {1, "Retune Speed", "20 ms", "20", nullptr},
        {1, "Mix", "55", "55", nullptr},
        {1, "Key", "H", nullptr, "Key"},
        {1, "Retune Speed", "fast", nullptr, "Retune Speed"},
    };

    for (const auto* isolation : {"none", "process"})
    {
        const auto track = juce::String ("t-") + isolation;
        ASSERT_TRUE ((bool)createWith (track, 0, fixtures::offsetName, isolation)["ok"]);
        ASSERT_TRUE ((bool)createWith (track, 1, "Quorval Tune", isolation)["ok"]);

        for (const auto& c : cases)
        {
            const auto what = juce::String (isolation) + " " + c.parameter + " = " + c.text;
            const auto before = callOnBridge ([&] { return engine->getInsertParameters (track, c.slot); });
            const auto reply = callOnBridge (
                [&] {
                    return engine->setInsertParameter (track, c.slot, c.parameter, 0.0,
                                                       juce::String (c.text));
                });
            const auto after = callOnBridge ([&] { return engine->getInsertParameters (track, c.slot); });

            if (c.error != nullptr)
            {
                const auto error = juce::String (c.error).endsWithChar ('.') ? juce::String (c.error)
                                                                             : notTaken (c.text, c.error);
                EXPECT_EQ (json (reply), json (juce::JSON::parse ("{\"ok\": false, \"error\": " +
                                                                  juce::JSON::toString (error) + "}")))
                    << what;
                EXPECT_EQ (json (after), json (before)) << what;
                continue;
            }

            EXPECT_EQ (propertyNames (reply), juce::StringArray ({"ok", "parameter", "value", "display"}))
                << what;
            EXPECT_EQ (reply["parameter"].toString(), c.parameter) << what;
            EXPECT_EQ (reply["display"].toString(), c.display) << what << " " << json (after);

            // The list shows what the reply says was set.
            for (const auto& entry : *after["parameters"].getArray())
                if (entry["name"].toString().equalsIgnoreCase (c.parameter) ||
                    entry["index"].toString() == c.parameter)
                {
                    EXPECT_EQ ((double)entry["value"], (double)reply["value"]) << what;
                    EXPECT_EQ (entry["display"].toString(), c.display) << what;
                }
        }

        // The plug-in runs with what was set: QV Offset subtracts 0.25 with
        // Invert off (Quorval Tune is bypassed for this).
        ASSERT_TRUE ((bool)callOnBridge ([&] { return engine->setInsertBypassed (track, 1, true); })["ok"]);
        const std::vector<float> silence (64, 0.0f);
        const auto out = decodeFloats (process (track, silence, 2)["audio"].toString());
        ASSERT_EQ (out.size(), silence.size());
        EXPECT_FLOAT_EQ (out[10], -0.25f) << isolation;

        // Units where the plug-in reports them, nowhere else.
        const auto offsetList = callOnBridge ([&] { return engine->getInsertParameters (track, 0); });
        const auto tuneList = callOnBridge ([&] { return engine->getInsertParameters (track, 1); });
        juce::StringArray labels;

        for (const auto* list : {&offsetList, &tuneList})
            for (const auto& entry : *(*list)["parameters"].getArray())
                labels.add (entry["name"].toString() + ":" + entry.getProperty ("label", "-").toString());

        EXPECT_EQ (
            labels.joinIntoString (","),
            "Offset:-,Mix:-,Drive:dB,Invert:-,Mode:-,Bypass:-,Key:-,Scale:-,Retune Speed:ms,Humanize:%,"
            "Natural Vibrato:%,Correction:%,Mix:%,Bypass:-")
            << isolation;
    }
}
