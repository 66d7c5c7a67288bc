/*
 * Works out where each block of a render starts and carries its samples as text. Outgoing samples
 * are interleaved, stored as little-endian 32-bit floats, encoded as base64 and placed in an
 * audio.process JSON body. For replies, the audio string is cut out first, then decoded and
 * checked against the expected sample count. The functions share no changing state, only a
 * constant lookup table filled during static initialisation. The remaining helpers format progress
 * text and lower a sample rate by halving.
 */
#include "BlockAudio.h"

#include "TextTable.h"

#include <cstring>

namespace quorval
{
// Rounds up so a short tail gets its own block: 1000 frames in blocks of 512 give (1000 + 511) /
// 512 = 2.
long long countBlocks (long long totalFrames, int blockFrames)
{
    if (totalFrames <= 0 || blockFrames <= 0)
        return 0;
    return (totalFrames + blockFrames - 1) / blockFrames;
}

// The last block is cut to what remains: with 1000 frames in blocks of 512, index 1 starts at 512
// and holds 488 frames. An index past the end gives 0 frames, never a negative count.
BlockSpan blockAt (long long index, long long totalFrames, int blockFrames)
{
    BlockSpan span;
    span.start = index * blockFrames;
    span.frames = (int)juce::jlimit (0LL, (long long)blockFrames, totalFrames - span.start);
    return span;
}

// The caller provides room for frames * numChannels floats; in stereo, frame 2 of channel 1 lands
// at index 5.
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

namespace
{
const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for every byte outside the alphabet ("=" included).
struct Base64Table
{
    // Explicitly signed, because plain char is unsigned on some platforms and -1 would then read
    // back as 255.
    signed char values[256];
    Base64Table()
    {
        for (auto& v : values)
            v = -1;
        for (int i = 0; i < 64; ++i)
            values[(unsigned char)base64Alphabet[i]] = (signed char)i;
    }
};

const Base64Table base64Table;

inline int base64Value (char c)
{
    // Without the cast, bytes above 127 would index before the table wherever char is signed.
    return base64Table.values[(unsigned char)c];
}

std::vector<unsigned char> littleEndianBytes (const float* samples, size_t count)
{
    std::vector<unsigned char> bytes (count * 4);
    for (size_t i = 0; i < count; ++i)
    {
        juce::uint32 w;
        std::memcpy (&w, samples + i, 4);
        w = juce::ByteOrder::swapIfBigEndian (w);
        std::memcpy (bytes.data() + i * 4, &w, 4);
    }
    return bytes;
}
} // namespace

// Adds to the end of out and keeps what is there, so a body can be built in place. Every 3 bytes
// become 4 characters: 77, 97, 110 form 0x4D616E, which splits into 19, 22, 5, 46, or "TWFu".
void appendBase64 (std::string& out, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    out.reserve (out.size() + (size + 2) / 3 * 4);
    size_t i = 0;

    for (; i + 3 <= size; i += 3)
    {
        const juce::uint32 v =
            ((juce::uint32)bytes[i] << 16) | ((juce::uint32)bytes[i + 1] << 8) | bytes[i + 2];
        out += base64Alphabet[(v >> 18) & 63];
        out += base64Alphabet[(v >> 12) & 63];
        out += base64Alphabet[(v >> 6) & 63];
        out += base64Alphabet[v & 63];
    }

    // One leftover byte gives two characters and "==", two give three and "=". The absent byte
    // counts as zero: 77 alone becomes "TQ==".
    if (i < size)
    {
        const juce::uint32 v =
            ((juce::uint32)bytes[i] << 16) | (i + 1 < size ? (juce::uint32)bytes[i + 1] << 8 : 0u);
        out += base64Alphabet[(v >> 18) & 63];
        out += base64Alphabet[(v >> 12) & 63];
        out += i + 1 < size ? base64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Strict: whitespace or a length that is no multiple of 4 fails, while empty text succeeds with no
// bytes. After a failure the contents of bytes are meaningless.
bool decodeBase64 (const char* text, size_t length, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (length % 4 != 0)
        return false;

    bytes.resize (length / 4 * 3);
    auto* out = bytes.data();
    size_t written = 0;

    for (size_t i = 0; i < length; i += 4)
    {
        const bool last = i + 4 == length;
        const int a = base64Value (text[i]), b = base64Value (text[i + 1]);
        // Padding counts only in the final group; anywhere else "=" maps to -1 and is rejected
        // below.
        const bool pad3 = last && text[i + 2] == '=' && text[i + 3] == '=';
        const bool pad4 = last && !pad3 && text[i + 3] == '=';
        const int c = pad3 ? 0 : base64Value (text[i + 2]);
        const int d = (pad3 || pad4) ? 0 : base64Value (text[i + 3]);

        // A single -1 sets the sign bit of the combined value, so one test covers all four
        // characters.
        if ((a | b | c | d) < 0)
            return false;

        const auto v =
            ((juce::uint32)a << 18) | ((juce::uint32)b << 12) | ((juce::uint32)c << 6) | (juce::uint32)d;
        out[written++] = (unsigned char)(v >> 16);
        if (!pad3)
            out[written++] = (unsigned char)(v >> 8);
        if (!pad3 && !pad4)
            out[written++] = (unsigned char)v;
    }

    bytes.resize (written);
    return true;
}

juce::String encodePcmBlock (const float* interleaved, size_t count)
{
    std::string text;
    const auto bytes = littleEndianBytes (interleaved, count);
    appendBase64 (text, bytes.data(), bytes.size());
    return juce::String (text);
}

// The decoded size must match exactly, so a reply with too few or too many samples yields nullopt
// instead of a partial block.
std::optional<std::vector<float>> decodePcmBlock (const char* text, size_t length, size_t expectedCount)
{
    std::vector<unsigned char> bytes;
    if (!decodeBase64 (text, length, bytes) || bytes.size() != expectedCount * 4)
        return std::nullopt;

    std::vector<float> samples (expectedCount);
    for (size_t i = 0; i < expectedCount; ++i)
    {
        juce::uint32 w;
        std::memcpy (&w, bytes.data() + i * 4, 4);
        w = juce::ByteOrder::swapIfBigEndian (w);
        std::memcpy (&samples[i], &w, 4);
    }

    return samples;
}

std::optional<std::vector<float>> decodePcmBlock (const juce::String& base64, size_t expectedCount)
{
    const auto text = base64.toStdString();
    return decodePcmBlock (text.data(), text.size(), expectedCount);
}

// extraKeys is pasted in unescaped, so it must be empty or start with a comma and hold valid JSON
// members. A null interleaved pointer leaves out the audio key but still sends the frame and
// channel counts.
std::string buildAudioProcessBody (const juce::String& trackId, double sampleRate, int channels, int frames,
                                   const float* interleaved, const std::string& extraKeys)
{
    const auto count = (size_t)channels * (size_t)juce::jmax (0, frames);
    std::string body;
    body.reserve (count * 4 / 3 + 256);
    body += "{\"command\":\"audio.process\",\"payload\":{\"trackId\":";
    body += juce::JSON::toString (trackId).toStdString();
    body += ",\"sampleRate\":";
    body += juce::JSON::toString (sampleRate).toStdString();
    body += ",\"samples\":" + std::to_string (frames) + ",\"channels\":" + std::to_string (channels);

    if (interleaved != nullptr)
    {
        body += ",\"audio\":\"";
#if JUCE_LITTLE_ENDIAN
        // Memory already has the wire's byte order here, so the converted copy is skipped.
        appendBase64 (body, interleaved, count * 4);
#else
        const auto bytes = littleEndianBytes (interleaved, count);
        appendBase64 (body, bytes.data(), bytes.size());
#endif
        body += "\"";
    }

    body += extraKeys;
    body += "}}";
    return body;
}

// Finds the audio string by text search, sparing a JSON parser the large payload. Both quotes stay
// in rest: {"audio":"AAAA","x":1} gives audioStart 10, audioLength 4 and rest {"audio":"","x":1}.
// Only the first "audio" is examined, and found stays unset if no string value follows it.
AudioReplyParts splitAudioReply (const char* body, size_t size)
{
    AudioReplyParts parts;
    const std::string_view text (body, size);
    const auto key = text.find ("\"audio\"");
    if (key == std::string_view::npos)
        return parts;

    auto at = key + 7;
    const auto skipSpace = [&]
    {
        while (at < size && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
    };

    skipSpace();
    if (at >= size || text[at] != ':')
        return parts;
    ++at;
    skipSpace();
    if (at >= size || text[at] != '"')
        return parts;

    // Base64 holds no quote or backslash, so the text ends at the next quote.
    const auto start = at + 1;
    const auto* quote = static_cast<const char*> (std::memchr (body + start, '"', size - start));
    // A backslash would mean JSON escapes, and the raw characters could then not be decoded
    // directly.
    if (quote == nullptr || std::memchr (body + start, '\\', (size_t)(quote - body) - start) != nullptr)
        return parts;
    const auto end = (size_t)(quote - body);

    parts.found = true;
    parts.audioStart = start;
    parts.audioLength = end - start;
    parts.rest.reserve (size - parts.audioLength);
    parts.rest.append (body, start);
    parts.rest.append (body + end, size - end);
    return parts;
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
    // Rounds down, so 999 of 1000 at width 20 fills 19 cells and the bar is full only at the end.
    // An empty job shows as complete.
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

// Averages neighbouring samples, so the input must be a single channel. The rate may land well
// under the limit: 48000 with a maximum of 16000 goes to 24000, then 12000. Callers need the
// returned rate, which can still exceed maxRate if the samples run out.
double reduceRateForPitch (std::vector<float>& samples, double sampleRate, double maxRate)
{
    while (sampleRate > maxRate && samples.size() >= 2)
    {
        // Working in place is possible because index i never overtakes the reads at 2 * i; an odd
        // last sample is dropped.
        const auto half = samples.size() / 2;
        for (size_t i = 0; i < half; ++i)
            samples[i] = 0.5f * (samples[2 * i] + samples[2 * i + 1]);
        samples.resize (half);
        sampleRate /= 2.0;
    }

    return sampleRate;
}
} // namespace quorval
