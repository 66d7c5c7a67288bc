#include "StateText.h"

namespace statetext
{
std::optional<std::uint64_t> checkStateText (std::string_view text)
{
    const auto dot = text.find ('.');

    if (dot == std::string_view::npos)
        return std::nullopt;

    const auto prefix = text.substr (0, dot);
    std::size_t i = 0;

    // The same white space the framework skips before the count: space and
    // characters 9 to 13 (tab, line feed, vertical tab, form feed, return).
    while (i < prefix.size() && (prefix[i] == ' ' || (prefix[i] >= '\t' && prefix[i] <= '\r')))
        ++i;

    bool negative = false;

    if (i < prefix.size() && (prefix[i] == '-' || prefix[i] == '+'))
        negative = prefix[i++] == '-';

    constexpr std::uint64_t saturation = std::uint64_t (1) << 62;
    std::uint64_t size = 0;

    // Saturates instead of wrapping: a count of 2^64 must not read as 0
    // (the framework's reader saturates too, and then asks for ~SIZE_MAX).
    for (; i < prefix.size() && prefix[i] >= '0' && prefix[i] <= '9'; ++i)
    {
        const auto digit = (std::uint64_t) (prefix[i] - '0');
        size = size > (saturation - digit) / 10 ? saturation : size * 10 + digit;
    }

    if (negative && size != 0)
        return std::nullopt;

    // The characters after the "." carry 6 bits each; a text JUCE wrote has
    // exactly (8 * size + 5) / 6 of them.
    const auto characters = (std::uint64_t) (text.size() - dot - 1);
    const auto carried = characters * 6 / 8 + 1;

    if (size > maxUnbackedSize && size > carried)
        return std::nullopt;

    return size;
}
} // namespace statetext
