// Measures one stereo Quorval Tune signal path on a voiced signal: CPU seconds
// per second of audio and the real-time factor, for 44100 and 48000 Hz and
// blocks of 64, 512 and 4096 samples. Before timing, the optimised path is
// compared bit for bit with the plain reference loops.

#include "TestSignals.h"
#include "TuneReference.h"
#include "TuneSignalPath.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace quorval::tune;

namespace
{
double cpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1.0e-9;
}

struct Stereo
{
    std::vector<float> left, right;
};

Stereo makeStereoVoice (double rate, int numSamples)
{
    return {tunetest::makeVoice (rate, numSamples, 196.0, 11u),
            tunetest::makeVoice (rate, numSamples, 197.0, 12u)};
}

bool matchesReference (double rate, int blockSize)
{
    const int total = (int)(rate * 3.0);
    auto voice = makeStereoVoice (rate, total);
    auto plainL = voice.left, plainR = voice.right, fastL = voice.left, fastR = voice.right;

    reference::Processor plain;
    plain.prepare (rate);
    TuneSignalPath path;
    path.prepare (rate, blockSize);
    reference::Settings settings;
    TuneSettings fastSettings;

    ScopedFlushDenormals noDenormals;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        float* p[] = {plainL.data() + start, plainR.data() + start};
        float* f[] = {fastL.data() + start, fastR.data() + start};
        const float expected = plain.processBlock (p, 2, n, settings);
        const float note = path.detect (f, 2, n);
        path.render (note, f, 2, n, fastSettings);
        if (!tunetest::sameBits (expected, note))
            return false;
    }

    return tunetest::firstDifference (plainL, fastL) < 0 && tunetest::firstDifference (plainR, fastR) < 0;
}

struct Timing
{
    double cpuPerAudioSecond;
    double voicedShare;
};

Timing timeOnce (double rate, int blockSize, const Stereo& voice, bool portable)
{
    const int sourceLength = (int)voice.left.size();
    const double audioSeconds = 30.0;
    const long totalSamples = (long)(audioSeconds * rate);

    TuneSignalPath path;
    path.prepare (rate, blockSize);
    path.usePortableDetectorKernel (portable);
    TuneSettings settings; // the first factory preset

    std::vector<float> left ((size_t)blockSize), right ((size_t)blockSize);
    float* channels[] = {left.data(), right.data()};
    long voicedBlocks = 0, blocks = 0;

    const double startCpu = cpuSeconds();
    for (long done = 0; done < totalSamples; done += blockSize)
    {
        const int offset = (int)(done % (sourceLength - blockSize));
        std::copy_n (voice.left.begin() + offset, blockSize, left.begin());
        std::copy_n (voice.right.begin() + offset, blockSize, right.begin());

        ScopedFlushDenormals noDenormals;
        const float note = path.detect (channels, 2, blockSize);
        path.render (note, channels, 2, blockSize, settings);
        voicedBlocks += note > 0.0f ? 1 : 0;
        ++blocks;
    }
    const double used = cpuSeconds() - startCpu;
    const double processedSeconds = (double)(blocks * blockSize) / rate;
    return {used / processedSeconds, (double)voicedBlocks / (double)blocks};
}

void measure (double rate, int blockSize, bool portable = false)
{
    const auto voice = makeStereoVoice (rate, (int)rate * 10);

    // The machine is shared: report the median and the best of several runs.
    std::vector<double> costs;
    double voiced = 0.0;
    for (int run = 0; run < 5; ++run)
    {
        const auto t = timeOnce (rate, blockSize, voice, portable);
        costs.push_back (t.cpuPerAudioSecond);
        voiced = t.voicedShare;
    }
    std::sort (costs.begin(), costs.end());
    const double median = costs[costs.size() / 2], best = costs.front();

    std::printf (
        "%8.0f Hz  block %5d  cpu s per audio s %.6f (best %.6f)  real-time factor %7.1f (best %7.1f)  "
        "voiced blocks %5.1f %%%s\n",
        rate, blockSize, median, best, 1.0 / median, 1.0 / best, 100.0 * voiced,
        portable ? "  (portable kernel, no AVX)" : "");
}
} // namespace

int main()
{
    bool allMatch = true;
    for (double rate : {44100.0, 48000.0})
        for (int blockSize : {64, 512, 3000})
        {
            const bool same = matchesReference (rate, blockSize);
            std::printf ("reference check %.0f Hz block %d: %s\n", rate, blockSize,
                         same ? "bit-identical" : "DIFFERENT");
            allMatch = allMatch && same;
        }

    std::printf ("Quorval Tune signal path, one stereo instance, voiced input\n");
    for (double rate : {44100.0, 48000.0})
        for (int blockSize : {64, 512, 4096})
            measure (rate, blockSize);
    measure (48000.0, 512, true);

    return allMatch ? 0 : 1;
}
