// The cost of isolation: audio.process of 512 stereo frames through one
// Quorval Tune in process and in its own worker, interleaved in the same run,
// and the time insert.create takes for an isolated insert. The engine runs in
// this process with a stand-in bridge thread, as the host runs it.
//
//   isolation_bench [blocks]
#include "EngineBench.h"
#include "PluginHostEngine.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double microsecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::micro> (Clock::now() - start).count();
}

using engine_bench::percentile;

// Each setup step feeds the next: the scan fills the catalogue, the catalogue gives the plug-in
// id, and both inserts are created from that id before any block is timed. A failure returns 1, so
// no figures are printed from a partial setup.
int runBench (PluginHostEngine& engine, int blocks)
{
#ifndef QUORVAL_TUNE_BUNDLE_DIR
    juce::ignoreUnused (engine, blocks);
    std::printf ("Quorval Tune is not part of this build.\n");
    return 1;
#else
    const juce::File bundle (QUORVAL_TUNE_BUNDLE_DIR);
    juce::FileSearchPath folders;
    // The search path takes the folder that holds the bundle, not the bundle itself.
    folders.add (bundle.getParentDirectory());
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    engine.scanPlugins (folders);

    juce::String tuneId;

    const auto plugins = engine.getPluginList();

    for (const auto& entry : plugins)
        if (entry.name == "Quorval Tune")
            tuneId = entry.id;

    // An empty id means no catalogue entry matched by name. Stopping here keeps a missing plug-in
    // from showing up later as a failed insert.
    if (tuneId.isEmpty())
    {
        std::printf ("Quorval Tune was not found in %s\n",
                     bundle.getParentDirectory().getFullPathName().toRawUTF8());
        return 1;
    }

    engine.setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));

    // insert.create of an isolated insert, replacing the last one each time.
    std::vector<double> createTimes;

    for (int i = 0; i < 10; ++i)
    {
        const auto start = Clock::now();
        const auto reply = engine.createInsert ("isolated", 0, tuneId, "process");
        // The clock stops before the reply is checked, and the division turns microseconds into
        // the milliseconds printed below. A failed create ends the run, so its time never reaches
        // the figures.
        createTimes.push_back (microsecondsSince (start) / 1000.0);

        if (!(bool)reply["ok"])
        {
            std::printf ("isolated insert.create failed: %s\n", reply["error"].toString().toRawUTF8());
            return 1;
        }
    }

    if (!(bool)engine.createInsert ("local", 0, tuneId, "none")["ok"])
        return 1;

    // The tenth isolated insert is still on its track and is the one timed here against the local
    // one. The order of the names decides which result is which in the binding below.
    const auto times = engine_bench::timeTwoTracks (engine, {"local", "isolated"}, blocks);

    if (!times.has_value())
        return 1;

    const auto& [local, isolated] = *times;

    const auto localP50 = percentile (local, 0.5), localP99 = percentile (local, 0.99);
    const auto isolatedP50 = percentile (isolated, 0.5), isolatedP99 = percentile (isolated, 0.99);

    std::printf ("audio.process, 512 stereo frames through Quorval Tune, %d blocks each (engine call,\n"
                 "base64 decode and encode included):\n",
                 blocks);
    std::printf ("  in-process  p50 %8.1f us   p99 %8.1f us\n", localP50, localP99);
    std::printf ("  isolated    p50 %8.1f us   p99 %8.1f us\n", isolatedP50, isolatedP99);
    // These are differences between two separately ranked percentiles, not percentiles of
    // per-block differences. A p50 of 100 us in process and 140 us isolated prints 40 us.
    std::printf ("  difference  p50 %8.1f us   p99 %8.1f us   (targets: 60 us, 200 us)\n",
                 isolatedP50 - localP50, isolatedP99 - localP99);
    std::printf ("insert.create, isolated Quorval Tune, 10 times: median %.1f ms, slowest %.1f ms "
                 "(target: under 150 ms)\n",
                 percentile (createTimes, 0.5), percentile (createTimes, 1.0));
    return 0;
#endif
}
} // namespace

int main (int argc, char** argv)
{
    // Text that is not a number reads as 0, so both "abc" and "5" give the minimum of 10 blocks.
    const auto blocks = argc > 1 ? std::max (10, std::atoi (argv[1])) : 2000;
    return engine_bench::runOnBridgeThread ([blocks] (PluginHostEngine& engine)
                                            { return runBench (engine, blocks); });
}
