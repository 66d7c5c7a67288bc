// Measures Quorval Tune at 48000 Hz on a voiced signal, mono and stereo, for
// blocks of 64, 512 and 4096 samples, two ways in one run:
//   dsp   the bare signal path (detect + render on plain arrays);
//   vst3  the built "Quorval Tune.vst3" loaded through JUCE's VST3 hosting,
//         timing only the processBlock calls, as a host sees them.
// Figures are CPU seconds of the processing thread per second of audio and the
// real-time factor. Before timing, the optimised path is compared bit for bit
// with the plain reference loops on every kernel this machine runs.

#include "TestSignals.h"
#include "TuneReference.h"
#include "TuneSignalPath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#ifndef QUORVAL_TUNE_BUNDLE
#error "QUORVAL_TUNE_BUNDLE must name the built bundle"
#endif

using namespace quorval::tune;

namespace
{
constexpr double benchRate = 48000.0;
constexpr double secondsPerRun = 20.0;
constexpr int runsPerFigure = 5;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1.0e-9;
}

// Two different voices, so the channels are not trivially alike.
std::vector<std::vector<float>> makeVoices (double rate, int numSamples)
{
    return {tunetest::makeVoice (rate, numSamples, 196.0, 11u),
            tunetest::makeVoice (rate, numSamples, 197.0, 12u)};
}

bool matchesReference (double rate, int blockSize, int numChannels, TuneKernel kernel)
{
    const int total = (int)(rate * 3.0);
    auto voices = makeVoices (rate, total);
    voices.resize ((size_t)numChannels);
    auto plain = voices, fast = voices;

    reference::Processor reference;
    reference.prepare (rate);
    TuneSignalPath path;
    path.prepare (rate, blockSize);
    path.useKernel (kernel);
    reference::Settings settings;
    TuneSettings fastSettings;

    ScopedFlushDenormals noDenormals;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        float* p[2] = {};
        float* f[2] = {};
        for (int c = 0; c < numChannels; ++c)
        {
            p[c] = plain[(size_t)c].data() + start;
            f[c] = fast[(size_t)c].data() + start;
        }
        const float expected = reference.processBlock (p, numChannels, n, settings);
        const float note = path.detect (f, numChannels, n);
        path.render (note, f, numChannels, n, fastSettings);
        if (!tunetest::sameBits (expected, note))
            return false;
    }

    for (int c = 0; c < numChannels; ++c)
        if (tunetest::firstDifference (plain[(size_t)c], fast[(size_t)c]) >= 0)
            return false;
    return true;
}

// One timed run: `process` handles one block in place; the loop around it
// only copies the next stretch of the source in, which costs next to nothing.
struct Run
{
    double cpuPerAudioSecond;
    double voicedShare;
};

Run timeRun (const std::vector<std::vector<float>>& source, int numChannels, int blockSize,
             const std::function<float (float* const*, int)>& process)
{
    const int sourceLength = (int)source[0].size();
    const long totalSamples = (long)(secondsPerRun * benchRate);

    std::vector<std::vector<float>> block ((size_t)numChannels, std::vector<float> ((size_t)blockSize));
    float* channels[2] = {};
    for (int c = 0; c < numChannels; ++c)
        channels[c] = block[(size_t)c].data();

    long voicedBlocks = 0, blocks = 0;
    const double start = threadCpuSeconds();
    for (long done = 0; done < totalSamples; done += blockSize)
    {
        const auto offset = (size_t)(done % (sourceLength - blockSize));
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (source[(size_t)c].begin() + (long)offset, blockSize, block[(size_t)c].begin());

        voicedBlocks += process (channels, blockSize) > 0.0f ? 1 : 0;
        ++blocks;
    }
    const double used = threadCpuSeconds() - start;
    return {used / ((double)(blocks * blockSize) / benchRate), (double)voicedBlocks / (double)blocks};
}

void printFigure (const char* how, int numChannels, int blockSize, std::vector<double> costs,
                  const char* kernel)
{
    // The machine is shared: report the median and the best of several runs.
    std::sort (costs.begin(), costs.end());
    const double median = costs[costs.size() / 2], best = costs.front();
    std::printf (
        "%-5s %-6s block %5d  cpu s per audio s %.6f  real-time factor %7.1f (best %7.1f)  kernel %s\n", how,
        numChannels == 1 ? "mono" : "stereo", blockSize, median, 1.0 / median, 1.0 / best, kernel);
    std::fflush (stdout);
}

// One run of the bare signal path on the given kernel.
Run runDsp (const std::vector<std::vector<float>>& source, int numChannels, int blockSize, TuneKernel kernel)
{
    TuneSignalPath path;
    path.prepare (benchRate, blockSize);
    path.useKernel (kernel);
    const TuneSettings settings; // the first factory preset

    return timeRun (source, numChannels, blockSize,
                    [&] (float* const* channels, int n)
                    {
                        ScopedFlushDenormals noDenormals;
                        const float note = path.detect (channels, numChannels, n);
                        path.render (note, channels, numChannels, n, settings);
                        return note;
                    });
}

std::unique_ptr<juce::AudioPluginInstance>
loadTune (juce::VST3PluginFormat& format, const juce::String& bundle, int numChannels, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.isEmpty())
    {
        std::printf ("cannot load %s\n", bundle.toRawUTF8());
        return nullptr;
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], benchRate, blockSize, error);
    if (instance == nullptr)
    {
        std::printf ("cannot create Quorval Tune: %s\n", error.toRawUTF8());
        return nullptr;
    }

    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (!instance->setBusesLayout (layout))
    {
        std::printf ("Quorval Tune refused a %d-channel layout\n", numChannels);
        return nullptr;
    }

    instance->prepareToPlay (benchRate, blockSize);
    return instance;
}

// One run through the module, freshly loaded; a negative cost if it failed.
double runModule (juce::VST3PluginFormat& format, const juce::String& bundle,
                  const std::vector<std::vector<float>>& source, int numChannels, int blockSize)
{
    auto instance = loadTune (format, bundle, numChannels, blockSize);
    if (instance == nullptr)
        return -1.0;

    juce::MidiBuffer midi;
    const auto t = timeRun (source, numChannels, blockSize,
                            [&] (float* const* channels, int n)
                            {
                                juce::AudioBuffer<float> buffer (channels, numChannels, n);
                                instance->processBlock (buffer, midi);
                                return 0.0f; // a host sees no detected pitch
                            });
    instance->releaseResources();
    return t.cpuPerAudioSecond;
}
} // namespace

// Usage: tune_bench [bundle], by default the "Quorval Tune.vst3" of this build tree.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    bool allMatch = true;
    for (auto kernel : supportedTuneKernels())
        for (int blockSize : {64, 512, 3000})
            for (int numChannels : {1, 2})
            {
                const bool same = matchesReference (benchRate, blockSize, numChannels, kernel);
                std::printf ("reference check %-8s block %4d %-6s: %s\n", tuneKernelName (kernel), blockSize,
                             numChannels == 1 ? "mono" : "stereo", same ? "bit-identical" : "DIFFERENT");
                allMatch = allMatch && same;
            }

    const juce::String bundle = argc > 1 ? juce::String (argv[1]) : juce::String (QUORVAL_TUNE_BUNDLE);
    std::printf ("Quorval Tune at %.0f Hz, voiced input, %.0f s of audio per run, median (best) of %d runs\n"
                 "dsp: the bare signal path; vst3: processBlock of %s through JUCE's VST3 hosting\n"
                 "(runs of the two alternate, so both see the same load on a shared machine)\n",
                 benchRate, secondsPerRun, runsPerFigure, bundle.toRawUTF8());
    const auto source = makeVoices (benchRate, (int)benchRate * 10);
    juce::VST3PluginFormat format;
    bool loaded = true;

    for (int numChannels : {1, 2})
        for (int blockSize : {64, 512, 4096})
        {
            std::vector<double> dspCosts, moduleCosts;
            double voiced = 1.0;

            for (int run = 0; run < runsPerFigure && loaded; ++run)
            {
                const auto dsp = runDsp (source, numChannels, blockSize, bestTuneKernel());
                dspCosts.push_back (dsp.cpuPerAudioSecond);
                voiced = std::min (voiced, dsp.voicedShare);

                const double module = runModule (format, bundle, source, numChannels, blockSize);
                loaded = module > 0.0;
                moduleCosts.push_back (module);
            }

            printFigure ("dsp", numChannels, blockSize, dspCosts, tuneKernelName (bestTuneKernel()));
            if (voiced < 0.5)
                std::printf ("      (only %.0f %% of the blocks were voiced)\n", 100.0 * voiced);
            if (loaded) // the module picks its kernel with the same function on the same processor
                printFigure ("vst3", numChannels, blockSize, moduleCosts, tuneKernelName (bestTuneKernel()));
        }

    // The narrower kernels, bare.
    for (auto kernel : supportedTuneKernels())
        if (kernel != bestTuneKernel())
            for (int numChannels : {1, 2})
            {
                std::vector<double> costs;
                for (int run = 0; run < runsPerFigure; ++run)
                    costs.push_back (runDsp (source, numChannels, 512, kernel).cpuPerAudioSecond);
                printFigure ("dsp", numChannels, 512, costs, tuneKernelName (kernel));
            }

    return allMatch && loaded ? 0 : 1;
}
