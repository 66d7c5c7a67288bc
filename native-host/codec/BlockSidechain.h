#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/*  A side-chain feed in an audio.processTracks entry:
    {"slot": S, "fromTrack": T}: the insert in slot S of this track hears
    track T's block of the same request, as T's chain put it out, on its
    side-chain input. Within a request a source runs before the tracks it
    feeds.
*/
namespace block_sidechain
{
struct Feed
{
    int slot = 0;
    juce::String fromTrack;
};

// Reads the "sidechain" value for a chain of `slots` slots: the feed, or
// nothing for a value that is not {"slot": 0 to slots - 1, "fromTrack": a
// non-empty text} (no other keys are read).
std::optional<Feed> parse (const juce::var& value, int slots);

// The order a batch runs in when some tracks feed others: waves of track
// indices, each wave after every source its tracks hear. sourceOf[i] is
// the index of track i's source, or -1. A track that hears itself, or a
// ring of tracks that hear each other, has no order: then nullopt, and
// inCycle the lowest index on the ring.
std::optional<std::vector<std::vector<size_t>>> waves (const std::vector<int>& sourceOf, size_t& inCycle);
} // namespace block_sidechain
