#include "TuneDsp.h"
#include "TuneVectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorval::tune
{
//==============================================================================
int historyLengthFor (double sampleRate) noexcept
{
    if (!(sampleRate > 0.0) || sampleRate > 1.0e7)
        return 0;

    return (int)std::lround (0.12 * sampleRate);
}

int analysisWindowLength (int numSamples, int historyLength) noexcept
{
    const auto wanted = std::max<std::int64_t> (512, 4 * (std::int64_t)std::max (0, numSamples));
    return (int)std::min<std::int64_t> (wanted, historyLength / 2);
}

int minimumLagFor (double sampleRate) noexcept
{
    return std::max (1, (int)(sampleRate / highestFrequency));
}

int maximumLagFor (double sampleRate, int windowLength) noexcept
{
    return std::min ((int)(sampleRate / lowestFrequency), windowLength / 2);
}

float noteForLag (double sampleRate, int lag) noexcept
{
    return (float)(12.0 * std::log2 ((sampleRate / lag) / 440.0) + 69.0);
}

//==============================================================================
namespace
{
// Lags are searched a pass of consecutive grid lags at a time, one vector
// lane per lag; each lane accumulates its own sums in increasing sample
// order, so the vector search gives exactly the plain loop's sums.
constexpr int widestPass = 64;
constexpr int scratchPadding = widestPass + 8;

using namespace vectors;

struct LaneSums
{
    float xy[widestPass];
    float yy[widestPass];
};

// For lane k of a pass of lagsPerPass lags: xy[k] = sum over m < longest - k
// of e[m] * s[m + k] and yy[k] = sum of s[m + k]^2, each in increasing m.
// Every lane runs to `common` = longest - (lanes - 1); beyond it, the lanes
// whose count has run out keep their sums (a select, not an added zero, so
// even a sum of -0 stays as the plain loop leaves it).
template <typename Floats, typename Ints, int lagsPerPass>
__attribute__ ((always_inline)) inline void correlateBody (const float* e, const float* s, int common,
                                                           int longest, LaneSums& out) noexcept
{
    constexpr int lanesPerVector = (int)(sizeof (Floats) / sizeof (float));
    constexpr auto vectorsPerPass = (std::size_t) (lagsPerPass / lanesPerVector);
    Floats xy[vectorsPerPass] = {}, yy[vectorsPerPass] = {};

    for (int m = 0; m < common; ++m)
    {
        const auto ev = QUORVAL_SPLAT (Floats, e[m]);

#pragma GCC unroll 8
        for (std::size_t v = 0; v < vectorsPerPass; ++v)
        {
            Floats sv;
            std::memcpy (&sv, s + m + lanesPerVector * (int)v, sizeof (Floats));
            xy[v] = xy[v] + ev * sv;
            yy[v] = yy[v] + sv * sv;
        }
    }

    Ints laneIndex[vectorsPerPass];
    for (std::size_t v = 0; v < vectorsPerPass; ++v)
        laneIndex[v] = load<Ints> (laneNumbers) + QUORVAL_SPLAT (Ints, lanesPerVector * (int)v);

    for (int m = common; m < longest; ++m)
    {
        const auto ev = QUORVAL_SPLAT (Floats, e[m]);
        const auto remaining = QUORVAL_SPLAT (Ints, longest - m);

#pragma GCC unroll 8
        for (std::size_t v = 0; v < vectorsPerPass; ++v)
        {
            Floats sv;
            std::memcpy (&sv, s + m + lanesPerVector * (int)v, sizeof (Floats));
            const auto active = laneIndex[v] < remaining;
            xy[v] = active ? xy[v] + ev * sv : xy[v];
            yy[v] = active ? yy[v] + sv * sv : yy[v];
        }
    }

    std::memcpy (out.xy, xy, sizeof (xy));
    std::memcpy (out.yy, yy, sizeof (yy));
}

using CorrelateFunction = void (*) (const float*, const float*, int, int, LaneSums&) noexcept;

// Sixteen lags keep the eight sums within the baseline's sixteen registers.
void correlatePortable (const float* e, const float* s, int common, int longest, LaneSums& out) noexcept
{
    correlateBody<Floats4, Ints4, 16> (e, s, common, longest, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// No FMA in either: products and sums stay separately rounded.
__attribute__ ((target ("avx2"))) void correlateAvx2 (const float* e, const float* s, int common, int longest,
                                                      LaneSums& out) noexcept
{
    correlateBody<Floats8, Ints8, 32> (e, s, common, longest, out);
}

__attribute__ ((target ("avx512f,avx512bw,avx512dq,avx512vl"))) void
correlateAvx512 (const float* e, const float* s, int common, int longest, LaneSums& out) noexcept
{
    correlateBody<Floats16, Ints16, 64> (e, s, common, longest, out);
}
#endif

struct Correlator
{
    CorrelateFunction function;
    int lagsPerPass;
};

Correlator correlatorFor (TuneKernel kernel) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (kernel == TuneKernel::avx512)
        return {correlateAvx512, 64};
    if (kernel == TuneKernel::avx2)
        return {correlateAvx2, 32};
#endif
    (void)kernel;
    return {correlatePortable, 16};
}

// Number of even sample indices i with i < limit.
inline int evenCountBelow (int limit) noexcept
{
    return limit > 0 ? (limit + 1) / 2 : 0;
}
} // namespace

void PitchDetector::useKernel (TuneKernel newKernel) noexcept
{
    kernel = isTuneKernelSupported (newKernel) ? newKernel : TuneKernel::portable;
}

void PitchDetector::prepare (int maximumWindowLength)
{
    preparedLength = std::max (0, maximumWindowLength);
    const auto half = (size_t)(preparedLength + 1) / 2;
    evens.assign (half + scratchPadding, 0.0f);
    odds.assign (half + scratchPadding, 0.0f);
    evenEnergyPrefix.assign (half + 1, 0.0f);
}

float PitchDetector::detectScalar (const float* w, int length, double sampleRate) const noexcept
{
    float energy = 0.0f;
    for (int i = 0; i < length; i += 2)
        energy += w[i] * w[i];

    if (energy < silenceThreshold)
        return -1.0f;

    const int minLag = minimumLagFor (sampleRate);
    const int maxLag = maximumLagFor (sampleRate, length);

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

        const float r = xy / std::sqrt (yy * xx + correlationRegulariser);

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

    if (length > preparedLength)
        return detectScalar (window, length, sampleRate);

    // Split the window into even and odd samples: lags on the grid share one
    // parity, so the samples a pass of consecutive lags needs lie side by side.
    const int numEven = (length + 1) / 2;
    const int numOdd = length / 2;

    float* e = evens.data();
    float* o = odds.data();
    float* prefix = evenEnergyPrefix.data();

    // The energy sum is one long chain of additions; the split runs beside it.
    float energySoFar = 0.0f;
    prefix[0] = 0.0f;
    for (int m = 0; m < numOdd; ++m)
    {
        const float even = window[2 * m];
        e[m] = even;
        o[m] = window[2 * m + 1];
        energySoFar += even * even;
        prefix[m + 1] = energySoFar;
    }

    if (numEven > numOdd)
    {
        const float even = window[2 * numOdd];
        e[numOdd] = even;
        prefix[numEven] = energySoFar + even * even;
    }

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
    const int base = minLag / 2;
    const int numLags = (maxLag - minLag) / 2 + 1;

    float best = 0.0f;
    int bestLag = 0;
    LaneSums sums;
    const auto correlator = correlatorFor (kernel);

    for (int first = 0; first < numLags; first += correlator.lagsPerPass)
    {
        const int lanes = std::min (correlator.lagsPerPass, numLags - first);
        const int firstLag = minLag + 2 * first;

        // Each lag further has one product fewer; lanes past the last lag
        // read the zero padding and are ignored.
        const int longest = evenCountBelow (length - firstLag);
        correlator.function (e, source + base + first, longest - (lanes - 1), longest, sums);

        for (int k = 0; k < lanes; ++k)
        {
            const float xx = prefix[longest - k];
            const float r = sums.xy[k] / std::sqrt (sums.yy[k] * xx + correlationRegulariser);

            if (r > best)
            {
                best = r;
                bestLag = firstLag + 2 * k;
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

} // namespace quorval::tune
