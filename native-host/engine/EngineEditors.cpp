#include "PluginHostEngine.h"

#include "EngineSupport.h"

using namespace engine_support;

juce::var PluginHostEngine::openInsertEditor (const juce::String& trackId, int slot, bool generic)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    bool hasDisplay = false;
    bool hasEditor = false;
    auto call = record->plugin->queryEditor (hasDisplay, hasEditor);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    if (!hasDisplay)
        return makeError ("No display is available to show the plug-in window.");

    // Every plug-in has parameters a generic window can show, even none.
    if (!hasEditor && !generic)
        return makeError ("This plug-in does not provide its own custom window.");

    // The window opens (or shows again) after the reply, on the message
    // thread of whichever process holds the plug-in.
    call = record->plugin->showEditor (generic);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    return makeResult ({{"ok", true}, {"opened", true}, {"editor", generic ? "generic" : "vendor"}});
}

juce::Array<juce::DocumentWindow*> PluginHostEngine::getEditorWindows() const
{
    return editorWindows.getWindows();
}
