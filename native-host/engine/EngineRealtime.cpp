#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "MessageThreadCall.h"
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

    {
        const juce::ScopedLock scopedLock (lock);
        const juce::ScopedNoDenormals noDenormals;
        juce::MidiBuffer midi;
        const auto rate = sampleRate > 0.0 ? sampleRate : getCurrentSampleRate();

        for (int slot = 0; slot < slotsPerTrack; ++slot)
        {
            auto* record = findInsert (trackId, slot);

            if (record == nullptr || record->bypassed)
                continue;

            if (std::abs (record->preparedSampleRate - rate) > 0.5 || record->preparedChannels != channels)
            {
                int processingChannels = channels;

                if (!callOnMessageThread (
                        [&] { processingChannels = prepareInstance (*record->instance, channels, rate); }))
                    return makeError (shuttingDownText);

                record->preparedSampleRate = rate;
                record->preparedChannels = channels;
                record->preparedBlockSize = maxBlockSize;
                record->processingChannels = processingChannels;
            }

            runChainSlot (*record, buffer, midi);
        }
    }

    pcm::interleave (buffer.getArrayOfReadPointers(), channels, samples, bytes.data());
    std::string encoded (pcm::encodedSize (expectedBytes), '\0');
    pcm::encodeBase64Into (bytes.data(), bytes.size(), encoded.data());

    return makeResult ({{"ok", true},
                        {"audio", juce::String (juce::CharPointer_UTF8 (encoded.data()),
                                                juce::CharPointer_UTF8 (encoded.data() + encoded.size()))},
                        {"channels", channels},
                        {"samples", samples}});
}

void PluginHostEngine::runChainSlot (HostedInsert& insert, juce::AudioBuffer<float>& buffer,
                                     juce::MidiBuffer& midi)
{
    const auto blockChannels = buffer.getNumChannels();
    const auto samples = buffer.getNumSamples();

    if (insert.processingChannels <= blockChannels)
    {
        insert.instance->processBlock (buffer, midi);
        return;
    }

    // The plug-in kept more channels than the block has: never hand it fewer
    // channels than it processes. Spread the block over its channels and take
    // the block's channels back.
    const auto wide = insert.processingChannels;
    scratchBuffer.setSize (wide, juce::jmax (samples, maxBlockSize), false, false, true);

    for (int channel = 0; channel < wide; ++channel)
        scratchBuffer.copyFrom (channel, 0, buffer, juce::jmin (channel, blockChannels - 1), 0, samples);

    juce::AudioBuffer<float> view (scratchBuffer.getArrayOfWritePointers(), wide, samples);
    insert.instance->processBlock (view, midi);

    for (int channel = 0; channel < blockChannels; ++channel)
        buffer.copyFrom (channel, 0, view, channel, 0, samples);
}
