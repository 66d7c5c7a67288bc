// How a track's channels meet a plug-in's: the plan (pure, a table), then the
// rule through the engine with our mono-only and stereo-only VST3 fixtures
// and Debian's LV2 plug-ins (lv2-examples' mono eg-amp, x42's stereo
// balance), in process and isolated.
#include "ChannelRule.h"
#include "BlockSidechain.h"
#include "BusList.h"
#include "ChannelSets.h"
#include "EngineTestSupport.h"
#include "FixtureInfo.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

using namespace enginetest;

namespace
{
namespace fx = quorval::fixtures;

// "feed 0,1 | 1 ; L 0.0+0.1 R dry": per instance the track channel each
// buffer channel takes (- for silence), then per track channel the
// instance.channel outputs averaged into it.
std::string describe (const channel_rule::Plan& plan, int trackChannels)
{
    std::string text = "feed ";

    for (int instance = 0; instance < plan.instances; ++instance)
    {
        if (instance > 0)
            text += " | ";

        for (size_t channel = 0; channel < plan.feed[instance].size(); ++channel)
        {
            const auto from = plan.feed[instance][channel];
            text += (channel > 0 ? "," : "") +
                    (from >= 0   ? std::to_string (from)
                     : from < -1 ? "s" + std::to_string (channel_rule::sidechainChannelOf (from))
                                 : std::string ("-"));
        }
    }

    text += " ;";

    for (int channel = 0; channel < trackChannels; ++channel)
    {
        text += channel == 0 ? " L " : channel == 1 ? " R " : " " + std::to_string (channel) + " ";
        const auto& sources = plan.outputs[(size_t)channel];

        if (sources.empty())
            text += "dry";

        for (size_t s = 0; s < sources.size(); ++s)
            text += (s > 0 ? "+" : "") + std::to_string (sources[s].instance) + "." +
                    std::to_string (sources[s].channel);
    }

    return text + (plan.inPlace ? " (in place)" : "");
}

TEST (ChannelRule, PlansEveryShapeOfPluginOnMonoAndStereoTracks)
{
    const struct
    {
        int track, inputs, outputs;
        bool instrument, twinRuns;
        const char* expected;
    } rows[] = {
        // As many channels as the track: the buffer as it is.
        {2, 2, 2, false, false, "feed 0,1 ; L 0.0 R 0.1 (in place)"},
        {1, 1, 1, false, true, "feed 0 ; L 0.0 (in place)"},
        // A mono effect on a stereo track: dual mono, or left only.
        {2, 1, 1, false, true, "feed 0 | 1 ; L 0.0 R 1.0"},
        {2, 1, 1, false, false, "feed 0 ; L 0.0 R dry"},
        // A mono output (instrument, or more inputs than outputs) to both.
        {2, 1, 1, true, true, "feed 0 ; L 0.0 R 0.0"},
        {2, 0, 1, true, false, "feed - ; L 0.0 R 0.0"},
        {2, 2, 1, false, true, "feed 0,1 ; L 0.0 R 0.0"},
        {2, 0, 2, true, false, "feed -,- ; L 0.0 R 0.1"},
        // A stereo plug-in on a mono track: both inputs, outputs averaged.
        {1, 2, 2, false, false, "feed 0,0 ; L 0.0+0.1"},
        {1, 1, 2, false, false, "feed 0,- ; L 0.0+0.1"},
        {1, 0, 2, true, false, "feed -,- ; L 0.0+0.1"},
        // Side-chains get silence, extra outputs are dropped.
        {1, 4, 2, false, false, "feed 0,0,-,- ; L 0.0+0.1"},
        {2, 4, 2, false, false, "feed 0,1,-,- ; L 0.0 R 0.1"},
        {2, 2, 6, false, false, "feed 0,1,-,-,-,- ; L 0.0 R 0.1"},
        {2, 1, 2, false, true, "feed 0,- ; L 0.0 R 0.1"},
        // No audio out (MIDI effects, analysers): the track's audio as it came.
        {2, 0, 0, false, true, "feed  ; L dry R dry"},
        {1, 2, 0, false, false, "feed 0,0 ; L dry"},
    };

    for (const auto& row : rows)
    {
        const channel_rule::PluginShape shape{row.inputs, row.outputs, row.instrument};
        EXPECT_EQ (describe (channel_rule::planChannels (row.track, shape, row.twinRuns), row.track),
                   row.expected)
            << "track " << row.track << ", plug-in " << row.inputs << " in / " << row.outputs << " out"
            << (row.instrument ? ", instrument" : "") << (row.twinRuns ? ", twin" : "");
    }
}

// Past stereo, channel k meets channel k: nothing is mixed or copied across
// discrete channels, and no twin runs.
TEST (ChannelRule, PlansWideTracksChannelByChannel)
{
    const struct
    {
        int track, inputs, outputs;
        bool instrument, twinRuns;
        const char* expected;
    } rows[] = {
        {4, 4, 4, false, false, "feed 0,1,2,3 ; L 0.0 R 0.1 2 0.2 3 0.3 (in place)"},
        // A 4-in/8-out plug-in: as many of its outputs as the track has.
        {4, 4, 8, false, false, "feed 0,1,2,3,-,-,-,- ; L 0.0 R 0.1 2 0.2 3 0.3"},
        {8, 4, 8, false, false, "feed 0,1,2,3,-,-,-,- ; L 0.0 R 0.1 2 0.2 3 0.3 4 0.4 5 0.5 6 0.6 7 0.7"},
        // Narrower plug-ins: the channels past their outputs pass as they came.
        {3, 1, 1, false, true, "feed 0 ; L 0.0 R dry 2 dry"},
        {4, 2, 2, false, false, "feed 0,1 ; L 0.0 R 0.1 2 dry 3 dry"},
        {3, 0, 1, true, false, "feed - ; L 0.0 R dry 2 dry"},
        {3, 1, 2, false, false, "feed 0,- ; L 0.0 R 0.1 2 dry"},
        // Side-chain inputs past the track get silence.
        {3, 6, 3, false, false, "feed 0,1,2,-,-,- ; L 0.0 R 0.1 2 0.2"},
        {3, 0, 0, false, false, "feed  ; L dry R dry 2 dry"},
    };

    for (const auto& row : rows)
    {
        const channel_rule::PluginShape shape{row.inputs, row.outputs, row.instrument};
        EXPECT_FALSE (channel_rule::wantsDualMono (row.track, shape));
        EXPECT_EQ (describe (channel_rule::planChannels (row.track, shape, row.twinRuns), row.track),
                   row.expected)
            << "track " << row.track << ", plug-in " << row.inputs << " in / " << row.outputs << " out"
            << (row.instrument ? ", instrument" : "") << (row.twinRuns ? ", twin" : "");
    }
}

// A side-chain bus the host feeds (the last inputs) takes the source's
// channels, never the track's; a mono source feeds all of them.
TEST (ChannelRule, PlansAFedSidechainBus)
{
    const struct
    {
        int track, inputs, outputs, sidechainInputs, sourceChannels;
        const char* expected;
    } rows[] = {
        {2, 4, 2, 2, 2, "feed 0,1,s0,s1 ; L 0.0 R 0.1"},
        {2, 4, 2, 2, 1, "feed 0,1,s0,s0 ; L 0.0 R 0.1"},
        {2, 3, 2, 1, 2, "feed 0,1,s0 ; L 0.0 R 0.1"},
        {2, 4, 2, 2, 4, "feed 0,1,s0,s1 ; L 0.0 R 0.1"},
        {2, 6, 2, 4, 2, "feed 0,1,s0,s1,-,- ; L 0.0 R 0.1"},
        {1, 4, 2, 2, 2, "feed 0,0,s0,s1 ; L 0.0+0.1"},
        {1, 2, 1, 1, 2, "feed 0,s0 ; L 0.0"},
        {4, 4, 2, 2, 2, "feed 0,1,s0,s1 ; L 0.0 R 0.1 2 dry 3 dry"},
        // Bus on, but no source this block: silence.
        {2, 4, 2, 2, 0, "feed 0,1,-,- ; L 0.0 R 0.1"},
    };

    for (const auto& row : rows)
    {
        channel_rule::PluginShape shape{row.inputs, row.outputs, false, row.sidechainInputs};
        EXPECT_EQ (
            describe (channel_rule::planChannels (row.track, shape, false, row.sourceChannels), row.track),
            row.expected)
            << "track " << row.track << ", plug-in " << row.inputs << " in (" << row.sidechainInputs
            << " side-chain) / " << row.outputs << " out, source " << row.sourceChannels;
    }
}

// What a track asks a plug-in's main buses for: the named set first, then
// the other sets of that many channels, each once; mono and stereo alone.
// Buses are listed past one main bus each way; the first of each direction
// is main, inputs past it side-chains, outputs past it auxiliary.
TEST (BusList, ListsOnlyPastTheMainPairAndNamesEachKind)
{
    const BusFacts in{"In", true, 2}, sc{"Sc", true, 1}, out{"Out", false, 2}, aux{"Aux", false, 8};
    const struct
    {
        std::vector<BusFacts> buses;
        bool listed;
        const char* kinds;
    } rows[] = {
        {{}, false, ""},
        {{in, out}, false, "main main"},
        {{out}, false, "main"},
        {{in, sc, out}, true, "main sidechain main"},
        {{in, out, aux, aux}, true, "main main auxiliary auxiliary"},
        {{sc, sc}, true, "main sidechain"},
    };

    for (const auto& row : rows)
    {
        std::string kinds;

        for (size_t i = 0; i < row.buses.size(); ++i)
            kinds += (i > 0 ? " " : "") + std::string (bus_list::kindOf (row.buses, i));

        EXPECT_EQ (bus_list::worthListing (row.buses), row.listed) << kinds;
        EXPECT_EQ (kinds, row.kinds);
        // What a worker sends arrives as it was.
        EXPECT_EQ (bus_list::fromWire (bus_list::toWire (row.buses)), row.buses) << kinds;
    }

    // A worker's nonsense is kept sane: no array is no buses, non-objects are
    // skipped, channels and names bounded, at most maxBuses.
    EXPECT_TRUE (bus_list::fromWire (juce::var ("buses")).empty());
    const auto odd = bus_list::fromWire (juce::JSON::parse (
        R"([7, {"name": ")" + juce::String::repeatedString ("n", 500) + R"(", "input": true, "channels": 1e9},
            {"channels": -3}])"));
    ASSERT_EQ (odd.size(), 2u);
    EXPECT_EQ (odd[0].name.length(), 128);
    EXPECT_EQ (odd[0].channels, 64);
    EXPECT_EQ (odd[1], (BusFacts{"", false, 0}));
    juce::Array<juce::var> many;

    for (int i = 0; i < 100; ++i)
        many.add (bus_list::toWire ({in})[0]);

    EXPECT_EQ ((int)bus_list::fromWire (many).size(), bus_list::maxBuses);
}

// A batch's side-chains run source first, in waves; a ring has no order.
TEST (BlockSidechain, ReadsAFeedAndOrdersSourcesFirst)
{
    const struct
    {
        const char* json;
        int slot; // -1: refused
        const char* from;
    } feeds[] = {
        {R"({"slot": 2, "fromTrack": "kick"})", 2, "kick"},
        {R"({"slot": 0.0, "fromTrack": "k", "other": 1})", 0, "k"},
        {R"({"slot": 8, "fromTrack": "kick"})", -1, ""},
        {R"({"slot": -1, "fromTrack": "kick"})", -1, ""},
        {R"({"slot": 1.5, "fromTrack": "kick"})", -1, ""},
        {R"({"slot": "1", "fromTrack": "kick"})", -1, ""},
        {R"({"slot": 1, "fromTrack": ""})", -1, ""},
        {R"({"slot": 1, "fromTrack": 3})", -1, ""},
        {R"({"slot": 1})", -1, ""},
        {R"([1, "kick"])", -1, ""},
    };

    for (const auto& f : feeds)
    {
        const auto feed = block_sidechain::parse (juce::JSON::parse (f.json), 8);
        ASSERT_EQ (feed.has_value(), f.slot >= 0) << f.json;

        if (feed.has_value())
        {
            EXPECT_EQ (feed->slot, f.slot) << f.json;
            EXPECT_EQ (feed->fromTrack, f.from) << f.json;
        }
    }

    const struct
    {
        std::vector<int> sourceOf;
        const char* waves; // "0 2 | 1": wave by wave; "ring N": refused
    } orders[] = {
        {{}, ""},
        {{-1, -1}, "0 1"},
        {{1, -1}, "1 | 0"},
        {{-1, 0, 1, 0}, "0 | 1 3 | 2"},
        {{2, 0, -1, 2}, "2 | 0 3 | 1"},
        {{0}, "ring 0"},
        {{-1, 2, 3, 1}, "ring 1"},
        {{-1, 3, 1, 1}, "ring 1"},
    };

    for (const auto& o : orders)
    {
        size_t inCycle = 99;
        const auto waves = block_sidechain::waves (o.sourceOf, inCycle);
        std::string text;

        if (!waves.has_value())
            text = "ring " + std::to_string (inCycle);
        else
            for (size_t w = 0; w < waves->size(); ++w)
                for (size_t i = 0; i < (*waves)[w].size(); ++i)
                    text += (w > 0 && i == 0 ? " | " : i > 0 ? " " : "") + std::to_string ((*waves)[w][i]);

        EXPECT_EQ (text, o.waves);
    }
}

TEST (ChannelRule, AsksForEverySetOfTheTracksWidth)
{
    using Set = juce::AudioChannelSet;
    const struct
    {
        int channels;
        std::vector<Set> expected;
    } rows[] = {
        {1, {Set::mono()}},
        {2, {Set::stereo()}},
        {3, {Set::createLCR(), Set::discreteChannels (3)}},
        {4, {Set::quadraphonic(), Set::discreteChannels (4), Set::ambisonic (1)}},
        {8, {Set::create7point1(), Set::discreteChannels (8)}},
        {9, {Set::discreteChannels (9), Set::ambisonic (2)}},
        {16, {Set::discreteChannels (16), Set::ambisonic (3)}},
    };

    for (const auto& row : rows)
    {
        const auto sets = channel_sets::forTrack (row.channels);
        ASSERT_EQ (sets.size(), row.expected.size()) << row.channels;

        for (size_t i = 0; i < sets.size(); ++i)
            EXPECT_EQ (sets[i], row.expected[i])
                << row.channels << " channels, set " << i << ": " << sets[i].getDescription();
    }
}

std::vector<float> interleave (const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> block;

    for (size_t i = 0; i < left.size(); ++i)
    {
        block.push_back (left[i]);
        block.push_back (right[i]);
    }

    return block;
}

std::vector<float> tone (int frames, double frequency, float amplitude = 0.5f)
{
    std::vector<float> samples ((size_t)frames);

    for (int i = 0; i < frames; ++i)
        samples[(size_t)i] =
            amplitude * (float)std::sin (juce::MathConstants<double>::twoPi * frequency * i / 44100.0);

    return samples;
}

// The fixtures and the two LV2 plug-ins this program keeps visible.
class ChannelRuleEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        internWindowManagerAtoms();
        plugins = std::make_unique<PluginFolder> (std::vector<const char*>{
            fx::monoName, fx::stereoOnlyName, fx::wideName, fx::fourEightName, fx::sidechainName});
        engine = std::make_unique<PluginHostEngine>();
        engine->setScannerExecutable (getScannerExecutable());
        engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));

        juce::FileSearchPath path;
        path.add (plugins->folder);
        catalogue = callOnBridgeTyped ([&] { return engine->scanPlugins (path).plugins; });
    }

    void TearDown() override
    {
        engine.reset();
        plugins.reset();
    }

    // A VST3 fixture by name or an LV2 plug-in by URI.
    juce::String idOf (const juce::String& nameOrUri) const { return findEntryId (catalogue, nameOrUri); }

    void create (const juce::String& track, const juce::String& nameOrUri, const juce::String& isolation)
    {
        const auto id = idOf (nameOrUri);
        ASSERT_TRUE (id.isNotEmpty()) << nameOrUri << " is not in the catalogue (lv2-examples, x42-plugins: "
                                      << "scripts/install-deps.sh)";
        const auto reply = callOnBridge ([&] { return engine->createInsert (track, 0, id, isolation); });
        ASSERT_TRUE (isOk (reply)) << errorOf (reply);
    }

    void set (const juce::String& track, const juce::String& parameter, double value)
    {
        const auto reply =
            callOnBridge ([&] { return engine->setInsertParameter (track, 0, parameter, value); });
        ASSERT_TRUE (isOk (reply)) << errorOf (reply);
    }

    double valueOf (const juce::String& track, int index)
    {
        const auto parameters =
            parametersOf (callOnBridge ([&] { return engine->getInsertParameters (track, 0); }));
        return juce::isPositiveAndBelow (index, (int)parameters.size()) ? parameters[(size_t)index].value
                                                                        : -1.0;
    }

    // The track's first insert as listed; a default one when there is none.
    ListedInsert listed (const juce::String& track)
    {
        const auto all = callOnBridge ([&] { return engine->listInserts (track); });
        EXPECT_TRUE (all.ok() && !all.value().empty()) << track;
        return all.ok() && !all.value().empty() ? all.value()[0] : ListedInsert();
    }

    std::unique_ptr<PluginFolder> plugins;
    std::unique_ptr<PluginHostEngine> engine;
    std::vector<CatalogueEntry> catalogue;
};

const char* const isolations[] = {"none", "process"};

// The right channel carries half the left one; the plug-ins are linear and
// halving is exact in floating point, so a dual-mono pair in step gives
// exactly half the left output on the right. A right channel passed dry,
// silenced, or run through the left channel's instance (QV Mono keeps a
// filter memory) does not.
void expectRightIsHalfTheLeft (const std::vector<float>& heard, const char* when)
{
    for (size_t i = 0; i + 1 < heard.size(); i += 2)
        ASSERT_EQ (heard[i + 1], 0.5f * heard[i]) << when << ", frame " << i / 2;
}

// QV Mono's filter: y += smoothing × (x × 2 × gain − y), per channel.
struct OnePole
{
    float memory = 0.0f;

    std::vector<float> run (const std::vector<float>& input, float gain)
    {
        std::vector<float> output;

        for (const auto x : input)
            output.push_back (memory += fx::monoSmoothing * (x * 2.0f * gain - memory));

        return output;
    }
};

void expectLeftIs (const std::vector<float>& heard, const std::vector<float>& expected, const char* when)
{
    ASSERT_EQ (heard.size(), expected.size() * 2);

    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (heard[2 * i], expected[i], 1.0e-5f) << when << ", frame " << i;
}

// A mono effect on a stereo track runs as dual mono, the twin following
// every change: a parameter set before the first block and after blocks ran,
// a save right after a set (its flush frame reaches both), a state restore.
TEST_F (ChannelRuleEngine, AMonoEffectOnAStereoTrackRunsAsDualMonoInStepWithItsTwin)
{
    const auto left = tone (512, 440.0);
    std::vector<float> right;

    for (const auto x : left)
        right.push_back (0.5f * x);

    const auto block = interleave (left, right);

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (isolation);
        const juce::String track = juce::String ("mono-") + isolation;
        ASSERT_NO_FATAL_FAILURE (create (track, fx::monoName, isolation));
        OnePole filter;

        set (track, "Gain", 0.75);
        auto heard = processOnBridge (*engine, track, block, 2);
        expectLeftIs (heard, filter.run (left, 0.75f), "set before the first block");
        expectRightIsHalfTheLeft (heard, "set before the first block");

        set (track, "Gain", 0.25);
        heard = processOnBridge (*engine, track, block, 2);
        expectLeftIs (heard, filter.run (left, 0.25f), "set after blocks ran");
        expectRightIsHalfTheLeft (heard, "set after blocks ran");

        // Saved right after a set: the change travels with one silent frame.
        set (track, "Gain", 0.5);
        const auto state = stateText (callOnBridge ([&] { return engine->saveInsertState (track, 0); }));
        ASSERT_TRUE (state.isNotEmpty());
        filter.run ({0.0f}, 0.5f);
        heard = processOnBridge (*engine, track, block, 2);
        expectLeftIs (heard, filter.run (left, 0.5f), "saved after a set");
        expectRightIsHalfTheLeft (heard, "saved after a set");

        set (track, "Gain", 1.0);
        heard = processOnBridge (*engine, track, block, 2);
        expectLeftIs (heard, filter.run (left, 1.0f), "before the restore");
        ASSERT_TRUE (isOk (callOnBridge ([&] { return engine->restoreInsertState (track, 0, state); })));
        heard = processOnBridge (*engine, track, block, 2);
        expectLeftIs (heard, filter.run (left, 0.5f), "restored");
        expectRightIsHalfTheLeft (heard, "restored");

        // The pair's buses, both instances counted.
        const auto entry = listed (track);
        EXPECT_EQ (entry.inputChannels, 2);
        EXPECT_EQ (entry.outputChannels, 2);

        // A mono block after stereo ones: the first instance alone.
        const auto mono = processOnBridge (*engine, track, left, 1);
        ASSERT_EQ (mono.size(), left.size());
        EXPECT_EQ (listed (track).inputChannels, 1);
    }
}

// The plug-in's own editor turns its Gain as it opens: the change, made on
// the first instance as an editor makes it, reaches the twin.
TEST_F (ChannelRuleEngine, AChangeInTheFirstInstancesEditorReachesTheTwin)
{
    const auto left = tone (512, 440.0);
    std::vector<float> right;

    for (const auto x : left)
        right.push_back (0.5f * x);

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (isolation);
        const juce::String track = juce::String ("editor-") + isolation;
        ASSERT_NO_FATAL_FAILURE (create (track, fx::monoName, isolation));
        const auto block = interleave (left, right);
        processOnBridge (*engine, track, block, 2);

        const auto opened = callOnBridge ([&] { return engine->openInsertEditor (track, 0); });
        ASSERT_TRUE (isOk (opened)) << errorOf (opened);

        // The plug-in hands an edit to the host at once or with its next
        // block: blocks go on, as they would while a user turns a knob.
        for (int i = 0; i < 200 && std::abs (valueOf (track, 0) - fx::monoEditorGain) > 1.0e-6; ++i)
        {
            processOnBridge (*engine, track, block, 2);
            pump (20);
        }

        ASSERT_NEAR (valueOf (track, 0), fx::monoEditorGain, 1.0e-6);
        const auto heard = processOnBridge (*engine, track, block, 2);
        expectRightIsHalfTheLeft (heard, "after the editor's change");

        // A twin still at the default gain would give the right channel
        // twice this level.
        float leftPeak = 0.0f, rightPeak = 0.0f;

        for (size_t i = 256 * 2; i + 1 < heard.size(); i += 2)
        {
            leftPeak = std::max (leftPeak, std::abs (heard[i]));
            rightPeak = std::max (rightPeak, std::abs (heard[i + 1]));
        }

        EXPECT_NEAR (leftPeak, 0.5f * 2.0f * fx::monoEditorGain, 0.02f);
        EXPECT_NEAR (rightPeak, 0.5f * leftPeak, 1.0e-6f);
    }
}

#if JUCE_PLUGINHOST_LV2
// Debian's eg-amp (mono, no memory) as dual mono; its state restore sets
// the control ports without telling parameter listeners, so only the state
// handed to the twin brings the right channel along.
TEST_F (ChannelRuleEngine, AMonoLv2EffectRunsAsDualMonoAndARestoreReachesTheTwin)
{
    const juce::String ampUri ("http://lv2plug.in/plugins/eg-amp");
    const auto left = tone (512, 440.0);
    std::vector<float> right;

    for (const auto x : left)
        right.push_back (0.5f * x);

    const auto block = interleave (left, right);

    // eg-amp's gain runs from -90 to 24 dB.
    const auto gainOf = [] (double normalised)
    { return std::pow (10.0f, (float)(-90.0 + 114.0 * normalised) / 20.0f); };
    const auto scaled = [&] (double normalised)
    {
        std::vector<float> out;

        for (const auto x : left)
            out.push_back (x * gainOf (normalised));

        return out;
    };

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (isolation);
        const juce::String track = juce::String ("amp-") + isolation;
        ASSERT_NO_FATAL_FAILURE (create (track, ampUri, isolation));

        set (track, "Gain", 0.75);
        auto heard = processOnBridge (*engine, track, block, 2);
        expectLeftIs (heard, scaled (0.75), "set before the first block");
        expectRightIsHalfTheLeft (heard, "set before the first block");
        const auto state = stateText (callOnBridge ([&] { return engine->saveInsertState (track, 0); }));

        set (track, "Gain", 0.7);
        heard = processOnBridge (*engine, track, block, 2);
        expectLeftIs (heard, scaled (0.7), "set after blocks ran");
        expectRightIsHalfTheLeft (heard, "set after blocks ran");

        ASSERT_TRUE (isOk (callOnBridge ([&] { return engine->restoreInsertState (track, 0, state); })));
        heard = processOnBridge (*engine, track, block, 2);
        expectLeftIs (heard, scaled (0.75), "restored");
        expectRightIsHalfTheLeft (heard, "restored");

        EXPECT_EQ (listed (track).outputChannels, 2);
    }
}

#endif

// A stereo-only plug-in on a mono track: the mono input feeds both inputs,
// the output is the average of both outputs. QV Stereo Only doubles its
// right channel (1.5 × the input); x42 balance with the left phase inverted
// gives -x and x (silence), where the left output alone would be -x.
TEST_F (ChannelRuleEngine, AStereoOnlyPluginOnAMonoTrackTakesTheAverageOfItsOutputs)
{
    const struct
    {
        const char* plugin;
        const char* parameter;
        double value;
        float expectedGain;
    } rows[] = {
        {fx::stereoOnlyName, nullptr, 0.0, 1.5f},
#if JUCE_PLUGINHOST_LV2
        {"http://gareus.org/oss/lv2/balance", nullptr, 0.0, 1.0f},
        {"http://gareus.org/oss/lv2/balance", "Phase Invert Left", 1.0, 0.0f},
#endif
    };
    const auto input = tone (512, 440.0);

    for (const auto* isolation : isolations)
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (isolation) + " " + row.plugin + " " +
                          (row.parameter ? row.parameter : ""));
            const juce::String track = juce::String ("wide-") + isolation;
            ASSERT_NO_FATAL_FAILURE (create (track, row.plugin, isolation));

            if (row.parameter != nullptr)
                set (track, row.parameter, row.value);

            // balance eases its gains in over its first blocks: the last
            // one counts.
            std::vector<float> heard;

            for (int block = 0; block < 8; ++block)
                heard = processOnBridge (*engine, track, input, 1);

            ASSERT_EQ (heard.size(), input.size());

            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_NEAR (heard[i], row.expectedGain * input[i], 1.0e-4f) << "sample " << i;

            const auto entry = listed (track);
            EXPECT_EQ (entry.inputChannels, 2);
            EXPECT_EQ (entry.outputChannels, 2);
        }
}

// Frame j of channel k: (1000 (k + 1) + j) / 4096, every value distinct and
// exact, so doubling and negating are exact too and a channel that lands on
// another's place, or not at all, shows.
std::vector<float> wideBlock (int channels, int frames)
{
    std::vector<float> block;

    for (int j = 0; j < frames; ++j)
        for (int k = 0; k < channels; ++k)
            block.push_back ((float)(1000 * (k + 1) + j) / 4096.0f);

    return block;
}

// Wide tracks through a plug-in that takes their width, one fixed at 4 in
// and 8 out, and a mono effect, in process and isolated: every channel
// exactly where the rule puts it.
TEST_F (ChannelRuleEngine, WideTracksMeetThePluginChannelByChannel)
{
    constexpr int frames = 300;

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (isolation);
        const juce::String wide = juce::String ("wide-") + isolation;
        const juce::String fourEight = juce::String ("four-eight-") + isolation;
        const juce::String mono = juce::String ("mono-wide-") + isolation;
        ASSERT_NO_FATAL_FAILURE (create (wide, fx::wideName, isolation));
        ASSERT_NO_FATAL_FAILURE (create (fourEight, fx::fourEightName, isolation));
        ASSERT_NO_FATAL_FAILURE (create (mono, fx::monoName, isolation));

        for (const auto channels : {3, 4, 8, 16})
        {
            SCOPED_TRACE (channels);
            const auto in = wideBlock (channels, frames);
            const auto at = [&] (int frame, int channel) { return in[(size_t)(frame * channels + channel)]; };

            // Takes every width: each channel doubled, the buses that wide.
            const auto doubled = processOnBridge (*engine, wide, in, channels);
            ASSERT_EQ (doubled.size(), in.size());

            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ (doubled[i], 2.0f * in[i]) << "QV Wide, sample " << i;

            EXPECT_EQ (listed (wide).inputChannels, channels);
            EXPECT_EQ (listed (wide).outputChannels, channels);

            // 4 in, 8 out: out k = in k, out k + 4 = -in k; its inputs past the
            // track hear silence, track channels past its outputs pass.
            const auto fanned = processOnBridge (*engine, fourEight, in, channels);
            ASSERT_EQ (fanned.size(), in.size());

            for (int j = 0; j < frames; ++j)
                for (int k = 0; k < channels; ++k)
                {
                    const auto expected = k < 4 ? at (j, k) : k < 8 ? -at (j, k - 4) : at (j, k);
                    ASSERT_EQ (fanned[(size_t)(j * channels + k)], expected)
                        << "QV Four Eight, frame " << j << ", channel " << k;
                }

            EXPECT_EQ (listed (fourEight).inputChannels, 4);
            EXPECT_EQ (listed (fourEight).outputChannels, 8);

            // A mono effect takes the first channel alone; the rest pass.
            OnePole filter;
            std::vector<float> first;

            for (int j = 0; j < frames; ++j)
                first.push_back (at (j, 0));

            const auto expectedFirst = filter.run (first, 0.5f);
            const auto filtered = processOnBridge (*engine, mono, in, channels);
            ASSERT_EQ (filtered.size(), in.size());

            for (int j = 0; j < frames; ++j)
                for (int k = 0; k < channels; ++k)
                    if (k == 0)
                        ASSERT_NEAR (filtered[(size_t)(j * channels)], expectedFirst[(size_t)j], 1.0e-5f)
                            << j;
                    else
                        ASSERT_EQ (filtered[(size_t)(j * channels + k)], at (j, k)) << j << ", " << k;

            EXPECT_EQ (listed (mono).inputChannels, 1);
        }
    }
}

// A batch entry's block, its audio given (interleaved).
BlockRequest entry (const juce::String& track, const std::vector<float>& interleaved, int channels)
{
    BlockRequest request;
    request.trackId = track;
    request.channels = channels;
    request.samples = (int)interleaved.size() / channels;
    request.audio = encodeFloats (interleaved);
    return request;
}

juce::var feed (int slot, const juce::String& fromTrack)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("slot", slot);
    object->setProperty ("fromTrack", fromTrack);
    return juce::var (object.release());
}

// A side-chain hears its source track's output in the same batch, however
// the entries are ordered, in process and isolated: QV Side-chain puts out
// what it hears, QV Wide doubles the source. A block without a feed turns
// the side-chain off again.
TEST_F (ChannelRuleEngine, ASidechainHearsItsSourceTracksOutputInTheSameBatch)
{
    constexpr int frames = 200;
    const auto mono = wideBlock (1, frames), stereo = wideBlock (2, frames);

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (isolation);
        const juce::String duck = juce::String ("duck-") + isolation,
                           kick = juce::String ("kick-") + isolation, far = juce::String ("far-") + isolation;
        ASSERT_NO_FATAL_FAILURE (create (kick, fx::wideName, isolation));
        ASSERT_TRUE (isOk (callOnBridge (
            [&] { return engine->createInsert (duck, 3, idOf (fx::sidechainName), isolation); })));
        ASSERT_TRUE (isOk (callOnBridge (
            [&] { return engine->createInsert (far, 0, idOf (fx::sidechainName), isolation); })));

        for (const auto& [source, channels] : {std::pair (mono, 1), std::pair (stereo, 2)})
        {
            SCOPED_TRACE (channels);
            // far hears duck, duck hears kick: listed against the order they run in.
            auto farEntry = entry (far, wideBlock (2, frames), 2);
            farEntry.sidechain = feed (0, duck);
            auto duckEntry = entry (duck, wideBlock (2, frames), 2);
            duckEntry.sidechain = feed (3, kick);
            const auto batch =
                processBatchOnBridge (*engine, {farEntry, duckEntry, entry (kick, source, channels)});
            ASSERT_TRUE (batch.ok());
            ASSERT_EQ (batch.value().size(), 3u);

            for (const auto& track : batch.value())
                ASSERT_TRUE (track.ok()) << (int)track.error().status;

            const auto heard = decodeFloats (replyOf (batch.value()[1])["audio"].toString());
            const auto relayed = decodeFloats (replyOf (batch.value()[0])["audio"].toString());
            ASSERT_EQ (heard.size(), (size_t)(2 * frames));

            // A mono side-chain on both channels.
            for (int j = 0; j < frames; ++j)
                for (int k = 0; k < 2; ++k)
                {
                    const auto expected = 2.0f * source[(size_t)(j * channels + (channels == 1 ? 0 : k))];
                    ASSERT_EQ (heard[(size_t)(2 * j + k)], expected) << "frame " << j << ", channel " << k;
                    ASSERT_EQ (relayed[(size_t)(2 * j + k)], expected) << "frame " << j << ", channel " << k;
                }

            const auto buses = listed (duck).buses;
            ASSERT_EQ (buses.size(), 3u);
            EXPECT_EQ (buses[1].channels, channels);
        }

        // On its own the block has no source: the side-chain is off again.
        const auto alone = processOnBridge (*engine, duck, stereo, 2);
        EXPECT_EQ (alone, std::vector<float> (stereo.size(), 0.0f));
        EXPECT_EQ (listed (duck).buses[1].channels, 0);

        // A feed to an empty slot, or to a plug-in without a side-chain bus
        // (QV Wide), fails that entry alone; the source still runs.
        const struct
        {
            juce::String track, source;
            bool slotEmpty;
        } refusals[] = {{duck, kick, true}, {kick, duck, false}};

        for (const auto& r : refusals)
        {
            auto refused = entry (r.track, stereo, 2);
            refused.sidechain = feed (0, r.source);
            const auto batch = processBatchOnBridge (*engine, {refused, entry (r.source, stereo, 2)});
            ASSERT_TRUE (batch.ok());
            ASSERT_FALSE (batch.value()[0].ok()) << r.track;
            EXPECT_EQ (batch.value()[0].error().status, BlockStatus::sidechainRefused);
            EXPECT_EQ (batch.value()[0].error().sidechainSlot, 0);
            EXPECT_EQ (batch.value()[0].error().sidechainSlotEmpty, r.slotEmpty);
            EXPECT_TRUE (batch.value()[1].ok());
        }
    }
}

// Side-chains the batch cannot run are refused before anything runs.
TEST_F (ChannelRuleEngine, SidechainsThatCannotRunRefuseTheBatch)
{
    const auto block = wideBlock (2, 16);
    const auto withFeed = [&] (const juce::String& track, const juce::var& sidechain)
    {
        auto request = entry (track, block, 2);
        request.sidechain = sidechain;
        return request;
    };

    const struct
    {
        const char* label;
        std::vector<BlockRequest> requests;
        BatchStatus status;
        const char* track;
        const char* source;
    } cases[] = {
        {"not an object",
         {withFeed ("a", juce::var (2)), entry ("b", block, 2)},
         BatchStatus::invalidSidechain,
         "a",
         ""},
        {"slot 8",
         {withFeed ("a", feed (8, "b")), entry ("b", block, 2)},
         BatchStatus::invalidSidechain,
         "a",
         ""},
        {"slot -1",
         {withFeed ("a", feed (-1, "b")), entry ("b", block, 2)},
         BatchStatus::invalidSidechain,
         "a",
         ""},
        {"no source",
         {withFeed ("a", feed (0, "")), entry ("b", block, 2)},
         BatchStatus::invalidSidechain,
         "a",
         ""},
        {"missing track",
         {entry ("b", block, 2), withFeed ("a", feed (0, "kick"))},
         BatchStatus::sidechainSourceMissing,
         "a",
         "kick"},
        {"itself", {withFeed ("a", feed (0, "a"))}, BatchStatus::sidechainCycle, "a", ""},
        {"a ring",
         {entry ("z", block, 2), withFeed ("b", feed (1, "c")), withFeed ("c", feed (0, "d")),
          withFeed ("d", feed (2, "b"))},
         BatchStatus::sidechainCycle,
         "b",
         ""},
    };

    for (const auto& c : cases)
    {
        const auto batch = processBatchOnBridge (*engine, c.requests);
        ASSERT_FALSE (batch.ok()) << c.label;
        EXPECT_EQ (batch.error().status, c.status) << c.label;
        EXPECT_EQ (batch.error().trackId, c.track) << c.label;
        EXPECT_EQ (batch.error().sourceTrack, c.source) << c.label;
    }
}

// insert.list's buses come from the plug-in, in process and from a worker:
// only for the side-chain fixture, whose side-chain is off as prepared.
TEST_F (ChannelRuleEngine, BusesAreListedOnlyPastTheMainPair)
{
    const std::vector<BusFacts> expected{{"Input", true, 2}, {"Sidechain", true, 0}, {"Output", false, 2}};

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (isolation);
        const juce::String sidechain = juce::String ("sc-") + isolation;
        const juce::String fourEight = juce::String ("four-eight-") + isolation;
        ASSERT_NO_FATAL_FAILURE (create (sidechain, fx::sidechainName, isolation));
        ASSERT_NO_FATAL_FAILURE (create (fourEight, fx::fourEightName, isolation));
        EXPECT_EQ (listed (sidechain).buses, expected);
        EXPECT_EQ (listed (sidechain).inputChannels, 2);
        EXPECT_TRUE (listed (fourEight).buses.empty());
    }
}
} // namespace

#ifdef QUORVAL_LV2_SINGLE_DIR
// A mono effect that cannot be instantiated twice runs alone: the left
// channel processed, the right one as it came, and insert.list shows the
// single instance's 1 and 1.
TEST_F (ChannelRuleEngine, AMonoEffectWithoutASecondInstanceProcessesTheLeftAndPassesTheRight)
{
    // The fixture's folder alone; the system's bundles are hidden anyway.
    struct ScopedLv2Path
    {
        ScopedLv2Path()
        {
            if (const auto* old = std::getenv ("LV2_PATH"))
                previous = old;

            ::setenv ("LV2_PATH", QUORVAL_LV2_SINGLE_DIR, 1);
        }
        ~ScopedLv2Path()
        {
            if (previous.has_value())
                ::setenv ("LV2_PATH", previous->c_str(), 1);
            else
                ::unsetenv ("LV2_PATH");
        }
        std::optional<std::string> previous;
    } const lv2Path;

    catalogue = callOnBridgeTyped (
        [&]
        { return engine->scanPlugins (juce::FileSearchPath (plugins->folder.getFullPathName())).plugins; });

    const auto left = tone (256, 440.0);
    const auto right = tone (256, 660.0);

    for (const auto* isolation : isolations)
    {
        SCOPED_TRACE (isolation);
        const juce::String track = juce::String ("single-") + isolation;
        ASSERT_NO_FATAL_FAILURE (create (track, "https://quorval.org/test-plugins/lv2-single", isolation));

        const auto heard = processOnBridge (*engine, track, interleave (left, right), 2);
        ASSERT_EQ (heard.size(), left.size() * 2);

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (heard[2 * i], 2.0f * left[i]) << "frame " << i;
            ASSERT_EQ (heard[2 * i + 1], right[i]) << "frame " << i;
        }

        const auto entry = listed (track);
        EXPECT_EQ (entry.inputChannels, 1);
        EXPECT_EQ (entry.outputChannels, 1);
        callOnBridge ([&] { return engine->removeInsert (track, 0); });
    }
}
#endif
