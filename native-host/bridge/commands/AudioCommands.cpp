#include "CommandFamilies.h"

#include "AudioReplies.h"
#include "PayloadReaders.h"
#include "PluginHostEngine.h"

namespace bridge::commands
{
std::optional<Reply> runAudioCommand (PluginHostEngine& engine, const juce::String& command,
                                      const juce::var& payload)
{
    if (command == "audio.process")
    {
        std::string json;
        appendBlockReply (json, engine.processAudioBlock (readBlockRequest (payload)));
        return Reply::fromJson (std::move (json));
    }

    if (command == "audio.processTracks")
    {
        const auto batch = readBatchPayload (payload);
        std::string json;

        if (batch.error.isNotEmpty())
        {
            appendErrorReply (json, batch.error);
            return Reply::fromJson (std::move (json));
        }

        // Each request thread keeps its last batch's results, whose buffers
        // the next batch of the same sizes processes in again.
        thread_local std::vector<BlockOutcome> lastResults;
        auto outcome =
            engine.processAudioBlocks (batch.tracks, batch.compensateLatency, std::move (lastResults));
        appendBatchReply (json, outcome);

        if (outcome.ok())
            lastResults = std::move (outcome).value();

        return Reply::fromJson (std::move (json));
    }

    return std::nullopt;
}
} // namespace bridge::commands
