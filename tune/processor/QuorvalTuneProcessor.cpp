/*
 * Connects the host to the signal path and owns the parameters that steer it. The constructor
 * caches a pointer to each parameter's live value; a non-empty block then runs detection on the
 * input, publishes the note in detectedNote, takes one snapshot of the settings and renders in
 * place. Until the signal path is prepared, audio passes through unchanged. Presets and restored
 * state never touch the signal path directly: they change the parameters, and a later block picks
 * the new values up.
 */
#include "QuorvalTuneProcessor.h"

namespace
{
const juce::StringArray keyNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const juce::StringArray scaleNames{"Chromatic",        "Major",           "Minor", "Harmonic Minor",
                                   "Major Pentatonic", "Minor Pentatonic"};

// Factory presets: "retune", "humanize", "vibrato", "amount", "mix".
constexpr int numFactoryPresets = 5;
// Entry n names the parameter that column n of factoryPresets is written to, so the two must be
// reordered together. Key and scale are absent, so a preset leaves them as the user set them.
const char* const presetParameterIds[] = {"retune", "humanize", "vibrato", "amount", "mix"};
constexpr float factoryPresets[numFactoryPresets][5] = {
    {35.0f, 25.0f, 20.0f, 100.0f, 100.0f}, // Natural Correction
    {8.0f, 5.0f, 5.0f, 100.0f, 100.0f},    // Modern Vocal
    {1.0f, 0.0f, 0.0f, 100.0f, 100.0f},    // Hard Tune
    {75.0f, 65.0f, 35.0f, 72.0f, 100.0f},  // Smooth Vocal
    {120.0f, 80.0f, 55.0f, 45.0f, 70.0f},  // Gentle Polish
};

// Values snap to whole steps of 1. A skew below 1 gives low values more of the control's travel:
// with 0.45 over 1..200, a value of 35 sits at about 0.45 instead of 0.17.
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id, const char* name, float start,
                                                               float end, float skew, float defaultValue,
                                                               const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, 0}, name, juce::NormalisableRange<float> (start, end, 1.0f, skew), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label));
}
} // namespace

QuorvalTuneProcessor::QuorvalTuneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "QuorvalTune", createParameterLayout())
{
    // These ids must match createParameterLayout exactly: an unknown id yields a null pointer, and
    // readSettings dereferences all seven without a check.
    keyValue = parameters.getRawParameterValue ("key");
    scaleValue = parameters.getRawParameterValue ("scale");
    retuneValue = parameters.getRawParameterValue ("retune");
    humanizeValue = parameters.getRawParameterValue ("humanize");
    vibratoValue = parameters.getRawParameterValue ("vibrato");
    amountValue = parameters.getRawParameterValue ("amount");
    mixValue = parameters.getRawParameterValue ("mix");
}

QuorvalTuneProcessor::~QuorvalTuneProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout QuorvalTuneProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The choice's index, not its name, is what reaches the settings and the saved state, so
    // reordering keyNames or scaleNames would change the meaning of existing sessions.
    layout.add (
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{"key", 0}, "Key", keyNames, 0));
    layout.add (
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{"scale", 0}, "Scale", scaleNames, 0));
    layout.add (makeFloatParameter ("retune", "Retune Speed", 1.0f, 200.0f, 0.45f, 35.0f, " ms"));
    layout.add (makeFloatParameter ("humanize", "Humanize", 0.0f, 100.0f, 1.0f, 25.0f, "%"));
    layout.add (makeFloatParameter ("vibrato", "Natural Vibrato", 0.0f, 100.0f, 1.0f, 20.0f, "%"));
    layout.add (makeFloatParameter ("amount", "Correction", 0.0f, 100.0f, 1.0f, 100.0f, "%"));
    layout.add (makeFloatParameter ("mix", "Mix", 0.0f, 100.0f, 1.0f, 100.0f, "%"));
    return layout;
}

// Table values are in the parameters' own units, while the host call expects 0..1, hence the
// conversion: an "amount" of 72 is sent as 0.72. Notifying the host also lets bound controls
// follow.
void QuorvalTuneProcessor::applyFactoryPreset (int index)
{
    const auto& row = factoryPresets[juce::jlimit (0, numFactoryPresets - 1, index)];

    for (size_t column = 0; column < std::size (presetParameterIds); ++column)
        if (auto* parameter = parameters.getParameter (presetParameterIds[column]))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (row[column]));
}

//==============================================================================
const juce::String QuorvalTuneProcessor::getName() const
{
    return "Quorval Tune";
}

void QuorvalTuneProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    signalPath.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void QuorvalTuneProcessor::releaseResources() {}

// The cached atomics hold real units rather than 0..1, so they are copied without scaling; the two
// choices hold their index as a float, which the cast recovers. No lock is taken, which suits the
// audio thread.
quorval::tune::TuneSettings QuorvalTuneProcessor::readSettings() const noexcept
{
    quorval::tune::TuneSettings settings;
    settings.key = (int)keyValue->load();
    settings.scale = (int)scaleValue->load();
    settings.retune = retuneValue->load();
    settings.humanize = humanizeValue->load();
    settings.vibrato = vibratoValue->load();
    settings.amount = amountValue->load();
    settings.mix = mixValue->load();
    return settings;
}

void QuorvalTuneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    if (numSamples <= 0)
        return;

    // Without a prepared history there is nothing to shift against: pass the
    // audio through and report no pitch.
    if (!signalPath.isPrepared())
    {
        // Replaces the last note, so a reader doesn't keep showing a stale pitch. The exchange's
        // return value is unused; it acts as a plain atomic store.
        detectedNote.exchange (-1.0f, std::memory_order_seq_cst);
        return;
    }

    const int numChannels = buffer.getNumChannels();
    // Detection must come before render, which receives write pointers to these same channels;
    // afterwards the input may no longer be there to analyse.
    const float note = signalPath.detect (buffer.getArrayOfReadPointers(), numChannels, numSamples);
    detectedNote.exchange (note, std::memory_order_seq_cst);
    signalPath.render (note, buffer.getArrayOfWritePointers(), numChannels, numSamples, readSettings());
}

bool QuorvalTuneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != output)
        return false;

    // With the equality check above, this admits mono to mono and stereo to stereo only; a
    // disabled main bus matches neither.
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

double QuorvalTuneProcessor::getTailLengthSeconds() const
{
    return 0.08;
}
bool QuorvalTuneProcessor::acceptsMidi() const
{
    return false;
}
bool QuorvalTuneProcessor::producesMidi() const
{
    return false;
}
bool QuorvalTuneProcessor::hasEditor() const
{
    return true;
}

int QuorvalTuneProcessor::getNumPrograms()
{
    // One nominal program is reported because some hosts handle zero badly. The factory presets
    // are not exposed here; they are reached through applyFactoryPreset.
    return 1;
}
int QuorvalTuneProcessor::getCurrentProgram()
{
    return 0;
}
void QuorvalTuneProcessor::setCurrentProgram (int) {}
const juce::String QuorvalTuneProcessor::getProgramName (int)
{
    return {};
}
void QuorvalTuneProcessor::changeProgramName (int, const juce::String&) {}

// Copies the parameter tree before converting it, so later changes can't alter the state being
// written. The binary form is an 8-byte header followed by XML text, which setStateInformation
// relies on.
void QuorvalTuneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuorvalTuneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a saved state in the expected form is ignored.
    if (data == nullptr || sizeInBytes <= 8)
        return;

    // Text that is not UTF-8 cannot be a state this processor wrote.
    const auto textLength = (int)juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    // The header holds a marker at offset 0 and the little-endian text length at offset 4; the
    // size check above keeps that read in bounds. The scan below is limited to bytes that are
    // present: a stated length of 500 in a 108-byte block checks only 100.
    const auto* text = static_cast<const char*> (data) + 8;

    if (textLength > 0 &&
        !juce::CharPointer_UTF8::isValidString (text, juce::jmin (sizeInBytes - 8, textLength)))
        return;

    // A block without the expected marker or with unparsable XML gives null here, and the current
    // parameters stay as they are.
    if (const auto xml = getXmlFromBinary (data, sizeInBytes))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plug-in wrapper calls this for each new instance and takes ownership of the result.
    return new QuorvalTuneProcessor();
}
