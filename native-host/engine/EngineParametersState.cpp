#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "MessageThreadCall.h"
#include "ParameterIndex.h"
#include "PendingParameterFlush.h"
#include "StateText.h"

using namespace engine_support;

juce::var PluginHostEngine::getInsertParameters (const juce::String& trackId, int slot)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    juce::Array<juce::var> list;

    // Names and value texts come from the plug-in's controller, which wants
    // the message thread.
    const auto done = callOnMessageThread (
        [&]
        {
            const auto parameters = record->instance->getParameters();

            for (int index = 0; index < parameters.size(); ++index)
            {
                auto* parameter = parameters[index];
                const auto value = parameter->getValue();

                list.add (makeResult ({{"index", index},
                                       {"name", parameter->getName (128)},
                                       {"value", (double)value},
                                       {"display", parameter->getText (value, 128)},
                                       {"defaultValue", (double)parameter->getDefaultValue()},
                                       {"steps", parameter->getNumSteps()},
                                       {"discrete", parameter->isDiscrete()},
                                       {"boolean", parameter->isBoolean()},
                                       {"automatable", parameter->isAutomatable()}}));
            }
        });

    if (!done)
        return makeError (shuttingDownText);

    return makeResult ({{"ok", true}, {"parameters", list}});
}

juce::var PluginHostEngine::setInsertParameter (const juce::String& trackId, int slot,
                                                const juce::String& parameterText, double value)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    bool found = false;

    const auto done = callOnMessageThread (
        [&]
        {
            const auto parameters = record->instance->getParameters();
            juce::StringArray names;

            for (auto* parameter : parameters)
                names.add (parameter->getName (128));

            const auto index = resolveParameterIndex (parameterText, names);

            if (!juce::isPositiveAndBelow (index, parameters.size()))
                return;

            found = true;
            const auto clamped = std::isnan (value) ? 0.0 : juce::jlimit (0.0, 1.0, value);
            parameters[index]->setValueNotifyingHost ((float)clamped);
        });

    if (!done)
        return makeError (shuttingDownText);

    if (!found)
        return makeError ("Plug-in parameter not found.");

    return makeResult ({{"ok", true}, {"parameter", parameterText}, {"value", value}});
}

//==============================================================================
juce::var PluginHostEngine::saveInsertState (const juce::String& trackId, int slot)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    flushPendingParameterChanges (*record->instance, record->processingChannels);
    juce::MemoryBlock state;

    if (!callOnMessageThread ([&] { record->instance->getStateInformation (state); }))
        return makeError (shuttingDownText);

    return makeResult ({{"ok", true}, {"state", state.toBase64Encoding()}});
}

juce::var PluginHostEngine::restoreInsertState (const juce::String& trackId, int slot,
                                                const juce::String& stateText)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    // JUCE sizes the block from the count before the "." without any bound.
    juce::MemoryBlock state;

    if (!statetext::checkStateText (viewOf (stateText)).has_value() || !state.fromBase64Encoding (stateText))
        return makeError ("Invalid plug-in state.");

    if (!callOnMessageThread (
            [&] { record->instance->setStateInformation (state.getData(), (int)state.getSize()); }))
        return makeError (shuttingDownText);

    return makeResult ({{"ok", true}});
}
