#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "InProcessPlugin.h"
#include "IsolatedPlugin.h"
#include "MessageThreadCall.h"
#include "WorkerPlatform.h"

#include <optional>

using namespace engine_support;

juce::String PluginHostEngine::makeInsertKey (const juce::String& trackId, int slot)
{
    return trackId + ":" + juce::String (slot);
}

std::shared_ptr<PluginHostEngine::Track> PluginHostEngine::findTrack (const juce::String& trackId)
{
    const juce::ScopedLock scopedLock (lock);
    const auto found = tracks.find (trackId);
    return found != tracks.end() ? found->second : nullptr;
}

std::shared_ptr<PluginHostEngine::Track> PluginHostEngine::findOrAddTrack (const juce::String& trackId)
{
    const juce::ScopedLock scopedLock (lock);
    auto& track = tracks[trackId];

    if (track == nullptr)
        track = std::make_shared<Track>();

    return track;
}

std::vector<std::shared_ptr<PluginHostEngine::Track>> PluginHostEngine::getAllTracks()
{
    const juce::ScopedLock scopedLock (lock);
    std::vector<std::shared_ptr<Track>> all;

    for (const auto& entry : tracks)
        all.push_back (entry.second);

    return all;
}

PluginHostEngine::ChainLock PluginHostEngine::lockChain (Track* track)
{
    return track != nullptr ? ChainLock (track->lock) : ChainLock();
}

PluginHostEngine::HostedInsert* PluginHostEngine::findInsert (Track* track, int slot)
{
    if (track == nullptr || slot < 0 || slot >= slotsPerTrack)
        return nullptr;

    return track->slots[(size_t)slot].get();
}

juce::String PluginHostEngine::textOf (PluginCall call, const InsertPlugin& plugin)
{
    return call == PluginCall::stopped ? plugin.getStoppedText() : juce::String (shuttingDownText);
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
    for (const auto& track : getAllTracks())
    {
        const ChainLock chain (track->lock);

        for (auto& record : track->slots)
            if (record != nullptr && record->plugin->isIsolated())
                if (record->plugin->closeEditor() == PluginCall::shuttingDown)
                    return false;
    }

    return true;
}

juce::var PluginHostEngine::createInsert (const juce::String& trackId, int slot, const juce::String& pluginId,
                                          const juce::String& isolation)
{
    if (trackId.isEmpty() || slot < 0 || slot >= slotsPerTrack)
        return makeError ("Invalid track or insert slot.");

    const auto isolated = isolation == "process";

    if (!isolated && isolation.isNotEmpty() && isolation != "none")
        return makeError ("Unknown isolation \"" + isolation + "\": use \"process\" or \"none\".");

    if (isolated && !workerplatform::isSupported())
        return makeError ("Process isolation is not available on this platform.");

    const auto description = catalogue.findDescription (pluginId);
    juce::File worker;
    {
        const juce::ScopedLock scopedLock (lock);
        worker = workerExecutable;
    }

    if (!description.has_value())
        return makeError (makePluginNotFoundText (pluginId));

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
        return makeError (shuttingDownText);

    // JUCE's answer when no format recognises the file: the plug-in is not
    // (or no longer) where the catalogue says.
    if (plugin == nullptr && loadError == "No compatible plug-in format exists for this plug-in")
        return makeError (makePluginNotFoundText (pluginId));

    if (plugin == nullptr)
        return makeError (loadError.isNotEmpty() ? loadError
                                                 : juce::String ("The VST3 could not be loaded."));

    auto record = std::make_unique<HostedInsert>();
    record->insertId = makeInsertKey (trackId, slot) + ":" + juce::Uuid().toString();
    record->trackId = trackId;
    record->slot = slot;
    record->preparedSampleRate = sampleRate;
    record->preparedChannels = 2;
    record->preparedBlockSize = maxBlockSize;
    record->plugin = std::move (plugin);

    const juce::ScopedLock commands (commandLock);
    const auto track = findOrAddTrack (trackId);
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
            const juce::ScopedLock scopedLock (lock);
            orphanedPlugins.push_back (std::move (record->plugin));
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
    const juce::ScopedLock commands (commandLock);

    // Every editor goes first, each track locked in turn; then this track is
    // locked for the removal itself.
    if (!closeAllEditorWindows())
        return makeError (shuttingDownText);

    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());
    auto* record = findInsert (track.get(), slot);

    if (record != nullptr && record->plugin->release() != PluginCall::done)
        return makeError (shuttingDownText);

    if (record != nullptr)
        track->slots[(size_t)slot].reset();

    const auto removed = record != nullptr;
    return makeResult ({{"ok", removed}, {"removed", removed}});
}

juce::var PluginHostEngine::setInsertBypassed (const juce::String& trackId, int slot, bool bypassed)
{
    const juce::ScopedLock commands (commandLock);
    const auto track = findTrack (trackId);
    const auto chain = lockChain (track.get());

    auto* record = findInsert (track.get(), slot);

    if (record == nullptr)
        return makeError (insertNotFoundText);

    // Held notes end before the plug-in stops running.
    if (bypassed && !record->bypassed && silenceNotes (*record) == PluginCall::shuttingDown)
        return makeError (shuttingDownText);

    const auto call = record->plugin->setBypassed (bypassed);

    if (call != PluginCall::done)
        return makeError (textOf (call, *record->plugin));

    record->bypassed = bypassed;
    return makeResult ({{"ok", true}, {"bypassed", bypassed}});
}
