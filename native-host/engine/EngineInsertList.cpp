#include "PluginHostEngine.h"

#include <cmath>

double PluginHostEngine::toReportedTailSeconds (double tailSeconds)
{
    // JSON has no infinity: an endless tail is reported as -1.
    if (std::isinf (tailSeconds) && tailSeconds > 0.0)
        return -1.0;

    return std::isfinite (tailSeconds) && tailSeconds > 0.0 ? tailSeconds : 0.0;
}

InsertOutcome<std::vector<ListedInsert>>
PluginHostEngine::listInserts (const std::optional<juce::String>& trackId)
{
    const juce::ScopedLock commands (inserts.getCommandLock());

    std::vector<std::shared_ptr<Track>> listed;

    if (!trackId.has_value())
        listed = inserts.getAllTracks();
    else if (auto track = inserts.findTrack (*trackId))
        listed.push_back (std::move (track));

    // The table is ordered by track id (the comparison insert.list always
    // sorted by) and each track's slots are in slot order. Each track is
    // locked while its inserts are read; audio on other tracks goes on.
    std::vector<ListedInsert> list;

    for (const auto& track : listed)
    {
        const ChainLock chain (track->lock);

        for (const auto& slotRecord : track->slots)
        {
            if (slotRecord == nullptr)
                continue;

            auto* const record = slotRecord.get();
            ListedInsert entry;
            entry.trackId = record->trackId;
            entry.slot = record->slot;
            entry.insertId = record->insertId;
            entry.name = record->plugin->getName();
            entry.manufacturer = record->plugin->getManufacturer();
            entry.bypassed = record->bypassed;

            // Latency and tail come from the plug-in itself (on the message
            // thread, or from its worker); a stopped plug-in reports neither.
            InsertFacts facts;

            if (record->plugin->readFacts (facts) == PluginCall::shuttingDown)
                return insertError (InsertStatus::shuttingDown);

            entry.latencySamples = facts.latencySamples;
            entry.tailSeconds = toReportedTailSeconds (facts.tailSeconds);
            entry.acceptsMidi = facts.acceptsMidi;
            entry.producesMidi = facts.producesMidi;
            entry.inputChannels = facts.inputChannels;
            entry.outputChannels = facts.outputChannels;

            if (bus_list::worthListing (facts.buses))
                entry.buses = std::move (facts.buses);

            entry.stoppedText = record->plugin->getStoppedText();
            list.push_back (std::move (entry));
        }
    }

    return list;
}
