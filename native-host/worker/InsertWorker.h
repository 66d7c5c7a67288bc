#pragma once

#include "BlockPlayHead.h"
#include "EditorWindows.h"
#include "InProcessPlugin.h"
#include "WorkerPlatform.h"
#include "WorkerProtocol.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/*  The insert worker's service: one thread that answers the host's control
    requests and processes its audio blocks, strictly one at a time, for the
    one plug-in this worker hosts. Plug-in calls reach the message thread
    through InProcessPlugin as they do in the host.

    When the control socket closes (the host removed the insert, or ended)
    the thread asks the application to quit.
*/
class InsertWorker : private juce::Thread
{
public:
    explicit InsertWorker (int controlSocket);
    ~InsertWorker() override;

    void start();

    // Message thread, at the end: deletes the plug-in and its window.
    void releasePlugin();

private:
    void run() override;
    bool serveControl();
    void serveAudio();
    juce::var handle (const juce::var& request);
    juce::var load (const juce::var& request);
    // Message thread: tells the host what the plug-in reported.
    void sendNotice (const PluginReport& report);
    static constexpr int noticeTimeoutMs = 250;

    int socket;
    int memory = -1;
    int wakeWorker = -1;
    int wakeHost = -1;
    // The worker end of the notice socket (WorkerNotices.h), if the host
    // sent one.
    workerplatform::Descriptor noticeSocket;
    workerprotocol::AudioBlock* block = nullptr;

    juce::AudioPluginFormatManager formats;
    EditorWindowList editors;
    std::unique_ptr<InProcessPlugin> plugin;
    juce::MidiBuffer midi;
    BlockPlayHead playHead;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InsertWorker)
};
