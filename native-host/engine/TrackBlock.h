#pragma once

#include "BlockParameters.h"
#include "BlockRequest.h"
#include "BlockTransport.h"
#include "MidiEvents.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// A checked block, ready to run through its track's chain.
struct TrackBlock
{
    juce::String trackId;
    int channels = 2;
    int samples = 0;
    double rate = 44100.0;
    juce::AudioBuffer<float> buffer;
    midi_events::Events midi;
    std::optional<block_transport::Transport> transport;
    // Sorted by frame; resolved against the chain under its lock.
    std::vector<block_parameters::Change> parameters;
};
