#pragma once

#if JUCE_PLUGINHOST_LV2
#include "Lv2UiChoice.h"
#include "Lv2UiProtocol.h"
#include "WorkerPlatform.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Lv2UiTarget;

/*  A plug-in's GTK or Qt UI, shown by the LV2 UI program in a window of its
    own (native-host/lv2ui/): one process per open editor, started from the
    process that holds the plug-in (the host, or the insert worker of an
    isolated insert), and spoken to over a socket (Lv2UiProtocol.h).

    A timer on the message thread takes the UI's port writes to the target,
    answers its URID queries from the target's map, and sends it the control
    values that changed. Nothing here waits for the UI process: what it does
    not take in time is held, up to a limit past which the process counts as
    hung and is killed. The process ends when its window closes (the object
    then only reports that it ended), when the object goes, or with its
    parent (PR_SET_PDEATHSIG).

    Message thread only.
*/
namespace lv2_ui
{
// The folder the LV2 UI programs are in; by default the executable's own.
void setUiProgramFolder (const juce::File& folder);
juce::File getUiProgramFolder();

// The plug-in's UI the UI program can show, and the build that shows it;
// index -1 when there is none (or the program is missing).
ToolkitChoice chooseToolkitUiOf (Lv2UiTarget& target);

class ToolkitUiProcess final : private juce::Timer
{
public:
    // Starts the UI program for the chosen UI; nullptr when it cannot start.
    static std::unique_ptr<ToolkitUiProcess> start (Lv2UiTarget& target, const ToolkitChoice& choice);
    ~ToolkitUiProcess() override;

    // Brings the window forward.
    void show();

    // False once the process ended (its window closed, or it died).
    bool isRunning() const { return pid > 0; }
    int getProcessId() const { return pid; }

    // Bytes sent beyond which a UI process that takes nothing is hung.
    static constexpr size_t maxUnsentBytes = 4u << 20;

private:
    ToolkitUiProcess (Lv2UiTarget& target, int pid, workerplatform::Descriptor socket);

    void timerCallback() override;
    void send (const lv2uiprotocol::Message& message);
    void flush();
    void receive();
    void handle (const lv2uiprotocol::Message& message);
    void sendChangedControls();
    void end();

    Lv2UiTarget& target;
    int pid = -1;
    workerplatform::Descriptor socket;
    lv2uiprotocol::Reader reader;
    std::string unsent;
    std::map<uint32_t, float> sentValues;
    std::vector<std::pair<uint32_t, float>> readValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolkitUiProcess)
};
} // namespace lv2_ui
#endif
