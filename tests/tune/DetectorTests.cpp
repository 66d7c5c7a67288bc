#include "TestSignals.h"
#include "TuneDsp.h"
#include "TuneReference.h"

#include <gtest/gtest.h>

using namespace quorval::tune;
using namespace tunetest;

namespace
{
// A signal that repeats exactly every `period` samples.
std::vector<float> makePeriodic (int period, int length)
{
    auto cycle = makeNoise (period, 77u + (std::uint32_t)period);
    std::vector<float> out ((size_t)length);
    for (int i = 0; i < length; ++i)
        out[(size_t)i] = cycle[(size_t)(i % period)];
    return out;
}
} // namespace

TEST (TuneDetector, SilenceAndTheEnergyThreshold)
{
    std::vector<float> silence (2646, 0.0f);
    EXPECT_EQ (detectPitch (silence.data(), 2646, 44100.0), -1.0f);
    EXPECT_EQ (detectPitch (silence.data(), 0, 44100.0), -1.0f);

    // Only even-indexed samples count: a periodic signal scaled so that their
    // sum of squares lands just under or just over 0.0002.
    auto tone = makePeriodic (200, 2646);
    double evenEnergy = 0.0;
    for (size_t i = 0; i < tone.size(); i += 2)
        evenEnergy += (double)tone[i] * tone[i];

    for (auto [target, expectPitch] : {std::pair{0.000195, false}, std::pair{0.000205, true}})
    {
        auto scaled = tone;
        const auto gain = (float)std::sqrt (target / evenEnergy);
        for (auto& s : scaled)
            s *= gain;

        const float note = detectPitch (scaled.data(), 2646, 44100.0);
        if (expectPitch)
            EXPECT_FLOAT_EQ (note, noteForLag (44100.0, 200)) << target;
        else
            EXPECT_EQ (note, -1.0f) << target;
    }

    // Energy sitting only on odd samples is invisible to the detector.
    std::vector<float> oddOnly (2646, 0.0f);
    for (size_t i = 1; i < oddOnly.size(); i += 2)
        oddOnly[i] = 0.9f;
    EXPECT_EQ (detectPitch (oddOnly.data(), 2646, 44100.0), -1.0f);
}

TEST (TuneDetector, NotesOfGridLags)
{
    struct Case
    {
        int lag;
        float note;
    };
    for (auto c : {Case{100, 69.0393f}, Case{102, 68.6965f}, Case{200, 57.0393f}, Case{630, 37.1751f}})
    {
        EXPECT_NEAR (noteForLag (44100.0, c.lag), c.note, 5.0e-5f) << c.lag;

        // A signal repeating exactly every `lag` samples is reported at that lag.
        auto periodic = makePeriodic (c.lag, 2646);
        EXPECT_EQ (detectPitch (periodic.data(), 2646, 44100.0), noteForLag (44100.0, c.lag)) << c.lag;
    }

    // An odd period is not on the grid at 44100 Hz (lags 44, 46, ...): a tone
    // repeating every 201 samples is reported at lag 402, two periods, the
    // grid lag where it matches itself exactly.
    auto odd = makeHarmonicTone (44100.0, 2646, 44100.0 / 201.0);
    EXPECT_EQ (detectPitch (odd.data(), 2646, 44100.0), noteForLag (44100.0, 402));
}

TEST (TuneDetector, WindowLengthAndLagLimits)
{
    struct Case
    {
        double rate;
        int blockSize;
        int windowLength;
        int maxLag;
    };
    const Case cases[] = {
        {44100.0, 64, 512, 256},   {44100.0, 128, 512, 256},   {44100.0, 315, 1260, 630},
        {44100.0, 662, 2646, 630}, {44100.0, 4096, 2646, 630}, {96000.0, 512, 2048, 1024},
        {48000.0, 512, 2048, 685},
    };

    for (const auto& c : cases)
    {
        const int H = historyLengthFor (c.rate);
        const int L = analysisWindowLength (c.blockSize, H);
        EXPECT_EQ (L, c.windowLength) << c.rate << " " << c.blockSize;
        EXPECT_EQ (maximumLagFor (c.rate, L), c.maxLag) << c.rate << " " << c.blockSize;
    }

    EXPECT_EQ (historyLengthFor (44100.0), 5292);
    EXPECT_EQ (historyLengthFor (48000.0), 5760);
    EXPECT_EQ (minimumLagFor (44100.0), 44);
    EXPECT_DOUBLE_EQ (96000.0 / maximumLagFor (96000.0, 2048), 93.75);

    // The largest lag is included: a 512-sample window still finds a period of
    // 256 samples, and a 1260-sample window one of 630 (70 Hz at 44100 Hz).
    auto period256 = makePeriodic (256, 512);
    EXPECT_EQ (detectPitch (period256.data(), 512, 44100.0), noteForLag (44100.0, 256));
    auto period630 = makePeriodic (630, 1260);
    EXPECT_EQ (detectPitch (period630.data(), 1260, 44100.0), noteForLag (44100.0, 630));

    // At 96000 Hz a 512-sample block finds 93.75 Hz (lag 1024) but nothing lower.
    auto lowest = makePeriodic (1024, 2048);
    EXPECT_EQ (detectPitch (lowest.data(), 2048, 96000.0), noteForLag (96000.0, 1024));
}

TEST (TuneDetector, NoiseStaysBelowTheCorrelationFloor)
{
    for (std::uint32_t seed : {3u, 4u, 5u})
    {
        auto noise = makeNoise (2646, seed);
        EXPECT_EQ (detectPitch (noise.data(), 2646, 44100.0), -1.0f) << seed;
    }

    // Negative correlations never win: at 45000 Hz only odd lags are tried, and
    // a signal alternating in sign correlates -1 at every one of them.
    std::vector<float> alternating (2700);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    EXPECT_EQ (minimumLagFor (45000.0) % 2, 1);
    EXPECT_EQ (detectPitch (alternating.data(), 2700, 45000.0), -1.0f);
}

TEST (TuneDetector, TiesGoToTheSmallestLag)
{
    // A constant window correlates exactly 1.0 at every lag.
    std::vector<float> constant (2646, 1.0f);
    EXPECT_EQ (detectPitch (constant.data(), 2646, 44100.0), noteForLag (44100.0, 44));
    EXPECT_EQ (detectPitch (constant.data(), 2646, 22050.0), noteForLag (22050.0, 22));
}

TEST (TuneDetector, MatchesThePlainLoopsBitForBit)
{
    const double rates[] = {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
    int compared = 0, voiced = 0;

    for (double rate : rates)
    {
        const int H = historyLengthFor (rate);

        // One detector per kernel this machine runs (the portable one always),
        // and one never prepared, which takes the plain loops.
        std::vector<PitchDetector> detectors (supportedTuneKernels().size() + 1);
        for (size_t k = 0; k + 1 < detectors.size(); ++k)
        {
            detectors[k].prepare (H / 2);
            detectors[k].useKernel (supportedTuneKernels()[k]);
            ASSERT_EQ (detectors[k].getKernel(), supportedTuneKernels()[k]);
        }

        for (int blockSize : {32, 128, 300, 512, 1024, 4096})
        {
            const int L = analysisWindowLength (blockSize, H);
            for (double hz : {82.0, 230.5, 910.0})
            {
                auto voice = makeVoice (rate, L + 4000, hz, (std::uint32_t)blockSize);
                for (int offset : {0, 3999})
                {
                    const float* w = voice.data() + offset;
                    const float expected = reference::detectPitch (w, L, rate);
                    for (auto& d : detectors)
                    {
                        const float actual = d.detect (w, L, rate);
                        ASSERT_TRUE (sameBits (expected, actual))
                            << tuneKernelName (d.getKernel()) << ", " << rate << " Hz, L " << L << ", " << hz
                            << " Hz: " << expected << " vs " << actual;
                    }
                    ++compared;
                    voiced += expected > 0.0f ? 1 : 0;
                }
            }
        }
    }

    // Most of those windows must actually have exercised the search.
    EXPECT_GT (voiced, compared * 3 / 4);
}
