/*
 * Looks up, creates and finally empties the tracks and their insert slots. The map is touched
 * under the table lock, while slots are read under the track's own lock, which callers take
 * through lockChain before findInsert. Shared pointers handed out keep a track alive outside the
 * table lock.
 */
#include "InsertTable.h"

std::shared_ptr<InsertTable::Track> InsertTable::findTrack (const juce::String& trackId)
{
    const juce::ScopedLock scopedLock (tableLock);
    const auto found = tracks.find (trackId);
    return found != tracks.end() ? found->second : nullptr;
}

std::shared_ptr<InsertTable::Track> InsertTable::findOrAddTrack (const juce::String& trackId)
{
    const juce::ScopedLock scopedLock (tableLock);
    // Indexing adds a null entry for a new id; it is filled before the lock goes, so lookups never
    // meet a null track.
    auto& track = tracks[trackId];

    if (track == nullptr)
        track = std::make_shared<Track>();

    return track;
}

std::vector<std::shared_ptr<InsertTable::Track>> InsertTable::getAllTracks()
{
    const juce::ScopedLock scopedLock (tableLock);
    std::vector<std::shared_ptr<Track>> all;

    for (const auto& entry : tracks)
        all.push_back (entry.second);

    return all;
}

InsertTable::ChainLock InsertTable::lockChain (Track* track)
{
    return track != nullptr ? ChainLock (track->lock) : ChainLock();
}

InsertTable::HostedInsert* InsertTable::findInsert (Track* track, int slot)
{
    if (track == nullptr || !isSlotInRange (slot))
        return nullptr;

    return track->slots[(size_t)slot].get();
}

void InsertTable::keepOrphan (std::unique_ptr<InsertPlugin> plugin)
{
    const juce::ScopedLock scopedLock (tableLock);
    orphanedPlugins.push_back (std::move (plugin));
}

void InsertTable::releaseAll()
{
    // This is the plug-in's own release(), not the unique_ptr's: the table still owns each object
    // until the clear() below.
    for (auto& entry : tracks)
        for (auto& record : entry.second->slots)
            if (record != nullptr)
                record->plugin->release();

    tracks.clear();

    for (auto& plugin : orphanedPlugins)
        plugin->release();

    orphanedPlugins.clear();
}
