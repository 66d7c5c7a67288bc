/*
 * Opens a window for the plug-in in one slot and hands out the list of windows the engine keeps.
 * The open request runs as a lambda under withInsert, which supplies the record; a missing display
 * or editor gets its own status before showEditor is reached.
 */
#include "PluginHostEngine.h"

InsertOutcome<OpenedEditor> PluginHostEngine::openInsertEditor (const juce::String& trackId, int slot,
                                                                bool generic)
{
    return inserts.withInsert (trackId, slot,
                               [&] (HostedInsert& record) -> InsertOutcome<OpenedEditor>
                               {
                                   bool hasDisplay = false;
                                   bool hasEditor = false;
                                   auto call = record.plugin->queryEditor (hasDisplay, hasEditor);

                                   if (call != PluginCall::done)
                                       return callError (call, *record.plugin);

                                   // No display refuses even a generic window, while a missing
                                   // custom editor refuses only when generic is false.
                                   if (!hasDisplay)
                                       return insertError (InsertStatus::noDisplay);

                                   // Every plug-in has parameters a generic window can show, even
                                   // none.
                                   if (!hasEditor && !generic)
                                       return insertError (InsertStatus::noCustomEditor);

                                   // The window opens (or shows again) after the reply, on the
                                   // message thread of whichever process holds the plug-in.
                                   call = record.plugin->showEditor (generic);

                                   if (call != PluginCall::done)
                                       return callError (call, *record.plugin);

                                   return OpenedEditor{generic};
                               });
}

juce::Array<juce::DocumentWindow*> PluginHostEngine::getEditorWindows() const
{
    // Windows of isolated plug-ins are not in this list: createInsert hands editorWindows to
    // in-process plug-ins only, so closeAllEditorWindows closes the isolated ones through
    // closeEditor.
    return editorWindows.getWindows();
}
