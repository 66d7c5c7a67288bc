#include "BlockSidechain.h"

#include <algorithm>
#include <cmath>

namespace block_sidechain
{
std::optional<Feed> parse (const juce::var& value, int slots)
{
    if (!value.isObject())
        return std::nullopt;

    const auto slot = value["slot"];
    const auto from = value["fromTrack"];

    if (!(slot.isInt() || slot.isInt64() || slot.isDouble()) || !from.isString())
        return std::nullopt;

    const auto number = (double)slot;

    if (!std::isfinite (number) || number != std::floor (number) || number < 0 || number >= slots ||
        from.toString().isEmpty())
        return std::nullopt;

    return Feed{(int)number, from.toString()};
}

std::optional<std::vector<std::vector<size_t>>> waves (const std::vector<int>& sourceOf, size_t& inCycle)
{
    const auto count = sourceOf.size();
    // -1: not yet known; -2: being followed (a ring when met again).
    std::vector<int> depth (count, -1);
    std::vector<size_t> path;

    for (size_t start = 0; start < count; ++start)
    {
        path.clear();
        auto at = start;

        // Follow the sources up to a track whose depth is known or has none.
        while (depth[at] == -1)
        {
            depth[at] = -2;
            path.push_back (at);
            const auto source = sourceOf[at];

            if (source < 0 || (size_t)source >= count)
                break;

            at = (size_t)source;
        }

        if (depth[at] == -2 && !(sourceOf[at] < 0 || (size_t)sourceOf[at] >= count))
        {
            // Met a track on this very path: the ring is from it on.
            const auto ring = std::find (path.begin(), path.end(), at);
            inCycle = *std::min_element (ring, path.end());
            return std::nullopt;
        }

        // Back down the path: each one deeper than its source.
        for (auto i = path.rbegin(); i != path.rend(); ++i)
        {
            const auto source = sourceOf[*i];
            depth[*i] = source < 0 || (size_t)source >= count ? 0 : depth[(size_t)source] + 1;
        }
    }

    std::vector<std::vector<size_t>> result;

    for (size_t i = 0; i < count; ++i)
    {
        if ((size_t)depth[i] >= result.size())
            result.resize ((size_t)depth[i] + 1);

        result[(size_t)depth[i]].push_back (i);
    }

    return result;
}
} // namespace block_sidechain
