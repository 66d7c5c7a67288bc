#include "EditorWindows.h"

#include "IdleWakeups.h"

#include <cstdlib>

namespace
{
constexpr int minimumEditorWindowWidth = 420;
constexpr int minimumEditorWindowHeight = 260;

// The window's content: owns the plug-in's editor and is never smaller than
// the minimum window size. A hosted VST3 view keeps its own size when the
// window tries to stretch it, so the window cannot simply be made larger than
// the editor; the editor sits centred in this holder instead, and the holder
// follows the editor when the plug-in resizes it.
class EditorHolder : public juce::Component, private juce::ComponentListener
{
public:
    explicit EditorHolder (juce::AudioProcessorEditor* editorToOwn) : editor (editorToOwn)
    {
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);
        fitToEditor();
    }

    ~EditorHolder() override { editor->removeComponentListener (this); }

    void resized() override { editor->setCentrePosition (getLocalBounds().getCentre()); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            fitToEditor();
    }

    void fitToEditor()
    {
        setSize (juce::jmax (minimumEditorWindowWidth, editor->getWidth()),
                 juce::jmax (minimumEditorWindowHeight, editor->getHeight()));
        resized();
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorHolder)
};
} // namespace

class EditorWindowList::PluginEditorWindow : public juce::DocumentWindow
{
public:
    PluginEditorWindow (EditorWindowList& listToTell, juce::AudioPluginInstance& instanceToShow,
                        juce::AudioProcessorEditor* editor, bool isGeneric)
        : juce::DocumentWindow (instanceToShow.getName(), juce::Colour (0xff111014),
                                juce::DocumentWindow::allButtons, true),
          instance (instanceToShow), generic (isGeneric), list (listToTell)
    {
        // Both make the window's desktop peer again. Done first: the X11
        // window an embedded editor (an LV2 UI, a VST3 view) lives in is a
        // child of the peer's, and goes with the old peer.
        setUsingNativeTitleBar (true);
        setAlwaysOnTop (true);
        auto* holder = new EditorHolder (editor);
        setContentOwned (holder, true);
        centreWithSize (holder->getWidth(), holder->getHeight());
        idlewakeups::keepAwakeWhileShowing (*this);
        setVisible (true);
        toFront (true);
        grabKeyboardFocus();
    }

    ~PluginEditorWindow() override { clearContentComponent(); }

    void closeButtonPressed() override
    {
        if (!isVisible())
            return;

        setVisible (false);
        list.tellWatcher (&instance, false);
    }

    juce::AudioPluginInstance& instance;
    const bool generic;
    EditorWindowList& list;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorWindow)
};

EditorWindowList::EditorWindowList() = default;

EditorWindowList::~EditorWindowList()
{
    closeAll();
}

EditorWindowList::LiveId EditorWindowList::addLiveInstance (juce::AudioPluginInstance* instance)
{
    JUCE_ASSERT_MESSAGE_THREAD
    liveInstances[instance] = ++lastLiveId;
    return lastLiveId;
}

void EditorWindowList::forgetInstance (juce::AudioPluginInstance* instance)
{
    closeWindowsOf (instance);
    liveInstances.erase (instance);
    watchers.erase (instance);
}

void EditorWindowList::closeWindowsOf (juce::AudioPluginInstance* instance)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* own = dynamic_cast<EditorInOwnWindow*> (instance))
        own->closeEditorInOwnWindow();

    for (int i = windows.size(); --i >= 0;)
        if (&windows[i]->instance == instance)
            windows.remove (i);
}

void EditorWindowList::show (juce::AudioPluginInstance* instance, LiveId id, bool generic)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The insert may have been removed or replaced since the request, and a
    // new instance may sit at the old one's address.
    const auto live = liveInstances.find (instance);

    if (live == liveInstances.end() || live->second != id)
        return;

    for (auto* window : windows)
        if (&window->instance == instance && window->generic == generic)
        {
            const auto wasHidden = !window->isVisible();
            window->setVisible (true);
            window->toFront (true);
            window->grabKeyboardFocus();

            if (wasHidden)
                tellWatcher (instance, true);

            return;
        }

    if (auto* own = dynamic_cast<EditorInOwnWindow*> (instance); own != nullptr && !generic)
        if (own->showEditorInOwnWindow())
            return;

    // The generic editor is not the processor's active editor, so it can sit
    // beside the plug-in's own.
    auto* editor =
        generic ? new juce::GenericAudioProcessorEditor (*instance) : instance->createEditorIfNeeded();

    if (editor == nullptr)
        return;

    windows.add (new PluginEditorWindow (*this, *instance, editor, generic));
    tellWatcher (instance, true);
}

void EditorWindowList::watchWindows (juce::AudioPluginInstance* instance, WindowWatcher watcher)
{
    JUCE_ASSERT_MESSAGE_THREAD
    watchers[instance] = std::move (watcher);
}

void EditorWindowList::tellWatcher (juce::AudioPluginInstance* instance, bool shown)
{
    const auto found = watchers.find (instance);

    if (found != watchers.end() && found->second)
        found->second (shown);
}

void EditorWindowList::showLater (juce::AudioPluginInstance* instance, LiveId id, bool generic)
{
    std::weak_ptr<bool> alive = aliveToken;

    juce::MessageManager::callAsync (
        [this, instance, id, generic, alive]
        {
            if (alive.lock() != nullptr)
                show (instance, id, generic);
        });
}

void EditorWindowList::closeAll()
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (const auto& live : liveInstances)
        if (auto* own = dynamic_cast<EditorInOwnWindow*> (live.first))
            own->closeEditorInOwnWindow();

    for (int i = windows.size(); --i >= 0;)
        windows.remove (i);
}

juce::Array<juce::DocumentWindow*> EditorWindowList::getWindows() const
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::Array<juce::DocumentWindow*> result;

    for (auto* window : windows)
        result.add (window);

    return result;
}

bool isDisplayAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    // Without DISPLAY JUCE would try ":0.0", and a failed connection leaves
    // its window code with no display to draw on.
    const auto* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
        return false;
#endif
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
