#pragma once

#include "BusList.h"
#include "ParameterInfo.h"
#include "PluginReports.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/*  The plug-in behind one insert, wherever it runs: InProcessPlugin holds a
    juce::AudioPluginInstance in the host process; IsolatedPlugin talks to a
    worker process that holds one. The engine works only through this
    interface, so every insert command behaves the same on both.

    Every call is made by the engine with the insert's track lock held, one
    at a time, from the bridge thread or a batch helper thread (or the
    engine's destructor on the message thread).
    A call answers how it went; a plug-in's own exception passes through to
    the caller (an isolated plug-in's exception is thrown again in the host).
*/
enum class PluginCall
{
    done,
    // The message loop has stopped: nothing was done.
    shuttingDown,
    // The plug-in is stopped (its worker crashed or stopped responding),
    // now or earlier; getStoppedText says why. Nothing was done.
    stopped
};

// What insert.list shows of a plug-in, read from the plug-in itself.
struct InsertFacts
{
    int latencySamples = 0;
    double tailSeconds = 0.0;
    bool acceptsMidi = false;
    bool producesMidi = false;
    // The buses as prepared.
    int inputChannels = 0;
    int outputChannels = 0;
    // Every audio bus as prepared, inputs then outputs, each in bus order.
    std::vector<BusFacts> buses;
};

// What setting a parameter by a shown value did.
struct ParameterTextOutcome
{
    // Whether the parameter text named a parameter, and its name.
    bool found = false;
    juce::String name;
    // Whether the plug-in took the value text; then the normalised value set
    // and the plug-in's text for it.
    bool taken = false;
    double value = 0.0;
    juce::String display;
};

// A parameter value the realtime path sets for the next processing call:
// an index into the parameter list and a normalised value.
struct ParameterValue
{
    int index = 0;
    float value = 0.0f;
};

class InsertPlugin
{
public:
    virtual ~InsertPlugin() = default;

    // The catalogue's name, manufacturer and format ("VST3", "LV2") of the
    // plug-in.
    virtual juce::String getName() const = 0;
    virtual juce::String getManufacturer() const = 0;
    virtual juce::String getFormatName() const = 0;

    // True for a plug-in that runs in a worker process.
    virtual bool isIsolated() const = 0;

    // Empty while the plug-in runs; once it stopped, the error every command
    // on it answers ("The plug-in stopped: <name> crashed.").
    virtual juce::String getStoppedText() const = 0;

    // Whether the plug-in takes and writes MIDI, as it said when it was
    // created (the engine routes a block's events by them).
    virtual bool acceptsMidi() const = 0;
    virtual bool producesMidi() const = 0;

    virtual PluginCall readFacts (InsertFacts& facts) = 0;

    // Sets the main buses to the channel count where the plug-in accepts it
    // (and its side-chain bus on for a source of sidechainChannels, where it
    // has one and takes it) and prepares it for blocks of up to maxBlockSize
    // samples.
    virtual PluginCall prepare (int channels, double sampleRate, int sidechainChannels) = 0;

    // Channels of the side-chain bus the last preparation turned on for a
    // source; 0 when it was prepared without one, or has or takes none.
    virtual int getSidechainInputs() const = 0;

    // The side-chain source's audio for the next process call only, of that
    // call's frames and of the channels prepared for; nullptr for none.
    virtual void setSidechainForNextProcess (const juce::AudioBuffer<float>* audio) = 0;

    // Processes the block in place: the audio, and the MIDI, which holds the
    // plug-in's output events afterwards (empty when it writes none). The
    // play head, when given, is the plug-in's for this call only. A block
    // with no samples delivers the events alone. A stopped plug-in leaves
    // both unchanged.
    virtual PluginCall process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                juce::AudioPlayHead* playHead) = 0;

    // Sets the parameters as the host would (setValueNotifyingHost, so the
    // plug-in's own view and its listeners follow), taking effect with the
    // next process call: from its first frame. Called on the realtime path
    // right before process(); an isolated plug-in sends them with its block.
    virtual void setForNextProcess (const ParameterValue* values, int count) = 0;

    // The latency the plug-in reports now, read on the realtime path after a
    // process call without a wait (an isolated plug-in's as its worker wrote
    // it with the last block).
    virtual int getLatencyNow() const = 0;

    // Resolves parameter texts as setParameter does, all in one call:
    // indices[i] is the index texts[i] names, or -1 for none.
    virtual PluginCall resolveParameters (const juce::StringArray& texts, std::vector<int>& indices) = 0;

    virtual PluginCall setBypassed (bool bypassed) = 0;

    // Every parameter, in index order.
    virtual PluginCall getParameters (std::vector<ParameterInfo>& list) = 0;

    // Resolves the parameter text (ParameterIndex.h) and sets the value,
    // clamped to 0..1 (NaN as 0); found tells whether the text named one.
    virtual PluginCall setParameter (const juce::String& parameterText, double value, bool& found) = 0;

    // Resolves the parameter text as setParameter does and sets the value
    // the plug-in shows as valueText (ParameterText.h), if it takes it.
    virtual PluginCall setParameterFromText (const juce::String& parameterText, const juce::String& valueText,
                                             ParameterTextOutcome& outcome) = 0;

    // Reads the state after handing pending parameter changes to the plug-in.
    virtual PluginCall getState (juce::MemoryBlock& state) = 0;
    virtual PluginCall setState (const juce::MemoryBlock& state) = 0;

    // The plug-in's own programs (JUCE's program list: VST3 program lists,
    // LV2 presets), in order.
    virtual PluginCall getPrograms (juce::StringArray& names) = 0;

    // Makes program index current and hands the change to the plug-in, so
    // that the parameters and a saved state show it; found is false for an
    // index the plug-in does not have.
    virtual PluginCall selectProgram (int index, bool& found) = 0;

    // The plug-in's state as the content of a .vstpreset file, or error
    // saying why there is none (a plug-in that is no VST3).
    virtual PluginCall exportPreset (juce::MemoryBlock& file, juce::String& error) = 0;

    // Hands a .vstpreset file's content to the plug-in; error says why it
    // was refused (damaged, another plug-in's, no VST3). A refused file
    // changes nothing.
    virtual PluginCall importPreset (const juce::MemoryBlock& file, juce::String& error) = 0;

    // Whether a display is there to show a window on and the plug-in has an
    // editor of its own.
    virtual PluginCall queryEditor (bool& hasDisplay, bool& hasEditor) = 0;

    // Shows the editor window (or shows it again) after the call returns:
    // the plug-in's own, or with generic a window of sliders for its
    // parameters that any plug-in can have.
    virtual PluginCall showEditor (bool generic) = 0;

    // Deletes the plug-in's editor window, if it has one.
    virtual PluginCall closeEditor() = 0;

    // Where the plug-in's unasked reports go (PluginReports.h): its own
    // parameter changes, latency, parameter list, its stopping. Set by the
    // engine once the insert is in its slot; any thread.
    virtual void setReportSink (PluginReportSink sink) = 0;

    // Deletes the plug-in itself (its editor window first). After
    // shuttingDown the plug-in is still there and the call may be repeated.
    virtual PluginCall release() = 0;

    static constexpr int maxBlockSize = 4096;
};
