#pragma once

// The pure pieces of Quorval Tune's signal path: pitch detection, scale
// quantisation, the per-block ratio step, the two-tap shifter and the mix.
// Plain arrays only, so tests and benchmarks call them with exact inputs.

#include "TuneKernel.h"

#include <vector>

namespace quorval::tune
{

//==============================================================================
// Pitch detection

constexpr double lowestFrequency = 70.0;
constexpr double highestFrequency = 1000.0;
constexpr float silenceThreshold = 0.0002f;
constexpr float correlationFloor = 0.48f;
constexpr float correlationRegulariser = 1.0e-12f;

// History length H for a sample rate: 120 ms, rounded to the nearest sample.
int historyLengthFor (double sampleRate) noexcept;

// Analysis window length L = min (max (512, 4 n), H / 2).
int analysisWindowLength (int numSamples, int historyLength) noexcept;

// Smallest and largest lag the detector tries for a window of the given length.
int minimumLagFor (double sampleRate) noexcept;
int maximumLagFor (double sampleRate, int windowLength) noexcept;

// MIDI note of a lag on the grid (double precision, stored as float).
float noteForLag (double sampleRate, int lag) noexcept;

// Normalised autocorrelation pitch detector. It keeps scratch memory sized in
// prepare() so detect() never allocates; windows longer than prepared are
// still handled, just without the vectorised search.
class PitchDetector
{
public:
    void prepare (int maximumWindowLength);

    // Returns the detected pitch as a fractional MIDI note, or -1.0f.
    float detect (const float* window, int length, double sampleRate) noexcept;

    // Runs the search on the given kernel (all give the same bits; tests check
    // each); one this processor cannot run falls back to the portable kernel.
    void useKernel (TuneKernel newKernel) noexcept;
    TuneKernel getKernel() const noexcept { return kernel; }

private:
    float detectScalar (const float* window, int length, double sampleRate) const noexcept;

    std::vector<float> evens, odds, evenEnergyPrefix;
    int preparedLength = 0;
    TuneKernel kernel = bestTuneKernel();
};

// One-shot detection; allocates scratch, so not for the audio thread.
float detectPitch (const float* window, int length, double sampleRate);

//==============================================================================
// Target pitch

extern const int scaleMasks[6][12];

constexpr float humanizeWeight = 0.72f;
constexpr float vibratoDepthSemitones = 8.0f;
constexpr double vibratoRadiansPerSecond = 32.67256359733385; // 2 pi x 5.2 Hz
constexpr float vibratoPhaseWrap = 6.2831855f;

// Nearest allowed note of the key and scale; halfway goes to the lower note.
float quantiseToScale (float note, int key, int scale) noexcept;

// The block's unsmoothed ratio for a detected note (> 0); 1.0f otherwise.
float computeTargetRatio (float note, int key, int scale, float amount, float humanize, float vibrato,
                          float vibratoPhase) noexcept;

float advanceVibratoPhase (float vibratoPhase, int numSamples, double sampleRate) noexcept;

// One-pole glide coefficient k for a block of n samples and a retune time in ms.
float retuneCoefficient (int numSamples, float retuneMs, double sampleRate) noexcept;

//==============================================================================
// Pitch shifter and mix

constexpr float minimumTapDelay = 160.0f;
constexpr float gainSumFloor = 0.2f;

// Shifter window W = 45 ms in samples.
float shifterWindowLength (double sampleRate) noexcept;

// Where the shifter reads. The taps' delays are worked out on the logical
// history (length historyLength, position historyWritePos at the block's
// first sample) so the arithmetic is the same whatever the ring's real size;
// the samples are then fetched from the physical ring (ringSize samples, the
// block's first sample at ringBlockStart), which may be larger.
struct ShiftSource
{
    const float* ring = nullptr;
    int ringSize = 0;
    int ringBlockStart = 0;
    int historyLength = 0;
    int historyWritePos = 0;
    float windowLength = 0.0f;
};

// Writes numSamples shifted samples to out, for block samples firstSample ..
// firstSample + numSamples - 1, and advances the two phases.
void shiftChannel (float ratio, float& phaseA, float& phaseB, const ShiftSource& source, int firstSample,
                   int numSamples, float* out) noexcept;

// out = m x out + (1 - m) x dry with m = mixPercent / 100.
void mixChannel (float* out, const float* dry, int numSamples, float mixPercent) noexcept;

// The same shifter split in two, so that channels sharing the phases share
// the work: planTaps() runs the phases sample by sample (in the same order
// as shiftChannel) and works out, for every sample of a stretch, where each
// tap reads and how it is weighted; shiftAndMix() then produces any number of
// channels from that plan, mixed with their dry input, in vector form. Both
// give exactly shiftChannel's and mixChannel's bits.
struct TapPlan
{
    static constexpr int capacity = 256;

    int count = 0;
    int olderA[capacity]; // ring index of the older of the two samples tap A interpolates
    int olderB[capacity];
    float fractionA[capacity];
    float fractionB[capacity];
    float gainA[capacity];
    float gainB[capacity];
    float divisor[capacity]; // max (gainA + gainB, gainSumFloor)
};

// Whether planTaps() handles this geometry; it does for any sample rate from
// a few kHz up (the ring holds the stretch and a tap never reaches past the
// history), and shiftChannel() serves the rest.
bool canPlanTaps (const ShiftSource& source) noexcept;

// Plans numSamples <= TapPlan::capacity samples from firstSample on and
// advances the two phases.
void planTaps (TuneKernel kernel, float ratio, float& phaseA, float& phaseB, const ShiftSource& source,
               int firstSample, int numSamples, TapPlan& plan) noexcept;

// samples[i] (the dry input) becomes m x shifted + (1 - m) x dry for the
// plan's samples, reading the ring the plan was made for. The ring must hold
// one sample more than ringSize, a copy of its first sample, so that the newer
// of the two samples a tap interpolates is always at the older one's index + 1.
void shiftAndMix (TuneKernel kernel, const TapPlan& plan, const float* ring, float mixPercent,
                  float* samples) noexcept;

//==============================================================================
// Flushes denormals to zero (FTZ and DAZ) for its lifetime.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals() noexcept;
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    unsigned int previousMode = 0;
};

} // namespace quorval::tune
