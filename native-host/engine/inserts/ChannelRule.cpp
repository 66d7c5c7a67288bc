/*
 * Builds the routing between a track and a plug-in as plain index tables, without touching audio.
 * The plan first settles how many instances run and how wide their buffers are, then fills each
 * instance's feed, then picks the output sources for each track channel.
 */
#include "ChannelRule.h"

#include <algorithm>

namespace channel_rule
{
bool wantsDualMono (int trackChannels, const PluginShape& plugin)
{
    return trackChannels == 2 && plugin.inputs == 1 && plugin.outputs == 1 && !plugin.instrument;
}

Plan planChannels (int trackChannels, const PluginShape& plugin, bool twinRuns, int sidechainChannels)
{
    Plan plan;
    const auto track = std::clamp (trackChannels, 1, maxTrackChannels);
    const auto dualMono = wantsDualMono (track, plugin);
    const auto pair = dualMono && twinRuns;
    plan.instances = pair ? 2 : 1;
    plan.width = std::max (plugin.inputs, plugin.outputs);

    for (int instance = 0; instance < plan.instances; ++instance)
    {
        auto& feed = plan.feed[instance];
        // Starts out silent; when outputs outnumber inputs, the extra buffer channels stay at -1.
        feed.assign ((size_t)plan.width, -1);

        // With 4 inputs, 2 of them side-chain, this is 2: inputs 0 and 1 are the track's, 2 and 3
        // the side-chain's.
        const auto sidechainFrom = plugin.inputs - std::clamp (plugin.sidechainInputs, 0, plugin.inputs);

        for (int input = 0; input < plugin.inputs; ++input)
        {
            if (input >= sidechainFrom)
            {
                const auto k = input - sidechainFrom;

                if (sidechainChannels == 1)
                    feed[(size_t)input] = fromSidechain (0);
                else if (k < sidechainChannels)
                    feed[(size_t)input] = fromSidechain (k);
            }
            else if (pair)
                feed[(size_t)input] = instance;
            else if (input < track)
                feed[(size_t)input] = input;
            else if (track == 1 && input == 1)
                feed[(size_t)input] = 0;
        }
    }

    plan.outputs.resize ((size_t)track);

    for (int channel = 0; channel < track; ++channel)
    {
        // Stays empty for the right channel of a mono effect without its twin, so that side is
        // left unprocessed.
        auto& sources = plan.outputs[(size_t)channel];

        if (plugin.outputs == 0)
            continue;

        if (track > 2)
        {
            if (channel < plugin.outputs)
                sources = {{0, channel}};
        }
        else if (pair)
            sources = {{channel, 0}};
        else if (track == 1)
            sources = plugin.outputs >= 2 ? std::vector<Source>{{0, 0}, {0, 1}} : std::vector<Source>{{0, 0}};
        else if (plugin.outputs >= 2)
            sources = {{0, channel}};
        else if (!(dualMono && channel == 1))
            sources = {{0, 0}};
    }

    // Side-chain inputs rule this out even when the counts match, because their channels don't
    // come from the track's buffer.
    plan.inPlace = !pair && plugin.inputs == track && plugin.outputs == track && plugin.sidechainInputs == 0;
    return plan;
}
} // namespace channel_rule
