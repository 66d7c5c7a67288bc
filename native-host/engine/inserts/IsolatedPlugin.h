#pragma once

#include "InsertPlugin.h"
#include "ProcessCores.h"
#include "WorkerNotices.h"
#include "WorkerPlatform.h"
#include "WorkerProtocol.h"

#include <memory>
#include <mutex>

class WorkerReaper;

/*  An insert's plug-in in a worker process of its own (native-host/worker/).
    The worker loads it with the same InProcessPlugin code the engine uses and
    shows its editor itself. Control requests cross the worker's socket with
    a 10 s deadline, audio crosses the shared AudioBlock with the audio
    deadline (WorkerProtocol.h).

    A worker that dies, or misses a deadline (it is then killed), stops the
    plug-in for good: every later call answers PluginCall::stopped and
    process() leaves the block unchanged. Nothing here waits for a worker
    without a deadline; ended workers go to the reaper.
*/
class IsolatedPlugin : public InsertPlugin
{
public:
    enum class Creation
    {
        created,
        failed,      // loadError says why
        shuttingDown // the message loop has stopped
    };

    static std::unique_ptr<IsolatedPlugin> create (const juce::File& workerExecutable,
                                                   const juce::PluginDescription& description,
                                                   double sampleRate, WorkerReaper& reaper,
                                                   juce::String& loadError, Creation& outcome);

    ~IsolatedPlugin() override;

    juce::String getName() const override { return name; }
    juce::String getManufacturer() const override { return manufacturer; }
    juce::String getFormatName() const override { return formatName; }
    bool isIsolated() const override { return true; }
    juce::String getStoppedText() const override { return stoppedText; }

    bool acceptsMidi() const override { return takesMidi; }
    bool producesMidi() const override { return writesMidi; }
    PluginCall readFacts (InsertFacts& facts) override;
    PluginCall prepare (int channels, double sampleRate, int sidechainChannels) override;
    void setSidechainForNextProcess (const juce::AudioBuffer<float>* audio) override { sidechain = audio; }
    int getSidechainInputs() const override { return sidechainInputs; }
    PluginCall process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                        juce::AudioPlayHead* playHead) override;
    void setForNextProcess (const ParameterValue* values, int count) override;
    int getLatencyNow() const override { return latencyNow; }
    PluginCall resolveParameters (const juce::StringArray& texts, std::vector<int>& indices) override;
    PluginCall setBypassed (bool bypassed) override;
    PluginCall getParameters (std::vector<ParameterInfo>& list) override;
    PluginCall setParameter (const juce::String& parameterText, double value, bool& found) override;
    PluginCall setParameterFromText (const juce::String& parameterText, const juce::String& valueText,
                                     ParameterTextOutcome& outcome) override;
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
    void setReportSink (PluginReportSink sink) override;

    // The worker's process id while it runs, else -1.
    int getWorkerPid() const noexcept { return pid; }

private:
    // Sleeps until the worker marks the block finished, the worker goes away
    // or the time is up.
    workerplatform::WaitOutcome waitUntilFinished (std::uint32_t sequence, int timeoutMs);

    IsolatedPlugin (const juce::PluginDescription& description, WorkerReaper& reaper);

    // Sends the request and waits for its reply; a plug-in exception in the
    // worker is thrown again here.
    PluginCall call (const juce::var& request, juce::var& reply, const int* descriptors = nullptr,
                     int descriptorCount = 0);
    void stop (bool stoppedResponding);
    void endWorker (bool kill);

    juce::String name, manufacturer, formatName, stoppedText;
    WorkerReaper& reaper;
    double sampleRate = 44100.0;
    // As the worker's plug-in said when it was loaded.
    bool takesMidi = false, writesMidi = false;

    int pid = -1;
    workerplatform::Descriptor socket, memory, wakeWorker, wakeHost;
    std::uint32_t blockSequence = 0;
    // The cores this process may run on, as it was made.
    const int cores = process_cores::available();
    workerprotocol::AudioBlock* block = nullptr;
    // Values that go with the next block, and the latency the last one
    // came back with.
    std::vector<ParameterValue> nextValues;
    // For the next process call only.
    const juce::AudioBuffer<float>* sidechain = nullptr;
    // As the worker's last preparation answered.
    int sidechainInputs = 0;
    int latencyNow = 0;
    // Numbers from the worker, kept to what a delay line can hold.
    static constexpr int maxLatency = 1 << 20;
    void takeLatency (const juce::var& reply);
    // The worker plug-in's parameter count once a resolution told it.
    int parameterCount = -1;

    // The worker's notices, read on their own thread, and where they and
    // this insert's stopping go.
    std::unique_ptr<worker_notices::Channel> notices;
    std::mutex sinkLock;
    PluginReportSink reportSink;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IsolatedPlugin)
};
