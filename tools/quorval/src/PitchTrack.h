#pragma once

#include <vector>

// The client's own pitch estimate (YIN: cumulative-mean-normalised
// difference function with an absolute threshold and parabolic refinement),
// independent of any plug-in's detector, so a plot shows what a plug-in did
// rather than what it thinks it did. Plain C++, no framework types.
namespace quorval
{
struct PitchSettings
{
    double lowestHz = 60.0;
    double highestHz = 1000.0;
    double threshold = 0.15;   // the first dip of the normalised difference below this wins
    double silenceRms = 0.003; // quieter frames (about -50 dBFS) have no pitch
    double hopSeconds = 0.01;
};

// Frequency in Hz of the window starting at samples[0], or 0 when it has no
// clear pitch. Needs length >= 2 x sampleRate / lowestHz samples; fewer give 0.
double estimatePitch (const float* samples, int length, double sampleRate,
                      const PitchSettings& settings = {});

struct PitchPoint
{
    double seconds = 0; // the start of the analysed window
    double hz = 0;      // 0 when there is no pitch
};

// One estimate every hopSeconds over the whole signal.
std::vector<PitchPoint> trackPitch (const std::vector<float>& samples, double sampleRate,
                                    const PitchSettings& settings = {});

// MIDI note number of a frequency (A4 = 440 Hz = 69), fractional.
double frequencyToNote (double hz);
double noteToFrequency (double note);
} // namespace quorval
