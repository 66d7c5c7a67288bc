#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/*  The .vstpreset file: a 48-byte header ("VST3", version 1, the component's
    class id as 32 ASCII hex characters, the offset of the chunk list as a
    64-bit count), the chunks' bytes, then the chunk list ("List", a 32-bit
    entry count, each entry a 4-character id, a 64-bit offset and a 64-bit
    size). Every number is little-endian.

    Files come from users and clients, so the reader trusts nothing: every
    offset and size is checked against the file before it is used, and a file
    it refuses comes back as a sentence saying why.
*/
namespace vstpreset
{
using Bytes = std::vector<std::uint8_t>;

struct Preset
{
    // 32 hex characters as the file holds them.
    std::string classId;
    // The component's state ('Comp'), always present in a file we read.
    Bytes component;
    // The edit controller's state ('Cont'), when the file has one.
    std::optional<Bytes> controller;
};

struct ReadResult
{
    std::optional<Preset> preset;
    // Why the file was refused; empty when preset is set.
    std::string error;
};

ReadResult read (const std::uint8_t* data, std::size_t size);

// A file holding the component chunk, then the controller chunk if any.
Bytes write (const Preset& preset);

// The file's class id when its header is sound (the chunks unchecked).
std::optional<std::string> readClassId (const std::uint8_t* data, std::size_t size);

constexpr std::size_t headerSize = 48;
} // namespace vstpreset
