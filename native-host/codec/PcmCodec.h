#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/*  The realtime PCM block encoding: interleaved little-endian 32-bit floats
    written as standard base64 (RFC 4648 alphabet, "=" padding).
*/
namespace pcm
{
// Strict decoder: whole groups of four characters from the alphabet; "=" only
// as the third or fourth character of a group (a "=" in the third place ends
// the group's data whatever follows it); nothing else, no white space. An
// empty text gives no bytes. nullopt for invalid text.
std::optional<std::vector<std::uint8_t>> decodeBase64 (std::string_view text);

// The same decoder writing straight into the caller's memory: the number of
// bytes the text holds (also when that is more than capacity; only the first
// capacity bytes are written), or nullopt for invalid text.
std::optional<std::size_t> decodeBase64Into (std::string_view text, std::uint8_t* out, std::size_t capacity);

// Characters the encoding of numBytes takes.
constexpr std::size_t encodedSize (std::size_t numBytes)
{
    return (numBytes + 2) / 3 * 4;
}

std::string encodeBase64 (const void* data, std::size_t numBytes);

// Writes exactly encodedSize (numBytes) characters to out (no terminator).
void encodeBase64Into (const void* data, std::size_t numBytes, char* out);

// "Invalid realtime PCM payload (received N bytes, expected M)."
std::string makeSizeMessage (std::size_t receivedBytes, std::size_t expectedBytes);

// Little-endian interleaved bytes (frame j, channel k at float j*channels+k)
// into separate channel arrays, and back.
void deinterleave (const std::uint8_t* bytes, int channels, int samples, float* const* channelData);
void interleave (const float* const* channelData, int channels, int samples, std::uint8_t* bytes);

// The most channels a block may have.
constexpr int maxChannels = 16;

// The base64 of interleave's bytes for 1 to maxChannels channels, written straight
// from the channel arrays through a small buffer on the stack: exactly
// encodedSize (channels * samples * 4) characters (no terminator).
void encodeInterleavedBase64 (const float* const* channelData, int channels, int samples, char* out);
} // namespace pcm
