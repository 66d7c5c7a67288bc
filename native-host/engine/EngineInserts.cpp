#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "MessageThreadCall.h"

using namespace engine_support;

juce::String PluginHostEngine::makeInsertKey (const juce::String& trackId, int slot)
{
    return trackId + ":" + juce::String (slot);
}

PluginHostEngine::HostedInsert* PluginHostEngine::findInsert (const juce::String& trackId, int slot)
{
    const auto found = inserts.find (makeInsertKey (trackId, slot));
    return found != inserts.end() ? found->second.get() : nullptr;
}

int PluginHostEngine::prepareInstance (juce::AudioPluginInstance& instance, int channels, double sampleRate)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Bus layouts can only change while the plug-in is not active.
    instance.releaseResources();

    const auto wanted = juce::AudioChannelSet::canonicalChannelSet (channels);
    auto layout = instance.getBusesLayout();

    for (int i = 0; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = i == 0 ? wanted : juce::AudioChannelSet::disabled();

    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? wanted : juce::AudioChannelSet::disabled();

    // A plug-in that refuses the layout keeps its own; the chain then widens
    // or narrows the block around it.
    if (instance.checkBusesLayoutSupported (layout))
        instance.setBusesLayout (layout);

    instance.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    instance.prepareToPlay (sampleRate, maxBlockSize);

    return juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

void PluginHostEngine::closeAllEditorWindows()
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (int i = editorWindows.size(); --i >= 0;)
        editorWindows.remove (i);
}

void PluginHostEngine::deleteInstanceOnMessageThread (std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (instance == nullptr)
        return;

    for (int i = editorWindows.size(); --i >= 0;)
        if (&editorWindows[i]->instance == instance.get())
            editorWindows.remove (i);

    liveInstances.erase (instance.get());
    instance.reset();
}

juce::var PluginHostEngine::createInsert (const juce::String& trackId, int slot, const juce::String& pluginId)
{
    if (trackId.isEmpty() || slot < 0 || slot >= slotsPerTrack)
        return makeError ("Invalid track or insert slot.");

    std::optional<juce::PluginDescription> description;
    {
        const juce::ScopedLock scopedLock (lock);

        for (const auto& type : knownPlugins.getTypes())
            if (type.createIdentifierString() == pluginId)
            {
                description = type;
                break;
            }
    }

    if (!description.has_value())
        return makeError ("The selected VST3 was not found. Scan plug-ins again.");

    const auto sampleRate = getCurrentSampleRate() > 0.0 ? getCurrentSampleRate() : 44100.0;

    // Created and prepared on the message thread, without the engine lock:
    // loading a module can take a while and must not stall the chain.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String loadError;
    int processingChannels = 2;

    const auto created = callOnMessageThread (
        [&]
        {
            instance = formatManager.createPluginInstance (*description, sampleRate, maxBlockSize, loadError);

            if (instance == nullptr)
                return;

            liveInstances.insert (instance.get());

            try
            {
                processingChannels = prepareInstance (*instance, 2, sampleRate);
            }
            catch (...)
            {
                // Deleted here, on the message thread, not by the unwinding
                // bridge thread.
                deleteInstanceOnMessageThread (instance);
                throw;
            }
        });

    if (!created)
        return makeError (shuttingDownText);

    if (instance == nullptr)
        return makeError (loadError.isNotEmpty() ? loadError
                                                 : juce::String ("The VST3 could not be loaded."));

    auto record = std::make_unique<HostedInsert>();
    record->insertId = makeInsertKey (trackId, slot) + ":" + juce::Uuid().toString();
    record->trackId = trackId;
    record->slot = slot;
    record->preparedSampleRate = sampleRate;
    record->preparedChannels = 2;
    record->preparedBlockSize = maxBlockSize;
    record->processingChannels = processingChannels;
    record->instance = std::move (instance);

    const juce::ScopedLock scopedLock (lock);
    auto& entry = inserts[makeInsertKey (trackId, slot)];

    if (entry != nullptr)
    {
        const auto replaced = callOnMessageThread (
            [&]
            {
                closeAllEditorWindows();
                deleteInstanceOnMessageThread (entry->instance);
            });

        if (!replaced)
        {
            // The old insert stays; the new instance waits for the destructor.
            orphanedInstances.push_back (std::move (record->instance));
            return makeError (shuttingDownText);
        }
    }

    entry = std::move (record);

    return makeResult ({{"ok", true},
                        {"insertId", entry->insertId},
                        {"name", description->name},
                        {"manufacturer", description->manufacturerName}});
}

juce::var PluginHostEngine::removeInsert (const juce::String& trackId, int slot)
{
    const juce::ScopedLock scopedLock (lock);
    const auto found = inserts.find (makeInsertKey (trackId, slot));
    auto* record = found != inserts.end() ? found->second.get() : nullptr;

    const auto done = callOnMessageThread (
        [&]
        {
            closeAllEditorWindows();

            if (record != nullptr)
                deleteInstanceOnMessageThread (record->instance);
        });

    if (!done)
        return makeError (shuttingDownText);

    if (record != nullptr)
        inserts.erase (found);

    const auto removed = record != nullptr;
    return makeResult ({{"ok", removed}, {"removed", removed}});
}

juce::var PluginHostEngine::setInsertBypassed (const juce::String& trackId, int slot, bool bypassed)
{
    const juce::ScopedLock scopedLock (lock);
    auto* record = findInsert (trackId, slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    if (!callOnMessageThread ([&] { record->instance->suspendProcessing (bypassed); }))
        return makeError (shuttingDownText);

    record->bypassed = bypassed;
    return makeResult ({{"ok", true}, {"bypassed", bypassed}});
}
