#include "PluginHostEngine.h"

#include "EngineSupport.h"

#include <algorithm>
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
    const juce::ScopedLock scopedLock (lock);

    std::vector<HostedInsert*> records;

    for (auto& entry : inserts)
        if (!trackId.has_value() || entry.second->trackId == *trackId)
            records.push_back (entry.second.get());

    std::sort (records.begin(), records.end(),
               [] (const HostedInsert* a, const HostedInsert* b)
               {
                   const auto byTrack = a->trackId.compare (b->trackId);
                   return byTrack != 0 ? byTrack < 0 : a->slot < b->slot;
               });

    juce::Array<juce::var> list;

    for (auto* record : records)
    {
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

    return makeResult ({{"ok", true}, {"inserts", list}});
}
