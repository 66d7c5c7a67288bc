/*
 * Reads and sets the parameters of one insert, and saves and restores its state. The methods run
 * their work as a lambda under withInsert, so the record they touch is the one found for that
 * track and slot. A plug-in call answers on two levels: the PluginCall says whether the plug-in
 * could be asked at all, and only when it is done do the out-parameters say what came of the
 * request.
 */
#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "StateText.h"

using namespace engine_support;

InsertOutcome<std::vector<ParameterInfo>> PluginHostEngine::getInsertParameters (const juce::String& trackId,
                                                                                 int slot)
{
    return inserts.withInsert (trackId, slot,
                               [&] (HostedInsert& record) -> InsertOutcome<std::vector<ParameterInfo>>
                               {
                                   std::vector<ParameterInfo> list;
                                   const auto call = record.plugin->getParameters (list);

                                   if (call != PluginCall::done)
                                       return callError (call, *record.plugin);

                                   return list;
                               });
}

InsertOutcome<SetParameter> PluginHostEngine::setInsertParameter (const juce::String& trackId, int slot,
                                                                  const juce::String& parameterText,
                                                                  double value,
                                                                  const std::optional<juce::String>& text)
{
    return inserts.withInsert (
        trackId, slot,
        [&] (HostedInsert& record) -> InsertOutcome<SetParameter>
        {
            auto& plugin = *record.plugin;

            // Text wins over value: when it is present the plug-in converts it and the value
            // argument is not used.
            if (text.has_value())
            {
                ParameterTextOutcome outcome;
                const auto call = plugin.setParameterFromText (parameterText, *text, outcome);

                if (call != PluginCall::done)
                    return callError (call, plugin);

                // An unknown parameter is told apart from a text the parameter refused, so found
                // has to be tested before taken.
                if (!outcome.found)
                    return insertError (InsertStatus::parameterNotFound);

                // Built by hand because insertError has no place for the parameter's name, which
                // the reply carries beside the refused text.
                if (!outcome.taken)
                    return InsertError{InsertStatus::valueNotTaken, *text, outcome.name, {}};

                // The caller sent only text, so the reply tells which value and display the
                // plug-in made of it.
                return SetParameter{outcome.value, outcome.display};
            }

            bool found = false;
            // The parameter may be named by its index written as text: runChain calls the same
            // method with "3" for index 3.
            const auto call = plugin.setParameter (parameterText, value, found);

            if (call != PluginCall::done)
                return callError (call, plugin);

            if (!found)
                return insertError (InsertStatus::parameterNotFound);

            // This is the value as requested, not read back from the plug-in, and no display text
            // comes with it.
            return SetParameter{value, std::nullopt};
        });
}

//==============================================================================
InsertOutcome<SavedState> PluginHostEngine::saveInsertState (const juce::String& trackId, int slot)
{
    return inserts.withInsert (trackId, slot,
                               [&] (HostedInsert& record) -> InsertOutcome<SavedState>
                               {
                                   SavedState saved;
                                   const auto call = record.plugin->getState (saved.state);

                                   if (call != PluginCall::done)
                                       return callError (call, *record.plugin);

                                   return saved;
                               });
}

InsertOutcome<InsertDone> PluginHostEngine::restoreInsertState (const juce::String& trackId, int slot,
                                                                const juce::String& stateText)
{
    return inserts.withInsert (trackId, slot,
                               [&] (HostedInsert& record) -> InsertOutcome<InsertDone>
                               {
                                   // A stopped insert answers with its stopped text before the state
                                   // text is looked at, as every other command on it does.
                                   if (record.plugin->getStoppedText().isNotEmpty())
                                       return callError (PluginCall::stopped, *record.plugin);

                                   // JUCE sizes the block from the count before the "." without any
                                   // bound.
                                   juce::MemoryBlock state;

                                   // The order matters: a text that fails checkStateText stops the
                                   // condition there, so fromBase64Encoding never allocates for
                                   // it. Both tests come before the notes are silenced, so an
                                   // invalid text leaves the sound as it was.
                                   if (!statetext::checkStateText (viewOf (stateText)).has_value() ||
                                       !state.fromBase64Encoding (stateText))
                                       return insertError (InsertStatus::invalidState);

                                   // Notes held under the old state must not keep sounding under the
                                   // new.
                                   if (silenceNotes (record) == PluginCall::shuttingDown)
                                       return insertError (InsertStatus::shuttingDown);

                                   // Only shuttingDown ended the restore above. A plug-in that
                                   // stopped while its notes were being silenced still gets here,
                                   // and the result of this call decides the reply.
                                   const auto call = record.plugin->setState (state);

                                   if (call != PluginCall::done)
                                       return callError (call, *record.plugin);

                                   return InsertDone{};
                               });
}
