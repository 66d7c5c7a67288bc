#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/*  Parameter changes inside one audio block ("parameters" in audio.process
    and in each audio.processTracks entry): a JSON array of
    {"slot": S, "parameter": P, "frame": F, "value": V}, P an index or a name
    as insert.parameter.set takes it, F the sample offset inside the block and
    V the normalised value from 0 to 1. Each takes effect at its frame and
    stays after the block.
*/
namespace block_parameters
{
struct Change
{
    // Where it was in the request, for error texts.
    int index = 0;
    int slot = 0;
    // The "parameter" value as text: digits are an index (ParameterIndex.h).
    juce::String parameter;
    int frame = 0;
    float value = 0.0f;
};

constexpr int maxChangesPerBlock = 4096;

// Reads the "parameters" value of a block of `samples` frames for a chain of
// `slots` slots. Returns an empty text and fills changes sorted by frame
// (equal frames keep the order given, so the last one given wins), or the
// error text naming the first bad change by its index; changes is then empty.
juce::String parse (const juce::var& value, int samples, int slots, std::vector<Change>& changes);

// The error text for a change the chain cannot take (no insert in its slot,
// no such parameter), in the style of parse's.
juce::String describe (const Change& change, const juce::String& why);
} // namespace block_parameters
