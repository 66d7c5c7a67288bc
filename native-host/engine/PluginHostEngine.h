#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "AlignmentDelay.h"
#include "AudioDevice.h"
#include "BlockResult.h"
#include "EditorWindows.h"
#include "HostResults.h"
#include "InsertPlugin.h"
#include "InsertTable.h"
#include "PluginCatalogue.h"
#include "TrackBlock.h"
#include "WorkerReaper.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TaskPool;

/*  The plug-in host engine: audio device, plug-in catalogue (VST3, and LV2
    on Linux), per-track insert chains and plug-in editor windows.

    Files (folders under native-host/)
    -----
    engine/PluginHostEngine.cpp       construction, destruction, host info, and the
                                      catalogue and device operations handed to:
    engine/PluginCatalogue.*          the known plug-ins: scanning, list, lookup
    engine/AudioDevice.*              the device manager and callback, device list/select
    engine/HostResults.h              what host info, devices and catalogue give back
    engine/InsertTable.*              the insert table: tracks, their slots and locks
    engine/InsertResults.h            what insert operations give back
    engine/EngineInserts.cpp          insert commands: create, remove, bypass
    engine/EngineInsertList.cpp       insert.list: every insert of one or all tracks
    engine/EngineParametersState.cpp  parameters and state
    engine/EnginePresets.cpp          presets: programs, preset files, import/export
    engine/EngineRealtime.cpp         audio blocks (with MIDI and play head) through a
                                      track's chain; batches of tracks in parallel
    engine/TrackBlock.h               one block of one track, asked for and checked
    engine/BlockResult.h              what a block and a batch give back
    engine/AlignmentDelay.*           latency compensation's delay of one track
    engine/EngineEditors.cpp          editor.open
    engine/EngineSupport.h            reply objects and texts they share
    engine/InsertResults.h            what insert operations answer: values, statuses
    engine/inserts/InsertPlugin.h     the plug-in behind an insert, wherever it runs
    engine/inserts/InProcessPlugin.*  ... in this process (also used by the worker)
    engine/inserts/IsolatedPlugin.*   ... in a worker process of its own
    engine/inserts/EditorWindows.*    editor windows and their rules
    engine/inserts/lv2/               our LV2 hosting on the system's lilv (Linux):
      Lv2PluginFormat.*               the "LV2" format the host's and workers' managers hold
      Lv2PluginInstance.*             one plug-in over a LilvInstance: what creation reads
                                      of its ports and properties, its buffers, parameters
      Lv2InstanceParts.h              ... the port and property facts, the parameter type
      Lv2InstanceFeatures.cpp         ... options, worker schedule, state paths it is granted
      Lv2InstanceActivation.cpp       ... instantiation at a rate, port connection,
                                      activation, a change of rate keeping the state
      Lv2InstanceBlocks.cpp           ... one block: audio, controls, atom sequences, MIDI
      Lv2InstanceProperties.cpp       ... patch:Set messages out, the plug-in's reports in
      Lv2InstanceWorker.cpp           ... the worker's requests and responses
      Lv2InstanceState.cpp            ... state save and restore (lilv_state, port values)
      Lv2InstancePrograms.cpp         ... presets as programs
      Lv2InstanceUiTarget.cpp         ... what its UI reads and writes, its editor
      Lv2World.*                      the lilv world, its nodes, preset listing
      Lv2PortLayout.*                 which buffer each port gets (pure)
      Lv2ControlRange.*               control value <-> parameter value and text (pure)
      Lv2AtomNumbers.*                numbers as atoms carry them, read as floats (pure)
      Lv2Features.*                   features granted, URID map, log
      Lv2UiTarget.h, Lv2UiEditor.*    what a plug-in's own UI needs; its editor
    engine/inserts/ParameterIndex.*   parameter lookup by index
    engine/inserts/ParameterInfo.h    a parameter as a plug-in reports it
    engine/inserts/ParameterWire.*    ... and as a worker sends it
    engine/inserts/PendingParameterFlush.*  parameter changes handed over before a save
    engine/inserts/PresetFolders.*    where .vstpreset files live, looked up safely
    engine/inserts/Vst3PresetState.*  a .vstpreset file to JUCE's VST3 state and back
    engine/inserts/BlockPlayHead.h    the play head a plug-in gets for one block
    codec/PcmCodec.*, StateText.*     PCM blocks and state text (pure)
    codec/VstPresetFile.*, PresetIds.*
                                      .vstpreset files and preset ids (pure)
    codec/MidiEvents.*, BlockTransport.*, BlockParameters.*
                                      a block's MIDI events, song position and
                                      parameter changes (pure)
    ipc/WorkerProtocol.*              what host and worker say to each other
    ipc/ScanProtocol.*                what host and scanner say to each other
    ipc/Lv2Folders.*                  the LV2 folders (LV2_PATH or the usual ones)
    os/Handles.h                      move-only owners of files and sockets
    os/Sockets.*, SocketsWindows.cpp  the bridge's sockets, wait and wake-up
    os/Spawn.*, SpawnWindows.cpp      starting any child process (per system)
    os/PipedChild.*                   a child whose output is read through a pipe
    os/UserFiles.*, UserFilesWindows.cpp
                                      the user's data folder, guarded file reads,
                                      a variable taken out of the environment
    os/WorkerPlatform.*               worker sockets, shared memory, wake-ups (per system)
    os/WorkerReaper.*                 ends and reaps workers let go of
    os/ScanWorkers.*                  the plug-in scanner processes a scan runs
    os/QuitSignals.*                  SIGTERM/SIGINT reaching the message thread
    runtime/MessageThreadCall.*       bridge-thread calls run on the message thread
    runtime/TaskPool.*                the threads a batch's tracks run on
    runtime/ProcessCores.*            the cores this process may run on
    runtime/IdleWakeups.*, IdleWakeupControl.h
                                      timer slack: relaxed while nobody uses the
                                      process (host and worker alike)
    worker/, scanner/                 the insert worker and scanner executables

    Threads
    -------
    - Message thread: construction, startAudio, destruction, editor windows,
      and every VST3 call that JUCE wants there (instance creation and
      deletion, bus layout and preparation, state, parameter names and text,
      bypass, editors).
    - Bridge threads: the bridge's poll thread reads every connection at
      once and hands each complete request to one of a fixed number of
      request threads (bridge/RequestRunner.h), which run commands side by
      side. Order: each request queues, when it becomes complete, on the
      serial queue of every track its payload names (its trackId; every
      trackId of an audio.processTracks) and runs when it is first on all of
      them, so one track's requests run one after the other in the order
      they became complete, and a batch waits for the earlier requests of
      each of its tracks. All queues are filled at one moment per request,
      in one common order, so the earliest waiting request is always first
      on all of its queues and none can wait for another in a cycle.
      host.hello and the device commands share one queue of their own (the
      device manager is not guarded otherwise, AudioDevice.h); plugin.list, plugin.scan,
      transport.sync and insert.list without a trackId run at once (the
      catalogue guards itself; insert.list takes the command lock). Insert
      commands still run one at a time under the command lock, so they stay
      atomic whatever thread runs them. A request thread runs processBlock
      itself and hands everything else that touches a plug-in to the message
      thread through callOnMessageThread (MessageThreadCall.h), waiting for
      it; several may wait at once. The wait gives up when that request
      thread is asked to stop (the bridge asks all of them when it stops) or
      the message loop has been told to quit; a posted step that had not
      started by then never runs, one that had started is waited for. The
      operation then answers "The host is shutting down." and leaves the
      table as it was. An exception a plug-in throws on the message thread
      is rethrown on the request thread.
    - Batch helper threads (TaskPool, one per core the process may run on
      with the calling thread counted; one batch at a time, a second waits):
      while a batch (processAudioBlocks) runs, they and its calling thread
      each run their own share of its tracks (the same tracks block after
      block; one that falls behind gives tracks to the others), each block as
      processAudioBlock would, under that track's lock. Their calls to the
      message thread give up when the calling thread is asked to stop, as
      its own do (ScopedGiveUpFlag); the batch returns when every track is
      done.
    - Audio device thread: runs the empty graph only; takes no lock.
    - Scanning (scanPlugins) needs neither the message thread nor an engine
      lock: it runs on its caller's thread (a request thread for plugin.scan,
      the status window's own scan thread for its button). The catalogue
      guards itself (PluginCatalogue.h). LV2 folders are read by the scanner
      (reading one may run a dynamic manifest's code); the host's own LV2
      world is only read on the message thread when an instance is made.
    - Worker reaper thread: kills and reaps insert workers the engine has let
      go of; takes no engine lock and touches nothing else.
    - Insert worker processes (one per isolated insert): each has its own
      message thread (plug-in calls, the editor window) and one service
      thread that answers one request or audio block at a time. Workers are
      spawned from the host's message thread (their parent-death signal
      follows that thread, which lives as long as the host) and end when
      their control socket closes or the host ends.

    Lock order
    ----------
    command lock  ->  track lock(s)  ->  table lock or engine lock  ->  nothing
    and any of them  ->  (wait for) message thread or insert worker.

    The command, track and table locks belong to the insert table
    (InsertTable.h).
    - Table lock: the track table (track id -> Track) and the orphaned
      plug-ins. Held briefly, never while waiting for anything or while
      taking another lock.
    - Engine lock (`lock`): the worker executable and the preset folders;
      the same rule.
    - Track lock (Track::lock, one per track): that track's slots and the
      inserts in them (plug-ins, bypass and prepared state). Everything that
      runs the chain or touches an insert holds it: audio blocks (alone or
      in a batch) and every insert command. Tracks never leave the table, so
      a Track found under the table lock stays valid after it is released.
    - Command lock: insert commands (create, remove, bypass, list,
      parameters, state, editor) run one at a time under it, taken first, as
      they did when one lock guarded everything. Audio never takes it.
    - Audio (processAudioBlock, each task of a batch) holds at most one
      track lock and takes no other engine lock while holding it. So blocks of different tracks run at once,
      and two blocks of one track run one after the other.
    - No thread ever holds two track locks. Whole-table work (insert.list,
      closing every editor before a removal or replacement) locks one track
      at a time; a removal or replacement closes the editors with its own
      track's lock let go and takes it again after, which is safe because
      only commands change slots and the command lock is held throughout.
      So the track locks need no order among themselves, and since audio
      never waits for the command lock, no cycle can form.
    - Holding a track lock while waiting for the message thread (in-process
      preparation, state, parameters, editors) is allowed because the
      message thread never takes an engine lock and never waits for a bridge
      thread or a batch helper.

    Nothing waits for a worker process without a deadline.
    State that both sides need (the editor-window list, the set of instances
    an editor may still show) lives on the message thread and is changed only
    there, through synchronous calls from the request threads. An instance
    enters the EditorWindowList's live set right after it is created and
    leaves it right before it is deleted, both on the message thread, so the
    editor step posted by openInsertEditor can tell whether the instance it
    was posted for still exists without any lock. Removing or replacing an
    insert deletes every editor window (last first; workers delete theirs on
    request) and then the old plug-in, all under the command lock, the
    plug-in's deletion also under its track's lock.

    track lock  ->  (wait for) insert worker.   Every such wait has a
    deadline, fixed whatever rate or size a client names: 10 s for loading
    the plug-in, 5 s for any other control request (the whole exchange),
    20 block durations within [250 ms, 2 s] for an audio block. A worker that misses it is killed and its insert
    stopped, so the lock is never held across an unbounded wait. The message
    thread never waits for a worker (spawning one does not wait for it), and
    a worker never waits for the host.

    The idle control's own small lock (IdleWakeups.cpp) is taken by any
    thread for a moment to note activity, never while waiting for anything;
    it only sends the framework's timer thread a signal.
*/
class PluginHostEngine
{
public:
    PluginHostEngine();
    ~PluginHostEngine();

    // Message thread: opens the default device; returns an error text, empty
    // on success.
    juce::String startAudio();

    HostInfo getHostInfo();

    // Catalogue. A bundle that crashed or hung the scanner is left out and
    // reported in the report's failed.
    ScanReport scanPlugins (const juce::FileSearchPath& folders);
    std::vector<CatalogueEntry> getPluginList();

    // The scanner program scans run; by default the one beside this
    // executable. Programs that run the engine in-process point it at theirs.
    void setScannerExecutable (const juce::File& executable);
    juce::File getScannerExecutable() const;

    // Inserts. isolation: empty or "none" for an in-process insert, "process"
    // for one in a worker process of its own.
    // Each insert operation answers InsertResults.h's values or an
    // InsertError.
    InsertOutcome<CreatedInsert> createInsert (const juce::String& trackId, int slot,
                                               const juce::String& pluginId,
                                               const juce::String& isolation = {});
    InsertOutcome<RemovedInsert> removeInsert (const juce::String& trackId, int slot);
    InsertOutcome<BypassedInsert> setInsertBypassed (const juce::String& trackId, int slot, bool bypassed);

    // Every insert of one track, or of all tracks without a trackId, in
    // track then slot order.
    InsertOutcome<std::vector<ListedInsert>> listInserts (const std::optional<juce::String>& trackId);

    // A plug-in's tail as the list reports it: -1 for an endless tail, 0
    // for none or nonsense.
    static double toReportedTailSeconds (double tailSeconds);

    // Parameters and state.
    InsertOutcome<std::vector<ParameterInfo>> getInsertParameters (const juce::String& trackId, int slot);
    // With a text, the value as the plug-in shows it ("-18 dB", "Minor"),
    // value is not used and the result tells the value set and its display.
    InsertOutcome<SetParameter> setInsertParameter (const juce::String& trackId, int slot,
                                                    const juce::String& parameter, double value,
                                                    const std::optional<juce::String>& text = std::nullopt);
    InsertOutcome<SavedState> saveInsertState (const juce::String& trackId, int slot);
    // The state as base64 text (JUCE's form, "<size>.<base64>").
    InsertOutcome<InsertDone> restoreInsertState (const juce::String& trackId, int slot,
                                                  const juce::String& state);

    // Presets. The list: the plug-in's programs ("program:<index>") and, for
    // a VST3, its .vstpreset files ("file:<path in its preset folder>").
    // Loading one sets the plug-in to it; export and import carry a
    // .vstpreset file's content as base64 (VST3 only).
    InsertOutcome<std::vector<PresetEntry>> listInsertPresets (const juce::String& trackId, int slot);
    InsertOutcome<LoadedPreset> loadInsertPreset (const juce::String& trackId, int slot,
                                                  const juce::String& presetId);
    InsertOutcome<ExportedPreset> exportInsertPreset (const juce::String& trackId, int slot);
    InsertOutcome<InsertDone> importInsertPreset (const juce::String& trackId, int slot,
                                                  const juce::String& preset);

    // The folders holding <Vendor>/<Plugin>/*.vstpreset; by default the
    // system's (PresetFolders.h). Tests point it at their own.
    void setPresetFolders (const juce::Array<juce::File>& roots);

    // Realtime blocks: one block through one track's chain, its MIDI events
    // and play head with it: the processed block, or why it did not run.
    BlockOutcome processAudioBlock (const BlockRequest& request);
    // One block of each of several tracks, run in parallel, one track per
    // task: per track what processAudioBlock gives for it, in the requests'
    // order; or the whole request refused (too many tracks, a track named
    // twice). With compensateLatency, each track's output is delayed so that
    // all come out aligned with the track of the largest chain latency (the
    // sum of its running, unbypassed inserts' latencies as the block starts);
    // each result then tells its track's chain latency. The delays carry over
    // from block to block per track id, and start again from silence when a
    // track's delay changes. results: the caller's last batch's, given back
    // so that its buffers serve again (nothing allocated per track when the
    // tracks' block sizes stay).
    BatchOutcome processAudioBlocks (const std::vector<BlockRequest>& requests,
                                     bool compensateLatency = false, std::vector<BlockOutcome> results = {});
    // The same for a block of audio alone.
    BlockOutcome processAudioBlock (const juce::String& trackId, const juce::String& audio, int channels,
                                    int samples, double sampleRate);

    // Devices.
    DeviceList getAudioDevices();
    DeviceSelection selectAudioDevice (const juce::String& name);

    // Editor windows.
    // generic asks for a window of sliders for the parameters in place of the
    // plug-in's own, for any plug-in.
    InsertOutcome<OpenedEditor> openInsertEditor (const juce::String& trackId, int slot,
                                                  bool generic = false);

    double getCurrentSampleRate() const noexcept { return audioDevice.getCurrentSampleRate(); }
    int getCurrentBlockSize() const noexcept { return audioDevice.getCurrentBlockSize(); }

    // Message thread only: every editor window, visible or hidden, oldest
    // first.
    juce::Array<juce::DocumentWindow*> getEditorWindows() const;

    // The insert worker executable; by default the file next to this
    // process's executable. Tests running the engine in their own process
    // point it at the build's worker.
    void setWorkerExecutable (const juce::File& executable);

    static juce::String makeInsertKey (const juce::String& trackId, int slot);

    static constexpr int maxBlockSize = 4096;
    static constexpr int slotsPerTrack = InsertTable::slotsPerTrack;
    static constexpr int maxTracksPerBatch = 256;

    // Why a batch of these blocks is refused as a whole, if it is. Empty ids
    // are left to each track's own check.
    static std::optional<BatchError> findBatchError (const std::vector<BlockRequest>& requests);

private:
    using HostedInsert = InsertTable::HostedInsert;
    using Track = InsertTable::Track;
    using ChainLock = InsertTable::ChainLock;

    // The insert table's lookups, for the audio path.
    std::shared_ptr<Track> findTrack (const juce::String& trackId) { return inserts.findTrack (trackId); }
    static ChainLock lockChain (Track* track) { return InsertTable::lockChain (track); }
    static HostedInsert* findInsert (Track* track, int slot) { return InsertTable::findInsert (track, slot); }

    // Why a plug-in call did not run: shutting down, or the plug-in stopped
    // (with its stopped text).
    static InsertError callError (PluginCall call, const InsertPlugin& plugin);
    static InsertError insertError (InsertStatus status, const juce::String& detail = {});

    // Under the command lock, holding no track lock: deletes every editor
    // window, those of in-process inserts on the message thread (last first)
    // and those shown by workers (each under its track's lock, taken in
    // turn). False when the message loop has stopped.
    bool closeAllEditorWindows();

    // Checks a block request (no lock, touches no plug-in): nothing and the
    // block filled in, or why it cannot run.
    std::optional<BlockError> checkBlock (const BlockRequest& request, TrackBlock& block) const;

    // What running a block through a chain left for its result.
    struct ChainRun
    {
        juce::MidiBuffer events;
        bool producerRan = false;
    };

    // A batch track's latency compensation: its chain's latency and the delay
    // that lines it up with the batch's largest.
    struct Alignment
    {
        int latency = 0;
        int delaySamples = 0;
        AlignmentDelay* delay = nullptr;
    };

    // Checks and runs one block into result (reusing its buffer when it holds
    // one), aligned when alignment is given.
    void processInto (const BlockRequest& request, Track* track, BlockOutcome& result,
                      const Alignment* alignment);

    // Under the track's lock: the sum of the latencies its running,
    // unbypassed inserts report now.
    static int chainLatency (Track* track);

    // Runs a checked block through the track's chain (none: no inserts)
    // under the track's lock: nothing, or why not (then nothing was
    // processed unless the host is shutting down). A slot whose plug-in has
    // stopped is added to faults.
    std::optional<BlockError> runChain (TrackBlock& block, Track* track, ChainRun& run,
                                        std::vector<SlotFault>& faults);

    // Prepares the insert again when the block's rate or channel count moved.
    PluginCall prepareForBlock (HostedInsert& insert, int channels, double rate);
    // ... and then processes the block.
    PluginCall runChainSlot (HostedInsert& insert, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                             double rate, juce::AudioPlayHead* playHead);

    // A slot's parameter changes: the values to set at each frame.
    struct FrameValue
    {
        int frame = 0;
        ParameterValue value;
    };
    using SlotChanges = std::array<std::vector<FrameValue>, slotsPerTrack>;

    // Under the track's lock, before anything runs: the block's parameter
    // changes against the chain, or the first change it cannot take.
    std::optional<BlockError> resolveChanges (const TrackBlock& block, Track* track, SlotChanges& changes);

    // The slot's processing split at the frames of its changes, each part's
    // events and play head moved to where it starts.
    PluginCall runSplitSlot (HostedInsert& insert, TrackBlock& block, juce::MidiBuffer& midi,
                             const std::vector<FrameValue>& changes);

    // Under the track's lock: All Notes Off and All Sound Off to an insert that takes
    // MIDI, before it is bypassed, replaced or restored.
    PluginCall silenceNotes (HostedInsert& insert);

    AudioDevice audioDevice;
    PluginCatalogue catalogue;
    // The engine lock: the worker executable and the preset folders.
    juce::CriticalSection lock;
    // The tracks, their inserts and the orphaned plug-ins.
    InsertTable inserts;
    // Runs a batch's tracks.
    std::unique_ptr<TaskPool> pool;
    // Latency compensation's delay per track id, kept between batches; held
    // by a batch that compensates for the whole of its alignment step.
    std::mutex alignmentLock;
    std::map<juce::String, AlignmentDelay> alignmentDelays;
    // Message thread only: windows of in-process inserts.
    EditorWindowList editorWindows;
    // Under the engine lock: where preset files are looked for.
    juce::Array<juce::File> presetRoots;
    juce::Array<juce::File> getPresetFolders();

    // Insert workers: where the executable is, and who reaps them.
    juce::File workerExecutable;
    std::unique_ptr<WorkerReaper> workerReaper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginHostEngine)
};
