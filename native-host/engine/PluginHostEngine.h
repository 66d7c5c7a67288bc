#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ScanWorkers.h"

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

/*  The plug-in host engine: audio device, VST3 catalogue, per-track insert
    chains and plug-in editor windows.

    Files
    -----
    PluginHostEngine.cpp       construction, destruction, host info
    EngineDevices.cpp          device callback, startAudio, device list/select
    EngineCatalogue.cpp        scanning and the plug-in list
    ScanWorkers.h/.cpp         the plug-in scanner processes a scan runs
    EngineInserts.cpp          insert table: create, remove, bypass
    EngineInsertList.cpp       insert.list: every insert of one or all tracks
    EngineParametersState.cpp  parameters and state
    PendingParameterFlush.cpp  parameter changes handed over before a save
    EngineRealtime.cpp         audio blocks through a track's chain
    EngineEditors.cpp          plug-in editor windows
    EngineSupport.h            reply objects and texts they share

    Threads
    -------
    - Message thread: construction, startAudio, destruction, editor windows,
      and every VST3 call that JUCE wants there (instance creation and
      deletion, bus layout and preparation, state, parameter names and text,
      bypass, editors).
    - Bridge thread: one command at a time. It runs processBlock itself and
      hands everything else that touches a plug-in to the message thread
      through callOnMessageThread (MessageThreadCall.h), waiting for it. The
      wait gives up when the bridge thread is asked to stop or the message
      loop has been told to quit; a posted step that had not started by then
      never runs, one that had started is waited for. The operation then
      answers "The host is shutting down." and leaves the table as it was.
      An exception a plug-in throws on the message thread is rethrown on the
      bridge thread.
    - Audio device thread: runs the empty graph only; takes no lock.
    - Scanning (scanPlugins) needs neither the message thread nor the engine
      lock: it runs on its caller's thread (the bridge thread for plugin.scan,
      the status window's own scan thread for its button), loads nothing into
      this process and waits only for scanner processes, each wait with a
      deadline (ScanWorkers.h). The catalogue guards its own contents, so two
      scans may overlap. A scan stops early when its juce::Thread is asked to
      exit.

    Lock order
    ----------
    engine lock  ->  (wait for) message thread.   Never the reverse.
    Code running on the message thread never takes the engine lock (the
    catalogue list skips it there) and never waits for the bridge thread.
    Nothing waits for a worker process without a deadline. scannerLock guards
    the scanner's path only and is never held while waiting.
    State that both sides need (the editor-window list, the set of instances
    an editor may still show) lives on the message thread and is changed only
    there, through synchronous calls from the bridge thread. An instance
    enters liveInstances right after it is created and leaves it right before
    it is deleted, both on the message thread, so the editor step posted by
    openInsertEditor can tell whether the instance it was posted for still
    exists without any lock. Removing or replacing an insert deletes every
    editor window (last first) and then the old instance in one message-thread
    step, while the bridge thread holds the engine lock.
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

    // Catalogue. A bundle that crashed or hung the scanner is left out and,
    // when failed is given, added to it as {"file", "error"}.
    juce::Array<juce::PluginDescription> scanPlugins (const juce::FileSearchPath& folders,
                                                      juce::Array<juce::var>* failed = nullptr);
    juce::var getPluginList();

    // The scanner program scans run; by default the one beside this
    // executable. Programs that run the engine in-process point it at theirs.
    void setScannerExecutable (const juce::File& executable);
    juce::File getScannerExecutable() const;

    // Inserts.
    juce::var createInsert (const juce::String& trackId, int slot, const juce::String& pluginId);
    juce::var removeInsert (const juce::String& trackId, int slot);
    juce::var setInsertBypassed (const juce::String& trackId, int slot, bool bypassed);

    // Every insert of one track, or of all tracks without a trackId, in
    // track then slot order.
    juce::var listInserts (const std::optional<juce::String>& trackId);

    // A plug-in's tail as insert.list reports it: -1 for an endless tail, 0
    // for none or nonsense.
    static double toReportedTailSeconds (double tailSeconds);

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

    // Message thread only: every editor window, visible or hidden, oldest
    // first.
    juce::Array<juce::DocumentWindow*> getEditorWindows() const;

    static juce::String makeInsertKey (const juce::String& trackId, int slot);

    static constexpr int maxBlockSize = 4096;
    static constexpr int slotsPerTrack = 8;

private:
    class PluginEditorWindow : public juce::DocumentWindow
    {
    public:
        PluginEditorWindow (juce::AudioPluginInstance& instanceToShow, juce::AudioProcessorEditor* editor);
        ~PluginEditorWindow() override;

        void closeButtonPressed() override;

        juce::AudioPluginInstance& instance;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorWindow)
    };

    struct HostedInsert
    {
        juce::String insertId;
        juce::String trackId;
        int slot = 0;
        bool bypassed = false;
        double preparedSampleRate = 44100.0;
        int preparedChannels = 2;
        int preparedBlockSize = maxBlockSize;
        // Channels the plug-in's buses actually carry after the last
        // preparation; differs from preparedChannels when the plug-in refused
        // the requested layout.
        int processingChannels = 2;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    HostedInsert* findInsert (const juce::String& trackId, int slot);

    // Message thread: sets the main buses to the channel count where the
    // plug-in accepts it, then prepares it. Returns the channel count the
    // plug-in now processes.
    static int prepareInstance (juce::AudioPluginInstance& instance, int channels, double sampleRate);

    // Message thread: deletes every editor window, last first; and deletes an
    // instance after its windows are gone.
    void closeAllEditorWindows();
    void deleteInstanceOnMessageThread (std::unique_ptr<juce::AudioPluginInstance>& instance);
    static void showInsertEditor (PluginHostEngine& engine, juce::AudioPluginInstance* instance);

    void runChainSlot (HostedInsert& insert, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    juce::AudioDeviceManager deviceManager;
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    juce::AudioProcessorGraph graph;
    juce::CriticalSection lock;
    std::unordered_map<juce::String, std::unique_ptr<HostedInsert>> inserts;
    juce::OwnedArray<PluginEditorWindow> editorWindows;
    juce::AudioBuffer<float> deviceBuffer;
    juce::MidiBuffer deviceMidi;
    std::atomic<double> currentSampleRate{44100.0};
    std::atomic<int> currentBlockSize{512};

    // Message thread only.
    std::set<juce::AudioPluginInstance*> liveInstances;

    juce::CriticalSection scannerLock;
    juce::File scannerExecutable{scan_workers::getDefaultScannerExecutable()};

    // Under the engine lock: instances that could not be deleted because the
    // message loop had stopped (deleted by the destructor on the message
    // thread), and a channel-widening buffer for plug-ins that process more
    // channels than the block carries.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> orphanedInstances;
    juce::AudioBuffer<float> scratchBuffer;

    // Lets editor steps posted earlier notice that the engine is gone.
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginHostEngine)
};
