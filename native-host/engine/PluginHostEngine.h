#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <unordered_map>

/*  The plug-in host engine: audio device, VST3 catalogue, per-track insert
    chains and plug-in editor windows.

    Threads
    -------
    - Message thread: construction, startAudio, destruction, the status
      window's scan, editor windows, and every VST3 call that JUCE wants there
      (module loading while scanning, instance creation and deletion,
      preparation, state, parameter text, editors).
    - Bridge thread: one command at a time. It runs processBlock itself and
      hands everything else that touches a plug-in to the message thread,
      waiting for it (see MessageThreadCall).
    - Audio device thread: runs the empty graph only; takes no lock.

    Lock order
    ----------
    engine lock  ->  (wait for) message thread.   Never the reverse.
    Code running on the message thread never takes the engine lock and never
    waits for the bridge thread. State that both sides need (the editor-window
    list, the set of instances an editor may still show) lives on the message
    thread and is changed only there, through synchronous calls from the
    bridge thread.
*/
class PluginHostEngine : public juce::AudioIODeviceCallback
{
public:
    PluginHostEngine();
    ~PluginHostEngine() override;

    // Part of the device callback interface.
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // Opens the default device; returns an error text, empty on success.
    juce::String startAudio();

    juce::var getHostInfo();

    // Catalogue.
    juce::Array<juce::PluginDescription> scanPlugins (const juce::FileSearchPath& folders);
    juce::var getPluginList();

    // Inserts.
    juce::var createInsert (const juce::String& trackId, int slot, const juce::String& pluginId);
    juce::var removeInsert (const juce::String& trackId, int slot);
    juce::var setInsertBypassed (const juce::String& trackId, int slot, bool bypassed);

    // Parameters and state.
    juce::var getInsertParameters (const juce::String& trackId, int slot);
    juce::var setInsertParameter (const juce::String& trackId, int slot, const juce::String& parameter,
                                  double value);
    juce::var saveInsertState (const juce::String& trackId, int slot);
    juce::var restoreInsertState (const juce::String& trackId, int slot, const juce::String& state);

    // Realtime blocks.
    juce::var processAudioBlock (const juce::String& trackId, const juce::String& audio, int channels,
                                 int samples, double sampleRate);

    // Devices.
    juce::var getAudioDevices();
    juce::var selectAudioDevice (const juce::String& name);

    // Editor windows.
    juce::var openInsertEditor (const juce::String& trackId, int slot);

    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }
    int getCurrentBlockSize() const noexcept { return currentBlockSize.load(); }

private:
    std::atomic<double> currentSampleRate{44100.0};
    std::atomic<int> currentBlockSize{512};
};
