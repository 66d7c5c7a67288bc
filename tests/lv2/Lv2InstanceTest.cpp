// Our LV2 hosting piece by piece: the port layout, control ranges, atom
// numbers and the feature check (pure, tables), then instances made by our format over real
// Debian plug-ins: parameters as their ports describe them, changes of
// rate, presets, states saved by JUCE's LV2 hosting, the worker and MIDI in
// and out over atom ports, and scratch outputs that hold no stale memory.
#include "Lv2AtomNumbers.h"
#include "Lv2ControlRange.h"
#include "Lv2Features.h"
#include "Lv2PluginFormat.h"
#include "Lv2PluginInstance.h"
#include "Lv2PortLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <malloc.h>

using namespace lv2_ports;

TEST (Lv2PortLayout, EveryPortGetsABufferOrThePluginIsRefused)
{
    const auto port = [] (PortType type, bool input, bool optional = false, const char* symbol = "p")
    {
        PortInfo info;
        info.type = type;
        info.input = input;
        info.output = !input;
        info.optional = optional;
        info.symbol = symbol;
        return info;
    };

    // Two audio inputs, a CV in, a control in, an atom in, three audio outs,
    // a CV out, a control out, an atom out, an optional port of no known type.
    const auto layout = planPorts ({port (PortType::audio, true), port (PortType::audio, true),
                                    port (PortType::cv, true), port (PortType::control, true),
                                    port (PortType::atom, true), port (PortType::audio, false),
                                    port (PortType::audio, false), port (PortType::audio, false),
                                    port (PortType::cv, false), port (PortType::control, false),
                                    port (PortType::atom, false), port (PortType::unknown, true, true)});
    ASSERT_EQ (layout.error, "");
    EXPECT_EQ (layout.audioInputs, 2);
    EXPECT_EQ (layout.audioOutputs, 3);
    EXPECT_EQ (layout.cvPorts, 2);
    EXPECT_EQ (layout.atomPorts, 2);

    const struct
    {
        Connection connection;
        int ordinal;
    } expected[] = {
        {Connection::audioIn, 0},     {Connection::audioIn, 1},  {Connection::cvIn, 0},
        {Connection::controlIn, -1},  {Connection::atomIn, 0},   {Connection::audioOut, 0},
        {Connection::audioOut, 1},    {Connection::audioOut, 2}, {Connection::cvOut, 1},
        {Connection::controlOut, -1}, {Connection::atomOut, 1},  {Connection::unconnected, -1},
    };

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (layout.ports[i].connection, expected[i].connection);
        EXPECT_EQ (layout.ports[i].ordinal, expected[i].ordinal);
    }

    // What cannot be connected is refused, naming the port.
    const struct
    {
        std::vector<PortInfo> ports;
        const char* error;
    } refused[] = {
        {{port (PortType::audio, true), port (PortType::unknown, true, false, "odd")},
         "Plugin has ports of an unsupported type: port 1 (odd)"},
        {{[&]
          {
              auto both = port (PortType::control, true, false, "both");
              both.output = true;
              return both;
          }()},
         "Plugin has a port that is neither an input nor an output: port 0 (both)"},
    };

    for (const auto& row : refused)
        EXPECT_EQ (planPorts (row.ports).error, row.error);
}

// Side-chain inputs are numbered after the main ones, wherever they stand,
// so the side-chain bus follows the main bus in the block; a plug-in of
// side-chain inputs alone keeps them as its main bus.
TEST (Lv2PortLayout, SidechainInputsFollowTheMainOnes)
{
    using namespace lv2_ports;
    const auto audio = [] (bool input, bool sidechain)
    {
        PortInfo info;
        info.type = PortType::audio;
        info.input = input;
        info.output = !input;
        info.sidechain = sidechain;
        return info;
    };

    const struct
    {
        std::vector<PortInfo> ports;
        std::vector<int> ordinals;
        int inputs, sidechainInputs;
    } rows[] = {
        {{audio (true, false), audio (false, false), audio (true, true)}, {0, 0, 1}, 2, 1},
        {{audio (true, true), audio (true, false), audio (true, true), audio (true, false)},
         {2, 0, 3, 1},
         4,
         2},
        {{audio (true, true), audio (false, false)}, {0, 0}, 1, 0},
        {{audio (true, false), audio (true, false)}, {0, 1}, 2, 0},
    };

    for (const auto& row : rows)
    {
        const auto layout = planPorts (row.ports);
        ASSERT_EQ (layout.error, "");
        EXPECT_EQ (layout.audioInputs, row.inputs);
        EXPECT_EQ (layout.sidechainInputs, row.sidechainInputs);

        for (size_t i = 0; i < row.ordinals.size(); ++i)
            EXPECT_EQ (layout.ports[i].ordinal, row.ordinals[i]) << "port " << i;
    }
}

TEST (Lv2PortLayout, AudioPortsPastTheBlocksChannelsGetSilenceOrScratch)
{
    const struct
    {
        int ordinal, channels, channel;
    } rows[] = {{0, 2, 0}, {1, 2, 1}, {2, 2, -1}, {1, 1, -1}, {0, 0, -1}, {3, 8, 3}};

    for (const auto& row : rows)
        EXPECT_EQ (channelForAudioPort (row.ordinal, row.channels), row.channel)
            << row.ordinal << " of " << row.channels;

    EXPECT_EQ (atomBufferBytes (0), defaultAtomBufferBytes);
    EXPECT_EQ (atomBufferBytes (100), defaultAtomBufferBytes);
    EXPECT_EQ (atomBufferBytes (1 << 20), 1 << 20);
}

TEST (Lv2ControlRange, ValuesMapToParametersAsThePortDescribesThem)
{
    using namespace lv2_controls;
    const auto nan = std::nanf ("");
    const std::vector<std::pair<float, juce::String>> modes{
        {2.0f, "Seesaw"}, {0.0f, "Balance"}, {1.0f, "Unity"}};

    const struct
    {
        const char* what;
        ControlRange range;
        float normalised, value;
        int steps;
        const char* text;
    } rows[] = {
        {"linear with unit", makeRange (-90.0f, 24.0f, 0.0f, false, false, false, false, {}, "dB"), 0.75f,
         -4.5f, 0, "-4.500 dB"},
        {"logarithmic", makeRange (20.0f, 20000.0f, 1000.0f, false, false, false, true, {}, "Hz"), 0.5f,
         std::sqrt (20.0f * 20000.0f), 0, "632.46 Hz"},
        {"integer snaps", makeRange (0.0f, 2000.0f, 0.0f, false, true, false, false, {}, {}), 0.50004f,
         1000.0f, 2001, "1000"},
        {"toggle", makeRange (0.0f, 1.0f, 0.0f, true, false, false, false, {}, {}), 0.7f, 1.0f, 2, "On"},
        {"enumeration by its points", makeRange (0.0f, 2.0f, 0.0f, false, true, true, false, modes, {}), 1.0f,
         2.0f, 3, "Seesaw"},
        {"no range given", makeRange (nan, nan, nan, false, false, false, false, {}, {}), 0.25f, 0.25f, 0,
         "0.250"},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_NEAR (fromNormalised (row.range, row.normalised), row.value,
                     1.0e-3f * juce::jmax (1.0f, row.value));
        EXPECT_NEAR (toNormalised (row.range, fromNormalised (row.range, row.normalised)),
                     row.steps > 0 ? toNormalised (row.range, row.value) : row.normalised, 1.0e-4f);
        EXPECT_EQ (numSteps (row.range), row.steps);
        EXPECT_EQ (displayText (row.range, row.value), row.text);
        const auto back = valueFromText (row.range, row.text);
        ASSERT_TRUE (back.has_value());
        EXPECT_NEAR (*back, row.value, 1.0e-2f * juce::jmax (1.0f, row.value));
    }

    // Out of range and non-finite values stay inside the port's range.
    const auto gain = makeRange (-90.0f, 24.0f, 0.0f, false, false, false, false, {}, "dB");
    EXPECT_EQ (fromNormalised (gain, 2.0f), 24.0f);
    EXPECT_EQ (fromNormalised (gain, nan), -90.0f);
    EXPECT_EQ (toNormalised (gain, 1000.0f), 1.0f);
    EXPECT_FALSE (valueFromText (gain, "loud").has_value());
    // A default outside the range is brought into it.
    EXPECT_EQ (makeRange (0.0f, 1.0f, 5.0f, false, false, false, false, {}, {}).defaultValue, 1.0f);
}

TEST (Lv2AtomNumbers, NumbersReadOnlyWhenTypeAndSizeAgree)
{
    const lv2_atoms::NumberTypes types{1, 2, 3, 4, 5};
    const float f = 0.25f;
    const double d = -1.5;
    const int32_t i = 7, yes = 1;
    const int64_t l = 1LL << 40;
    const struct
    {
        uint32_t type;
        size_t size;
        const void* body;
        std::optional<float> expected;
    } rows[] = {
        {1, sizeof f, &f, 0.25f},
        {2, sizeof d, &d, -1.5f},
        {3, sizeof i, &i, 7.0f},
        {5, sizeof yes, &yes, 1.0f},
        {4, sizeof l, &l, (float)(1LL << 40)},
        // A size that is not the type's, a type that is no number, no body.
        {1, sizeof d, &d, std::nullopt},
        {2, sizeof f, &f, std::nullopt},
        {4, sizeof i, &i, std::nullopt},
        {9, sizeof f, &f, std::nullopt},
        {0, sizeof f, &f, std::nullopt},
        {1, sizeof f, nullptr, std::nullopt},
    };

    for (const auto& row : rows)
        EXPECT_EQ (lv2_atoms::readNumber (types, row.type, row.size, row.body), row.expected)
            << "type " << row.type << ", size " << row.size;
}

TEST (Lv2Features, APluginNeedingWhatIsNotGrantedIsToldWhich)
{
    const struct
    {
        juce::StringArray required;
        const char* error;
    } rows[] = {
        {{LV2_URID__map, "http://lv2plug.in/ns/lv2core#isLive", "http://lv2plug.in/ns/ext/worker#schedule",
          "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength", "http://lv2plug.in/ns/ext/state#makePath"},
         ""},
        {{LV2_URID__map, "urn:nobody:feature"}, "plugin requires missing features: urn:nobody:feature"},
        {{"http://lv2plug.in/ns/ext/buf-size#fixedBlockLength"},
         "plugin requires missing features: http://lv2plug.in/ns/ext/buf-size#fixedBlockLength (blocks here "
         "have "
         "the length the client sends)"},
    };

    for (const auto& row : rows)
        EXPECT_EQ (lv2_features::missingFeaturesError (row.required), row.error);
}

namespace
{
const juce::String ampUri ("http://lv2plug.in/plugins/eg-amp");
const juce::String balanceUri ("http://gareus.org/oss/lv2/balance");
const juce::String pianoUri ("http://drobilla.net/plugins/mda/Piano");
const juce::String delayUri ("http://drobilla.net/plugins/mda/Delay");

juce::PluginDescription describe (const juce::String& uri)
{
    juce::PluginDescription description;
    description.pluginFormatName = "LV2";
    description.fileOrIdentifier = uri;
    description.name = uri.fromLastOccurrenceOf ("/", false, false);
    return description;
}

class Lv2Instance : public ::testing::Test
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> make (const juce::String& uri, double rate = 44100.0)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (describe (uri), rate, 4096, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        ADD_FAILURE() << "no parameter " << name;
        return nullptr;
    }

    Lv2PluginFormat format;
};
} // namespace

TEST_F (Lv2Instance, ParametersShowTheirPortsRangesStepsLabelsAndUnits)
{
    auto balance = make (balanceUri);
    ASSERT_NE (balance, nullptr);

    const struct
    {
        const char* name;
        int steps;
        bool boolean;
        const char* label;
        float normalised;
        const char* text;
    } rows[] = {
        {"Trim/Gain [dB]", juce::AudioProcessor::getDefaultNumParameterSteps(), false, "dB", 0.75f,
         "10.00 dB"},
        {"Phase Invert Left", 2, true, "", 1.0f, "On"},
        {"Gain Mode", 3, false, "", 0.5f, "Unity Gain - Equal Amplitude"},
        {"Channel Assignment", 5, false, "", 1.0f, "Downmix to Mono"},
        {"Delay Left [samples]", 2001, false, "", 0.25f, "500"},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto* parameter = find (*balance, row.name);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getNumSteps(), row.steps);
        EXPECT_EQ (parameter->isBoolean(), row.boolean);
        EXPECT_EQ (parameter->getLabel(), row.label);
        EXPECT_EQ (parameter->getText (row.normalised, 100), row.text);
        EXPECT_NEAR (parameter->getValueForText (row.text), row.normalised, 1.0e-3);
    }

    // Defaults come from the ports: the trim's 0 dB is the middle.
    EXPECT_FLOAT_EQ (find (*balance, "Trim/Gain [dB]")->getDefaultValue(), 0.5f);
    EXPECT_FALSE (balance->acceptsMidi());

    auto piano = make (pianoUri);
    ASSERT_NE (piano, nullptr);
    EXPECT_TRUE (piano->acceptsMidi());
    EXPECT_FALSE (piano->producesMidi());
}

// The instance is made again at the rate it is prepared for, keeping the
// values set before: the first block at the new rate is heard with them.
TEST_F (Lv2Instance, APreparationAtAnotherRateMakesItAgainWithItsValues)
{
    auto amp = make (ampUri);
    ASSERT_NE (amp, nullptr);
    auto& ours = dynamic_cast<Lv2PluginInstance&> (*amp);
    amp->prepareToPlay (44100.0, 4096);
    const auto generation = ours.getInstanceGeneration();

    auto* gain = find (*amp, "Gain");
    ASSERT_NE (gain, nullptr);
    gain->setValue (0.75f); // -4.5 dB

    amp->releaseResources();
    amp->prepareToPlay (48000.0, 4096);
    EXPECT_EQ (ours.getInstanceSampleRate(), 48000.0);
    EXPECT_NE (ours.getInstanceGeneration(), generation);
    EXPECT_FLOAT_EQ (gain->getValue(), 0.75f);

    juce::AudioBuffer<float> buffer (1, 256);
    for (int i = 0; i < 256; ++i)
        buffer.setSample (0, i, 0.5f * std::sin ((float)i * 0.1f));

    const juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;
    amp->processBlock (buffer, midi);
    const auto coefficient = std::pow (10.0f, -4.5f / 20.0f);

    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), input.getSample (0, i) * coefficient, 1.0e-5f)
            << "sample " << i;

    // The same rate again keeps the instance.
    amp->releaseResources();
    const auto again = ours.getInstanceGeneration();
    amp->prepareToPlay (48000.0, 4096);
    EXPECT_EQ (ours.getInstanceGeneration(), again);
}

TEST_F (Lv2Instance, PresetsAreListedByNameAndLoadIntoTheInstance)
{
    auto piano = make (pianoUri);
    ASSERT_NE (piano, nullptr);
    auto& ours = dynamic_cast<Lv2PluginInstance&> (*piano);
    const auto presets = ours.getPresets();

    juce::StringArray names;
    for (const auto& preset : presets)
        names.add (preset.name);

    EXPECT_TRUE (names.contains ("School Piano") && names.contains ("Concert Piano"))
        << names.joinIntoString (", ");

    // Loading one sets what it holds; loading another changes it again.
    const auto values = [&]
    {
        juce::Array<float> all;
        for (auto* parameter : piano->getParameters())
            all.add (parameter->getValue());
        return all;
    };

    const auto before = values();
    juce::Array<juce::Array<float>> loaded;

    for (const auto& preset : presets)
    {
        ASSERT_TRUE (ours.loadPreset (preset.uri)) << preset.name;
        loaded.add (values());
    }

    ASSERT_GE (loaded.size(), 2);
    EXPECT_TRUE (loaded[0] != before || loaded[1] != before);
    EXPECT_NE (loaded[0], loaded[1]);
    EXPECT_FALSE (ours.loadPreset ("urn:nobody:preset"));
}

// A state saved by JUCE's LV2 hosting (the host's earlier versions)
// restores here, and ours restores in a new instance of ours.
TEST_F (Lv2Instance, StatesOfJucesHostingAndOursRestore)
{
    juce::LV2PluginFormat juceFormat;
    juce::String error;
    auto theirs = juceFormat.createInstanceFromDescription (describe (delayUri), 44100.0, 4096, error);
    ASSERT_NE (theirs, nullptr) << error;
    theirs->prepareToPlay (44100.0, 4096);
    const auto parameters = theirs->getParameters();
    ASSERT_GE (parameters.size(), 2);
    parameters[0]->setValue (0.2f);
    parameters[1]->setValue (0.9f);
    // JUCE hands parameter changes over in its next block.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    theirs->processBlock (buffer, midi);
    juce::MemoryBlock saved;
    theirs->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto ours = make (delayUri);
    ASSERT_NE (ours, nullptr);
    ours->setStateInformation (saved.getData(), (int)saved.getSize());
    EXPECT_NEAR (ours->getParameters()[0]->getValue(), 0.2f, 1.0e-4f);
    EXPECT_NEAR (ours->getParameters()[1]->getValue(), 0.9f, 1.0e-4f);

    juce::MemoryBlock ourState;
    ours->getStateInformation (ourState);
    auto again = make (delayUri, 48000.0);
    ASSERT_NE (again, nullptr);
    again->setStateInformation (ourState.getData(), (int)ourState.getSize());
    EXPECT_NEAR (again->getParameters()[1]->getValue(), 0.9f, 1.0e-4f);

    // Text that is no state changes nothing.
    const juce::String junk ("not a state");
    again->setStateInformation (junk.toRawUTF8(), (int)junk.getNumBytesAsUTF8());
    EXPECT_NEAR (again->getParameters()[1]->getValue(), 0.9f, 1.0e-4f);
}

// eg-sampler loads its sample through the worker while its default state is
// restored, plays it on a MIDI note from its atom input, and takes its gain
// as a patch:Set property: the worker, the default state, MIDI over atoms
// and property parameters in one plug-in.
TEST_F (Lv2Instance, ASamplerLoadsThroughTheWorkerAndPlaysANote)
{
    auto sampler = make ("http://lv2plug.in/plugins/eg-sampler");
    ASSERT_NE (sampler, nullptr);
    EXPECT_TRUE (sampler->acceptsMidi());
    sampler->prepareToPlay (48000.0, 4096);

    const auto play = [&] (bool withNote)
    {
        juce::AudioBuffer<float> buffer (1, 1024);
        buffer.clear();
        juce::MidiBuffer midi;

        if (withNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 10);

        sampler->processBlock (buffer, midi);
        return buffer.getMagnitude (0, 0, 1024);
    };

    EXPECT_EQ (play (false), 0.0f) << "silence before any note";
    const auto loud = play (true);
    EXPECT_GT (loud, 0.01f) << "the sample sounds";

    // Its gain is a property: -20 dB is heard as a tenth.
    juce::AudioProcessorParameter* gain = nullptr;
    for (auto* parameter : sampler->getParameters())
        if (parameter->getName (100).containsIgnoreCase ("gain"))
            gain = parameter;

    ASSERT_NE (gain, nullptr);
    gain->setValue (gain->getValueForText ("-20"));
    play (false);
    EXPECT_NEAR (play (true), loud * 0.1f, loud * 0.01f);
}

// blop's oscillators hold their wave tables per library and rate: they
// refuse a second rate while an instance lives, and still after the old one
// is freed once they refused. Such a plug-in keeps running at the rate it
// was made at instead of falling silent.
TEST_F (Lv2Instance, APluginThatCannotBeMadeAtTheNewRateKeepsRunningAtItsOld)
{
    auto saw = make ("http://drobilla.net/plugins/blop/sawtooth");
    ASSERT_NE (saw, nullptr);
    saw->prepareToPlay (44100.0, 4096);
    saw->releaseResources();
    saw->prepareToPlay (48000.0, 4096);
    EXPECT_EQ (dynamic_cast<Lv2PluginInstance&> (*saw).getInstanceSampleRate(), 44100.0);

    juce::AudioBuffer<float> buffer (1, 1024);
    buffer.clear();
    juce::MidiBuffer midi;
    saw->processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, 0, 1024), 0.1f) << "the oscillator sounds";
}

// eg-fifths answers every note with the note and its fifth: MIDI goes in
// through an atom sequence and comes back out of one at the frames it was
// sent, also past the largest block the plug-in was told of (the block runs
// as two) and in a block without samples.
TEST_F (Lv2Instance, MidiGoesInAndComesBackAtItsFrames)
{
    auto fifths = make ("http://lv2plug.in/plugins/eg-fifths");
    ASSERT_NE (fifths, nullptr);
    EXPECT_TRUE (fifths->acceptsMidi());
    EXPECT_TRUE (fifths->producesMidi());
    fifths->prepareToPlay (48000.0, 4096);

    const struct
    {
        int samples, frame;
    } rows[] = {{512, 10}, {8192, 5000}, {0, 0}};

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.samples);
        juce::AudioBuffer<float> buffer (1, row.samples);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), row.frame);
        fifths->processBlock (buffer, midi);

        juce::Array<int> notes, frames;
        for (const auto metadata : midi)
        {
            notes.add (metadata.getMessage().getNoteNumber());
            frames.add (metadata.samplePosition);
        }

        EXPECT_EQ (notes, juce::Array<int> ({60, 67}));
        EXPECT_EQ (frames, juce::Array<int> ({row.frame, row.frame}));
    }
}

namespace
{
// Every block malloc hands out (not calloc's) comes filled with one byte, as
// memory other plug-ins used and freed would be (glibc's M_PERTURB fills
// with the complement of its byte).
class HeapFill
{
public:
    explicit HeapFill (int fillByte) { mallopt (M_PERTURB, fillByte ^ 0xff); }
    ~HeapFill() { mallopt (M_PERTURB, 0); }
    JUCE_DECLARE_NON_COPYABLE (HeapFill)
};
} // namespace

// swh's noninterpolating delay, at its default one-sample delay, leaves the
// last sample of its first block unwritten (its delay line wraps there): in
// a host where other plug-ins ran, that sample was heap garbage, so the same
// settings sounded different in process and isolated.
TEST_F (Lv2Instance, OutputSamplesAPluginLeavesUnwrittenAreSilenceWhateverTheHeapHeld)
{
    constexpr int samples = 512;
    std::vector<std::vector<float>> outputs;

    // As floats: 3.4e38, and 0.75, which would pass for audio.
    for (const int fill : {0x7f, 0x3f})
    {
        SCOPED_TRACE (fill);
        const HeapFill heap (fill);
        juce::MidiBuffer midi;

        {
            auto other = make (delayUri);
            ASSERT_NE (other, nullptr);
            other->prepareToPlay (48000.0, samples);
            juce::AudioBuffer<float> buffer (2, samples);
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            other->processBlock (buffer, midi);
        }

        // Made at another rate and made again at 48 kHz, as the bridge does.
        auto delay = make ("http://plugin.org.uk/swh-plugins/delay_n");
        ASSERT_NE (delay, nullptr);
        delay->prepareToPlay (48000.0, samples);
        juce::AudioBuffer<float> buffer (1, samples);

        for (int i = 0; i < samples; ++i)
            buffer.setSample (0, i, 0.5f * std::sin ((float)i * 0.05f));

        delay->processBlock (buffer, midi);

        for (int i = 0; i < samples; ++i)
            ASSERT_LE (std::abs (buffer.getSample (0, i)), 0.5f) << "sample " << i;

        outputs.emplace_back (buffer.getReadPointer (0), buffer.getReadPointer (0) + samples);
    }

    EXPECT_EQ (outputs[0], outputs[1]);
}

// A property value set before the first block reaches the plug-in in that
// block's patch:Set. A preparation at another rate in between makes the
// instance again from the old one's state, which never heard the value: the
// value must still reach the new instance and stay.
TEST_F (Lv2Instance, APropertySetBeforeARateChangeReachesTheNewInstance)
{
    auto sampler = make ("http://lv2plug.in/plugins/eg-sampler");
    ASSERT_NE (sampler, nullptr);
    sampler->prepareToPlay (44100.0, 4096);
    auto* gain = find (*sampler, "gain");
    ASSERT_NE (gain, nullptr);
    const auto quiet = gain->getValueForText ("-20");
    ASSERT_GT (std::abs (quiet - gain->getDefaultValue()), 0.05f);
    gain->setValue (quiet);

    sampler->releaseResources();
    sampler->prepareToPlay (48000.0, 4096);

    juce::AudioBuffer<float> buffer (1, 1024);
    juce::MidiBuffer midi;

    for (int block = 0; block < 3; ++block)
    {
        buffer.clear();
        sampler->processBlock (buffer, midi);
        EXPECT_NEAR (gain->getValue(), quiet, 1.0e-4f) << "after block " << block;
    }

    // And it is heard: a note at -20 dB against an untouched copy's.
    auto plain = make ("http://lv2plug.in/plugins/eg-sampler", 48000.0);
    ASSERT_NE (plain, nullptr);
    plain->prepareToPlay (48000.0, 4096);
    const auto note = [] (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> out (1, 1024);
        out.clear();
        juce::MidiBuffer notes;
        instance.processBlock (out, notes);
        out.clear();
        notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 10);
        instance.processBlock (out, notes);
        return out.getMagnitude (0, 0, 1024);
    };
    const auto loud = note (*plain);
    ASSERT_GT (loud, 0.01f);
    EXPECT_NEAR (note (*sampler), loud * 0.1f, loud * 0.01f);
}

// A state saved right after a property is set, before any block, holds the
// value set, not the one the plug-in had.
TEST_F (Lv2Instance, AStateSavedRightAfterAPropertyIsSetHoldsTheValue)
{
    auto params = make ("http://lv2plug.in/plugins/eg-params");
    ASSERT_NE (params, nullptr);
    params->prepareToPlay (44100.0, 4096);
    auto* number = find (*params, "double");
    ASSERT_NE (number, nullptr);
    const auto target = number->getDefaultValue() < 0.5f ? 0.8f : 0.2f;
    number->setValue (target);

    juce::MemoryBlock state;
    params->getStateInformation (state);

    auto restored = make ("http://lv2plug.in/plugins/eg-params");
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int)state.getSize());
    auto* restoredNumber = find (*restored, "double");
    ASSERT_NE (restoredNumber, nullptr);
    EXPECT_NEAR (restoredNumber->getValue(), target, 1.0e-4f);
}

// Property parameters keep one order in every instance, so an index means
// the same parameter in two inserts of the plug-in in one process.
TEST_F (Lv2Instance, PropertyParametersComeInTheSameOrderInEveryInstance)
{
    const auto names = [&]
    {
        auto params = make ("http://lv2plug.in/plugins/eg-params");
        juce::StringArray list;

        if (params != nullptr)
            for (auto* parameter : params->getParameters())
                list.add (parameter->getName (100));

        return list;
    };

    const auto first = names();
    ASSERT_GE (first.size(), 5);

    for (int again = 0; again < 6; ++again)
        EXPECT_EQ (names().joinIntoString (","), first.joinIntoString (",")) << "instance " << again;
}

// Calf's plug-ins finish activating in their first run: one that carried
// audio, or saw the values from before a restore, sounds different for a
// while. A new instance given a value, a restored copy (a block of note-offs
// without samples comes before every restore) and one made again at a rate
// with it must all play alike.
TEST_F (Lv2Instance, NewRestoredAndRemadeInstancesPlayAlike)
{
    const struct
    {
        const char* uri;
        const char* parameter;
        float value;
    } rows[] = {
        {"http://calf.sourceforge.net/plugins/Filter", "Frequency", 0.2f},
        {"http://calf.sourceforge.net/plugins/MultibandCompressor", "Input Gain", 0.8f},
    };

    constexpr int block = 512, blocks = 4;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.uri);
        juce::String error;
        const auto made = [&] (double rate)
        {
            auto instance = format.createInstanceFromDescription (describe (row.uri), rate, block, error);

            if (instance != nullptr)
            {
                instance->setPlayConfigDetails (2, 2, rate, block);
                instance->prepareToPlay (rate, block);
            }

            return instance;
        };

        auto fresh = made (48000.0);

        if (fresh == nullptr)
            GTEST_SKIP() << "calf-plugins is not installed: " << error;

        auto* parameter = find (*fresh, row.parameter);
        ASSERT_NE (parameter, nullptr);
        parameter->setValue (row.value);
        juce::MemoryBlock state;
        fresh->getStateInformation (state);

        auto restored = made (48000.0);
        ASSERT_NE (restored, nullptr);
        {
            juce::AudioBuffer<float> none (2, 0);
            juce::MidiBuffer notesOff;
            notesOff.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            restored->processBlock (none, notesOff);
        }
        restored->setStateInformation (state.getData(), (int)state.getSize());

        auto remade = made (44100.0);
        ASSERT_NE (remade, nullptr);
        find (*remade, row.parameter)->setValue (row.value);
        remade->releaseResources();
        remade->prepareToPlay (48000.0, block);

        const auto play = [&] (juce::AudioPluginInstance& instance)
        {
            juce::AudioBuffer<float> all (2, block * blocks);

            for (int b = 0; b < blocks; ++b)
            {
                juce::AudioBuffer<float> buffer (2, block);

                for (int i = 0; i < block; ++i)
                {
                    const auto t = (float)(b * block + i);
                    buffer.setSample (0, i, 0.3f * std::sin (t * 0.05f) + (i == 0 ? 0.5f : 0.0f));
                    buffer.setSample (1, i, 0.3f * std::sin (t * 0.013f));
                }

                juce::MidiBuffer midi;
                instance.processBlock (buffer, midi);

                for (int channel = 0; channel < 2; ++channel)
                    all.copyFrom (channel, b * block, buffer, channel, 0, block);
            }

            return all;
        };

        const auto expected = play (*fresh);
        EXPECT_GT (expected.getRMSLevel (0, 0, block * blocks), 1.0e-3f);

        for (auto* other : {restored.get(), remade.get()})
        {
            const auto got = play (*other);
            float worst = 0.0f;
            int at = 0;

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < block * blocks; ++i)
                    if (const auto d =
                            std::abs (got.getSample (channel, i) - expected.getSample (channel, i));
                        d > worst)
                        worst = d, at = i;

            EXPECT_LT (worst, 1.0e-4f)
                << (other == restored.get() ? "restored" : "made again") << ", worst at sample " << at;
        }
    }
}
