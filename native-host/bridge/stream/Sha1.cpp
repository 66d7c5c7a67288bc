/*
 * Computes a SHA-1 digest in one call, with no state kept between calls. sha1 feeds the whole
 * 64-byte blocks to compress straight from the input, then pads what is left in a local buffer and
 * feeds that too. Words are read and written big-endian by shifts, so the host's byte order does
 * not matter.
 */
#include "Sha1.h"

#include <cstring>

namespace stream
{
namespace
{
std::uint32_t rotateLeft (std::uint32_t x, int n) noexcept
{
    // n must stay between 1 and 31, since a shift by 32 is undefined; the callers pass 1, 5 and
    // 30.
    return (x << n) | (x >> (32 - n));
}

void compress (std::uint32_t state[5], const std::uint8_t block[64]) noexcept
{
    std::uint32_t w[80];

    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t)block[4 * i] << 24 | (std::uint32_t)block[4 * i + 1] << 16 |
               (std::uint32_t)block[4 * i + 2] << 8 | (std::uint32_t)block[4 * i + 3];

    for (int i = 16; i < 80; ++i)
        w[i] = rotateLeft (w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    auto a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

    for (int i = 0; i < 80; ++i)
    {
        std::uint32_t f, k;

        if (i < 20)
            f = (b & c) | (~b & d), k = 0x5a827999;
        else if (i < 40)
            f = b ^ c ^ d, k = 0x6ed9eba1;
        else if (i < 60)
            f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
        else
            f = b ^ c ^ d, k = 0xca62c1d6;

        const auto t = rotateLeft (a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotateLeft (b, 30);
        b = a;
        a = t;
    }

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}
} // namespace

Sha1Digest sha1 (const void* data, std::size_t size) noexcept
{
    std::uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    std::size_t done = 0;

    for (; done + 64 <= size; done += 64)
        compress (state, bytes + done);

    // The tail, a 1 bit, zeros, and the length in bits: one or two blocks.
    std::uint8_t tail[128] = {};
    const auto left = size - done;

    // Skipped for empty input, where data may be null: memcpy must not get a null pointer even for
    // zero bytes.
    if (left > 0)
        std::memcpy (tail, bytes + done, left);

    tail[left] = 0x80;
    // The 0x80 byte and the 8 length bytes need 9 free bytes. With 55 left they end exactly at 64;
    // with 56 they need a second block.
    const std::size_t tailBytes = left < 56 ? 64 : 128;
    const auto bits = (std::uint64_t)size * 8;

    // Big-endian, last byte first: 3 bytes of input are 24 bits, so tail[63] becomes 0x18.
    for (int i = 0; i < 8; ++i)
        tail[tailBytes - 1 - (std::size_t)i] = (std::uint8_t) (bits >> (8 * i));

    for (std::size_t i = 0; i < tailBytes; i += 64)
        compress (state, tail + i);

    Sha1Digest digest{};

    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[(std::size_t) (4 * i + j)] = (std::uint8_t) (state[i] >> (24 - 8 * j));

    return digest;
}
} // namespace stream
