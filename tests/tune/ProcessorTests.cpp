/*
 * Checks the tuning processor from the host's side, without the plug-in wrapper: its parameters,
 * fixed answers, bus layouts, saved state, presets and the audio it produces. Settings go in
 * through setPlain in plain units and come back through plainValue, and process runs a signal in
 * blocks while noting the published note after each one. Each test makes its own processors, so no
 * state passes from one test to the next. Audio meant to pass untouched is compared exactly, while
 * the pitch test measures the output with its own spectral search.
 */
#include "QuorvalTuneProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace tunetest;

namespace
{
// The raw value is in the parameter's own units: milliseconds, percent, or the index for a choice.
// The id must exist, as the returned pointer is used directly.
float plainValue (QuorvalTuneProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Goes through the normalised 0 to 1 value, as a host would, so the value is snapped to the
// parameter's range and steps on the way.
void setPlain (QuorvalTuneProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The order matters to callers: key and scale first, then the five values a preset sets.
// FactoryPresets splits the result at index 2.
std::vector<float> allValues (QuorvalTuneProcessor& p)
{
    std::vector<float> values;
    for (auto* id : {"key", "scale", "retune", "humanize", "vibrato", "amount", "mix"})
        values.push_back (plainValue (p, id));
    return values;
}

juce::MemoryBlock stateOf (QuorvalTuneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Processes a mono or stereo signal through the processor in blocks; returns
// the output channels and the note published after each block.
struct Processed
{
    std::vector<std::vector<float>> channels;
    std::vector<float> notes;
};

// Takes the channels by value and processes them in place, so the caller's signals remain for
// comparison. All channels need the length of the first one, and the last block is shorter when
// that length is not a multiple of blockSize.
Processed process (QuorvalTuneProcessor& p, std::vector<std::vector<float>> channels, int blockSize)
{
    Processed result;
    juce::MidiBuffer midi;
    const int total = (int)channels[0].size();

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        std::vector<float*> ptrs;
        for (auto& c : channels)
            ptrs.push_back (c.data() + start);
        juce::AudioBuffer<float> buffer (ptrs.data(), (int)ptrs.size(), n);
        p.processBlock (buffer, midi);
        result.notes.push_back (p.detectedNote.load());
    }

    result.channels = std::move (channels);
    return result;
}

// Frequency of the strongest component between lowHz and highHz: a Hann
// window and a fine scan of single-bin DFTs, refined by a parabola through
// the peak. Independent of the detector under test.
double strongestFrequency (const float* x, int n, double sampleRate, double lowHz, double highHz)
{
    std::vector<double> windowed ((size_t)n);
    for (int i = 0; i < n; ++i)
        windowed[(size_t)i] = x[i] * (0.5 - 0.5 * std::cos (6.283185307179586 * i / (n - 1)));

    // Goertzel recurrence: one pass gives the squared magnitude at any frequency, not just at
    // multiples of sampleRate / n, which is what allows steps of 0.01 Hz.
    auto power = [&] (double hz)
    {
        const double w = 6.283185307179586 * hz / sampleRate;
        double s1 = 0.0, s2 = 0.0;
        const double c = 2.0 * std::cos (w);
        for (double v : windowed)
        {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };

    // A coarse scan finds the main lobe (about 1 Hz wide here), a fine one its top.
    double bestHz = lowHz, bestPower = -1.0;
    auto scan = [&] (double from, double to, double by)
    {
        for (double hz = from; hz <= to; hz += by)
            if (const double pw = power (hz); pw > bestPower)
            {
                bestPower = pw;
                bestHz = hz;
            }
    };
    // Steps of 0.25 Hz put a point within about 0.125 Hz of the peak, inside its lobe, and the
    // fine scan of 0.3 Hz to each side then covers the peak itself.
    scan (lowHz, highHz, 0.25);
    const double step = 0.01;
    scan (bestHz - 0.3, bestHz + 0.3, step);

    const double a = power (bestHz - step), b = bestPower, c = power (bestHz + step);
    const double denominator = a - 2.0 * b + c;
    // Vertex of the parabola through the three points. With a = 8, b = 10 and c = 9 the
    // denominator is -3 and the shift is 0.5 * 0.01 * (-1) / (-3), about 0.0017 Hz towards the
    // stronger neighbour. A zero denominator means the points lie on a line, so the scanned
    // frequency stands.
    return denominator != 0.0 ? bestHz + 0.5 * step * (a - c) / denominator : bestHz;
}

// MIDI note number with fractions: 440 Hz is 69, 220 Hz is 57, and 0.01 is one cent.
double noteOf (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}
} // namespace

TEST (TuneProcessor, ParametersAsTabled)
{
    QuorvalTuneProcessor p;
    const auto& list = p.getParameters();
    // Bypass is not among them; the module test sees it as an eighth parameter.
    ASSERT_EQ (list.size(), 7);

    struct Float
    {
        const char* id;
        const char* name;
        float start, end, skew, defaultValue;
        const char* label;
    };
    // Has to follow the processor's order, since row i is compared with parameter i + 2, after key
    // and scale.
    const Float floats[] = {
        {"retune", "Retune Speed", 1.0f, 200.0f, 0.45f, 35.0f, " ms"},
        {"humanize", "Humanize", 0.0f, 100.0f, 1.0f, 25.0f, "%"},
        {"vibrato", "Natural Vibrato", 0.0f, 100.0f, 1.0f, 20.0f, "%"},
        {"amount", "Correction", 0.0f, 100.0f, 1.0f, 100.0f, "%"},
        {"mix", "Mix", 0.0f, 100.0f, 1.0f, 100.0f, "%"},
    };

    auto* key = dynamic_cast<juce::AudioParameterChoice*> (list[0]);
    auto* scale = dynamic_cast<juce::AudioParameterChoice*> (list[1]);
    ASSERT_NE (key, nullptr);
    ASSERT_NE (scale, nullptr);
    EXPECT_EQ (key->getParameterID(), "key");
    EXPECT_EQ (key->getName (100), "Key");
    // The position in this list is the plain value that states store, so reordering the names
    // would change what saved states mean.
    EXPECT_EQ (key->choices.joinIntoString (","), "C,C#,D,D#,E,F,F#,G,G#,A,A#,B");
    EXPECT_EQ (key->getIndex(), 0);
    EXPECT_EQ (scale->getParameterID(), "scale");
    EXPECT_EQ (scale->getName (100), "Scale");
    EXPECT_EQ (scale->choices.joinIntoString (","),
               "Chromatic,Major,Minor,Harmonic Minor,Major Pentatonic,Minor Pentatonic");
    EXPECT_EQ (scale->getIndex(), 0);

    for (size_t i = 0; i < std::size (floats); ++i)
    {
        const auto& f = floats[i];
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (list[(int)i + 2]);
        ASSERT_NE (parameter, nullptr) << f.id;
        EXPECT_EQ (parameter->getParameterID(), f.id);
        EXPECT_EQ (parameter->getName (100), f.name);
        EXPECT_EQ (parameter->getLabel(), f.label);
        EXPECT_EQ (parameter->range.start, f.start) << f.id;
        EXPECT_EQ (parameter->range.end, f.end) << f.id;
        EXPECT_EQ (parameter->range.interval, 1.0f) << f.id;
        EXPECT_EQ (parameter->range.skew, f.skew) << f.id;
        EXPECT_FALSE (parameter->range.symmetricSkew);
        EXPECT_EQ (parameter->get(), f.defaultValue) << f.id;

        // Whole units only: an in-between value snaps.
        setPlain (p, f.id, f.start + 10.4f);
        // For retune, 1 + 10.4 = 11.4 becomes 11; for the others 10.4 becomes 10.
        EXPECT_EQ (parameter->get(), f.start + 10.0f) << f.id;
    }

    for (auto* parameter : list)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        EXPECT_EQ (ranged->getVersionHint(), 0);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isOrientationInverted());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST (TuneProcessor, FixedAnswersToTheHost)
{
    QuorvalTuneProcessor p;
    EXPECT_EQ (p.getName(), "Quorval Tune");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.08);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);
    // -1 stands for no note, the value before any audio has been processed.
    EXPECT_EQ (p.detectedNote.load(), -1.0f);
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (5), "");
}

TEST (TuneProcessor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Only mono to mono and stereo to stereo are accepted. The 5.1 and the fully disabled pairs
    // show that equal input and output sets alone are not enough.
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::disabled(), Set::disabled(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::stereo(), Set::disabled(), false},
    };

    QuorvalTuneProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (p.checkBusesLayoutSupported (noBuses));
}

TEST (TuneProcessor, SavedStateRoundTripAndForm)
{
    QuorvalTuneProcessor source;
    // Every value differs from its default, so a parameter lost in saving or loading would show.
    const std::pair<const char*, float> values[] = {{"key", 9.0f},      {"scale", 5.0f},   {"retune", 80.0f},
                                                    {"humanize", 3.0f}, {"vibrato", 0.0f}, {"amount", 45.0f},
                                                    {"mix", 70.0f}};
    for (auto [id, value] : values)
        setPlain (source, id, value);

    const auto block = stateOf (source);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string ((const char*)bytes, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // 8 header bytes, the XML, and a zero byte that the length does not count.
    EXPECT_EQ (block.getSize(), 8u + length + 1u);
    EXPECT_EQ (bytes[8 + length], 0);
    const auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*)bytes + 8, (int)length));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QuorvalTune");
    EXPECT_EQ (xml->getNumChildElements(), 7);
    EXPECT_EQ (xml->getNumAttributes(), 0);

    QuorvalTuneProcessor target;
    target.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_EQ (allValues (target), allValues (source));
    // Fixed numbers as well, because the comparison above would also pass if source and target
    // both held the same wrong values.
    EXPECT_EQ (allValues (target), (std::vector<float>{9, 5, 80, 3, 0, 45, 70}));
}

TEST (TuneProcessor, StateThatIsNotOursIsIgnored)
{
    QuorvalTuneProcessor source;
    setPlain (source, "retune", 120.0f);
    const auto good = stateOf (source);

    auto corrupt = [&] (auto&& change)
    {
        juce::MemoryBlock copy (good);
        change (copy);
        return copy;
    };

    const juce::MemoryBlock bad[] = {
        corrupt ([] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[0] = 'X'; }), // wrong magic
        corrupt ([] (juce::MemoryBlock& b) { b.setSize (8); }),                             // header only
        corrupt ([] (juce::MemoryBlock& b) { b.fillWith (0); }),                            // zeros
        corrupt ([] (juce::MemoryBlock& b)
                 { std::memset (static_cast<char*> (b.getData()) + 4, 0, 4); }),            // length 0
        corrupt ([] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[9] = '#'; }), // not XML
        corrupt ([] (juce::MemoryBlock& b)
                 { static_cast<unsigned char*> (b.getData())[20] = 0xff; }), // not UTF-8
        juce::MemoryBlock ("<QuorvalTune/>", 14),                            // bare XML
    };

    for (const auto& block : bad)
    {
        QuorvalTuneProcessor target;
        // 33 is neither the default nor the saved value, so a load and a reset to defaults would
        // both be noticed.
        setPlain (target, "mix", 33.0f);
        const auto before = allValues (target);
        target.setStateInformation (block.getData(), (int)block.getSize());
        EXPECT_EQ (allValues (target), before);
    }

    QuorvalTuneProcessor target;
    target.setStateInformation (nullptr, 0);
    // Three bytes cannot hold the 8-byte header. Retune has to stay at its default 35 and not
    // become the 120 of the saved state.
    target.setStateInformation (good.getData(), 3);
    EXPECT_EQ (plainValue (target, "retune"), 35.0f);

    // A length field larger than the data: the text present is still read.
    juce::MemoryBlock longer (good);
    // The length is stored little-endian. A million is far more than the block holds, so reading
    // has to stop at the real end of the data.
    const auto claimed = juce::ByteOrder::swapIfBigEndian ((juce::uint32)1000000);
    std::memcpy (static_cast<char*> (longer.getData()) + 4, &claimed, 4);
    target.setStateInformation (longer.getData(), (int)longer.getSize());
    EXPECT_EQ (plainValue (target, "retune"), 120.0f);
}

// The root tag does not decide whether a state is loaded; the PARAM children supply the values.
// mix has no element here and reads its default.
TEST (TuneProcessor, ForeignRootElementIsAccepted)
{
    juce::XmlElement foreign ("SomeOtherPlugin");
    auto* param = foreign.createNewChildElement ("PARAM");
    param->setAttribute ("id", "retune");
    param->setAttribute ("value", 80.0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (foreign, block);

    QuorvalTuneProcessor p;
    p.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_EQ (plainValue (p, "retune"), 80.0f);
    EXPECT_EQ (plainValue (p, "mix"), 100.0f);
}

TEST (TuneProcessor, FactoryPresets)
{
    struct Case
    {
        int index;
        std::vector<float> values; // retune, humanize, vibrato, amount, mix
    };
    // There are five rows, 0 to 4. An index outside them gives the nearest one: -1 the values of
    // row 0, and 9 those of row 4.
    const Case cases[] = {
        {0, {35, 25, 20, 100, 100}}, {1, {8, 5, 5, 100, 100}},   {2, {1, 0, 0, 100, 100}},
        {3, {75, 65, 35, 72, 100}},  {4, {120, 80, 55, 45, 70}}, {-1, {35, 25, 20, 100, 100}},
        {9, {120, 80, 55, 45, 70}},
    };

    for (const auto& c : cases)
    {
        QuorvalTuneProcessor p;
        // Key and scale get non-default values because a preset must leave them alone.
        setPlain (p, "key", 4.0f);
        setPlain (p, "scale", 2.0f);
        // 50 occurs in no row, so each of the five parameters has to be written by the preset to
        // pass.
        for (auto* id : {"retune", "humanize", "vibrato", "amount", "mix"})
            setPlain (p, id, 50.0f);

        p.applyFactoryPreset (c.index);
        auto values = allValues (p);
        EXPECT_EQ (values[0], 4.0f);
        EXPECT_EQ (values[1], 2.0f);
        EXPECT_EQ (std::vector<float> (values.begin() + 2, values.end()), c.values) << "preset " << c.index;
    }

    // Row 0 equals the defaults.
    QuorvalTuneProcessor fresh, preset;
    preset.applyFactoryPreset (0);
    EXPECT_EQ (allValues (fresh), allValues (preset));
}

TEST (TuneProcessor, BlocksBeforePrepareAndEmptyBlocks)
{
    QuorvalTuneProcessor p;
    auto voice = makeVoice (44100.0, 2048, 220.0);

    // Before any prepare: unchanged audio, -1 published.
    p.detectedNote = 60.0f;
    // The 60 set above is a stale note; finding -1 afterwards proves that the blocks overwrote it,
    // although the processor was not prepared.
    auto before = process (p, {voice, voice}, 512);
    EXPECT_EQ (before.channels[0], voice);
    EXPECT_EQ (before.channels[1], voice);
    EXPECT_EQ (p.detectedNote.load(), -1.0f);

    p.prepareToPlay (44100.0, 512);
    auto voiced = process (p, {voice, voice}, 1024);
    const float note = p.detectedNote.load();
    // The checks below expect an unchanged note, which would prove little if it were still -1.
    ASSERT_GT (note, 0.0f);

    // An empty block publishes nothing and moves nothing.
    const auto& path = p.getSignalPath();
    const auto position = path.historyWritePos;
    const auto ratio = path.smoothedRatio;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_EQ (p.detectedNote.load(), note);
    EXPECT_EQ (path.historyWritePos, position);
    EXPECT_EQ (path.smoothedRatio, ratio);

    // Bypass runs the framework's bypassed processing: the audio passes
    // unchanged and the published note stays.
    const auto noise = makeNoise (512, 9u);
    std::vector<float> bypassLeft = noise, bypassRight = noise;
    float* bypassChannels[] = {bypassLeft.data(), bypassRight.data()};
    juce::AudioBuffer<float> bypassed (bypassChannels, 2, 512);
    p.processBlockBypassed (bypassed, midi);
    EXPECT_EQ (bypassLeft, noise);
    EXPECT_EQ (bypassRight, noise);
    EXPECT_EQ (p.detectedNote.load(), note);
    EXPECT_EQ (path.historyWritePos, position);

    // A new prepare clears the history but leaves the published note.
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.detectedNote.load(), note);
    EXPECT_EQ (path.historyWritePos, 0);
    EXPECT_EQ (path.smoothedRatio, 1.0f);
}

// Blocks of the two instances alternate on one thread, so static or thread-local memory that
// carried state from one block to the next would mix the voices.
TEST (TuneProcessor, TwoInstancesOnOneThreadMatchEachAlone)
{
    const auto voiceA = makeVoice (44100.0, 44100, 196.0, 1u);
    const auto voiceB = makeVoice (44100.0, 44100, 311.0, 2u);

    auto alone = [] (const std::vector<float>& voice)
    {
        QuorvalTuneProcessor p;
        // Preset 2 has retune 1, no humanize or vibrato and full correction, so the output depends
        // strongly on each instance's own pitch state.
        p.applyFactoryPreset (2);
        p.prepareToPlay (44100.0, 512);
        return process (p, {voice, voice}, 512).channels;
    };

    const auto expectedA = alone (voiceA);
    const auto expectedB = alone (voiceB);

    QuorvalTuneProcessor a, b;
    a.applyFactoryPreset (2);
    b.applyFactoryPreset (2);
    a.prepareToPlay (44100.0, 512);
    b.prepareToPlay (44100.0, 512);

    std::vector<std::vector<float>> outA{voiceA, voiceA}, outB{voiceB, voiceB};
    juce::MidiBuffer midi;
    for (int start = 0; start < 44100; start += 512)
    {
        const int n = std::min (512, 44100 - start);
        for (auto [processor, channels] : {std::pair{&a, &outA}, std::pair{&b, &outB}})
        {
            float* ptrs[] = {(*channels)[0].data() + start, (*channels)[1].data() + start};
            juce::AudioBuffer<float> buffer (ptrs, 2, n);
            processor->processBlock (buffer, midi);
        }
    }

    EXPECT_NE (a.getSmoothedRatio(), 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (firstDifference (outA[(size_t)ch], expectedA[(size_t)ch]), -1) << ch;
        EXPECT_EQ (firstDifference (outB[(size_t)ch], expectedB[(size_t)ch]), -1) << ch;
    }
}

TEST (TuneProcessor, MixZeroPassesTheInputExactly)
{
    QuorvalTuneProcessor p;
    setPlain (p, "mix", 0.0f);
    p.prepareToPlay (44100.0, 512);
    const auto voice = makeVoice (44100.0, 22050, 250.0);
    auto out = process (p, {voice, makeNoise (22050, 4u)}, 512);
    EXPECT_EQ (out.channels[0], voice);
    EXPECT_EQ (out.channels[1], makeNoise (22050, 4u));
    // Detection runs regardless of the mix, so the note is still published.
    EXPECT_GT (p.detectedNote.load(), 0.0f);
}

TEST (TuneProcessor, HardCorrectionLandsOnTheChosenNote)
{
    // A steady harmonic tone 30 cents sharp of A3, chromatic, full correction,
    // no humanize or vibrato, fastest retune.
    constexpr double rate = 44100.0;
    const double inputNote = 57.3;
    // 0.3 above A3, which is note 57: 440 * 2^(-11.7 / 12) is about 223.85 Hz.
    const double inputHz = 440.0 * std::pow (2.0, (inputNote - 69.0) / 12.0);

    QuorvalTuneProcessor p;
    setPlain (p, "scale", 0.0f);
    setPlain (p, "amount", 100.0f);
    setPlain (p, "humanize", 0.0f);
    setPlain (p, "vibrato", 0.0f);
    setPlain (p, "retune", 1.0f);
    setPlain (p, "mix", 100.0f);
    p.prepareToPlay (rate, 512);

    const int total = (int)(rate * 4.0);
    const auto tone = makeHarmonicTone (rate, total, inputHz, 0.3f);
    auto out = process (p, {tone}, 512);

    // Skip the first second (history filling, glide), measure the next three.
    const size_t firstBlock = (size_t)(rate / 512.0) + 1;
    double meanDetected = 0.0;
    for (size_t b = firstBlock; b < out.notes.size(); ++b)
    {
        ASSERT_GT (out.notes[b], 0.0f) << "block " << b;
        meanDetected += out.notes[b];
    }
    meanDetected /= (double)(out.notes.size() - firstBlock);

    // The tone sits 0.03 samples from lag 394 (two periods) but a whole sample
    // from the nearest one-period lags, so the detector hears A2 with the same
    // 30 cents: the correction is the same, an octave lower on the grid.
    const auto chosen = std::round (meanDetected);
    EXPECT_EQ (std::fmod (chosen, 12.0), 9.0) << "an A";

    // 44100 / 512 is 86.1, so firstBlock is 87 and the audio is measured from sample 44544, the
    // same point from which the notes were averaged.
    const int start = (int)(firstBlock * 512);
    // The range holds the input at 223.85 Hz as well as A3 at 220 Hz, so an uncorrected tone would
    // be found and fail, while the octaves on either side stay outside.
    const double outputHz =
        strongestFrequency (out.channels[0].data() + start, total - start, rate, 180.0, 260.0);
    const double outputNote = noteOf (outputHz);

    // The shifter moves the input by (chosen - detected): the output lands
    // where the detector's grid note says, within a few cents of A3.
    const double expectedNote = inputNote + (chosen - meanDetected);
    // Lag 394 is about note 45.30, rounded to 45, so the shift is -0.30 and the expected output
    // 57.3 - 0.30 = 57.0. This check compares with the detector's own result, the next with A3
    // itself; its 5 cents are well below the 30 by which the input was off.
    EXPECT_NEAR (outputNote, expectedNote, 0.03) << "measured " << outputHz << " Hz";
    EXPECT_NEAR (outputNote, 57.0, 0.05) << "measured " << outputHz << " Hz";
    std::cout << "detected " << meanDetected << ", output note " << outputNote << " (" << outputHz
              << " Hz)\n";
}
