#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "MessageThreadCall.h"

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

    // The plug-in's description, latency and tail come from its component,
    // which JUCE wants asked on the message thread.
    const auto done = callOnMessageThread (
        [&]
        {
            for (auto* record : records)
            {
                const auto description = record->instance->getPluginDescription();

                list.add (makeResult (
                    {{"trackId", record->trackId},
                     {"slot", record->slot},
                     {"insertId", record->insertId},
                     {"name", description.name},
                     {"manufacturer", description.manufacturerName},
                     {"bypassed", record->bypassed},
                     {"latencySamples", record->instance->getLatencySamples()},
                     {"tailSeconds", toReportedTailSeconds (record->instance->getTailLengthSeconds())}}));
            }
        });

    if (!done)
        return makeError (shuttingDownText);

    return makeResult ({{"ok", true}, {"inserts", list}});
}
