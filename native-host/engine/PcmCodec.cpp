/*
 * Converts between base64 text, raw bytes and per-channel float samples, with no state of its own.
 * On the wire, samples are 32-bit little-endian floats with the channels interleaved; deinterleave
 * and interleave are exact opposites. Neither checks buffer sizes, so the caller must provide
 * channels * samples * 4 bytes.
 */
#include "PcmCodec.h"

#include <cstring>

namespace pcm
{
namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// One above the largest 6-bit value, 63, so it cannot be mistaken for data.
constexpr int padding = 64;
constexpr int invalid = -1;

int valueOf (char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return padding;
    return invalid;
}

std::uint32_t floatBits (float value)
{
    // Copying the bytes is the defined way to view a float as an integer; a pointer cast would
    // break the aliasing rules.
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float floatFromBits (std::uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}
} // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64 (std::string_view text)
{
    // Padding is required, so a text whose length is not a multiple of four is refused; an empty
    // text gives an empty vector.
    if (text.size() % 4 != 0)
        return std::nullopt;

    std::vector<std::uint8_t> bytes;
    bytes.reserve (text.size() / 4 * 3);

    for (std::size_t group = 0; group < text.size(); group += 4)
    {
        int v[4];

        for (int i = 0; i < 4; ++i)
        {
            v[i] = valueOf (text[group + (std::size_t)i]);

            // The first byte of a group needs two characters, so padding is refused in the first
            // two places.
            if (v[i] == invalid || (v[i] == padding && i < 2))
                return std::nullopt;
        }

        // Four 6-bit values make three bytes, and the casts drop the bits already used. "TWFu" is
        // 19, 22, 5, 46 and gives 77, 97, 110.
        bytes.push_back ((std::uint8_t) ((v[0] << 2) | (v[1] >> 4)));

        if (v[2] != padding)
        {
            bytes.push_back ((std::uint8_t) ((v[1] << 4) | (v[2] >> 2)));

            if (v[3] != padding)
                bytes.push_back ((std::uint8_t) ((v[2] << 6) | v[3]));
        }
    }

    return bytes;
}

std::string encodeBase64 (const void* data, std::size_t numBytes)
{
    const auto* in = static_cast<const std::uint8_t*> (data);
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve ((numBytes + 2) / 3 * 4);

    for (std::size_t i = 0; i < numBytes; i += 3)
    {
        const auto remaining = numBytes - i;
        const std::uint32_t b0 = in[i];
        // Absent bytes count as zero and their characters become padding: the single byte 77
        // encodes as "TQ==".
        const std::uint32_t b1 = remaining > 1 ? in[i + 1] : 0u;
        const std::uint32_t b2 = remaining > 2 ? in[i + 2] : 0u;
        const auto triple = (b0 << 16) | (b1 << 8) | b2;

        text += alphabet[(triple >> 18) & 63];
        text += alphabet[(triple >> 12) & 63];
        text += remaining > 1 ? alphabet[(triple >> 6) & 63] : '=';
        text += remaining > 2 ? alphabet[triple & 63] : '=';
    }

    return text;
}

std::string makeSizeMessage (std::size_t receivedBytes, std::size_t expectedBytes)
{
    return "Invalid realtime PCM payload (received " + std::to_string (receivedBytes) + " bytes, expected " +
           std::to_string (expectedBytes) + ").";
}

void deinterleave (const std::uint8_t* bytes, int channels, int samples, float* const* channelData)
{
    for (int frame = 0; frame < samples; ++frame)
        for (int channel = 0; channel < channels; ++channel)
        {
            // In stereo, frame 2 of channel 1 starts at byte (2 * 2 + 1) * 4 = 20.
            const auto* p = bytes + ((std::size_t)frame * (std::size_t)channels + (std::size_t)channel) * 4;
            // Shifts make the result independent of the machine's byte order: 00 00 80 3F becomes
            // 0x3F800000, which is 1.0.
            const auto bits = (std::uint32_t)p[0] | ((std::uint32_t)p[1] << 8) | ((std::uint32_t)p[2] << 16) |
                              ((std::uint32_t)p[3] << 24);
            channelData[channel][frame] = floatFromBits (bits);
        }
}

void interleave (const float* const* channelData, int channels, int samples, std::uint8_t* bytes)
{
    for (int frame = 0; frame < samples; ++frame)
        for (int channel = 0; channel < channels; ++channel)
        {
            auto* p = bytes + ((std::size_t)frame * (std::size_t)channels + (std::size_t)channel) * 4;
            const auto bits = floatBits (channelData[channel][frame]);
            // Lowest byte first, matching what deinterleave reads.
            p[0] = (std::uint8_t) (bits & 0xff);
            p[1] = (std::uint8_t) ((bits >> 8) & 0xff);
            p[2] = (std::uint8_t) ((bits >> 16) & 0xff);
            p[3] = (std::uint8_t) ((bits >> 24) & 0xff);
        }
}
} // namespace pcm
