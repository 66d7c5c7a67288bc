// The cost of parameter changes inside a block and of latency compensation:
// 512-frame stereo blocks through QV Gain, in process and isolated, without
// changes and with 64 changes of its gain (the slot's processing split into
// 64 calls); and a batch of 64 tracks (half of them through QV Delay as well,
// so their latencies differ) without and with compensateLatency. The engine
// runs in this process with a stand-in bridge thread, as the host runs it.
//
//   automation_bench [blocks]
#include "EngineBench.h"
#include "FixtureInfo.h"
#include "PcmCodec.h"
#include "PluginHostEngine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using engine_bench::percentile;
namespace fixtures = quorval::fixtures;

// Used both as the length of each request and to place the changes, so the frames made by
// changes() stay inside the block.
constexpr int frames = 512;

// count changes, spread evenly over the block.
juce::var changes (int count)
{
    // A count of 0 gives an empty array: the loop does not run, so the division by count is not
    // reached.
    juce::Array<juce::var> list;

    for (int i = 0; i < count; ++i)
    {
        // The var made from this pointer below shares ownership by reference count, so nothing
        // here deletes the object.
        auto* change = new juce::DynamicObject();
        change->setProperty ("slot", 0);
        change->setProperty ("parameter", 0);
        // A single change lands on frame 256. With 64 the step is 512 / 64 = 8, giving frames 0,
        // 8, 16 up to 504. The division is between integers, so a count above 512 would put every
        // change on frame 0.
        change->setProperty ("frame", count == 1 ? frames / 2 : i * (frames / count));
        // Alternates between 0.25 and 0.75, so each change moves the parameter away from the value
        // before it.
        change->setProperty ("value", 0.25 + 0.5 * (i % 2));
        list.add (juce::var (change));
    }

    return list;
}

// Returns the id of the first entry whose name and format both match, or an empty string, which
// runBench tests before it creates an insert.
juce::String findVst3 (PluginHostEngine& engine, const char* name)
{
    const auto plugins = engine.getPluginList();

    for (const auto& entry : plugins)
        if (entry.name == name && entry.format == "VST3")
            return entry.id;

    return {};
}

// Stricter than the reply's own flag: a reply that says ok but carries faults also counts as
// failed, so a block with a faulting insert is not timed as a good one. The reply is printed on
// failure.
bool ok (const juce::var& reply)
{
    if ((bool)reply["ok"] && !reply.hasProperty ("faults"))
        return true;

    std::printf ("failed: %s\n", juce::JSON::toString (reply, true).toRawUTF8());
    return false;
}

int runBench (PluginHostEngine& engine, int blocks)
{
    // createTempFile only picks an unused name, so the folder still has to be made.
    const auto scanFolder = juce::File::createTempFile ("automation-bench");
    scanFolder.createDirectory();

    // Removes the folder on every way out of runBench, the early failure returns included.
    struct Cleanup
    {
        juce::File folder;
        // Symbolic links are not followed by default, so the links go and the built bundles stay.
        ~Cleanup() { folder.deleteRecursively(); }
    } const cleanup{scanFolder};

    // Links just the two fixtures into the folder, so the scan meets no other plug-ins.
    for (const auto* name : {fixtures::gainName, fixtures::delayName})
    {
        const juce::File bundle (
            juce::File (QUORVAL_FIXTURE_VST3_DIR).getChildFile (juce::String (name) + ".vst3"));
        bundle.createSymbolicLink (scanFolder.getChildFile (bundle.getFileName()), true);
    }

    juce::FileSearchPath folders;
    folders.add (scanFolder);
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    engine.setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
    engine.scanPlugins (folders);
    const auto gain = findVst3 (engine, fixtures::gainName);
    const auto delay = findVst3 (engine, fixtures::delayName);

    // The result of the scan is not looked at above; a plug-in it missed shows up here as an empty
    // id.
    if (gain.isEmpty() || delay.isEmpty())
    {
        std::printf ("QV Gain or QV Delay was not found\n");
        return 1;
    }

    // Both tracks hold the same plug-in in slot 0 and differ in the last argument, so one list of
    // changes, which names slot 0, fits both.
    if (!ok (engine.createInsert ("local", 0, gain, "none")) ||
        !ok (engine.createInsert ("isolated", 0, gain, "process")))
        return 1;

    // 512 frames of two channels are 1024 floats, or 4096 bytes before encoding. The text is made
    // once and reused by every request below.
    std::vector<float> samples ((size_t)frames * 2, 0.25f);
    const auto audio = juce::Base64::toBase64 (samples.data(), samples.size() * sizeof (float));
    // None; one in the middle (the fixed cost: the names looked up, one
    // split); 64.
    const juce::var changeLists[] = {{}, changes (1), changes (64)};
    const char* kindNames[] = {"no changes", "1 gain change", "64 gain changes"};
    // Indexed by track (0 in process, 1 isolated), then by kind in the order of changeLists and
    // kindNames. Kind 0 must stay the one without changes, as the report subtracts its median.
    std::vector<double> times[2][3];
    const auto warmUp = 50;

    // Each round goes through all six combinations, so a slow spell of the machine is spread over
    // them instead of falling on one. With 2000 blocks there are 2050 rounds, the first 50 checked
    // but not kept.
    for (int i = 0; i < blocks + warmUp; ++i)
        for (int track = 0; track < 2; ++track)
            for (int kind = 0; kind < 3; ++kind)
            {
                BlockRequest request;
                request.trackId = track == 0 ? "local" : "isolated";
                request.audio = audio;
                request.samples = frames;
                request.sampleRate = 48000.0;

                // For kind 0 the entry is void and the request keeps its default parameters.
                if (!changeLists[kind].isVoid())
                    request.parameters = changeLists[kind];

                const auto start = Clock::now();
                const auto reply = engine.processAudioBlock (request);
                const auto took = std::chrono::duration<double, std::micro> (Clock::now() - start).count();

                // Checked after the clock has stopped, so the check is not part of the figure.
                if (!ok (reply))
                    return 1;

                if (i >= warmUp)
                    times[track][kind].push_back (took);
            }

    std::printf (
        "audio.process, %d stereo frames through QV Gain, %d blocks each (engine call with its base64 "
        "decode and encode):\n",
        frames, blocks);

    // The last column is the difference of two medians on the same track, so it is zero in the
    // rows without changes.
    for (int track = 0; track < 2; ++track)
        for (int kind = 0; kind < 3; ++kind)
            std::printf ("  %-10s %-22s p50 %8.1f us   p99 %8.1f us   p50 over none %+8.1f us\n",
                         track == 0 ? "in-process" : "isolated", kindNames[kind],
                         percentile (times[track][kind], 0.5), percentile (times[track][kind], 0.99),
                         percentile (times[track][kind], 0.5) - percentile (times[track][0], 0.5));

    // 64 tracks in process: QV Gain on each, QV Delay too on every other.
    std::vector<BlockRequest> batch;

    for (int t = 0; t < 64; ++t)
    {
        const auto id = "t" + juce::String (t);

        // The delay goes into slot 1 after the gain, on odd tracks only, which makes 32 of 64.
        // Track 63 is one of them, and the check in the timed loop relies on that.
        if (!ok (engine.createInsert (id, 0, gain, "none")) ||
            (t % 2 == 1 && !ok (engine.createInsert (id, 1, delay, "none"))))
            return 1;

        BlockRequest request;
        request.trackId = id;
        request.audio = audio;
        request.samples = frames;
        request.sampleRate = 48000.0;
        batch.push_back (request);
    }

    std::vector<double> batchTimes[2];
    // A quarter of the blocks but at least 10: 2000 gives 500, and anything up to 40 gives 10.
    const auto batchBlocks = juce::jmax (10, blocks / 4);

    for (int i = 0; i < batchBlocks + 10; ++i)
        for (int step = 0; step < 2; ++step)
        {
            // Taking turns at going first, so neither always finds the
            // other's caches.
            const auto kind = i % 2 == 0 ? step : 1 - step;
            const auto start = Clock::now();
            const auto reply = engine.processAudioBlocks (batch, kind == 1);
            const auto took = std::chrono::duration<double, std::micro> (Clock::now() - start).count();

            // Looks at the last track only, one with the delay. latencySamples must be there
            // exactly when compensation was asked for, so a run where the flag had no effect fails
            // instead of printing two equal figures.
            if (!(bool)reply["ok"] || !(bool)reply["tracks"][63]["ok"] ||
                (kind == 1) != reply["tracks"][63].hasProperty ("latencySamples"))
            {
                std::printf ("audio.processTracks failed\n");
                return 1;
            }

            // The first 10 rounds are warm-up for both kinds.
            if (i >= 10)
                batchTimes[kind].push_back (took);
        }

    std::printf ("audio.processTracks, 64 tracks of %d stereo frames (QV Gain; QV Delay too on half), %d "
                 "batches each:\n",
                 frames, batchBlocks);

    for (int kind = 0; kind < 2; ++kind)
        std::printf ("  %-22s p50 %8.1f us   p99 %8.1f us   p50 over none %+8.1f us\n",
                     kind == 0 ? "without compensation" : "compensateLatency",
                     percentile (batchTimes[kind], 0.5), percentile (batchTimes[kind], 0.99),
                     percentile (batchTimes[kind], 0.5) - percentile (batchTimes[0], 0.5));

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // atoi gives 0 for text that is no number, so such an argument becomes 10 blocks.
    const auto blocks = argc > 1 ? std::max (10, std::atoi (argv[1])) : 2000;
    return engine_bench::runOnBridgeThread ([blocks] (PluginHostEngine& engine)
                                            { return runBench (engine, blocks); });
}
