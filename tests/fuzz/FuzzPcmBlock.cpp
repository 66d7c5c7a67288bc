// The realtime block checks and PCM codec. The first two bytes choose the
// channel count and frame count as a client would send them; the rest is the
// "audio" text.
#include "FuzzCheck.h"
#include "PcmCodec.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace fuzz
{
int pcmBlock (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    const int channels = data[0] % 4;                // 0..3: the invalid counts too
    const int samples = (int)(data[1] * 17u) % 4200; // up to past the 4096 limit
    const std::string_view text (reinterpret_cast<const char*> (data + 2), size - 2);

    const auto decoded = pcm::decodeBase64 (text);

    if (!decoded.has_value())
    {
        FUZZ_CHECK (text.size() % 4 != 0 ||
                        text.find_first_not_of (
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                            std::string_view::npos ||
                        text.find ('=') != std::string_view::npos,
                    "only malformed text is refused");
        return 0;
    }

    FUZZ_CHECK (text.size() % 4 == 0, "accepted text is whole groups");
    FUZZ_CHECK (decoded->size() <= text.size() / 4 * 3, "no more bytes than the groups carry");

    // What was decoded encodes and decodes to the same bytes.
    const auto again = pcm::encodeBase64 (decoded->data(), decoded->size());
    const auto roundTrip = pcm::decodeBase64 (again);
    FUZZ_CHECK (roundTrip.has_value() && *roundTrip == *decoded, "encode then decode is the identity");

    // Without padding every character carries six bits of data, so the text
    // is the only encoding of its bytes.
    if (text.find ('=') == std::string_view::npos)
        FUZZ_CHECK (again == text, "unpadded text re-encodes to itself");

    // The block checks, then the buffer round trip the engine does.
    const bool validBlock = (channels == 1 || channels == 2) && samples >= 1 && samples <= 4096;

    if (!validBlock || decoded->size() != (size_t)channels * (size_t)samples * 4)
    {
        const auto message = pcm::makeSizeMessage (decoded->size(), (size_t)(channels * samples * 4));
        FUZZ_CHECK (message.rfind ("Invalid realtime PCM payload (received ", 0) == 0, "size message prefix");
        return 0;
    }

    std::vector<float> left ((size_t)samples), right ((size_t)samples);
    float* channelData[2] = {left.data(), right.data()};
    pcm::deinterleave (decoded->data(), channels, samples, channelData);

    std::vector<std::uint8_t> out (decoded->size());
    pcm::interleave (channelData, channels, samples, out.data());
    FUZZ_CHECK (out == *decoded, "de-interleave then interleave keeps every bit");
    return 0;
}
} // namespace fuzz

QUORVAL_FUZZ_ENTRY (fuzz::pcmBlock)
