#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

/*  Plug-in editor windows and the instances they may show, kept on the
    message thread. The engine holds one list for its in-process inserts; an
    insert worker holds one for its single plug-in, so an isolated insert's
    window follows the same rules: the plug-in's name as title, background
    FF111014, all title-bar buttons, native title bar, at least 420 x 260,
    centred, always on top; the close button only hides it, and showing it
    again brings back the same window.

    Everything here but showLater runs on the message thread.
*/
// A plug-in instance whose own editor may open in a window of another
// process (an LV2 UI of GTK or Qt, shown by the LV2 UI program): where the
// list would make, show or delete a window of its own, it asks the instance
// first.
class EditorInOwnWindow
{
public:
    virtual ~EditorInOwnWindow() = default;

    // Shows that window (or starts the process for it); false when the
    // editor is not one of those, and goes into a window of the list's.
    virtual bool showEditorInOwnWindow() = 0;
    virtual void closeEditorInOwnWindow() = 0;
};

class EditorWindowList
{
public:
    EditorWindowList();
    ~EditorWindowList();

    // Names one life of an instance: a later instance at a reused address
    // gets another, so a request posted for the first never reaches it.
    using LiveId = std::uint64_t;

    // An instance enters the list right after it is created and leaves it
    // (its windows deleted first) right before it is deleted.
    LiveId addLiveInstance (juce::AudioPluginInstance* instance);
    void forgetInstance (juce::AudioPluginInstance* instance);

    // Deletes the instance's window, if there is one.
    void closeWindowsOf (juce::AudioPluginInstance* instance);

    // Shows the instance's window again, or creates it: the plug-in's own
    // editor, or with generic one of sliders and value texts for its
    // parameters (an instance may have one of each). Nothing happens for an
    // instance that is no longer that live one or declines to make an
    // editor.
    void show (juce::AudioPluginInstance* instance, LiveId id, bool generic = false);

    // Any thread: show() posted to the message thread; dropped when the list
    // is gone by the time it runs.
    void showLater (juce::AudioPluginInstance* instance, LiveId id, bool generic = false);

    // Deletes every window, last first.
    void closeAll();

    // Told when a window of the instance is shown (true) or closed by the
    // user (false); until the instance is forgotten.
    using WindowWatcher = std::function<void (bool shown)>;
    void watchWindows (juce::AudioPluginInstance* instance, WindowWatcher watcher);

    // Every window, visible or hidden, oldest first.
    juce::Array<juce::DocumentWindow*> getWindows() const;

private:
    class PluginEditorWindow;

    juce::OwnedArray<PluginEditorWindow> windows;
    std::map<juce::AudioPluginInstance*, LiveId> liveInstances;
    std::map<juce::AudioPluginInstance*, WindowWatcher> watchers;
    void tellWatcher (juce::AudioPluginInstance* instance, bool shown);
    LiveId lastLiveId = 0;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorWindowList)
};

// Message thread: whether windows can be shown at all. JUCE builds editors
// with X11 calls that crash without a display.
bool isDisplayAvailable();
