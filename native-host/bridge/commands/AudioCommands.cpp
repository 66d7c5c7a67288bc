#include "CommandFamilies.h"

#include "PayloadReaders.h"
#include "PluginHostEngine.h"

namespace bridge::commands
{
std::optional<juce::var> runAudioCommand (PluginHostEngine& engine, const juce::String& command,
                                          const juce::var& payload)
{
    if (command == "audio.process")
        return engine.processAudioBlock (readBlockRequest (payload));

    if (command == "audio.processTracks")
    {
        const auto batch = readBatchPayload (payload);

        if (batch.error.isNotEmpty())
            return makeObject ({{"ok", false}, {"error", batch.error}});

        return engine.processAudioBlocks (batch.tracks, batch.compensateLatency);
    }

    return std::nullopt;
}
} // namespace bridge::commands
