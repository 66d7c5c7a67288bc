#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "StateText.h"

using namespace engine_support;

juce::var PluginHostEngine::getInsertParameters (const juce::String& trackId, int slot)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    juce::Array<juce::var> list;
    const auto call = record->plugin->getParameters (list);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    return makeResult ({{"ok", true}, {"parameters", list}});
}

juce::var PluginHostEngine::setInsertParameter (const juce::String& trackId, int slot,
                                                const juce::String& parameterText, double value,
                                                const std::optional<juce::String>& text)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    if (text.has_value())
    {
        ParameterTextOutcome outcome;
        const auto call = record->plugin->setParameterFromText (parameterText, *text, outcome);

        if (call != PluginCall::done)
            return makeError (textOf (call, *record->plugin));

        if (!outcome.found)
            return makeError ("Plug-in parameter not found.");

        if (!outcome.taken)
            return makeError ("The plug-in does not take \"" + *text + "\" as a value of " + outcome.name +
                              ".");

        return makeResult ({{"ok", true},
                            {"parameter", parameterText},
                            {"value", outcome.value},
                            {"display", outcome.display}});
    }

    bool found = false;
    const auto call = record->plugin->setParameter (parameterText, value, found);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    if (!found)
        return makeError ("Plug-in parameter not found.");

    return makeResult ({{"ok", true}, {"parameter", parameterText}, {"value", value}});
}

//==============================================================================
juce::var PluginHostEngine::saveInsertState (const juce::String& trackId, int slot)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    juce::MemoryBlock state;
    const auto call = record->plugin->getState (state);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    return makeResult ({{"ok", true}, {"state", state.toBase64Encoding()}});
}

juce::var PluginHostEngine::restoreInsertState (const juce::String& trackId, int slot,
                                                const juce::String& stateText)
{
    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    // A stopped insert answers with its stopped text before the state text is
    // looked at, as every other command on it does.
    if (record->plugin->getStoppedText().isNotEmpty())
        return makeError (record->plugin->getStoppedText());

    // JUCE sizes the block from the count before the "." without any bound.
    juce::MemoryBlock state;

    if (!statetext::checkStateText (viewOf (stateText)).has_value() || !state.fromBase64Encoding (stateText))
        return makeError ("Invalid plug-in state.");

    // Notes held under the old state must not keep sounding under the new.
    if (silenceNotes (*record) == PluginCall::shuttingDown)
        return makeError (shuttingDownText);

    const auto call = record->plugin->setState (state);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    return makeResult ({{"ok", true}});
}
