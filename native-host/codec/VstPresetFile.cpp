/*
 * Reads a .vstpreset image from memory into a Preset and writes one back. read goes from the
 * header to the chunk list and from there to the chunks, testing each position before using it,
 * and stops at the first fault with a refusal. write lays out header, chunks and list in that
 * order, so the list's offset is filled in last. Both go through the little-endian helpers, which
 * work byte by byte and so do not depend on the machine's byte order.
 */
#include "VstPresetFile.h"

#include <cstring>

namespace vstpreset
{
namespace
{
constexpr std::size_t classIdSize = 32;
constexpr std::size_t listEntrySize = 4 + 8 + 8;

std::uint64_t readLittle (const std::uint8_t* data, int bytes)
{
    std::uint64_t value = 0;

    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | data[i];

    return value;
}

void appendLittle (Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((std::uint8_t) (value >> (8 * i)));
}

void appendId (Bytes& out, const char* id)
{
    out.insert (out.end(), id, id + 4);
}

bool isHex (std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

ReadResult refuse (const char* why)
{
    return {std::nullopt, why};
}
} // namespace

std::optional<std::string> readClassId (const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr || size < headerSize || std::memcmp (data, "VST3", 4) != 0)
        return std::nullopt;

    for (std::size_t i = 0; i < classIdSize; ++i)
        if (!isHex (data[8 + i]))
            return std::nullopt;

    return std::string (reinterpret_cast<const char*> (data + 8), classIdSize);
}

ReadResult read (const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr || size < headerSize || std::memcmp (data, "VST3", 4) != 0)
        return refuse ("The preset is not a .vstpreset file.");

    // The header test above is the same as readClassId's, so nullopt here can only mean a
    // character that is not hex.
    const auto classId = readClassId (data, size);

    if (!classId.has_value())
        return refuse ("The preset's class id is not valid.");

    // Version 1 is the only one there is; a later one may lay chunks out
    // differently.
    if (readLittle (data + 4, 4) != 1)
        return refuse ("The preset's format version is not supported.");

    const auto listOffset = readLittle (data + 40, 8);

    // The order matters: once listOffset is known not to exceed size, the subtraction cannot wrap,
    // and 8 bytes must remain for the id and the count.
    if (listOffset < headerSize || listOffset > size || size - listOffset < 8 ||
        std::memcmp (data + listOffset, "List", 4) != 0)
        return refuse ("The preset's chunk list is missing or damaged.");

    const auto entries = readLittle (data + listOffset + 4, 4);
    const auto entriesStart = listOffset + 8;

    // Dividing the room left avoids a product that might overflow. With the list at 48 in an
    // 88-byte file, 32 bytes remain after its head, so at most one 20-byte entry fits.
    if (entries > (size - entriesStart) / listEntrySize)
        return refuse ("The preset's chunk list is missing or damaged.");

    Preset preset;
    preset.classId = *classId;
    // A flag of its own, because a component chunk of length 0 is accepted and leaves the vector
    // empty.
    bool hasComponent = false;

    for (std::uint64_t index = 0; index < entries; ++index)
    {
        const auto* entry = data + entriesStart + index * listEntrySize;
        const auto offset = readLittle (entry + 4, 8);
        const auto length = readLittle (entry + 12, 8);

        // Chunks lie between the header and the list.
        if (offset < headerSize || offset > listOffset || length > listOffset - offset)
            return refuse ("A chunk of the preset lies outside the file.");

        Bytes chunk (data + offset, data + offset + length);

        // The first chunk of each id wins; later duplicates and unknown ids are passed over,
        // though their bounds must still hold.
        if (std::memcmp (entry, "Comp", 4) == 0 && !hasComponent)
        {
            preset.component = std::move (chunk);
            hasComponent = true;
        }
        else if (std::memcmp (entry, "Cont", 4) == 0 && !preset.controller.has_value())
        {
            preset.controller = std::move (chunk);
        }
    }

    if (!hasComponent)
        return refuse ("The preset holds no component state.");

    return {std::move (preset), {}};
}

Bytes write (const Preset& preset)
{
    Bytes out;
    appendId (out, "VST3");
    appendLittle (out, 1, 4);
    auto classId = preset.classId;
    // Pads or cuts to exactly 32 characters, which keeps the list offset at byte 40, where read
    // looks for it.
    classId.resize (classIdSize, '0');
    out.insert (out.end(), classId.begin(), classId.end());
    const auto listOffsetAt = out.size();
    appendLittle (out, 0, 8);

    struct Entry
    {
        const char* id;
        std::uint64_t offset, size;
    };
    std::vector<Entry> entries;

    const auto addChunk = [&] (const char* id, const Bytes& chunk)
    {
        // Taken before the bytes are appended, so the offset is the chunk's start: a 10-byte
        // component sits at 48, the controller at 58.
        entries.push_back ({id, out.size(), chunk.size()});
        out.insert (out.end(), chunk.begin(), chunk.end());
    };

    addChunk ("Comp", preset.component);

    if (preset.controller.has_value())
        addChunk ("Cont", *preset.controller);

    const auto listOffset = (std::uint64_t)out.size();

    // Overwrites the eight zero bytes reserved in the header, now that the chunks' total length is
    // known.
    for (int i = 0; i < 8; ++i)
        out[listOffsetAt + (std::size_t)i] = (std::uint8_t) (listOffset >> (8 * i));

    appendId (out, "List");
    appendLittle (out, entries.size(), 4);

    for (const auto& entry : entries)
    {
        appendId (out, entry.id);
        appendLittle (out, entry.offset, 8);
        appendLittle (out, entry.size, 8);
    }

    return out;
}
} // namespace vstpreset
