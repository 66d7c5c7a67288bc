#pragma once

#include "PluginHostEngine.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

// What the benchmarks that run the engine in their own process share: a
// stand-in bridge thread that calls the engine while this thread pumps the
// message loop (plug-in work the engine hands over runs there), as the host
// runs it. Header-only: it needs the engine, not the benchmark support
// library's host process.
namespace engine_bench
{
// Runs body on the stand-in bridge thread; returns what it returns.
inline int runOnBridgeThread (const std::function<int (PluginHostEngine&)>& body)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int result = 1;
    {
        PluginHostEngine engine;
        std::atomic<bool> done{false};

        std::thread bridge (
            [&]
            {
                result = body (engine);
                done = true;
            });

        while (!done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        bridge.join();
    }
    return result;
}

// The value below which the given fraction of the values lie (nearest rank).
inline double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[(size_t)std::lround (fraction * (double)(values.size() - 1))];
}

// A 452 Hz tone at 44.1 kHz, stereo, frames [firstFrame, firstFrame + frames)
// as audio.process's "audio" text.
inline juce::String toneBlock (int frames, int firstFrame)
{
    juce::MemoryBlock bytes;

    for (int i = 0; i < frames; ++i)
    {
        const auto value = (float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 452.0 *
                                                   (firstFrame + i) / 44100.0));
        bytes.append (&value, sizeof (value));
        bytes.append (&value, sizeof (value));
    }

    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// 512-frame stereo tone blocks through two tracks in turn, so that both meet
// the same load, after 50 blocks of warm-up: microseconds per engine call
// (base64 decode and encode included) for each track. Nothing when a block
// failed or reported a fault (printed).
inline std::optional<std::array<std::vector<double>, 2>>
timeTwoTracks (PluginHostEngine& engine, const std::array<const char*, 2>& tracks, int blocks)
{
    std::array<std::vector<double>, 2> times;
    const auto warmUp = 50;

    for (int i = 0; i < blocks + warmUp; ++i)
    {
        const auto audio = toneBlock (512, i * 512);

        for (size_t t = 0; t < tracks.size(); ++t)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto reply = engine.processAudioBlock (tracks[t], audio, 2, 512, 44100.0);
            const auto took =
                std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();

            if (!reply.ok() || !reply.value().faults.empty())
            {
                std::printf ("audio.process on %s failed\n", tracks[t]);
                return std::nullopt;
            }

            if (i >= warmUp)
                times[t].push_back (took);
        }
    }

    return times;
}
} // namespace engine_bench
