// Parameter changes inside a block ("parameters") through the bridge: each
// lands on its frame for plug-ins that take a value once per processing
// call, in process and isolated, for VST3 and an LV2 plug-in; MIDI and the
// play head follow the split; errors process nothing; values persist.
#include "FixtureInfo.h"
#include "ServerInProcess.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_support;
using namespace hardening;
namespace fixtures = quorval::fixtures;

namespace
{
const juce::String testToken = "automation-Tok3n";
constexpr double rate = 48000.0;
// Debian's LV2 example amplifier: one "Gain" in dB from -90 to 24, read once
// per run() call.
constexpr const char* lv2AmpName = "Simple Amplifier";

juce::var list (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> array;

    for (const auto& item : items)
        array.add (item);

    return array;
}

juce::var change (int slot, const juce::var& parameter, int frame, double value)
{
    return object ({{"slot", slot}, {"parameter", parameter}, {"frame", frame}, {"value", value}});
}

class BlockAutomationTest : public ServerInProcessTest
{
protected:
    BlockAutomationTest()
        : ServerInProcessTest (testToken,
                               {"QV Gain", fixtures::deferredName, fixtures::transposeName,
                                fixtures::sineSynthName, fixtures::tempoProbeName},
                               juce::File (QUORVAL_INSERT_WORKER))
    {
    }

    bool has (const juce::String& name)
    {
        for (const auto& entry : *catalogue["plugins"].getArray())
            if (entry["name"].toString() == name)
                return true;

        return false;
    }

    void create (const juce::String& trackId, int slot, const juce::String& name,
                 const juce::String& isolation = {})
    {
        auto payload =
            object ({{"trackId", trackId}, {"slot", slot}, {"pluginId", pluginIdByName (catalogue, name)}});

        if (isolation.isNotEmpty())
            payload.getDynamicObject()->setProperty ("isolation", isolation);

        const auto reply = call ("insert.create", payload);
        ASSERT_TRUE (reply.ok()) << name << ": " << reply.body;
    }

    // A block of a constant level (or silence) with its optional keys.
    HttpReply play (const juce::String& trackId, int samples, const juce::var& parameters,
                    const juce::var& midi = {}, const juce::var& transport = {}, int channels = 2,
                    float level = 0.5f)
    {
        auto payload = object (
            {{"trackId", trackId}, {"samples", samples}, {"channels", channels}, {"sampleRate", rate}});
        auto* o = payload.getDynamicObject();

        if (level != 0.0f)
            o->setProperty ("audio", encodePcm (std::vector<float> ((size_t)(samples * channels), level)));

        for (const auto& [key, value] : {std::pair<const char*, juce::var> ("parameters", parameters),
                                         std::pair<const char*, juce::var> ("midi", midi),
                                         std::pair<const char*, juce::var> ("transport", transport)})
            if (!value.isVoid())
                o->setProperty (key, value);

        return call ("audio.process", payload);
    }

    static std::vector<float> channel0 (const HttpReply& reply, int channels = 2)
    {
        const auto interleaved = decodePcm (reply.json["audio"].toString());
        std::vector<float> out;

        for (size_t i = 0; i < interleaved.size(); i += (size_t)channels)
            out.push_back (interleaved[i]);

        return out;
    }

    double listedValue (const juce::String& trackId, int slot, int index)
    {
        const auto listed = call ("insert.parameter.list", object ({{"trackId", trackId}, {"slot", slot}}));
        EXPECT_TRUE (listed.ok()) << listed.body;
        return (double)listed.json["parameters"][index]["value"];
    }

    // Samples before `frame` are `before`, from it on `after`.
    static void expectStep (const std::vector<float>& samples, int frame, float before, float after)
    {
        for (int i = 0; i < (int)samples.size(); ++i)
            ASSERT_NEAR (samples[(size_t)i], i < frame ? before : after, 1.0e-6f) << "sample " << i;
    }
};

TEST_F (BlockAutomationTest, AChangeTakesEffectOnItsFrameInProcessAndIsolated)
{
    for (const auto& isolation : {juce::String ("none"), juce::String ("process")})
    {
        SCOPED_TRACE (isolation);
        create (isolation, 0, "QV Gain", isolation);

        // out = 0.5 × 2 × Gain: by name, then by index, the same frame twice
        // (the last given wins).
        const auto reply =
            play (isolation, 512,
                  list ({change (0, "gain", 0, 0.25), change (0, 0, 300, 0.1), change (0, 0, 300, 1.0)}));
        ASSERT_TRUE (reply.ok()) << reply.body;
        EXPECT_EQ (propertyNames (reply.json).joinIntoString (","), "ok,audio,channels,samples");
        expectStep (channel0 (reply), 300, 0.25f, 1.0f);

        // The value stays: listed, and in the next block without changes.
        EXPECT_EQ (listedValue (isolation, 0, fixtures::gainParameterIndex), 1.0);
        const auto next = play (isolation, 128, {});
        expectStep (channel0 (next), 0, 1.0f, 1.0f);

        // Changes on the last frame and on the first of a one-frame block.
        const auto edge = play (isolation, 512, list ({change (0, 0, 511, 0.5)}));
        expectStep (channel0 (edge), 511, 1.0f, 0.5f);
        const auto single = play (isolation, 1, list ({change (0, 0, 0, 0.75)}));
        expectStep (channel0 (single), 0, 0.75f, 0.75f);
    }
}

TEST_F (BlockAutomationTest, ABypassedInsertKeepsTheLastValueForLater)
{
    create ("b", 0, "QV Gain", "process");
    ASSERT_TRUE (call ("insert.bypass", object ({{"trackId", "b"}, {"slot", 0}, {"bypassed", true}})).ok());
    const auto bypassed = play ("b", 256, list ({change (0, 0, 10, 0.1), change (0, 0, 100, 0.75)}));
    expectStep (channel0 (bypassed), 0, 0.5f, 0.5f);
    EXPECT_EQ (listedValue ("b", 0, 0), 0.75);

    ASSERT_TRUE (call ("insert.bypass", object ({{"trackId", "b"}, {"slot", 0}, {"bypassed", false}})).ok());
    expectStep (channel0 (play ("b", 64, {})), 0, 0.75f, 0.75f);
}

TEST_F (BlockAutomationTest, MidiAndThePlayHeadFollowTheSplit)
{
    // Transpose is split at frame 100 by a change of its host-side bypass
    // parameter to "off" (it changes nothing): its events still leave it on
    // their own frames, and the synth after it starts each note there.
    for (const auto& isolation : {juce::String ("none"), juce::String ("process")})
    {
        SCOPED_TRACE (isolation);
        const auto track = "midi-" + isolation;
        create (track, 0, fixtures::transposeName, isolation);
        const auto notes = list ({object ({{"frame", 50}, {"data", list ({0x90, 57, 127})}}),
                                  object ({{"frame", 300}, {"data", list ({0x80, 57, 0})}})});
        const auto reply = play (track, 512, list ({change (0, 0, 100, 0.0)}), notes, {}, 2, 0.0f);
        ASSERT_TRUE (reply.ok()) << reply.body;
        EXPECT_EQ (juce::JSON::toString (reply.json["midi"], true),
                   R"([{"frame": 50, "data": [144, 69, 127]}, {"frame": 300, "data": [128, 69, 0]}])");

        // The probe writes the play head it gets at the start of each call:
        // the part from frame 300 is told it starts 300 samples later.
        const auto probe = "probe-" + isolation;
        create (probe, 0, fixtures::tempoProbeName, isolation);
        const auto transport =
            object ({{"bpm", 120.0}, {"timeSignature", list ({4, 4})}, {"positionSamples", 95700}});
        const auto probed = play (probe, 512, list ({change (0, 0, 300, 0.0)}), {}, transport, 2, 0.0f);
        ASSERT_TRUE (probed.ok()) << probed.body;
        const auto samples = channel0 (probed);
        const auto at = [&] (int start, int field) { return samples[(size_t)(start + field)]; };
        EXPECT_EQ (at (0, fixtures::tempo_probe::timeInSamples), 95700.0f);
        EXPECT_EQ (at (300, fixtures::tempo_probe::marker), fixtures::tempo_probe::hasPlayHead);
        EXPECT_EQ (at (300, fixtures::tempo_probe::timeInSamples), 96000.0f);
        // 96000 samples at 48 kHz and 120 bpm: quarter 4, the second bar's start.
        EXPECT_NEAR (at (300, fixtures::tempo_probe::ppq), 4.0, 1.0e-5);
        EXPECT_EQ (at (300, fixtures::tempo_probe::barStart), 4.0f);
        EXPECT_EQ (at (0, fixtures::tempo_probe::barStart), 0.0f);
    }
}

TEST_F (BlockAutomationTest, AnLv2PluginTakesTheChangeOnItsFrame)
{
    if (!has (lv2AmpName))
        GTEST_SKIP() << lv2AmpName << " (Debian's lv2-examples) is not installed";

    for (const auto& isolation : {juce::String ("none"), juce::String ("process")})
    {
        SCOPED_TRACE (isolation);
        const auto track = "lv2-" + isolation;
        create (track, 0, lv2AmpName, isolation);
        // -33 dB for 200 frames, then 0 dB: the normalised value of 0 dB on
        // the -90..24 range.
        const auto reply =
            play (track, 512, list ({change (0, "Gain", 0, 0.5), change (0, "Gain", 200, 90.0 / 114.0)}), {},
                  {}, 1);
        ASSERT_TRUE (reply.ok()) << reply.body;
        const auto samples = channel0 (reply, 1);
        const auto quiet = samples[0];
        EXPECT_LT (quiet, 0.1f);
        expectStep (samples, 200, quiet, 0.5f);
    }
}

TEST_F (BlockAutomationTest, BadChangesProcessNothing)
{
    // QV Deferred counts the samples it has processed in its state.
    create ("count", 0, fixtures::deferredName);
    const auto processedSamples = [&]
    {
        const auto saved = call ("insert.state.save", object ({{"trackId", "count"}, {"slot", 0}}));
        juce::MemoryBlock state, chunk;
        EXPECT_TRUE (state.fromBase64Encoding (saved.json["state"].toString()));
        const auto wrapper = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());

        if (wrapper != nullptr)
            if (auto* component = wrapper->getChildByName ("IComponent"))
                chunk.fromBase64Encoding (component->getAllSubText().trim());

        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int)chunk.getSize());
        return xml != nullptr ? xml->getIntAttribute ("samples", -1) : -1;
    };
    ASSERT_TRUE (play ("count", 64, {}).ok());
    ASSERT_EQ (processedSamples(), 64);
    const auto level = listedValue ("count", 0, 0);

    const auto good = change (0, "Level", 0, 0.9);
    const struct
    {
        const char* what;
        juce::var parameters;
        juce::String error;
    } cases[] = {
        {"not an array", change (0, 0, 0, 0.5),
         "Invalid parameter changes: \"parameters\" must be an array of changes."},
        {"not an object", list ({good, list ({0})}),
         "Invalid parameter change 1: each change must be an object with \"slot\", \"parameter\", \"frame\" "
         "and "
         "\"value\"."},
        {"slot", list ({change (8, 0, 0, 0.5)}),
         "Invalid parameter change 0: \"slot\" must be a whole number from 0 to 7."},
        {"frame past the block", list ({good, change (0, 0, 64, 0.5)}),
         "Invalid parameter change 1: \"frame\" must be a whole number from 0 to 63."},
        {"fractional frame",
         list ({change (0, 0, 0, 0.5),
                object ({{"slot", 0}, {"parameter", 0}, {"frame", 1.5}, {"value", 0.5}})}),
         "Invalid parameter change 1: \"frame\" must be a whole number from 0 to 63."},
        {"value", list ({change (0, 0, 3, 1.5)}),
         "Invalid parameter change 0: \"value\" must be a number from 0 to 1."},
        {"missing value", list ({object ({{"slot", 0}, {"parameter", 0}, {"frame", 0}})}),
         "Invalid parameter change 0: \"value\" must be a number from 0 to 1."},
        {"parameter", list ({change (0, -1, 0, 0.5)}),
         "Invalid parameter change 0: \"parameter\" must be a parameter index (a whole number of 0 or more) "
         "or "
         "name."},
        // Found before anything runs, and named by its place in the request
        // even when a later frame sorts it after another bad one.
        {"unknown name", list ({change (0, "Nope", 40, 0.5), change (3, 0, 10, 0.5)}),
         "Invalid parameter change 0: the insert in slot 0 has no parameter \"Nope\"."},
        {"index past the list", list ({good, change (0, 999, 0, 0.5)}),
         "Invalid parameter change 1: the insert in slot 0 has no parameter \"999\"."},
        {"empty slot", list ({good, change (3, 0, 0, 0.5)}),
         "Invalid parameter change 1: slot 3 holds no insert."},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = play ("count", 64, c.parameters);
        EXPECT_EQ (reply.status, 200);
        EXPECT_EQ (juce::JSON::toString (reply.json, true),
                   juce::JSON::toString (object ({{"ok", false}, {"error", c.error}}), true));
    }

    EXPECT_EQ (processedSamples(), 64) << "a refused block reached the plug-in";
    EXPECT_EQ (listedValue ("count", 0, 0), level) << "a refused block changed a value";

    // In a batch a bad entry answers for its own track only.
    create ("other", 0, "QV Gain");
    const auto batch = call (
        "audio.processTracks",
        object (
            {{"samples", 64},
             {"sampleRate", rate},
             {"tracks",
              list ({object ({{"trackId", "count"}, {"parameters", list ({change (0, "Nope", 0, 0.5)})}}),
                     object ({{"trackId", "other"}, {"parameters", list ({change (0, 0, 0, 1.0)})}})})}}));
    ASSERT_TRUE (batch.ok()) << batch.body;
    EXPECT_EQ (batch.json["tracks"][0]["error"].toString(),
               "Invalid parameter change 0: the insert in slot 0 has no parameter \"Nope\".");
    EXPECT_TRUE ((bool)batch.json["tracks"][1]["ok"]);
    EXPECT_EQ (listedValue ("other", 0, 0), 1.0);
}
} // namespace
