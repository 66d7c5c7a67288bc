// The floor for many tracks per block: N instances of the built Quorval Tune
// (48 kHz, 128 stereo frames, a 452 Hz tone) run in this process without any
// bridge, on one thread per core this process may run on (the main thread
// among them); each thread keeps the same instances block after block and
// waits for the next block spinning, so nothing but the plug-ins costs.
// Prints the median and p99 block time for each N and the largest N whose
// median stays within the block's 2.67 ms.
//
//   floor_bench [blocks] [threads]      (taskset -c 0,1 floor_bench for 2 cores)
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#ifndef QUORVAL_TUNE_BUNDLE
#error "QUORVAL_TUNE_BUNDLE must name the built bundle"
#endif

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int frames = 128;
constexpr double rate = 48000.0;
constexpr double blockMs = 1000.0 * frames / rate;

int processCores()
{
#if defined(__linux__)
    cpu_set_t set;

    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        return CPU_COUNT (&set);
#endif
    return (int)std::max (1u, std::thread::hardware_concurrency());
}

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[(size_t)std::lround (fraction * (double)(values.size() - 1))];
}

struct Track
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer{2, frames};
};

// The threads run block after block: thread t processes tracks
// [t * n / threads, (t + 1) * n / threads).
class Floor
{
public:
    Floor (std::vector<Track>& t, int threadCount, const std::vector<float>& input)
        : tracks (t), threads (threadCount), tone (input), midi ((size_t)threadCount)
    {
        for (int s = 1; s < threads; ++s)
            helpers.emplace_back ([this, s] { helperLoop (s); });
    }

    ~Floor()
    {
        ending = true;
        generation.fetch_add (1);

        for (auto& helper : helpers)
            helper.join();
    }

    // One block of the first n tracks.
    void runBlock (int n)
    {
        count = n;
        done = 0;
        generation.fetch_add (1, std::memory_order_release);
        runShare (0);

        while (done.load (std::memory_order_acquire) < threads - 1)
            std::this_thread::yield();
    }

private:
    void runShare (int s)
    {
        const auto first = s * count / threads, end = (s + 1) * count / threads;

        for (int i = first; i < end; ++i)
        {
            auto& track = tracks[(size_t)i];
            track.buffer.copyFrom (0, 0, tone.data(), frames);
            track.buffer.copyFrom (1, 0, tone.data(), frames);
            track.plugin->processBlock (track.buffer, midi[(size_t)s]);
        }
    }

    void helperLoop (int s)
    {
        // The generation the pool was made with: a block started before
        // this thread ran is still seen as new.
        unsigned seen = 0;

        for (;;)
        {
            while (generation.load (std::memory_order_acquire) == seen)
                std::this_thread::yield();

            seen = generation.load();

            if (ending)
                return;

            runShare (s);
            done.fetch_add (1, std::memory_order_release);
        }
    }

    std::vector<Track>& tracks;
    const int threads;
    const std::vector<float>& tone;
    std::vector<juce::MidiBuffer> midi;
    std::atomic<unsigned> generation{0};
    std::atomic<int> done{0};
    std::atomic<bool> ending{false};
    int count = 0;
    // Last: they start once everything they read is made.
    std::vector<std::thread> helpers;
};

// The median and p99 block time of n tracks, ms.
std::pair<double, double> timeTracks (Floor& floor, int n, int blocks)
{
    std::vector<double> times;

    for (int i = 0; i < blocks + 20; ++i)
    {
        const auto start = Clock::now();
        floor.runBlock (n);

        if (i >= 20)
            times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }

    return {percentile (times, 0.5), percentile (times, 0.99)};
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto blocks = argc > 1 ? std::max (50, std::atoi (argv[1])) : 500;
    const auto threads = argc > 2 ? std::max (1, std::atoi (argv[2])) : processCores();
    constexpr int mostTracks = 2048;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QUORVAL_TUNE_BUNDLE);

    if (found.isEmpty())
    {
        std::printf ("cannot load %s\n", QUORVAL_TUNE_BUNDLE);
        return 1;
    }

    std::vector<Track> tracks;
    std::vector<float> tone;

    for (int i = 0; i < frames; ++i)
        tone.push_back ((float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 452.0 * i / rate)));

    const auto addTracks = [&] (int n)
    {
        while ((int)tracks.size() < n)
        {
            juce::String error;
            Track track;
            track.plugin = format.createInstanceFromDescription (*found[0], rate, frames, error);

            if (track.plugin == nullptr)
            {
                std::printf ("cannot create Quorval Tune: %s\n", error.toRawUTF8());
                return false;
            }

            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            track.plugin->setBusesLayout (layout);
            track.plugin->prepareToPlay (rate, frames);
            tracks.push_back (std::move (track));
        }

        return true;
    };

    std::printf ("Quorval Tune, %d stereo frames at 48 kHz, no bridge, %d threads (%d cores this process may "
                 "run on), each keeping its tracks; %d blocks per figure\n\n%6s %9s %9s %12s\n",
                 frames, threads, processCores(), blocks, "N", "median", "p99", "us/track");

    int under = 0, over = 0;

    for (int n = 64; n <= mostTracks && over == 0; n *= 2)
    {
        if (!addTracks (n))
            return 1;

        Floor floor (tracks, threads, tone);
        const auto [median, p99] = timeTracks (floor, n, blocks);
        std::printf ("%6d %9.3f %9.3f %12.2f\n", n, median, p99, 1000.0 * median * threads / n);
        std::fflush (stdout);
        (median < blockMs ? under : over) = n;
    }

    // Halving the interval between the last N under the block's duration and
    // the first one over it, down to 8 tracks.
    while (over > 0 && over - under > 8)
    {
        const auto middle = (under + over) / 2;
        Floor floor (tracks, threads, tone);
        const auto [median, p99] = timeTracks (floor, middle, blocks);
        std::printf ("%6d %9.3f %9.3f\n", middle, median, p99);
        (median < blockMs ? under : over) = middle;
    }

    std::printf ("\nLargest N within %.2f ms at the median: %d%s\n", blockMs, under,
                 over == 0 ? " (the most this program makes)" : "");
    return 0;
}
