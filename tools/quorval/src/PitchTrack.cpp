/*
 * Finds the pitch of a signal by comparing a window with later stretches of the same samples, and
 * converts between hertz and note numbers. trackPitch moves along the signal in fixed hops and
 * hands each window to estimatePitch, which keeps nothing between calls.
 */
#include "PitchTrack.h"

#include <algorithm>
#include <cmath>

namespace quorval
{
double frequencyToNote (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}

double noteToFrequency (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

double estimatePitch (const float* samples, int length, double sampleRate, const PitchSettings& settings)
{
    if (samples == nullptr || sampleRate <= 0 || settings.lowestHz <= 0 ||
        settings.highestHz <= settings.lowestHz)
        return 0.0;

    const int maxLag = (int)std::ceil (sampleRate / settings.lowestHz);
    // The lower limit of 2 keeps best - 1 at a computed lag. At 44100 Hz the default settings
    // search lags 44 to 735.
    const int minLag = std::max (2, (int)std::floor (sampleRate / settings.highestHz));
    const int window = maxLag; // integration window: one period of the lowest pitch

    if (length < window + maxLag + 2 || minLag >= maxLag)
        return 0.0;

    double energy = 0;
    for (int i = 0; i < window; ++i)
        energy += (double)samples[i] * samples[i];

    if (std::sqrt (energy / window) < settings.silenceRms)
        return 0.0;

    // Difference function d(tau) for tau = 1 .. maxLag + 1, then its
    // cumulative-mean-normalised form.
    std::vector<double> normalised ((size_t)maxLag + 2, 1.0);
    double runningSum = 0;

    // One lag past maxLag is computed so that a dip at maxLag still has a right neighbour for the
    // parabola.
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        double d = 0;
        for (int i = 0; i < window; ++i)
        {
            const double diff = (double)samples[i] - samples[i + tau];
            d += diff * diff;
        }

        runningSum += d;
        normalised[(size_t)tau] = runningSum > 0 ? d * tau / runningSum : 1.0;
    }

    int best = -1;
    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        if (normalised[(size_t)tau] < settings.threshold)
        {
            // Follows the first dip down to its bottom. Taking the deepest dip instead could pick
            // two periods and report an octave too low.
            while (tau + 1 <= maxLag && normalised[(size_t)tau + 1] < normalised[(size_t)tau])
                ++tau;
            best = tau;
            break;
        }
    }

    if (best < 0)
        return 0.0;

    // Parabola through the dip and its neighbours.
    const double a = normalised[(size_t)best - 1], b = normalised[(size_t)best],
                 c = normalised[(size_t)best + 1];
    const double denominator = a - 2 * b + c;
    // Neighbours 0.2 and 0.3 around 0.1 give 0.5 * -0.1 / 0.3, about -0.17, so lag 100 becomes
    // 99.83.
    double shift = denominator > 0 ? 0.5 * (a - c) / denominator : 0.0;
    shift = std::clamp (shift, -0.5, 0.5);

    return sampleRate / (best + shift);
}

std::vector<PitchPoint> trackPitch (const std::vector<float>& samples, double sampleRate,
                                    const PitchSettings& settings)
{
    std::vector<PitchPoint> points;

    if (sampleRate <= 0 || settings.hopSeconds <= 0 || settings.lowestHz <= 0)
        return points;

    const int hop = std::max (1, (int)std::lround (settings.hopSeconds * sampleRate));
    // Matches the minimum length estimatePitch accepts, 1472 samples at 44100 Hz by default; a
    // shorter remainder gets no point.
    const int needed = 2 * (int)std::ceil (sampleRate / settings.lowestHz) + 2;
    const auto total = (long long)samples.size();

    for (long long start = 0; start + needed <= total; start += hop)
        points.push_back ({(double)start / sampleRate,
                           estimatePitch (samples.data() + start, needed, sampleRate, settings)});

    return points;
}
} // namespace quorval
