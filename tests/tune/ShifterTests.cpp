#include "TestSignals.h"
#include "TuneDsp.h"
#include "TuneReference.h"
#include "TuneSignalPath.h"

#include <gtest/gtest.h>

using namespace quorval::tune;
using namespace tunetest;

namespace
{
// Runs a signal path over a stereo (or mono) signal in blocks of the given
// sizes (cycled), returning the processed channels and the published notes.
struct Run
{
    std::vector<std::vector<float>> channels;
    std::vector<float> notes;
};

template <typename Path, typename Settings>
Run runBlocks (Path& path, std::vector<std::vector<float>> input, const std::vector<int>& blockSizes,
               const Settings& settings)
{
    Run run;
    const int total = (int)input[0].size();
    size_t next = 0;

    for (int start = 0; start < total;)
    {
        const int n = std::min (blockSizes[next++ % blockSizes.size()], total - start);
        std::vector<float*> ptrs;
        for (auto& c : input)
            ptrs.push_back (c.data() + start);

        if constexpr (std::is_same_v<Path, TuneSignalPath>)
        {
            const float note = path.detect (ptrs.data(), (int)ptrs.size(), n);
            path.render (note, ptrs.data(), (int)ptrs.size(), n, settings);
            run.notes.push_back (note);
        }
        else
        {
            run.notes.push_back (path.processBlock (ptrs.data(), (int)ptrs.size(), n, settings));
        }
        start += n;
    }

    run.channels = std::move (input);
    return run;
}

TuneSettings toSettings (const reference::Settings& r)
{
    TuneSettings s;
    s.key = r.key;
    s.scale = r.scale;
    s.retune = r.retune;
    s.humanize = r.humanize;
    s.vibrato = r.vibrato;
    s.amount = r.amount;
    s.mix = r.mix;
    return s;
}

// Output of a tap at delay 1152.25 behind each sample (44100 Hz, ratio 1,
// fresh phases), computed the way the interpolation does it.
std::vector<float> delayedBy1152Point25 (const std::vector<float>& x)
{
    std::vector<float> out (x.size());
    for (size_t t = 0; t < x.size(); ++t)
    {
        const float older = t >= 1153 ? x[t - 1153] : 0.0f;
        const float newer = t >= 1152 ? x[t - 1152] : 0.0f;
        out[t] = older + 0.75f * (newer - older);
    }
    return out;
}
} // namespace

TEST (TuneShifter, RatioOneWithFreshPhasesIsADelayOf1152Point25)
{
    // Noise is never detected as a pitch, so the ratio stays exactly 1. Blocks
    // larger than the 120 ms history can take whole (3147 samples at 44100 Hz),
    // and blocks larger than announced, must come out the same as small ones.
    struct Case
    {
        int announced;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {512, {512}},  {64, {64, 17, 1, 300}}, {4096, {4096}}, {3147, {3147, 3148}},
        {512, {4096}}, {64, {5000, 20000}},    {0, {700}},
    };

    auto noise = makeNoise (44100, 21u);
    const auto expected = delayedBy1152Point25 (noise);

    for (const auto& c : cases)
    {
        TuneSignalPath path;
        path.prepare (44100.0, c.announced);
        TuneSettings settings;
        auto run = runBlocks (path, {noise}, c.blocks, settings);

        for (float note : run.notes)
            ASSERT_EQ (note, -1.0f);

        EXPECT_EQ (firstDifference (run.channels[0], expected), -1)
            << "announced " << c.announced << ", first block " << c.blocks[0];
        EXPECT_EQ (path.tapPhaseA, 0.0f);
        EXPECT_EQ (path.tapPhaseB, 0.5f);
        EXPECT_EQ (path.smoothedRatio, 1.0f);
    }
}

TEST (TuneShifter, MatchesThePlainBlockLoopBitForBit)
{
    struct Case
    {
        double rate;
        int announced;
        std::vector<int> blocks;
        reference::Settings settings;
        int channels;
        bool longBlocks = false; // beyond what the 120 ms ring takes whole
    };
    reference::Settings hard;
    hard.retune = 1.0f;
    hard.humanize = 0.0f;
    hard.vibrato = 0.0f;
    reference::Settings minor;
    minor.key = 9;
    minor.scale = 5;
    minor.vibrato = 80.0f;
    minor.mix = 70.0f;
    minor.amount = 45.0f;
    reference::Settings dry = hard;
    dry.mix = 0.0f;

    const Case cases[] = {
        {44100.0, 512, {512}, {}, 2},
        {44100.0, 64, {64}, hard, 2},
        {48000.0, 4096, {1024, 333, 3000}, minor, 2},
        {44100.0, 3147, {3147}, hard, 2}, // the largest block the 120 ms history takes whole
        {96000.0, 512, {480, 512, 7}, minor, 1},
        {22050.0, 256, {256}, dry, 2},
        // Longer blocks: compared with the same loops reading the samples they mean.
        {44100.0, 4096, {4096}, hard, 2, true},
        {44100.0, 512, {4096, 5000, 512}, minor, 2, true},
        {48000.0, 64, {8192}, hard, 1, true},
        // So low a rate that the delay wraps need care the vector plan does
        // not take: the signal path shifts it sample by sample.
        {2150.0, 64, {64, 100}, hard, 2, true},
    };

    for (const auto& c : cases)
    {
        const int total = (int)(c.rate * 1.5);
        std::vector<std::vector<float>> input{makeVoice (c.rate, total, 196.0, 7u)};
        if (c.channels > 1)
            input.push_back (makeVoice (c.rate, total, 203.0, 8u));

        reference::Processor plain;
        plain.prepare (c.rate);
        plain.readsAllHistory = c.longBlocks;

        ScopedFlushDenormals noDenormals;
        auto expected = runBlocks (plain, input, c.blocks, c.settings);

        int voiced = 0;
        for (float note : expected.notes)
            voiced += note > 0.0f ? 1 : 0;
        EXPECT_GT (voiced, (int)expected.notes.size() / 2) << c.rate << " Hz, first block " << c.blocks[0];

        for (auto kernel : supportedTuneKernels())
        {
            TuneSignalPath path;
            path.prepare (c.rate, c.announced);
            path.useKernel (kernel);
            auto actual = runBlocks (path, input, c.blocks, toSettings (c.settings));

            SCOPED_TRACE (testing::Message() << c.rate << " Hz, first block " << c.blocks[0] << ", kernel "
                                             << tuneKernelName (kernel));
            ASSERT_EQ (expected.notes.size(), actual.notes.size());
            for (size_t b = 0; b < expected.notes.size(); ++b)
                ASSERT_TRUE (sameBits (expected.notes[b], actual.notes[b])) << "block " << b;

            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ (firstDifference (expected.channels[(size_t)ch], actual.channels[(size_t)ch]), -1)
                    << "channel " << ch;

            EXPECT_TRUE (sameBits (plain.smoothedRatio, path.smoothedRatio));
            EXPECT_TRUE (sameBits (plain.vibratoPhase, path.vibratoPhase));
            EXPECT_TRUE (sameBits (plain.tapPhaseA, path.tapPhaseA));
            EXPECT_TRUE (sameBits (plain.tapPhaseB, path.tapPhaseB));
            EXPECT_NE (path.smoothedRatio, 1.0f) << "the test must exercise a real shift";
        }
    }
}

TEST (TuneShifter, MixZeroReturnsTheInputWhileTheShifterRuns)
{
    TuneSignalPath path;
    path.prepare (44100.0, 512);
    TuneSettings settings;
    settings.mix = 0.0f;
    settings.retune = 1.0f;

    const auto voice = makeVoice (44100.0, 44100, 180.0);
    auto run = runBlocks (path, {voice, voice}, {512}, settings);

    EXPECT_EQ (firstDifference (run.channels[0], voice), -1);
    EXPECT_EQ (firstDifference (run.channels[1], voice), -1);
    EXPECT_NE (path.tapPhaseA, 0.0f) << "phases keep moving with mix at 0";
    EXPECT_NE (path.smoothedRatio, 1.0f);
}

TEST (TuneShifter, IdenticalChannelsComeOutIdenticalAndLikeMono)
{
    // Both channels start every block from the phases the block started with,
    // so a mono voice on a stereo track stays one voice: bit-identical channels,
    // each exactly what the mono path gives. Blocks of several sizes, some
    // larger than announced, with the pitch and so the ratio moving throughout.
    reference::Settings moving;
    moving.retune = 5.0f;
    moving.vibrato = 60.0f;
    moving.humanize = 0.0f;

    for (const std::vector<int>& blocks : {std::vector<int>{512}, {64, 333, 4096, 17}, {20000, 512}})
    {
        const auto voice = makeVoice (48000.0, 48000 * 2, 210.0, 9u);
        TuneSignalPath stereo, mono;
        stereo.prepare (48000.0, 512);
        mono.prepare (48000.0, 512);

        const auto stereoRun = runBlocks (stereo, {voice, voice}, blocks, toSettings (moving));
        const auto monoRun = runBlocks (mono, {voice}, blocks, toSettings (moving));

        SCOPED_TRACE (testing::Message() << "first block " << blocks[0]);
        EXPECT_EQ (firstDifference (stereoRun.channels[0], stereoRun.channels[1]), -1);
        EXPECT_EQ (firstDifference (stereoRun.channels[0], monoRun.channels[0]), -1);
        EXPECT_TRUE (sameBits (stereo.tapPhaseA, mono.tapPhaseA));
        EXPECT_TRUE (sameBits (stereo.tapPhaseB, mono.tapPhaseB));

        // The shift really worked: mostly voiced, the ratio away from 1, the output not the input.
        int voiced = 0;
        for (float note : stereoRun.notes)
            voiced += note > 0.0f ? 1 : 0;
        EXPECT_GT (voiced, (int)stereoRun.notes.size() / 2);
        EXPECT_NE (stereo.smoothedRatio, 1.0f);
        EXPECT_NE (firstDifference (stereoRun.channels[0], voice), -1);
    }
}

TEST (TuneShifter, PhasesWrapBothWays)
{
    ShiftSource source;
    std::vector<float> history (5292, 0.25f);
    source.ring = history.data();
    source.ringSize = 5292;
    source.historyLength = 5292;
    source.windowLength = shifterWindowLength (44100.0);
    std::vector<float> out (12000);

    for (float ratio : {1.5f, 0.6f})
    {
        float a = 0.0f, b = 0.5f;
        float minA = 1.0f, maxA = 0.0f;
        for (int i = 0; i < 12000; ++i)
        {
            shiftChannel (ratio, a, b, source, i, 1, out.data() + i);
            minA = std::min (minA, a);
            maxA = std::max (maxA, a);
            ASSERT_GE (a, 0.0f);
            ASSERT_LE (a, 1.0f);
            // Half a window apart, always: the gains still sum to one, so a
            // constant history comes out unchanged.
            ASSERT_NEAR (out[(size_t)i], 0.25f, 1.0e-5f);
        }
        EXPECT_LT (minA, 0.05f) << ratio;
        EXPECT_GT (maxA, 0.95f) << ratio;
    }
}

TEST (TuneShifter, EmptyBlockAndUnpreparedPathChangeNothing)
{
    TuneSignalPath path;
    std::vector<float> samples{0.1f, 0.2f, 0.3f};
    float* channels[] = {samples.data()};

    EXPECT_EQ (path.detect (channels, 1, 3), -1.0f);
    path.render (60.0f, channels, 1, 3, {});
    EXPECT_EQ (samples, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    path.prepare (44100.0, 512);
    auto voice = makeVoice (44100.0, 1024, 220.0);
    float* voiceChannels[] = {voice.data()};
    path.render (path.detect (voiceChannels, 1, 1024), voiceChannels, 1, 1024, {});

    const auto before = std::make_tuple (path.historyWritePos, path.ringWritePos, path.smoothedRatio,
                                         path.vibratoPhase, path.tapPhaseA, path.tapPhaseB);
    EXPECT_EQ (path.detect (voiceChannels, 1, 0), -1.0f);
    path.render (60.0f, voiceChannels, 1, 0, {});
    EXPECT_EQ (before, std::make_tuple (path.historyWritePos, path.ringWritePos, path.smoothedRatio,
                                        path.vibratoPhase, path.tapPhaseA, path.tapPhaseB));
}
