#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/*  The song position a client gives one audio block ("transport" in
    audio.process): tempo, time signature, play state and where the block
    starts. Every key is optional; the quarter-note position and the bar start
    are worked out from the sample position when the client leaves them out
    (a client with tempo changes sends its own).
*/
namespace block_transport
{
struct Transport
{
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    bool playing = true;
    std::int64_t positionSamples = 0;
    double timeInSeconds = 0.0;
    double ppqPosition = 0.0;
    double barStartPpq = 0.0;
};

// Reads the "transport" value of a block at sampleRate (> 0). Returns an
// empty text and fills transport, or the error text; transport is then
// unchanged.
juce::String parse (const juce::var& value, double sampleRate, Transport& transport);

// The start of the bar holding ppqPosition, for bars of numerator /
// denominator (a position a hair below a bar line, from rounding, counts as
// on it).
double barStartOf (double ppqPosition, int numerator, int denominator);

// The position `frames` samples later at sampleRate, at the same tempo: where
// a part of a block that starts there begins. The bar start moves on by whole
// bars from the one given, so a client's own bar start stays the reference.
Transport advance (const Transport& transport, int frames, double sampleRate);
} // namespace block_transport
