#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "MessageThreadCall.h"

#include <cstdlib>

using namespace engine_support;

namespace
{
bool isDisplayAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    const auto* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
        return false;
#endif
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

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

PluginHostEngine::PluginEditorWindow::PluginEditorWindow (juce::AudioPluginInstance& instanceToShow,
                                                          juce::AudioProcessorEditor* editor)
    : juce::DocumentWindow (instanceToShow.getName(), juce::Colour (0xff111014),
                            juce::DocumentWindow::allButtons, true),
      instance (instanceToShow)
{
    auto* holder = new EditorHolder (editor);
    setContentOwned (holder, true);
    centreWithSize (holder->getWidth(), holder->getHeight());
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

PluginHostEngine::PluginEditorWindow::~PluginEditorWindow()
{
    clearContentComponent();
}

void PluginHostEngine::PluginEditorWindow::closeButtonPressed()
{
    setVisible (false);
}

juce::var PluginHostEngine::openInsertEditor (const juce::String& trackId, int slot)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    bool hasDisplay = false;
    bool hasEditor = false;

    const auto asked = callOnMessageThread (
        [&]
        {
            // JUCE builds editors with X11 calls that crash without a display,
            // and asking a VST3 whether it has an editor builds its view.
            hasDisplay = isDisplayAvailable();

            if (hasDisplay)
                hasEditor = record->instance->hasEditor();
        });

    if (!asked)
        return makeError (shuttingDownText);

    if (!hasDisplay)
        return makeError ("No display is available to show the plug-in window.");

    if (!hasEditor)
        return makeError ("This plug-in does not provide its own custom window.");

    auto* instance = record->instance.get();
    std::weak_ptr<bool> alive = aliveToken;

    juce::MessageManager::callAsync (
        [this, instance, alive]
        {
            if (alive.lock() != nullptr)
                showInsertEditor (*this, instance);
        });

    return makeResult ({{"ok", true}, {"opened", true}, {"editor", "vendor"}});
}

void PluginHostEngine::showInsertEditor (PluginHostEngine& engine, juce::AudioPluginInstance* instance)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The insert may have been removed or replaced since the request.
    if (engine.liveInstances.count (instance) == 0)
        return;

    for (auto* window : engine.editorWindows)
        if (&window->instance == instance)
        {
            window->setVisible (true);
            window->toFront (true);
            window->grabKeyboardFocus();
            return;
        }

    auto* editor = instance->createEditorIfNeeded();

    if (editor == nullptr)
        return;

    engine.editorWindows.add (new PluginEditorWindow (*instance, editor));
}

juce::Array<juce::DocumentWindow*> PluginHostEngine::getEditorWindows() const
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::Array<juce::DocumentWindow*> windows;

    for (auto* window : editorWindows)
        windows.add (window);

    return windows;
}
