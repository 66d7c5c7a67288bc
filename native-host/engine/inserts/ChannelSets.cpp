/*
 * Builds the ordered list of channel layouts that InProcessPlugin::prepareInstance tries in turn
 * until the plug-in accepts one.
 */
#include "ChannelSets.h"

#include <algorithm>

namespace channel_sets
{
std::vector<juce::AudioChannelSet> forTrack (int channels)
{
    std::vector<juce::AudioChannelSet> sets{juce::AudioChannelSet::canonicalChannelSet (channels)};

    if (channels <= 2)
        return sets;

    const auto add = [&] (const juce::AudioChannelSet& set)
    {
        // Skips the discrete set when the canonical one already equals it.
        if (set.size() == channels && std::find (sets.begin(), sets.end(), set) == sets.end())
            sets.push_back (set);
    };

    add (juce::AudioChannelSet::discreteChannels (channels));

    // For 9 channels this adds order 2; for 6 it passes order 1 (4 channels) and adds nothing.
    for (int order = 1; (order + 1) * (order + 1) <= channels; ++order)
        if ((order + 1) * (order + 1) == channels)
            add (juce::AudioChannelSet::ambisonic (order));

    return sets;
}
} // namespace channel_sets
