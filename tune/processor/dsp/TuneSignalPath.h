#pragma once

#include "TuneDsp.h"

#include <vector>

namespace quorval::tune
{

// Parameter values for one block, in the parameters' plain units.
struct TuneSettings
{
    int key = 0;
    int scale = 0;
    float retune = 35.0f;
    float humanize = 25.0f;
    float vibrato = 20.0f;
    float amount = 100.0f;
    float mix = 100.0f;
};

// The whole per-block signal path of Quorval Tune over plain channel arrays.
// A block is handled as detect() (returns the note to publish) followed by
// render() (target ratio, shifting, mix, history advance).
class TuneSignalPath
{
public:
    // Sizes the history and scratch for the rate and the largest block the host
    // announces, clears the history and resets ratio and vibrato. The tap
    // phases are left alone.
    void prepare (double sampleRate, int maximumBlockSize);

    bool isPrepared() const noexcept { return historyLength > 0; }

    // Runs detector, shifter and mix on the given kernel (same bits on each);
    // one this processor cannot run falls back to the portable kernel.
    void useKernel (TuneKernel newKernel) noexcept
    {
        detector.useKernel (newKernel);
        kernel = detector.getKernel();
    }

    // Runs the detector on the newest window of channel 0 (the history up to
    // and including this block). -1.0f when nothing usable is found or when
    // not prepared.
    float detect (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Finishes the block in place. Does nothing when not prepared or when the
    // block is empty.
    void render (float note, float* const* channels, int numChannels, int numSamples,
                 const TuneSettings& settings) noexcept;

    double currentSampleRate = 44100.0;
    int historyLength = 0;   // H: 120 ms of samples; the detector and the taps' arithmetic use it
    int historyWritePos = 0; // position of the next block in the H-sample history
    float smoothedRatio = 1.0f;
    float vibratoPhase = 0.0f;

    // Per instance: a processor's crossfade must not depend on other
    // instances processed on the same thread.
    float tapPhaseA = 0.0f;
    float tapPhaseB = 0.5f;

    // Physical ring: large enough that the largest announced block plus the
    // taps' reach fits, so a block never reads history it has just overwritten.
    // Each channel's ring has one sample more, a copy of its first.
    int ringSize = 0;
    int ringWritePos = 0;
    int segmentLength = 0; // longest stretch written to the ring before shifting it
    const std::vector<float>& getInputHistory (int channel) const noexcept { return inputHistory[channel]; }

private:
    void writeHistory (int channel, const float* samples, int firstSample, int numSamples) noexcept;
    void shiftStretch (float* const* channels, int numShifted, int firstSample, int numSamples,
                       float mixPercent) noexcept;

    std::vector<float> inputHistory[2];
    std::vector<float> analysisWindow, dryCopy;
    PitchDetector detector;
    TapPlan plan;
    float windowLength = 0.0f;
    bool tapsCanBePlanned = false;
    TuneKernel kernel = bestTuneKernel();
};

} // namespace quorval::tune
