// Measuring the pitch a tone comes back at, for tests that send a tone
// through Quorval Tune.
#pragma once

#include <cmath>
#include <vector>

namespace enginetest
{
// Frequency of the strongest period between minHz and maxHz, from the
// normalised autocorrelation with parabolic interpolation around its peak.
inline double measureFrequency (const std::vector<float>& signal, double sampleRate, double minHz,
                                double maxHz)
{
    const auto minLag = (int)std::floor (sampleRate / maxHz);
    const auto maxLag = (int)std::ceil (sampleRate / minHz);
    const auto length = (int)signal.size() - maxLag - 1;
    std::vector<double> correlation ((size_t)maxLag + 2, 0.0);

    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0, energyA = 0.0, energyB = 0.0;

        for (int i = 0; i < length; ++i)
        {
            sum += (double)signal[(size_t)i] * signal[(size_t)(i + lag)];
            energyA += (double)signal[(size_t)i] * signal[(size_t)i];
            energyB += (double)signal[(size_t)(i + lag)] * signal[(size_t)(i + lag)];
        }

        correlation[(size_t)lag] = sum / std::sqrt (energyA * energyB + 1.0e-12);
    }

    auto best = minLag;

    for (int lag = minLag; lag <= maxLag; ++lag)
        if (correlation[(size_t)lag] > correlation[(size_t)best])
            best = lag;

    const auto left = correlation[(size_t)best - 1], centre = correlation[(size_t)best],
               right = correlation[(size_t)best + 1];
    const auto denominator = left - 2.0 * centre + right;
    const auto offset = std::abs (denominator) > 1.0e-12 ? 0.5 * (left - right) / denominator : 0.0;
    return sampleRate / ((double)best + offset);
}
} // namespace enginetest
