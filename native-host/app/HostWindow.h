#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PluginHostEngine;

// The host's status window: says the host runs, rescans the standard VST3
// folders on demand, and quits the program when closed.
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (PluginHostEngine& engine);
    ~HostWindow() override;

    void closeButtonPressed() override;

    // The scan button's action; runs on the message thread.
    void scanStandardFolders();

    // The folders the button searches (shorter than the bridge's list).
    static juce::FileSearchPath getWindowScanFolders();

    // "Found N VST3 plug-ins. Quorval bridge is ready."
    static juce::String makeFoundText (int count);

    juce::String getStatusText() const { return statusLabel.getText(); }

    // Called when the close button is pressed, before the program is asked
    // to quit.
    std::function<void()> onCloseRequested;

private:
    PluginHostEngine& engine;
    juce::Label statusLabel;
    juce::TextButton scanButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostWindow)
};
