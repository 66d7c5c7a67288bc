#include "CommandFamilies.h"

#include "AudioReplies.h"
#include "PayloadReaders.h"
#include "PcmCodec.h"
#include "PluginHostEngine.h"

namespace bridge::commands
{
BlockOutcome runAudioBlock (PluginHostEngine& engine, const juce::var& payload)
{
    return engine.processAudioBlock (readBlockRequest (payload));
}

std::optional<Reply> runAudioCommand (PluginHostEngine& engine, const juce::String& command,
                                      const juce::var& payload)
{
    if (command == "audio.process")
    {
        std::string json;
        appendBlockReply (json, runAudioBlock (engine, payload));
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

        // Room for every track's audio and keys at once: the reply grows in
        // one step rather than by doubling.
        if (outcome.ok())
        {
            size_t bytes = 64;

            for (const auto& track : outcome.value())
                if (track.ok())
                    bytes += 128 + pcm::encodedSize ((size_t)track.value().channels *
                                                     (size_t)track.value().samples * 4);

            json.reserve (bytes);
        }

        appendBatchReply (json, outcome);

        if (outcome.ok())
            lastResults = std::move (outcome).value();

        return Reply::fromJson (std::move (json));
    }

    return std::nullopt;
}
} // namespace bridge::commands
