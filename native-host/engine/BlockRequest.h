#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// One block of one track as a client asks for it (audio.process's payload,
// or one entry of a batch): the pieces as they arrived, not yet checked.
struct BlockRequest
{
    juce::String trackId;
    // Absent: the block starts as silence (an instrument needs no input).
    std::optional<juce::String> audio;
    int channels = 2;
    int samples = 0;
    double sampleRate = 44100.0;
    // Absent keys: no events, no play head.
    std::optional<juce::var> midi;
    std::optional<juce::var> transport;
    // Absent: no parameter changes inside the block.
    std::optional<juce::var> parameters;
    // Absent: no insert hears another track (BlockSidechain.h; batches only).
    std::optional<juce::var> sidechain;
};
