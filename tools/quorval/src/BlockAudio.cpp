#include "BlockAudio.h"

#include "TextTable.h"

#include <cstring>

namespace quorval
{
long long countBlocks (long long totalFrames, int blockFrames)
{
    if (totalFrames <= 0 || blockFrames <= 0)
        return 0;
    return (totalFrames + blockFrames - 1) / blockFrames;
}

BlockSpan blockAt (long long index, long long totalFrames, int blockFrames)
{
    BlockSpan span;
    span.start = index * blockFrames;
    span.frames = (int)juce::jlimit (0LL, (long long)blockFrames, totalFrames - span.start);
    return span;
}

void interleave (const float* const* channels, int numChannels, int frames, float* out)
{
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < numChannels; ++c)
            out[i * numChannels + c] = channels[c][i];
}

void deinterleave (const float* in, int numChannels, int frames, float* const* channels)
{
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = in[i * numChannels + c];
}

juce::String encodePcmBlock (const float* interleaved, size_t count)
{
#if JUCE_LITTLE_ENDIAN
    return juce::Base64::toBase64 (interleaved, count * sizeof (float));
#else
    std::vector<juce::uint32> words (count);
    for (size_t i = 0; i < count; ++i)
    {
        juce::uint32 w;
        std::memcpy (&w, interleaved + i, 4);
        words[i] = juce::ByteOrder::swapIfBigEndian (w);
    }
    return juce::Base64::toBase64 (words.data(), count * 4);
#endif
}

std::optional<std::vector<float>> decodePcmBlock (const juce::String& base64, size_t expectedCount)
{
    juce::MemoryOutputStream bytes (expectedCount * 4 + 4);

    if (!juce::Base64::convertFromBase64 (bytes, base64) || bytes.getDataSize() != expectedCount * 4)
        return std::nullopt;

    std::vector<float> samples (expectedCount);
    auto* raw = static_cast<const char*> (bytes.getData());

    for (size_t i = 0; i < expectedCount; ++i)
    {
        juce::uint32 w;
        std::memcpy (&w, raw + i * 4, 4);
        w = juce::ByteOrder::swapIfBigEndian (w);
        std::memcpy (&samples[i], &w, 4);
    }

    return samples;
}

juce::String buildAudioProcessBody (const juce::String& trackId, double sampleRate, int channels, int frames,
                                    const juce::String& audioBase64)
{
    juce::String body;
    body.preallocateBytes ((size_t)audioBase64.length() + 200);
    body << "{\"command\":\"audio.process\",\"payload\":{\"trackId\":" << juce::JSON::toString (trackId)
         << ",\"sampleRate\":" << juce::JSON::toString (sampleRate) << ",\"samples\":" << frames
         << ",\"channels\":" << channels << ",\"audio\":\"" << audioBase64 << "\"}}";
    return body;
}

namespace
{
int percentOf (long long done, long long total)
{
    return total > 0 ? (int)juce::jlimit (0LL, 100LL, done * 100 / total) : 100;
}

juce::String secondsText (long long frames, double sampleRate)
{
    return juce::String (sampleRate > 0 ? (double)frames / sampleRate : 0.0, 1);
}
} // namespace

juce::String progressBar (long long done, long long total, double sampleRate, int width)
{
    const auto filled = total > 0 ? (int)juce::jlimit (0LL, (long long)width, done * width / total) : width;
    return "[" + juce::String::repeatedString ("#", filled) +
           juce::String::repeatedString ("-", width - filled) + "] " +
           juce::String (percentOf (done, total)).paddedLeft (' ', 3) + "%  " +
           secondsText (done, sampleRate) + " / " + secondsText (total, sampleRate) + " s";
}

juce::String progressLine (long long done, long long total, double sampleRate)
{
    return "rendering: " + juce::String (percentOf (done, total)) + "% (" + secondsText (done, sampleRate) +
           " of " + secondsText (total, sampleRate) + " s)";
}

double reduceRateForPitch (std::vector<float>& samples, double sampleRate, double maxRate)
{
    while (sampleRate > maxRate && samples.size() >= 2)
    {
        const auto half = samples.size() / 2;
        for (size_t i = 0; i < half; ++i)
            samples[i] = 0.5f * (samples[2 * i] + samples[2 * i + 1]);
        samples.resize (half);
        sampleRate /= 2.0;
    }

    return sampleRate;
}
} // namespace quorval
