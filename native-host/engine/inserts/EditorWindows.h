#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>

/*  Plug-in editor windows and the instances they may show, kept on the
    message thread. The engine holds one list for its in-process inserts; an
    insert worker holds one for its single plug-in, so an isolated insert's
    window follows the same rules: the plug-in's name as title, background
    FF111014, all title-bar buttons, native title bar, at least 420 x 260,
    centred, always on top; the close button only hides it, and showing it
    again brings back the same window.

    Everything here but showLater runs on the message thread.
*/
class EditorWindowList
{
public:
    EditorWindowList();
    ~EditorWindowList();

    // An instance enters the list right after it is created and leaves it
    // (its windows deleted first) right before it is deleted.
    void addLiveInstance (juce::AudioPluginInstance* instance);
    void forgetInstance (juce::AudioPluginInstance* instance);

    // Deletes the instance's window, if there is one.
    void closeWindowsOf (juce::AudioPluginInstance* instance);

    // Shows the instance's window again, or creates it. Nothing happens for
    // an instance that is no longer live or declines to make an editor.
    void show (juce::AudioPluginInstance* instance);

    // Any thread: show() posted to the message thread; dropped when the list
    // is gone by the time it runs.
    void showLater (juce::AudioPluginInstance* instance);

    // Deletes every window, last first.
    void closeAll();

    // Every window, visible or hidden, oldest first.
    juce::Array<juce::DocumentWindow*> getWindows() const;

private:
    class PluginEditorWindow;

    juce::OwnedArray<PluginEditorWindow> windows;
    std::set<juce::AudioPluginInstance*> liveInstances;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorWindowList)
};

// Message thread: whether windows can be shown at all. JUCE builds editors
// with X11 calls that crash without a display.
bool isDisplayAvailable();
