#include "TestSignals.h"
#include "TuneDsp.h"
#include "TuneReference.h"
#include "TuneSignalPath.h"

#include <gtest/gtest.h>

#include <set>

using namespace quorval::tune;

TEST (TuneTargetPitch, ScaleTable)
{
    const std::vector<std::set<int>> degrees = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, // Chromatic
        {0, 2, 4, 5, 7, 9, 11},                 // Major
        {0, 2, 3, 5, 7, 8, 10},                 // Minor
        {0, 2, 3, 5, 7, 8, 11},                 // Harmonic Minor
        {0, 2, 4, 7, 9},                        // Major Pentatonic
        {0, 3, 5, 7, 10},                       // Minor Pentatonic
    };

    for (int scale = 0; scale < 6; ++scale)
        for (int pc = 0; pc < 12; ++pc)
        {
            EXPECT_EQ (scaleMasks[scale][pc], degrees[(size_t)scale].count (pc) ? 1 : 0)
                << scale << " " << pc;

            // In key C a note exactly on a pitch class stays only if the scale has it.
            const float note = (float)(60 + pc);
            if (degrees[(size_t)scale].count (pc))
                EXPECT_EQ (quantiseToScale (note, 0, scale), note);
            else
                EXPECT_NE (quantiseToScale (note, 0, scale), note);
        }
}

TEST (TuneTargetPitch, QuantiserExamples)
{
    struct Case
    {
        float note;
        int key, scale;
        float expected;
    };
    const Case cases[] = {
        {61.3f, 0, 1, 62.0f},
        {60.9f, 0, 1, 60.0f},
        {61.0f, 0, 1, 60.0f}, // C major, halfway goes down
        {61.5f, 0, 0, 61.0f},
        {61.49f, 0, 0, 61.0f},
        {61.51f, 0, 0, 62.0f}, // chromatic
        {65.5f, 0, 1, 65.0f},
        {63.0f, 0, 4, 62.0f}, // halfway in C major, C major pentatonic
        // A minor pentatonic: A C D E G
        {57.0f, 9, 5, 57.0f},
        {58.0f, 9, 5, 57.0f},
        {59.0f, 9, 5, 60.0f},
        {61.0f, 9, 5, 60.0f},
        {63.0f, 9, 5, 62.0f},
        {65.0f, 9, 5, 64.0f},
        {66.0f, 9, 5, 67.0f},
        {68.0f, 9, 5, 67.0f},
        {69.4f, 9, 5, 69.0f},
        // Edges of the MIDI range and out-of-range scale indices (clamped).
        {0.2f, 0, 0, 0.0f},
        {130.0f, 0, 0, 127.0f},
        {61.3f, 0, 9, 60.0f},
        {61.3f, 0, -3, 61.0f},
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (quantiseToScale (c.note, c.key, c.scale), c.expected)
            << c.note << " key " << c.key << " scale " << c.scale;
        EXPECT_EQ (quantiseToScale (c.note, c.key, c.scale),
                   reference::quantiseToScale (c.note, c.key, std::clamp (c.scale, 0, 5)));
    }

    // The pitch class stepped along the notes matches one worked out per note,
    // for every scale, across the note range and for keys a host might send.
    const auto byDivision = [] (float note, int key, int scale)
    {
        float best = std::round (note), bestDistance = 99.0f;
        for (int m = 0; m <= 127; ++m)
        {
            const int pitchClass = (((m - key + 120) % 12) + 12) % 12;
            if (scaleMasks[scale][pitchClass] == 1 && std::abs (note - (float)m) < bestDistance)
            {
                best = (float)m;
                bestDistance = std::abs (note - (float)m);
            }
        }
        return best;
    };
    for (int key : {-25, -1, 0, 1, 5, 9, 11, 12, 130, 1000})
        for (int scale = 0; scale < 6; ++scale)
            for (float note = -3.0f; note <= 131.0f; note += 0.25f)
                ASSERT_EQ (quantiseToScale (note, key, scale), byDivision (note, key, scale))
                    << note << " key " << key << " scale " << scale;

    // Key A minor pentatonic allows only pitch classes A, C, D, E, G.
    for (float note = 40.0f; note < 90.0f; note += 0.37f)
    {
        const int pc = (int)quantiseToScale (note, 9, 5) % 12;
        EXPECT_TRUE (pc == 9 || pc == 0 || pc == 2 || pc == 4 || pc == 7) << note;
    }
}

TEST (TuneTargetPitch, RatioFromAmountHumanizeAndVibrato)
{
    // amount 100, humanize 0, vibrato 0: the full 0.7 semitones up to D.
    EXPECT_NEAR (computeTargetRatio (61.3f, 0, 1, 100.0f, 0.0f, 0.0f, 0.0f), 1.04126f, 1.0e-5f);
    EXPECT_EQ (computeTargetRatio (61.3f, 0, 1, 100.0f, 0.0f, 0.0f, 0.0f), std::pow (2.0f, 0.7f / 12.0f));

    // Humanize 100 keeps 28 % of the correction.
    EXPECT_NEAR (computeTargetRatio (61.3f, 0, 1, 100.0f, 100.0f, 0.0f, 0.0f),
                 std::pow (2.0f, 0.28f * 0.7f / 12.0f), 1.0e-6f);
    EXPECT_NEAR (computeTargetRatio (61.3f, 0, 1, 50.0f, 0.0f, 0.0f, 0.0f), std::pow (2.0f, 0.35f / 12.0f),
                 1.0e-6f);

    // No correction and no vibrato: exactly 1, whatever the note.
    for (float note : {20.0f, 61.3f, 61.5f, 99.99f})
        EXPECT_EQ (computeTargetRatio (note, 3, 2, 0.0f, 40.0f, 0.0f, 1.0f), 1.0f);

    // No pitch: exactly 1, no vibrato.
    EXPECT_EQ (computeTargetRatio (-1.0f, 0, 1, 100.0f, 0.0f, 100.0f, 1.5707964f), 1.0f);

    // Vibrato 100 with no correction swings between 2^(-8/12) and 2^(8/12).
    EXPECT_NEAR (computeTargetRatio (60.0f, 0, 0, 0.0f, 0.0f, 100.0f, 1.5707964f),
                 std::pow (2.0f, 8.0f / 12.0f), 1.0e-5f);
    EXPECT_NEAR (computeTargetRatio (60.0f, 0, 0, 0.0f, 0.0f, 100.0f, 4.712389f),
                 std::pow (2.0f, -8.0f / 12.0f), 1.0e-5f);
    EXPECT_EQ (computeTargetRatio (60.0f, 0, 0, 0.0f, 0.0f, 100.0f, 0.0f), 1.0f);
}

TEST (TuneTargetPitch, RetuneCoefficientAndVibratoPhase)
{
    struct Case
    {
        float retuneMs;
        float k;
    };
    for (auto c : {Case{1.0f, 0.99999f}, Case{35.0f, 0.2823f}, Case{200.0f, 0.0564f}})
        EXPECT_NEAR (retuneCoefficient (512, c.retuneMs, 44100.0), c.k, 5.0e-5f) << c.retuneMs;

    // Half the blocks' length, half the step in exponent: the glide follows time, not blocks.
    const float k256 = retuneCoefficient (256, 35.0f, 44100.0);
    EXPECT_NEAR ((1.0f - k256) * (1.0f - k256), 1.0f - retuneCoefficient (512, 35.0f, 44100.0), 1.0e-6f);

    // 5.2 Hz: one second of blocks turns the phase 5.2 times round (wrapped).
    float phase = 0.0f;
    for (int b = 0; b < 100; ++b)
        phase = advanceVibratoPhase (phase, 441, 44100.0);
    EXPECT_NEAR (phase, std::fmod (0.2 * 6.283185307179586, 6.2831855), 1.0e-3);
    EXPECT_GE (phase, 0.0f);
    EXPECT_LT (phase, 6.2831855f);
}

TEST (TuneTargetPitch, VibratoKeepsTurningWhileNoPitchIsFound)
{
    TuneSignalPath path;
    path.prepare (44100.0, 512);
    path.smoothedRatio = 1.5f;

    std::vector<float> silence (512, 0.0f);
    float* channels[] = {silence.data()};
    TuneSettings settings;
    settings.retune = 35.0f;

    float expectedPhase = 0.0f, expectedRatio = 1.5f;
    for (int b = 0; b < 5; ++b)
    {
        const float note = path.detect (channels, 1, 512);
        ASSERT_EQ (note, -1.0f);
        path.render (note, channels, 1, 512, settings);

        expectedPhase = std::fmod ((float)(512 * 32.67256359733385 / 44100.0) + expectedPhase, 6.2831855f);
        expectedRatio = expectedRatio + (1.0f - expectedRatio) * retuneCoefficient (512, 35.0f, 44100.0);
        EXPECT_EQ (path.vibratoPhase, expectedPhase);
        EXPECT_EQ (path.smoothedRatio, expectedRatio);
    }

    EXPECT_NE (path.vibratoPhase, 0.0f);
    EXPECT_LT (path.smoothedRatio, 1.5f);
    EXPECT_GT (path.smoothedRatio, 1.0f);
}
