#pragma once

#include <cstdint>
#include <cstring>

// Eight bytes at a time: the long texts of a request and a reply (the block's
// base64) are mostly bytes that need nothing done, and these tests let the
// scans skip them a word at a time.
namespace bridge::bytescan
{
constexpr std::uint64_t everyByte (unsigned char value)
{
    return 0x0101010101010101ULL * value;
}

// True when some byte of the word is below limit (limit at most 128).
constexpr bool hasByteBelow (std::uint64_t word, unsigned char limit)
{
    return ((word - everyByte (limit)) & ~word & everyByte (0x80)) != 0;
}

constexpr bool hasByte (std::uint64_t word, unsigned char value)
{
    return hasByteBelow (word ^ everyByte (value), 1);
}

constexpr bool hasHighBit (std::uint64_t word)
{
    return (word & everyByte (0x80)) != 0;
}

inline std::uint64_t loadWord (const char* p)
{
    std::uint64_t word;
    std::memcpy (&word, p, sizeof (word));
    return word;
}
} // namespace bridge::bytescan
