#include "PluginHostEngine.h"

#include "InProcessPlugin.h"
#include "IsolatedPlugin.h"
#include "MessageThreadCall.h"
#include "WorkerPlatform.h"

#include <optional>

juce::String PluginHostEngine::makeInsertKey (const juce::String& trackId, int slot)
{
    return trackId + ":" + juce::String (slot);
}

InsertError PluginHostEngine::callError (PluginCall call, const InsertPlugin& plugin)
{
    if (call == PluginCall::stopped)
        return {InsertStatus::stopped, plugin.getStoppedText(), {}, {}};

    return {InsertStatus::shuttingDown, {}, {}, {}};
}

InsertError PluginHostEngine::insertError (InsertStatus status, const juce::String& detail)
{
    return {status, detail, {}, {}};
}

void PluginHostEngine::setWorkerExecutable (const juce::File& executable)
{
    const juce::ScopedLock scopedLock (lock);
    workerExecutable = executable;
}

bool PluginHostEngine::closeAllEditorWindows()
{
    if (!callOnMessageThread ([this] { editorWindows.closeAll(); }))
        return false;

    // A worker that fails here is stopped; its window went with it. Each
    // track is locked in turn, the caller holding none.
    for (const auto& track : inserts.getAllTracks())
    {
        const ChainLock chain (track->lock);

        for (auto& record : track->slots)
            if (record != nullptr && record->plugin->isIsolated())
                if (record->plugin->closeEditor() == PluginCall::shuttingDown)
                    return false;
    }

    return true;
}

InsertOutcome<CreatedInsert> PluginHostEngine::createInsert (const juce::String& trackId, int slot,
                                                             const juce::String& pluginId,
                                                             const juce::String& isolation)
{
    if (trackId.isEmpty() || !InsertTable::isSlotInRange (slot))
        return insertError (InsertStatus::invalidTrackOrSlot);

    const auto isolated = isolation == "process";

    if (!isolated && isolation.isNotEmpty() && isolation != "none")
        return insertError (InsertStatus::unknownIsolation, isolation);

    if (isolated && !workerplatform::isSupported())
        return insertError (InsertStatus::isolationUnavailable);

    // The format a missing plug-in is named by: LV2 for "LV2-" ids, VST3
    // (whose text clients of old match) for all others.
    const InsertError notInCatalogue{
        InsertStatus::pluginNotInCatalogue, {}, {}, pluginId.startsWith ("LV2-") ? "LV2" : "VST3"};

    const auto description = catalogue.findDescription (pluginId);
    juce::File worker;
    {
        const juce::ScopedLock scopedLock (lock);
        worker = workerExecutable;
    }

    if (!description.has_value())
        return notInCatalogue;

    const auto sampleRate = getCurrentSampleRate() > 0.0 ? getCurrentSampleRate() : 44100.0;

    // Loaded and prepared without the engine lock: loading a module can take
    // a while and must not stall the chain.
    std::unique_ptr<InsertPlugin> plugin;
    juce::String loadError;
    bool shuttingDown = false;

    if (isolated)
    {
        IsolatedPlugin::Creation outcome;
        plugin = IsolatedPlugin::create (worker, *description, sampleRate, *workerReaper, loadError, outcome);
        shuttingDown = outcome == IsolatedPlugin::Creation::shuttingDown;
    }
    else
    {
        InProcessPlugin::Creation outcome;
        plugin = InProcessPlugin::create (catalogue.getFormatManager(), *description, sampleRate,
                                          editorWindows, loadError, outcome);
        shuttingDown = outcome == InProcessPlugin::Creation::shuttingDown;
    }

    if (shuttingDown)
        return insertError (InsertStatus::shuttingDown);

    // JUCE's answer when no format recognises the file: the plug-in is not
    // (or no longer) where the catalogue says.
    if (plugin == nullptr && loadError == "No compatible plug-in format exists for this plug-in")
        return notInCatalogue;

    if (plugin == nullptr)
        return insertError (InsertStatus::pluginRefused, loadError);

    auto record = std::make_unique<HostedInsert>();
    record->insertId = makeInsertKey (trackId, slot) + ":" + juce::Uuid().toString();
    record->trackId = trackId;
    record->slot = slot;
    record->preparedSampleRate = sampleRate;
    record->preparedChannels = 2;
    record->preparedBlockSize = maxBlockSize;
    record->plugin = std::move (plugin);

    const juce::ScopedLock commands (inserts.getCommandLock());
    const auto track = inserts.findOrAddTrack (trackId);
    ChainLock chain (track->lock);
    auto& entry = track->slots[(size_t)slot];

    if (entry != nullptr)
    {
        // Held notes end first. The editors are closed with this track's
        // lock let go (no one holds two track locks); the slot cannot change
        // meanwhile, since only commands change slots.
        auto closed = silenceNotes (*entry) != PluginCall::shuttingDown;

        if (closed)
        {
            chain.unlock();
            closed = closeAllEditorWindows();
            chain.lock();
        }

        if (!closed || entry->plugin->release() != PluginCall::done)
        {
            // The old insert stays; the new plug-in waits for the destructor.
            inserts.keepOrphan (std::move (record->plugin));
            return insertError (InsertStatus::shuttingDown);
        }
    }

    entry = std::move (record);

    return CreatedInsert{entry->insertId, description->name, description->manufacturerName};
}

InsertOutcome<RemovedInsert> PluginHostEngine::removeInsert (const juce::String& trackId, int slot)
{
    const juce::ScopedLock commands (inserts.getCommandLock());

    // Every editor goes first, each track locked in turn; then this track is
    // locked for the removal itself.
    if (!closeAllEditorWindows())
        return insertError (InsertStatus::shuttingDown);

    const auto track = inserts.findTrack (trackId);
    const auto chain = InsertTable::lockChain (track.get());
    auto* record = InsertTable::findInsert (track.get(), slot);

    if (record != nullptr && record->plugin->release() != PluginCall::done)
        return insertError (InsertStatus::shuttingDown);

    if (record != nullptr)
        track->slots[(size_t)slot].reset();

    return RemovedInsert{record != nullptr};
}

InsertOutcome<BypassedInsert> PluginHostEngine::setInsertBypassed (const juce::String& trackId, int slot,
                                                                   bool bypassed)
{
    return inserts.withInsert (trackId, slot,
                               [&] (HostedInsert& record) -> InsertOutcome<BypassedInsert>
                               {
                                   // Held notes end before the plug-in stops running.
                                   if (bypassed && !record.bypassed &&
                                       silenceNotes (record) == PluginCall::shuttingDown)
                                       return insertError (InsertStatus::shuttingDown);

                                   const auto call = record.plugin->setBypassed (bypassed);

                                   if (call != PluginCall::done)
                                       return callError (call, *record.plugin);

                                   record.bypassed = bypassed;
                                   return BypassedInsert{bypassed};
                               });
}
