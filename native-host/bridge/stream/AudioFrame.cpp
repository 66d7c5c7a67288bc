/*
 * Packs an audio block into one binary message and unpacks it again. decodeAudioFrame checks
 * header, flags, section lengths and PCM size in that order before it copies any text, and reports
 * the first failure in the result's error. encodeAudioFrame writes the same layout, and both take
 * the start of the samples from pcmOffset, so the padding rule can't drift between them.
 */
#include "AudioFrame.h"

#include <algorithm>
#include <cstring>

namespace stream
{
namespace
{
std::uint32_t readU32 (const unsigned char* p) noexcept
{
    // Bytes are combined one by one, which needs no alignment. Each is widened first, because
    // shifting a promoted int by 24 could reach its sign bit.
    return (std::uint32_t)p[0] | (std::uint32_t)p[1] << 8 | (std::uint32_t)p[2] << 16 |
           (std::uint32_t)p[3] << 24;
}

std::uint16_t readU16 (const unsigned char* p) noexcept
{
    return (std::uint16_t) (p[0] | p[1] << 8);
}

void putU32 (std::string& out, std::size_t at, std::uint32_t v)
{
    // Writes in place: the string must already reach at + 4 bytes.
    for (int i = 0; i < 4; ++i)
        out[at + (std::size_t)i] = (char)((v >> (8 * i)) & 0xff);
}

void putU16 (std::string& out, std::size_t at, std::uint16_t v)
{
    out[at] = (char)(v & 0xff);
    out[at + 1] = (char)(v >> 8);
}

constexpr char magic[4] = {'Q', 'V', 'A', 'B'};
} // namespace

std::size_t pcmOffset (std::size_t trackIdBytes, std::size_t firstJsonBytes, std::size_t secondJsonBytes)
{
    const auto end = audioHeaderBytes + trackIdBytes + firstJsonBytes + secondJsonBytes;
    // Rounds up to a multiple of 4: a 5-byte id and a 2-byte JSON end at 47, and (47 + 3) / 4 * 4
    // gives 48.
    return (end + 3) / 4 * 4;
}

DecodedAudioFrame decodeAudioFrame (std::string_view message)
{
    DecodedAudioFrame result;
    const auto* p = reinterpret_cast<const unsigned char*> (message.data());

    // The size test comes first, so memcmp and the header reads below stay inside the message.
    if (message.size() < audioHeaderBytes || std::memcmp (p, magic, 4) != 0)
    {
        result.error = "Invalid audio frame: it must start with the 40-byte \"QVAB\" header.";
        return result;
    }

    // Read before the version check, so that an error reply to an unknown version can still name
    // its request.
    result.requestId = readU32 (p + 8);

    if (readU16 (p + 4) != audioFrameVersion || readU16 (p + 6) != audioHeaderBytes)
    {
        result.error = "Invalid audio frame: version 1 with a 40-byte header is the one known.";
        return result;
    }

    AudioFrame frame;
    frame.requestId = *result.requestId;
    frame.channels = readU16 (p + 12);
    const std::size_t trackBytes = readU16 (p + 14);
    frame.frames = readU32 (p + 16);
    const std::size_t firstBytes = readU32 (p + 20), secondBytes = readU32 (p + 24);
    const auto flags = readU32 (p + 28);
    std::memcpy (&frame.sampleRate, p + 32, 8); // little-endian hosts only: every platform built for

    if ((flags & ~silenceFlag) != 0)
    {
        result.error = "Invalid audio frame: unknown flags.";
        return result;
    }

    frame.silence = (flags & silenceFlag) != 0;

    // Sizes are added as 64-bit numbers: no sum of 32-bit fields overflows.
    const auto sections = (std::uint64_t)trackBytes + firstBytes + secondBytes;

    if (audioHeaderBytes + sections > message.size())
    {
        result.error = "Invalid audio frame: the track id and JSON lengths run past the message.";
        return result;
    }

    const auto offset = pcmOffset (trackBytes, firstBytes, secondBytes);
    // Widened before multiplying, as 32 bits could overflow: 2 channels of 512 frames make 4096
    // bytes.
    const auto expected = frame.silence ? 0 : (std::uint64_t)frame.channels * frame.frames * 4;
    const auto received = message.size() > offset ? message.size() - offset : 0;

    // A silent message may stop before its padding, at 47 bytes with an offset of 48, but may not
    // run past it. Any other must end exactly where its samples do.
    if ((frame.silence && message.size() > offset) || (!frame.silence && offset + expected != message.size()))
    {
        result.error = "Invalid audio frame: " + std::to_string (received) + " bytes of PCM, expected " +
                       std::to_string (expected) + ".";
        return result;
    }

    const auto* text = message.data() + audioHeaderBytes;
    frame.trackId.assign (text, trackBytes);
    frame.firstJson.assign (text + trackBytes, firstBytes);
    frame.secondJson.assign (text + trackBytes + firstBytes, secondBytes);
    // Clamped because substr throws when the start lies past the end, as it can for a silent
    // message without padding. The view is valid only while the message's bytes live.
    frame.pcm = message.substr (std::min (offset, message.size()));
    result.frame = std::move (frame);
    return result;
}

std::string encodeAudioFrame (const AudioFrame& frame, const void* pcmBytes, std::size_t pcmSize)
{
    const auto offset = pcmOffset (frame.trackId.size(), frame.firstJson.size(), frame.secondJson.size());
    // Zero filling supplies the padding, since nothing below writes to those bytes.
    std::string out (offset, '\0');
    std::memcpy (out.data(), magic, 4);
    putU16 (out, 4, audioFrameVersion);
    putU16 (out, 6, (std::uint16_t)audioHeaderBytes);
    putU32 (out, 8, frame.requestId);
    putU16 (out, 12, frame.channels);
    putU16 (out, 14, (std::uint16_t)frame.trackId.size());
    putU32 (out, 16, frame.frames);
    putU32 (out, 20, (std::uint32_t)frame.firstJson.size());
    putU32 (out, 24, (std::uint32_t)frame.secondJson.size());
    putU32 (out, 28, frame.silence ? silenceFlag : 0);
    std::memcpy (out.data() + 32, &frame.sampleRate, 8);
    auto at = audioHeaderBytes;

    for (const auto* section : {&frame.trackId, &frame.firstJson, &frame.secondJson})
    {
        std::memcpy (out.data() + at, section->data(), section->size());
        at += section->size();
    }

    // For silence pcmBytes isn't read. Otherwise pcmSize must equal channels x frames x 4, or
    // decodeAudioFrame refuses the message.
    if (!frame.silence)
        out.append (static_cast<const char*> (pcmBytes), pcmSize);

    return out;
}
} // namespace stream
