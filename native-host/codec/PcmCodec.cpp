/*
 * Converts audio blocks between separate float channels and base64 text, by way of interleaved
 * little-endian bytes. Incoming text goes through decodeBase64Into and its lookup table, and
 * deinterleave spreads the bytes over the channels. Outgoing audio takes the reverse path through
 * interleave and encodeBase64Into, which encodeInterleavedBase64 joins chunk by chunk so that no
 * byte buffer for the whole block is needed. The functions keep no state between calls, and those
 * that write through a pointer rely on the caller to have sized the memory.
 */
#include "PcmCodec.h"

#include <algorithm>
#include <cstring>

namespace pcm
{
namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers must stay above 63: the decoder ORs a group's four values and takes a result below
// 64 as proof that all are alphabet characters.
constexpr std::uint8_t padding = 64;
constexpr std::uint8_t invalid = 255;

// Value of every byte: 0..63 for the alphabet, padding for "=", invalid for
// anything else.
struct DecodeTable
{
    std::uint8_t values[256];

    constexpr DecodeTable() : values()
    {
        for (auto& v : values)
            v = invalid;

        for (int i = 0; i < 64; ++i)
            values[(unsigned char)alphabet[i]] = (std::uint8_t)i;

        values[(unsigned char)'='] = padding;
    }
};

constexpr DecodeTable decodeTable;

std::uint32_t floatBits (float value)
{
    // Copies the bit pattern unchanged; reading the float through an integer pointer would break
    // the aliasing rules.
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

std::optional<std::size_t> decodeBase64Into (std::string_view text, std::uint8_t* out, std::size_t capacity)
{
    // Also keeps the reads of four characters per group inside the text.
    if (text.size() % 4 != 0)
        return std::nullopt;

    const auto* in = reinterpret_cast<const unsigned char*> (text.data());
    std::size_t written = 0;

    // Counts each byte even when there is no room to store it, so the returned size is that of the
    // whole text and a caller can tell a payload that is too long from one that fits.
    const auto put = [&] (std::uint32_t byte)
    {
        if (written < capacity)
            out[written] = (std::uint8_t)byte;

        ++written;
    };

    for (std::size_t group = 0; group < text.size(); group += 4)
    {
        const std::uint32_t v0 = decodeTable.values[in[group]], v1 = decodeTable.values[in[group + 1]],
                            v2 = decodeTable.values[in[group + 2]], v3 = decodeTable.values[in[group + 3]];

        // Anything above 63 is padding or invalid; both need a closer look.
        if ((v0 | v1 | v2 | v3) < 64)
        {
            if (written + 3 <= capacity)
            {
                // Four 6-bit values make 24 bits, cut into three bytes: "TWFu" is 19, 22, 5, 46,
                // which gives 77, 97, 110.
                const auto triple = (v0 << 18) | (v1 << 12) | (v2 << 6) | v3;
                out[written] = (std::uint8_t) (triple >> 16);
                out[written + 1] = (std::uint8_t) (triple >> 8);
                out[written + 2] = (std::uint8_t)triple;
                written += 3;
            }
            else
            {
                // The group straddles or lies past the end of the capacity, so put decides byte by
                // byte. The first byte needs no mask, as v0 and v1 are below 64 here.
                put ((v0 << 2) | (v1 >> 4));
                put (((v1 << 4) | (v2 >> 2)) & 0xff);
                put (((v2 << 6) | v3) & 0xff);
            }

            continue;
        }

        // The first two characters must carry data, since even a single byte needs 8 bits and one
        // character holds 6. The last two may be padding.
        if (v0 >= padding || v1 >= padding || v2 == invalid || v3 == invalid)
            return std::nullopt;

        // "TQ==" is 19, 16 and two paddings: 19 * 4 + 1 gives the one byte 77, and the low four
        // bits of v1 are dropped.
        put (((v0 << 2) | (v1 >> 4)) & 0xff);

        if (v2 != padding)
        {
            put (((v1 << 4) | (v2 >> 2)) & 0xff);

            if (v3 != padding)
                put (((v2 << 6) | v3) & 0xff);
        }
    }

    return written;
}

std::optional<std::vector<std::uint8_t>> decodeBase64 (std::string_view text)
{
    // Room for the most the text can hold; padding makes it less, so the vector is cut afterwards.
    // "TQ==" gets 3 bytes and keeps 1.
    std::vector<std::uint8_t> bytes (text.size() / 4 * 3);
    const auto size = decodeBase64Into (text, bytes.data(), bytes.size());

    if (!size.has_value())
        return std::nullopt;

    bytes.resize (*size);
    return bytes;
}

void encodeBase64Into (const void* data, std::size_t numBytes, char* out)
{
    const auto* in = static_cast<const std::uint8_t*> (data);
    std::size_t i = 0;

    for (; i + 3 <= numBytes; i += 3)
    {
        const auto triple = ((std::uint32_t)in[i] << 16) | ((std::uint32_t)in[i + 1] << 8) | in[i + 2];
        *out++ = alphabet[(triple >> 18) & 63];
        *out++ = alphabet[(triple >> 12) & 63];
        *out++ = alphabet[(triple >> 6) & 63];
        *out++ = alphabet[triple & 63];
    }

    // One or two bytes are left over. The absent ones count as zero and their characters become
    // "=": 77 alone gives "TQ==", 77 and 97 give "TWE=".
    if (const auto remaining = numBytes - i; remaining > 0)
    {
        const std::uint32_t b1 = remaining > 1 ? in[i + 1] : 0u;
        const auto triple = ((std::uint32_t)in[i] << 16) | (b1 << 8);
        *out++ = alphabet[(triple >> 18) & 63];
        *out++ = alphabet[(triple >> 12) & 63];
        *out++ = remaining > 1 ? alphabet[(triple >> 6) & 63] : '=';
        *out++ = '=';
    }
}

std::string encodeBase64 (const void* data, std::size_t numBytes)
{
    std::string text (encodedSize (numBytes), '\0');
    encodeBase64Into (data, numBytes, text.data());
    return text;
}

std::string makeSizeMessage (std::size_t receivedBytes, std::size_t expectedBytes)
{
    return "Invalid realtime PCM payload (received " + std::to_string (receivedBytes) + " bytes, expected " +
           std::to_string (expectedBytes) + ").";
}

// Reads channels * samples * 4 bytes; in stereo, frame 3 of channel 1 starts at byte (3 * 2 + 1) *
// 4 = 28. Building each value from single bytes makes the result independent of the machine's byte
// order and of how bytes is aligned.
void deinterleave (const std::uint8_t* bytes, int channels, int samples, float* const* channelData)
{
    for (int frame = 0; frame < samples; ++frame)
        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* p = bytes + ((std::size_t)frame * (std::size_t)channels + (std::size_t)channel) * 4;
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
            // Shifts pick the bytes by value, lowest first, so the output is little-endian on any
            // machine.
            const auto bits = floatBits (channelData[channel][frame]);
            p[0] = (std::uint8_t) (bits & 0xff);
            p[1] = (std::uint8_t) ((bits >> 8) & 0xff);
            p[2] = (std::uint8_t) ((bits >> 16) & 0xff);
            p[3] = (std::uint8_t) ((bits >> 24) & 0xff);
        }
}

void encodeInterleavedBase64 (const float* const* channelData, int channels, int samples, char* out)
{
    // Three frames are 12 or 24 bytes, whole groups of three: each chunk of a
    // multiple of three frames encodes on its own, with no padding between.
    constexpr int chunkFrames = 96;
    // Sized for the largest chunk, 96 * 16 * 4 = 6144 bytes, which is why channels must not exceed
    // maxChannels.
    std::uint8_t bytes[(std::size_t)chunkFrames * maxChannels * 4];
    const float* channelsAt[maxChannels] = {};

    for (int frame = 0; frame < samples; frame += chunkFrames)
    {
        // Only the last chunk can be short, so any padding falls at the end of the text. 100 mono
        // frames go as 96 and 4: 512 and 24 characters, the same 536 that encodedSize (400) gives.
        const auto frames = std::min (chunkFrames, samples - frame);

        // interleave counts frames from 0, so each pointer is moved on to where the chunk begins.
        for (int channel = 0; channel < channels && channel < maxChannels; ++channel)
            channelsAt[channel] = channelData[channel] + frame;

        const auto numBytes = (std::size_t)frames * (std::size_t)channels * 4;
        interleave (channelsAt, channels, frames, bytes);
        encodeBase64Into (bytes, numBytes, out);
        out += encodedSize (numBytes);
    }
}
} // namespace pcm
