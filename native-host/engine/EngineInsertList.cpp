#include "PluginHostEngine.h"

#include "EngineSupport.h"

#include <cmath>

using namespace engine_support;

double PluginHostEngine::toReportedTailSeconds (double tailSeconds)
{
    // JSON has no infinity: an endless tail is reported as -1.
    if (std::isinf (tailSeconds) && tailSeconds > 0.0)
        return -1.0;

    return std::isfinite (tailSeconds) && tailSeconds > 0.0 ? tailSeconds : 0.0;
}

juce::var PluginHostEngine::listInserts (const std::optional<juce::String>& trackId)
{
    const juce::ScopedLock commands (inserts.getCommandLock());

    std::vector<std::shared_ptr<Track>> listed;

    if (!trackId.has_value())
        listed = inserts.getAllTracks();
    else if (auto track = findTrack (*trackId))
        listed.push_back (std::move (track));

    // The table is ordered by track id (the comparison insert.list always
    // sorted by) and each track's slots are in slot order. Each track is
    // locked while its inserts are read; audio on other tracks goes on.
    juce::Array<juce::var> list;

    for (const auto& track : listed)
    {
        const ChainLock chain (track->lock);

        for (const auto& slotRecord : track->slots)
        {
            if (slotRecord == nullptr)
                continue;

            auto* const record = slotRecord.get();
            // Latency and tail come from the plug-in itself (on the message
            // thread, or from its worker); a stopped plug-in reports neither.
            InsertFacts facts;

            if (record->plugin->readFacts (facts) == PluginCall::shuttingDown)
                return makeError (shuttingDownText);

            auto entry = makeResult ({{"trackId", record->trackId},
                                      {"slot", record->slot},
                                      {"insertId", record->insertId},
                                      {"name", record->plugin->getName()},
                                      {"manufacturer", record->plugin->getManufacturer()},
                                      {"bypassed", record->bypassed},
                                      {"latencySamples", facts.latencySamples},
                                      {"tailSeconds", toReportedTailSeconds (facts.tailSeconds)}});

            // Only a stopped insert carries the key: every command on it answers
            // with this text, and a client should see why before it sends one.
            if (const auto stopped = record->plugin->getStoppedText(); stopped.isNotEmpty())
                entry.getDynamicObject()->setProperty ("stopped", stopped);

            auto* object = entry.getDynamicObject();
            object->setProperty ("acceptsMidi", facts.acceptsMidi);
            object->setProperty ("producesMidi", facts.producesMidi);
            object->setProperty ("inputChannels", facts.inputChannels);
            object->setProperty ("outputChannels", facts.outputChannels);

            list.add (entry);
        }
    }

    return makeResult ({{"ok", true}, {"inserts", list}});
}
