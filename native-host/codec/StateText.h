#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

/*  Guard for the plug-in state text (JUCE's MemoryBlock text form: a decimal
    byte count, ".", then 6-bit characters). JUCE sizes the block from the
    count before it looks at the characters, so a negative or huge count makes
    it allocate without bound. This check runs first.
*/
namespace statetext
{
// Largest block size accepted regardless of the characters that follow: the
// bridge's 2 MiB request cap cannot carry more.
constexpr std::uint64_t maxUnbackedSize = 2u * 1024u * 1024u;

// The byte count JUCE would read from the text before the first "." (leading
// spaces, an optional sign, then digits; anything else ends the number), or
// nullopt when the text has no ".", the count is negative, or it is larger
// than both maxUnbackedSize and what the characters after the "." can carry.
// Every text MemoryBlock::toBase64Encoding produces passes.
std::optional<std::uint64_t> checkStateText (std::string_view text);
} // namespace statetext
