#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tunetest
{

// Small deterministic generator so every run sees the same "random" audio.
struct Lcg
{
    std::uint32_t state = 12345u;
    float next() // uniform in [-1, 1)
    {
        state = state * 1664525u + 1013904223u;
        return (float)((double)(state >> 8) / 8388608.0 - 1.0);
    }
};

// A voiced, singing-like signal: a harmonic tone whose pitch drifts slowly
// around baseHz (so the detector's answer and the correction keep changing),
// plus a little breath noise.
inline std::vector<float> makeVoice (double sampleRate, int numSamples, double baseHz, std::uint32_t seed = 1)
{
    std::vector<float> out ((size_t)numSamples);
    Lcg noise{seed};
    double phase = 0.0;
    const double twoPi = 6.283185307179586;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double hz =
            baseHz *
            std::pow (2.0, (0.6 * std::sin (twoPi * 0.7 * t) + 0.25 * std::sin (twoPi * 5.0 * t)) / 12.0);
        phase += twoPi * hz / sampleRate;
        const double v = 0.5 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.3) +
                         0.12 * std::sin (3.0 * phase + 1.1) + 0.06 * std::sin (4.0 * phase + 2.0);
        out[(size_t)i] = (float)v + 0.01f * noise.next();
    }

    return out;
}

// A steady tone with a few harmonics at exactly hz.
inline std::vector<float> makeHarmonicTone (double sampleRate, int numSamples, double hz, float gain = 0.5f)
{
    std::vector<float> out ((size_t)numSamples);
    const double w = 6.283185307179586 * hz / sampleRate;

    for (int i = 0; i < numSamples; ++i)
        out[(size_t)i] = gain * (float)(std::sin (w * i) + 0.5 * std::sin (2.0 * w * i + 0.4) +
                                        0.25 * std::sin (3.0 * w * i + 0.9));

    return out;
}

inline std::vector<float> makeNoise (int numSamples, std::uint32_t seed, float gain = 0.5f)
{
    std::vector<float> out ((size_t)numSamples);
    Lcg lcg{seed};
    for (auto& s : out)
        s = gain * lcg.next();
    return out;
}

inline bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Index of the first sample whose bits differ, or -1.
inline long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameBits (a[i], b[i]))
            return (long)i;
    return -1;
}

} // namespace tunetest
