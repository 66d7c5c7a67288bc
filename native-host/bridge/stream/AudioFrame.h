#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/*  A stream's binary message: one audio block without base64. A fixed
    40-byte little-endian header, then the track id (UTF-8), two optional
    JSON texts, zero padding to a multiple of 4 bytes from the message's
    start, then channels x frames 32-bit floats, interleaved frame by frame.

      offset size type     field
      0      4    char[4]  magic "QVAB"
      4      2    u16      version (1)
      6      2    u16      header bytes (40)
      8      4    u32      request id, echoed by the reply
      12     2    u16      channels (1 or 2)
      14     2    u16      track id bytes
      16     4    u32      frames
      20     4    u32      first JSON's bytes (request: midi; reply: midi out)
      24     4    u32      second JSON's bytes (request: transport; reply: faults)
      28     4    u32      flags (bit 0: no PCM follows, the block is silence)
      32     8    f64      sample rate

    A reply has the same form: the request's id, track, channels, frames and
    rate, and the processed PCM.
*/
namespace stream
{
constexpr std::size_t audioHeaderBytes = 40;
constexpr std::uint16_t audioFrameVersion = 1;
constexpr std::uint32_t silenceFlag = 1;

struct AudioFrame
{
    std::uint32_t requestId = 0;
    std::string trackId;
    std::uint16_t channels = 2;
    std::uint32_t frames = 0;
    double sampleRate = 44100.0;
    std::string firstJson;  // empty: absent
    std::string secondJson; // empty: absent
    bool silence = false;   // no PCM: the block starts as silence
    std::string_view pcm;   // into the message decoded (decode only)
};

// Offset of the PCM in a message with these sections.
std::size_t pcmOffset (std::size_t trackIdBytes, std::size_t firstJsonBytes, std::size_t secondJsonBytes);

struct DecodedAudioFrame
{
    std::optional<AudioFrame> frame;
    std::string error; // set when frame is empty
    // The request id, when the header got that far (an error reply names it).
    std::optional<std::uint32_t> requestId;
};

// Reads a message; pcm then points into it. Checks the form only (the
// engine judges channels, frames and rate as it does for audio.process),
// except that the PCM must be exactly channels x frames x 4 bytes.
DecodedAudioFrame decodeAudioFrame (std::string_view message);

// The whole message for a frame and its PCM bytes (ignored when silence).
std::string encodeAudioFrame (const AudioFrame& frame, const void* pcmBytes, std::size_t pcmSize);
} // namespace stream
