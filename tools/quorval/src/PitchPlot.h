#pragma once

#include "PitchTrack.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// A picture of the input's and the output's pitch over time, with the
// scale's note lines behind them.
namespace quorval
{
// Where things go on the picture. Pure arithmetic.
struct PlotGeometry
{
    int width = 1400, height = 720;
    int left = 80, right = 30, top = 56, bottom = 48;
    double lowNote = 48, highNote = 72; // bottom and top edges of the plot area
    double seconds = 1;                 // length of the time axis

    float xForSeconds (double s) const;
    float yForNote (double note) const;
    double noteForY (float y) const;
    juce::Rectangle<int> plotArea() const;
};

// The note range covers every pitch found in either track with two
// semitones to spare, and at least one octave; with no pitch at all it is
// C3 to C5.
PlotGeometry makePlotGeometry (const std::vector<PitchPoint>& input, const std::vector<PitchPoint>& output,
                               double seconds);

struct PlotContent
{
    std::vector<PitchPoint> input, output;
    double seconds = 0;
    int keyPitchClass = 0;
    std::vector<int> scaleDegrees;  // which notes get lines; all twelve for chromatic
    bool flatNoteNames = false;     // "Bb" rather than "A#" (a flat key)
    juce::String title, scaleLabel; // heading, and e.g. "D Minor"
};

const juce::Colour plotInputColour (0xfff0a030);
const juce::Colour plotOutputColour (0xff30c8f0);

juce::Image drawPitchPlot (const PlotContent& content, const PlotGeometry& geometry);

// Draws and writes a PNG; false with a one-line reason on failure.
bool writePitchPlot (const PlotContent& content, const juce::File& file, juce::String& error);
} // namespace quorval
