#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class PluginHostEngine;

// The host's status window: says the host runs, rescans the standard VST3
// folders on demand, and quits the program when closed.
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (PluginHostEngine& engine);
    ~HostWindow() override;

    void closeButtonPressed() override;

    // The scan button's action, on the message thread: starts a scan of
    // getWindowScanFolders on a thread of its own and returns at once. The
    // button stays disabled until the scan ends; the label then shows its
    // result.
    void scanStandardFolders();
    bool isScanning() const { return scanning; }

    // The folders the button searches (shorter than the bridge's list).
    static juce::FileSearchPath getWindowScanFolders();

    // "Found N VST3 plug-ins. Quorval bridge is ready."
    static juce::String makeFoundText (int count);

    juce::String getStatusText() const { return statusLabel.getText(); }

    // Called when the close button is pressed, before the program is asked
    // to quit.
    std::function<void()> onCloseRequested;

private:
    class ScanThread;

    void showScanResult (int count);

    PluginHostEngine& engine;
    juce::Label statusLabel;
    juce::TextButton scanButton;
    std::unique_ptr<ScanThread> scanThread;
    bool scanning = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostWindow)
};
