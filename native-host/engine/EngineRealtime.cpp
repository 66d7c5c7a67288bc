#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "PcmCodec.h"

#include <cmath>

using namespace engine_support;

juce::var PluginHostEngine::processAudioBlock (const juce::String& trackId, const juce::String& audio,
                                               int channels, int samples, double sampleRate)
{
    if (trackId.isEmpty() || (channels != 1 && channels != 2) || samples < 1 || samples > maxBlockSize)
        return makeError (invalidBlockText);

    if (std::isnan (sampleRate) ||
        (sampleRate > 0.0 && (sampleRate < lowestBlockRate || sampleRate > highestBlockRate)))
        return makeError (invalidBlockText);

    // Decoded straight from the request's text into one block of bytes, which
    // also takes the result on its way back.
    const auto expectedBytes = (size_t)channels * (size_t)samples * 4;
    std::vector<std::uint8_t> bytes (expectedBytes);
    // The text's bytes as stored (the framework's byte count would decode
    // and re-encode every character).
    const std::string_view text (audio.toRawUTF8());
    const auto decodedBytes = pcm::decodeBase64Into (text, bytes.data(), bytes.size());

    if (!decodedBytes.has_value())
        return makeError ("Invalid realtime PCM base64.");

    if (*decodedBytes != expectedBytes)
        return makeError (pcm::makeSizeMessage (*decodedBytes, expectedBytes));

    juce::AudioBuffer<float> buffer (channels, samples);
    pcm::deinterleave (bytes.data(), channels, samples, buffer.getArrayOfWritePointers());

    juce::Array<juce::var> faults;

    {
        const juce::ScopedLock scopedLock (lock);
        const juce::ScopedNoDenormals noDenormals;
        juce::MidiBuffer midi;
        const auto rate = sampleRate > 0.0 ? sampleRate : getCurrentSampleRate();

        for (int slot = 0; slot < slotsPerTrack; ++slot)
        {
            auto* record = findInsert (trackId, slot);

            if (record == nullptr)
                continue;

            if (!record->bypassed && !runChainSlot (*record, buffer, midi, rate))
                return makeError (shuttingDownText);

            // A stopped plug-in passed the block through; the reply says so.
            if (record->plugin->getStoppedText().isNotEmpty())
                faults.add (makeResult ({{"slot", slot}, {"error", record->plugin->getStoppedText()}}));
        }
    }

    pcm::interleave (buffer.getArrayOfReadPointers(), channels, samples, bytes.data());
    std::string encoded (pcm::encodedSize (expectedBytes), '\0');
    pcm::encodeBase64Into (bytes.data(), bytes.size(), encoded.data());

    auto reply =
        makeResult ({{"ok", true},
                     {"audio", juce::String (juce::CharPointer_UTF8 (encoded.data()),
                                             juce::CharPointer_UTF8 (encoded.data() + encoded.size()))},
                     {"channels", channels},
                     {"samples", samples}});

    if (!faults.isEmpty())
        reply.getDynamicObject()->setProperty ("faults", faults);

    return reply;
}

bool PluginHostEngine::runChainSlot (HostedInsert& insert, juce::AudioBuffer<float>& buffer,
                                     juce::MidiBuffer& midi, double rate)
{
    const auto channels = buffer.getNumChannels();

    if (std::abs (insert.preparedSampleRate - rate) > 0.5 || insert.preparedChannels != channels)
    {
        const auto call = insert.plugin->prepare (channels, rate);

        if (call == PluginCall::shuttingDown)
            return false;

        if (call == PluginCall::stopped)
            return true;

        insert.preparedSampleRate = rate;
        insert.preparedChannels = channels;
        insert.preparedBlockSize = maxBlockSize;
    }

    return insert.plugin->process (buffer, midi) != PluginCall::shuttingDown;
}
