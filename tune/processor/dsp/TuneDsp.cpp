/*
 * Detects the pitch of a window by normalised autocorrelation, turns the detected note into a
 * playback ratio, and renders the shifted and mixed signal from a ring of past samples. The
 * detector takes its vectorised path for windows no longer than prepare() was told; longer ones go
 * through a scalar search that does the same sums in the same order. The ratio functions and the
 * shifter keep no state of their own. The vibrato phase and the two tap phases belong to the
 * caller, who hands them in for a block and carries the advanced values on to the next.
 */
#include "TuneDsp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define QUORVAL_TUNE_HAS_SSE 1
#else
// With 0 here ScopedFlushDenormals leaves the processor's mode alone.
#define QUORVAL_TUNE_HAS_SSE 0
#endif

namespace quorval::tune
{

//==============================================================================
int historyLengthFor (double sampleRate) noexcept
{
    // The negated comparison also rejects NaN. The upper bound keeps the result at or below 1.2
    // million samples, well inside int.
    if (!(sampleRate > 0.0) || sampleRate > 1.0e7)
        return 0;

    // 48000 Hz gives 5760 samples and 44100 Hz gives 5292.
    return (int)std::lround (0.12 * sampleRate);
}

int analysisWindowLength (int numSamples, int historyLength) noexcept
{
    // Widened to 64 bits before multiplying, so a huge block cannot overflow. With a history of
    // 5760, 64 samples give 512, 256 give 1024, and 720 or more give the cap of 2880.
    const auto wanted = std::max<std::int64_t> (512, 4 * (std::int64_t)std::max (0, numSamples));
    return (int)std::min<std::int64_t> (wanted, historyLength / 2);
}

int minimumLagFor (double sampleRate) noexcept
{
    // Truncation can let the shortest lag land slightly above highestFrequency: 44100 Hz gives lag
    // 44, about 1002 Hz. The floor of 1 keeps the lag usable as a divisor.
    return std::max (1, (int)(sampleRate / highestFrequency));
}

int maximumLagFor (double sampleRate, int windowLength) noexcept
{
    // Stopping at half the window leaves at least half of it overlapping at the longest lag. At
    // 48000 Hz lowestFrequency asks for lag 685, but a 512-sample window stops at 256, so nothing
    // below 187.5 Hz can be found in it.
    return std::min ((int)(sampleRate / lowestFrequency), windowLength / 2);
}

float noteForLag (double sampleRate, int lag) noexcept
{
    // The lag is a period in samples. At 48000 Hz a lag of 100 is 480 Hz, about note 70.5.
    return (float)(12.0 * std::log2 ((sampleRate / lag) / 440.0) + 69.0);
}

//==============================================================================
namespace
{
// Lags are searched this many at a time; each lane accumulates its own sums
// in increasing sample order, so the vector search gives exactly the
// scalar loop's sums.
constexpr int lagsPerPass = 32;
// correlateBody loads all 32 lanes even when fewer lags remain, so it can read up to 31 floats
// past the last sample. The padding makes those reads land in owned memory.
constexpr int scratchPadding = lagsPerPass + 8;

typedef float Lanes4 __attribute__ ((vector_size (4 * sizeof (float))));
typedef float Lanes8 __attribute__ ((vector_size (8 * sizeof (float))));

struct LaneSums
{
    float xy[lagsPerPass];
    float yy[lagsPerPass];
};

// xy[k] = sum over m < count of e[m] * s[m + k], yy[k] = sum of s[m + k]^2,
// for k = 0 .. lagsPerPass-1, each sum in increasing m. Lanes is a vector
// of 4 (SSE) or 8 (AVX) floats.
template <typename Lanes>
__attribute__ ((always_inline)) inline void correlateBody (const float* e, const float* s, int count,
                                                           LaneSums& out) noexcept
{
    constexpr int lanesPerVector = (int)(sizeof (Lanes) / sizeof (float));
    constexpr std::size_t vectorsPerPass = (std::size_t) (lagsPerPass / lanesPerVector);
    // When count is 0 the loop is skipped and zeros are copied out, which leaves detect() to build
    // each lane's sums from nothing.
    Lanes xy[vectorsPerPass] = {}, yy[vectorsPerPass] = {};

    for (int m = 0; m < count; ++m)
    {
        Lanes ev;
        // One sample of e meets a run of consecutive samples of s, so each lane works on its own
        // lag.
        for (int l = 0; l < lanesPerVector; ++l)
            ev[l] = e[m];

#pragma GCC unroll 8
        for (std::size_t v = 0; v < vectorsPerPass; ++v)
        {
            Lanes sv;
            // An unaligned load: s + m moves by a single float per step, so it cannot be relied on
            // to sit on a vector boundary.
            std::memcpy (&sv, s + m + lanesPerVector * (int)v, sizeof (Lanes));
            xy[v] = xy[v] + ev * sv;
            yy[v] = yy[v] + sv * sv;
        }
    }

    std::memcpy (out.xy, xy, sizeof (xy));
    std::memcpy (out.yy, yy, sizeof (yy));
}

void correlateLanesDefault (const float* e, const float* s, int count, LaneSums& out) noexcept
{
    correlateBody<Lanes4> (e, s, count, out);
}

using CorrelateFunction = void (*) (const float*, const float*, int, LaneSums&) noexcept;

#if defined(__x86_64__) && defined(__GNUC__)
// AVX without FMA: products and sums stay separately rounded.
__attribute__ ((target ("avx"))) void correlateLanesAvx (const float* e, const float* s, int count,
                                                         LaneSums& out) noexcept
{
    correlateBody<Lanes8> (e, s, count, out);
}
#endif

CorrelateFunction correlateFunctionFor (TuneKernel kernel) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (kernel == TuneKernel::avx || kernel == TuneKernel::avx512)
        return correlateLanesAvx;
#endif
    (void)kernel;
    return correlateLanesDefault;
}

// Number of even sample indices i with i < limit.
inline int evenCountBelow (int limit) noexcept
{
    // Limits 5 and 6 both give 3, for indices 0, 2 and 4.
    return limit > 0 ? (limit + 1) / 2 : 0;
}
} // namespace

void PitchDetector::useKernel (TuneKernel newKernel) noexcept
{
    // Checked once here, so detect() can dispatch on the stored kernel without asking the
    // processor again.
    kernel = isTuneKernelSupported (newKernel) ? newKernel : TuneKernel::portable;
}

void PitchDetector::prepare (int maximumWindowLength)
{
    preparedLength = std::max (0, maximumWindowLength);
    // Rounded up because an odd length has one more even-indexed sample than odd-indexed: 513
    // splits into 257 and 256.
    const auto half = (size_t)(preparedLength + 1) / 2;
    evens.assign (half + scratchPadding, 0.0f);
    odds.assign (half + scratchPadding, 0.0f);
    // One entry more than there are samples, since entry c holds the energy of the first c even
    // samples and entry 0 is zero.
    evenEnergyPrefix.assign (half + 1, 0.0f);
}

// Needs no scratch. Lags and samples both advance by 2, which costs about a quarter of a full
// search.
float PitchDetector::detectScalar (const float* w, int length, double sampleRate) const noexcept
{
    // The threshold is compared with a sum, not a mean, so it depends on the window length. A
    // 512-sample window adds 256 squares, which puts the limit at an rms level of about 0.00088.
    float energy = 0.0f;
    for (int i = 0; i < length; i += 2)
        energy += w[i] * w[i];

    if (energy < silenceThreshold)
        return -1.0f;

    const int minLag = minimumLagFor (sampleRate);
    const int maxLag = maximumLagFor (sampleRate, length);

    // A short window can leave no lag to try: at 48000 Hz the smallest lag is 48, so fewer than 96
    // samples end here.
    if (minLag > maxLag)
        return -1.0f;

    float best = 0.0f;
    int bestLag = 0;

    for (int lag = minLag; lag <= maxLag; lag += 2)
    {
        float xy = 0.0f, xx = 0.0f, yy = 0.0f;

        for (int i = 0; i < length - lag; i += 2)
        {
            xy += w[i] * w[i + lag];
            xx += w[i] * w[i];
            yy += w[i + lag] * w[i + lag];
        }

        // Dividing by both energies makes r independent of level and of how many samples overlap.
        // The regulariser keeps the divisor above zero when the products vanish.
        const float r = xy / std::sqrt (yy * xx + correlationRegulariser);

        // Strictly greater, so the shorter lag wins a tie. A periodic signal also correlates at
        // multiples of its period, and a tie there would otherwise report a lower octave.
        if (r > best)
        {
            best = r;
            bestLag = lag;
        }
    }

    if (best < correlationFloor || bestLag == 0)
        return -1.0f;

    return noteForLag (sampleRate, bestLag);
}

float PitchDetector::detect (const float* window, int length, double sampleRate) noexcept
{
    if (length <= 0 || window == nullptr)
        return -1.0f;

    // preparedLength starts at 0, so a detector that was never prepared takes this route too.
    if (length > preparedLength)
        return detectScalar (window, length, sampleRate);

    // Split the window into even and odd samples: lags on the grid share one
    // parity, so the samples a pass of consecutive lags needs lie side by side.
    const int numEven = (length + 1) / 2;
    const int numOdd = length / 2;

    float* e = evens.data();
    float* o = odds.data();
    float* prefix = evenEnergyPrefix.data();

    // The running sum adds the same squares in the same order as detectScalar's xx, so
    // prefix[count] later stands in for a separate sum per lag with identical rounding.
    prefix[0] = 0.0f;
    for (int m = 0; m < numEven; ++m)
    {
        e[m] = window[2 * m];
        prefix[m + 1] = prefix[m] + e[m] * e[m];
    }

    for (int m = 0; m < numOdd; ++m)
        o[m] = window[2 * m + 1];

    // The buffers are sized for the longest window, so a shorter one would leave older samples
    // behind its end. Lanes beyond the last lag read there, though their sums are dropped.
    std::fill (e + numEven, e + numEven + scratchPadding, 0.0f);
    std::fill (o + numOdd, o + numOdd + scratchPadding, 0.0f);

    const float energy = prefix[numEven];

    if (energy < silenceThreshold)
        return -1.0f;

    const int minLag = minimumLagFor (sampleRate);
    const int maxLag = maximumLagFor (sampleRate, length);

    if (minLag > maxLag)
        return -1.0f;

    // Lag minLag + 2k reads sample 2m + minLag = source[m + base + k].
    const float* source = (minLag % 2 == 0) ? e : o;
    // The halving suits both parities: minLag 44 starts at evens[22], which is window[44], and
    // minLag 45 at odds[22], which is window[45].
    const int base = minLag / 2;
    const int numLags = (maxLag - minLag) / 2 + 1;

    float best = 0.0f;
    int bestLag = 0;
    LaneSums sums;
    const auto correlate = correlateFunctionFor (kernel);

    // At 48000 Hz and 512 samples, lags 48 to 256 make 105 candidates: three full passes and one
    // of 9 lanes.
    for (int first = 0; first < numLags; first += lagsPerPass)
    {
        const int lanes = std::min (lagsPerPass, numLags - first);
        const int firstLag = minLag + 2 * first;
        const float* s = source + base + first;

        // Every lane shares the products up to the shortest lane's count...
        const int common = evenCountBelow (length - (firstLag + 2 * (lanes - 1)));
        correlate (e, s, common, sums);

        for (int k = 0; k < lanes; ++k)
        {
            const int lag = firstLag + 2 * k;
            // Each step of 2 in the lag drops one product, so lane k still lacks lanes - 1 - k of
            // them: 31 for the first lane of a full pass, none for the last.
            const int count = evenCountBelow (length - lag);
            float xy = sums.xy[k], yy = sums.yy[k];

            // ...and finishes its own few in the same order.
            for (int m = common; m < count; ++m)
            {
                const float y = s[m + k];
                xy += e[m] * y;
                yy += y * y;
            }

            const float xx = prefix[count];
            const float r = xy / std::sqrt (yy * xx + correlationRegulariser);

            // Lanes and passes run in increasing lag, so ties resolve as in detectScalar().
            if (r > best)
            {
                best = r;
                bestLag = lag;
            }
        }
    }

    if (best < correlationFloor || bestLag == 0)
        return -1.0f;

    return noteForLag (sampleRate, bestLag);
}

float detectPitch (const float* window, int length, double sampleRate)
{
    PitchDetector detector;
    detector.prepare (length);
    return detector.detect (window, length, sampleRate);
}

//==============================================================================
const int scaleMasks[6][12] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, // Chromatic
    {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}, // Major
    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0}, // Minor
    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1}, // Harmonic Minor
    {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0}, // Major Pentatonic
    {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0}, // Minor Pentatonic
};

float quantiseToScale (float note, int key, int scale) noexcept
{
    // The rounded note survives only when no allowed note is less than 99 semitones away, as with
    // NaN.
    float best = std::round (note);
    float bestDistance = 99.0f;
    // An unknown scale number takes the nearest row instead of reading outside the table.
    const int row = std::clamp (scale, 0, 5);

    for (int m = 0; m <= 127; ++m)
    {
        // Keep the pitch class non-negative for any key the host might send.
        const int pitchClass = (((m - key + 120) % 12) + 12) % 12;
        const float distance = std::abs (note - (float)m);

        // With key 0 and scale 1, note 61.0 is 1 away from both 60 and 62; 60 is met first and the
        // strict comparison keeps it.
        if (scaleMasks[row][pitchClass] == 1 && distance < bestDistance)
        {
            best = (float)m;
            bestDistance = distance;
        }
    }

    return best;
}

float computeTargetRatio (float note, int key, int scale, float amount, float humanize, float vibrato,
                          float vibratoPhase) noexcept
{
    // Catches the detector's -1.0f for no pitch as well as NaN.
    if (!(note > 0.0f))
        return 1.0f;

    const float target = quantiseToScale (note, key, scale);
    const float correction = (target - note) * amount / 100.0f;
    // Note 60.4 with target 60, amount 100 and humanize 50 gives a correction of -0.4, relaxed to
    // -0.256; without vibrato the ratio is about 0.985. Even humanize 100 leaves 28 percent of the
    // correction.
    const float relaxed = (1.0f - humanizeWeight * humanize / 100.0f) * correction;
    // Kept apart from the correction, so vibrato has its full depth even when amount is 0.
    const float wobble = std::sin (vibratoPhase) * (vibrato / 100.0f) * vibratoDepthSemitones;
    return std::pow (2.0f, (wobble + relaxed) / 12.0f);
}

float advanceVibratoPhase (float vibratoPhase, int numSamples, double sampleRate) noexcept
{
    // 512 samples at 48000 Hz advance the phase by about 0.349. Wrapping keeps the float small, so
    // its precision does not fade over a long run.
    const auto v = (float)((double)numSamples * vibratoRadiansPerSecond / sampleRate);
    return std::fmod (v + vibratoPhase, vibratoPhaseWrap);
}

float retuneCoefficient (int numSamples, float retuneMs, double sampleRate) noexcept
{
    // The retune time is a time constant: 480 samples at 48000 Hz with 20 ms give exponent -0.5
    // and a coefficient of about 0.39. Having the block length in the exponent makes the glide
    // equally fast for any block size. A retune time of 0 gives minus infinity for a non-empty
    // block, hence a coefficient of 1.
    const auto exponent = (float)(-(double)numSamples / ((double)retuneMs * sampleRate * 0.001));
    return 1.0f - std::exp (exponent);
}

//==============================================================================
float shifterWindowLength (double sampleRate) noexcept
{
    return (float)(sampleRate * 0.045);
}

namespace
{
struct TapRead
{
    int delay;      // whole samples behind the produced sample
    float fraction; // interpolation weight towards the next newer sample
};

// The tap's delay as the logical history's arithmetic gives it.
inline TapRead locateTap (float pos, int logicalPos, float phase, const ShiftSource& src,
                          float historyLengthAsFloat) noexcept
{
    // d is a read position, not a delay. At 48000 Hz the window is 2160 samples, so the tap lies
    // 160 samples back at phase 0 and 2320 back at phase 1.
    float d = pos - (phase * src.windowLength + minimumTapDelay);

    while (d < 0.0f)
        d += historyLengthAsFloat;

    const int whole = (int)d;
    // With history length 5760, position 100 and phase 0, d is -60 and wraps to 5700; the delay
    // comes out as -5600 and is brought back to 160 below.
    int delay = logicalPos - whole;

    if (delay < 0 || delay >= src.historyLength)
    {
        delay %= src.historyLength;
        if (delay < 0)
            delay += src.historyLength;
    }

    return {delay, d - (float)whole}; // d >= 0, so its whole part is its floor
}

// floorf for the phases' small range, without a library call per sample.
inline float floorOfSmall (float x) noexcept
{
    // The cast rounds towards zero, so -0.25 becomes 0, which is above x and has to be lowered to
    // -1.
    const auto truncated = (float)(int)x;
    return truncated > x ? truncated - 1.0f : truncated;
}

inline float readTap (const float* ring, int ringSize, int current, const TapRead& tap) noexcept
{
    // The delay is below the history length, so one added ring length is enough as long as the
    // ring is no shorter than the history.
    int j = current - tap.delay;
    if (j < 0)
        j += ringSize;

    int next = j + 1;
    if (next == ringSize)
        next = 0;

    return ring[j] + tap.fraction * (ring[next] - ring[j]);
}
} // namespace

void shiftChannel (float ratio, float& phaseA, float& phaseB, const ShiftSource& src, int firstSample,
                   int numSamples, float* out) noexcept
{
    // Each output sample changes a tap's delay by 1 - ratio samples, so the tap travels through
    // the ring at ratio times normal speed. Ratio 1.5 shortens the delay by half a sample each
    // time.
    const float inc = (1.0f - ratio) / src.windowLength;
    const auto historyLengthAsFloat = (float)src.historyLength;

    // The caller's phases are advanced, so channels meant to move together each need a copy of the
    // same starting values.
    float a = phaseA, b = phaseB;
    int current = (src.ringBlockStart + firstSample) % src.ringSize;

    for (int i = 0; i < numSamples; ++i)
    {
        const int logicalPos = src.historyWritePos + firstSample + i;
        const auto pos = (float)logicalPos;

        const TapRead tapA = locateTap (pos, logicalPos, a, src, historyLengthAsFloat);
        const TapRead tapB = locateTap (pos, logicalPos, b, src, historyLengthAsFloat);
        const float valueA = readTap (src.ring, src.ringSize, current, tapA);
        const float valueB = readTap (src.ring, src.ringSize, current, tapB);

        // Triangular gain: 0 at phases 0 and 1, where the tap jumps by a whole window, and 1 in
        // the middle. The jump is therefore silent while the other tap carries the signal.
        const float gainA = 1.0f - std::abs (2.0f * a - 1.0f);
        const float gainB = 1.0f - std::abs (2.0f * b - 1.0f);

        // Taps half a period apart have gains that add up to 1. The floor matters for other
        // spacings, when both gains can be close to 0 together.
        out[i] = (valueB * gainB + gainA * valueA) / std::max (gainA + gainB, gainSumFloor);

        a = a + inc;
        b = b + inc;
        a = a - floorOfSmall (a);
        b = b - floorOfSmall (b);

        if (++current == src.ringSize)
            current = 0;
    }

    phaseA = a;
    phaseB = b;
}

// out must already hold the shifted signal, as it is blended in place.
void mixChannel (float* out, const float* dry, int numSamples, float mixPercent) noexcept
{
    const float m = mixPercent / 100.0f;
    const float dryShare = 1.0f - m;

    for (int i = 0; i < numSamples; ++i)
        out[i] = m * out[i] + dryShare * dry[i];
}

//==============================================================================
ScopedFlushDenormals::ScopedFlushDenormals() noexcept
{
#if QUORVAL_TUNE_HAS_SSE
    // The whole control word is saved, so the destructor also restores rounding mode and exception
    // masks. The register belongs to the thread, so the object has to be destroyed on the thread
    // that created it.
    previousMode = _mm_getcsr();
    _mm_setcsr (previousMode | 0x8040u); // FTZ | DAZ
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals() noexcept
{
#if QUORVAL_TUNE_HAS_SSE
    _mm_setcsr (previousMode);
#endif
}

} // namespace quorval::tune
