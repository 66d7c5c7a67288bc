// LV2 figures: how long plugin.scan takes over the installed LV2 plug-ins
// (the first scan, then a rescan with nothing changed), and audio.process of
// 512 stereo frames through one LV2 effect (mda-lv2's Delay) beside the same
// through a VST3 fixture (QV Gain), interleaved in one run, so any cost of
// the LV2 path of its own shows as a difference. The engine runs in this
// process with a stand-in bridge thread, as the host runs it. LV2 folders as
// the host reads them: LV2_PATH, else the usual ones.
//
//   lv2_bench [blocks]
#include "EngineBench.h"
#include "Lv2Folders.h"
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

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

using engine_bench::percentile;

juce::String findId (PluginHostEngine& engine, juce::String CatalogueEntry::*field, const juce::String& value)
{
    for (const auto& entry : engine.getPluginList())
        if (entry.*field == value)
            return entry.id;

    return {};
}

int countLv2 (PluginHostEngine& engine)
{
    int count = 0;

    for (const auto& entry : engine.getPluginList())
        count += entry.format == "LV2" ? 1 : 0;

    return count;
}

int runBench (PluginHostEngine& engine, int blocks)
{
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    std::printf ("LV2 folders: %s\n", lv2_folders::getFolders().joinIntoString (":").toRawUTF8());

    auto start = Clock::now();
    const auto failed = engine.scanPlugins ({}).failed;
    const auto firstMs = millisecondsSince (start);

    for (const auto& failure : failed)
        std::printf ("left out: %s (%s)\n", failure.file.toRawUTF8(), failure.error.toRawUTF8());
    const auto found = countLv2 (engine);

    start = Clock::now();
    engine.scanPlugins ({});
    const auto rescanMs = millisecondsSince (start);

    std::printf ("plugin.scan over %d LV2 plug-ins: first scan %.0f ms, rescan %.0f ms "
                 "(targets: 10 s for about 400, 2 s)\n",
                 found, firstMs, rescanMs);

#ifndef QUORVAL_FIXTURE_VST3_DIR
    juce::ignoreUnused (blocks);
    std::printf ("The VST3 fixtures are not part of this build: no audio figures.\n");
    return 0;
#else
    juce::FileSearchPath fixtures;
    fixtures.add (juce::File (QUORVAL_FIXTURE_VST3_DIR));
    engine.scanPlugins (fixtures);

    const auto delayId = findId (engine, &CatalogueEntry::path, "http://drobilla.net/plugins/mda/Delay");
    const auto gainId = findId (engine, &CatalogueEntry::name, "QV Gain");

    if (delayId.isEmpty() || gainId.isEmpty())
    {
        std::printf ("mda-lv2's Delay or the QV Gain fixture was not found.\n");
        return 1;
    }

    if (!(bool)engine.createInsert ("lv2", 0, delayId)["ok"] ||
        !(bool)engine.createInsert ("vst3", 0, gainId)["ok"])
        return 1;

    const auto times = engine_bench::timeTwoTracks (engine, {"lv2", "vst3"}, blocks);

    if (!times.has_value())
        return 1;

    const auto& [lv2, vst3] = *times;

    std::printf ("audio.process, 512 stereo frames, %d blocks each (engine call, base64 decode and "
                 "encode included):\n",
                 blocks);
    std::printf ("  LV2 mda Delay   p50 %8.1f us   p99 %8.1f us\n", percentile (lv2, 0.5),
                 percentile (lv2, 0.99));
    std::printf ("  VST3 QV Gain    p50 %8.1f us   p99 %8.1f us\n", percentile (vst3, 0.5),
                 percentile (vst3, 0.99));
    return 0;
#endif
}
} // namespace

int main (int argc, char** argv)
{
    const auto blocks = argc > 1 ? std::max (10, std::atoi (argv[1])) : 2000;
    return engine_bench::runOnBridgeThread ([blocks] (PluginHostEngine& engine)
                                            { return runBench (engine, blocks); });
}
