#pragma once

#include "ChannelRule.h"
#include "EditorWindows.h"
#include "InsertPlugin.h"
#include "PendingParameterFlush.h"
#include "PluginReports.h"

#include <atomic>
#include <memory>

/*  An insert's plug-in as a juce::AudioPluginInstance in this process. The
    engine uses it for ordinary inserts; an insert worker uses it for the one
    plug-in it hosts, so an isolated insert runs the very same code.

    Every VST3 call that JUCE wants on the message thread (creation, deletion,
    bus layout and preparation, state, parameter names and texts, bypass,
    editors) is handed there through callOnMessageThread; process() runs on
    the calling thread.

    The track's channels meet the plug-in's as ChannelRule.h says. A mono
    effect on a stereo track gets a twin: a second instance, made when a
    preparation first needs it, that runs the right channel and follows the
    first in everything (parameters from any source through a listener,
    state restores, bypass, preparation, the block's MIDI). Saves, editors,
    latency and tail are the first instance's alone.
*/
class InProcessPlugin : public InsertPlugin
{
public:
    enum class Creation
    {
        created,
        failed,      // loadError says why (may be empty)
        shuttingDown // the message loop has stopped
    };

    // Creates the instance and prepares it for 2 channels at the rate. The
    // editor list shows its windows and must outlive it.
    static std::unique_ptr<InProcessPlugin> create (juce::AudioPluginFormatManager& formats,
                                                    const juce::PluginDescription& description,
                                                    double sampleRate, EditorWindowList& editors,
                                                    juce::String& loadError, Creation& outcome);

    ~InProcessPlugin() override;

    juce::String getName() const override { return name; }
    juce::String getManufacturer() const override { return manufacturer; }
    juce::String getFormatName() const override { return formatName; }
    bool isIsolated() const override { return false; }
    juce::String getStoppedText() const override { return {}; }

    bool acceptsMidi() const override { return takesMidi; }
    bool producesMidi() const override { return writesMidi; }
    PluginCall readFacts (InsertFacts& facts) override;
    PluginCall prepare (int channels, double sampleRate, int sidechainChannels) override;
    void setSidechainForNextProcess (const juce::AudioBuffer<float>* audio) override { sidechain = audio; }
    // Written by the preparation the caller waited for.
    int getSidechainInputs() const override { return shape.sidechainInputs; }
    PluginCall process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                        juce::AudioPlayHead* playHead) override;
    void setForNextProcess (const ParameterValue* values, int count) override;
    int getLatencyNow() const override { return instance->getLatencySamples(); }
    PluginCall resolveParameters (const juce::StringArray& texts, std::vector<int>& indices) override;
    // Fixed when the instance is made.
    int getParameterCount() const { return instance->getParameters().size(); }
    PluginCall setBypassed (bool bypassed) override;
    PluginCall getParameters (std::vector<ParameterInfo>& list) override;
    PluginCall setParameter (const juce::String& parameterText, double value, bool& found) override;
    PluginCall setParameterFromText (const juce::String& parameterText, const juce::String& valueText,
                                     ParameterTextOutcome& outcome) override;
    // Pending parameter changes reach the plug-in first
    // (PendingParameterFlush.h), here and so in every worker.
    PluginCall getState (juce::MemoryBlock& state) override;
    PluginCall setState (const juce::MemoryBlock& state) override;
    PluginCall getPrograms (juce::StringArray& names) override;
    PluginCall selectProgram (int index, bool& found) override;
    PluginCall exportPreset (juce::MemoryBlock& file, juce::String& error) override;
    PluginCall importPreset (const juce::MemoryBlock& file, juce::String& error) override;
    PluginCall queryEditor (bool& hasDisplay, bool& hasEditor) override;
    PluginCall showEditor (bool generic) override;
    PluginCall closeEditor() override;
    PluginCall release() override;
    void setReportSink (PluginReportSink sink) override { reports.setSink (std::move (sink)); }

private:
    InProcessPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, EditorWindowList::LiveId liveId,
                     EditorWindowList& editors, juce::AudioPluginFormatManager& formats,
                     const juce::PluginDescription& description);

    // Message thread: sets the main buses to the channel count where the
    // plug-in accepts it, then prepares it. Returns the buses it now has.
    static channel_rule::PluginShape prepareInstance (juce::AudioPluginInstance& instance, int channels,
                                                      double sampleRate, bool instrument,
                                                      int sidechainChannels);

    // Message thread: the VST3 component's class id as 32 hex characters,
    // empty when the plug-in is no VST3 or does not say.
    std::string readClassId();

    // Message thread: prepares the plug-in (and its twin, made here when the
    // layout first needs one) and plans the block's channels.
    void prepareForTrack (int channels, double sampleRate, int sidechainChannels);

    // Message thread: a second instance with the first's state and bypass,
    // or nullptr when the plug-in cannot be made twice.
    std::unique_ptr<juce::AudioPluginInstance> makeTwin (double sampleRate);

    void releaseTwin();

    // Hands every parameter change of the first instance (ours, automation,
    // its own editor) to the twin.
    class TwinFollower : public juce::AudioProcessorListener
    {
    public:
        std::atomic<juce::AudioPluginInstance*> twin{nullptr};

    private:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    // Declared before the instances, which keep pointers to them.
    PendingParameterChanges pendingChanges;
    TwinFollower follower;
    PluginReportTap reports;
    // The client whose editor.open shows the window next.
    std::atomic<std::uint64_t> showOrigin{0};
    std::unique_ptr<juce::AudioPluginInstance> instance, twin;
    EditorWindowList::LiveId liveId = 0;
    EditorWindowList& editors;
    // Outlives the plug-in (the engine's, or the worker's); makes the twin.
    juce::AudioPluginFormatManager& formats;
    juce::PluginDescription description;
    juce::String name, manufacturer, formatName;

    // The first instance's buses and the channel plan of the last
    // preparation.
    channel_rule::PluginShape shape;
    channel_rule::Plan plan;
    // Set once a twin could not be made or prepared like the first: the
    // plug-in is not made again at every preparation.
    bool twinRefused = false;
    juce::AudioBuffer<float> scratch[2];
    // For the next process call only.
    const juce::AudioBuffer<float>* sidechain = nullptr;
    juce::MidiBuffer twinMidi;
    bool takesMidi = false, writesMidi = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InProcessPlugin)
};
