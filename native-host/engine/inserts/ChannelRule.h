#pragma once

#include <vector>

/*  How a track's channels meet a plug-in's channels (pure). A plug-in
    processes a buffer of max(inputs, outputs) channels, its buses laid out
    one after another (main bus first), whatever format it is:

    - inputs past what the track has get silence, except that a mono track
      feeds both inputs of a plug-in with two or more;
    - a mono track takes the average of the first two outputs, a stereo track
      outputs 1 and 2; outputs past those are dropped;
    - a single output goes to both channels of a stereo track;
    - a mono effect (1 in, 1 out, no instrument) on a stereo track runs as
      dual mono: a second instance of the plug-in takes the right channel.
      When no second instance runs, the left channel is processed and the
      right one passes as it came;
    - a plug-in without audio outputs leaves the track's audio as it came;
    - a side-chain bus the host feeds (the last inputs) takes the side-chain
      source's channels, never the track's.

    Tracks of more than two channels are discrete channels (surround,
    ambisonics), so nothing is mixed or copied across them: input k takes
    track channel k, track channel k takes output k, inputs past the track
    get silence, outputs past it are dropped, and track channels past the
    plug-in's outputs pass as they came. No twins there: a mono effect
    processes the first channel only.
*/
namespace channel_rule
{
// The most channels a track may have.
constexpr int maxTrackChannels = 16;

// The plug-in's buses as prepared: channels over all buses.
struct PluginShape
{
    int inputs = 0, outputs = 0;
    bool instrument = false;
    // The last inputs that are the side-chain bus the host feeds, when it
    // feeds one (none otherwise: such inputs count as the track's).
    int sidechainInputs = 0;

    bool operator== (const PluginShape& other) const
    {
        return inputs == other.inputs && outputs == other.outputs && instrument == other.instrument &&
               sidechainInputs == other.sidechainInputs;
    }
};

// A feed value past -1: channel k of the side-chain source.
constexpr int fromSidechain (int channel)
{
    return -2 - channel;
}

constexpr int sidechainChannelOf (int feed)
{
    return -2 - feed;
}

// Whether a track of this many channels runs the plug-in as a dual-mono pair.
bool wantsDualMono (int trackChannels, const PluginShape& plugin);

struct Source
{
    int instance = 0; // 0: the plug-in, 1: its dual-mono twin
    int channel = 0;  // among the instance's output channels
};

struct Plan
{
    // 2 for a dual-mono pair.
    int instances = 1;
    // Channels of the buffer each instance processes.
    int width = 0;
    // Per instance, per buffer channel: the track channel copied in, -1 for
    // silence, or fromSidechain (k).
    std::vector<int> feed[2];
    // Per track channel: the outputs averaged into it; none leaves the
    // channel as it came.
    std::vector<std::vector<Source>> outputs;
    // The track's buffer fits the plug-in as it is (no copies needed).
    bool inPlace = false;
};

// twinRuns: a second instance is there to take the right channel.
// sidechainChannels: the channels of the side-chain source the block brings
// (0 for none). Side-chain input k takes source channel k; a mono source
// feeds every side-chain input; inputs past a wider source's get silence.
Plan planChannels (int trackChannels, const PluginShape& plugin, bool twinRuns, int sidechainChannels = 0);
} // namespace channel_rule
