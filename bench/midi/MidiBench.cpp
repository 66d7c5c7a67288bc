// The cost of MIDI on audio.process: 512-frame stereo blocks through QV Sine
// Synth, in process and isolated, without events, with 64 controller events
// (read, checked, sorted and handed down the chain, but no voice to play:
// the MIDI handling alone) and with 64 note events (32 notes played). The
// engine runs in this process with a stand-in bridge thread, as the host
// runs it; the events arrive as the bridge hands them over (parsed JSON).
//
//   midi_bench [blocks]
#include "BlockMidi.h"
#include "EngineBench.h"
#include "FixtureInfo.h"
#include "MidiEvents.h"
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

using engine_bench::percentile;

juce::var events (bool notes)
{
    juce::Array<juce::var> list;

    for (int i = 0; i < 64; ++i)
    {
        auto* event = new juce::DynamicObject();
        event->setProperty ("frame", (i * 8) % 512);
        // Notes: on at frame 16 k, off 8 frames later; else modulation wheel.
        const auto note = 48 + i / 2;
        event->setProperty ("data", notes ? juce::Array<juce::var>{i % 2 == 0 ? 0x90 : 0x80, note, 100}
                                          : juce::Array<juce::var>{0xb0, 1, i});
        list.add (juce::var (event));
    }

    return list;
}

int runBench (PluginHostEngine& engine, int blocks)
{
    const auto scanFolder = juce::File::createTempFile ("midi-bench");
    scanFolder.createDirectory();
    const juce::File synth (juce::File (QUORVAL_FIXTURE_VST3_DIR)
                                .getChildFile (juce::String (quorval::fixtures::sineSynthName) + ".vst3"));
    synth.createSymbolicLink (scanFolder.getChildFile (synth.getFileName()), true);
    juce::FileSearchPath folders;
    folders.add (scanFolder);
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    engine.setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
    engine.scanPlugins (folders);
    // The catalogue names the bundle by this link: it stays until the end.
    struct Cleanup
    {
        juce::File folder;
        ~Cleanup() { folder.deleteRecursively(); }
    } const cleanup{scanFolder};

    // By name: the catalogue also holds the machine's LV2 plug-ins.
    juce::String id;
    const auto plugins = engine.getPluginList();

    for (const auto& entry : plugins)
        if (entry.name == quorval::fixtures::sineSynthName && entry.format == "VST3")
            id = entry.id;

    if (id.isEmpty())
    {
        std::printf ("QV Sine Synth was not found in %s\n", synth.getFullPathName().toRawUTF8());
        return 1;
    }

    for (const auto* isolation : {"none", "process"})
    {
        const auto created =
            engine.createInsert (juce::String (isolation) == "none" ? "local" : "isolated", 0, id, isolation);

        if (!(bool)created["ok"])
        {
            std::printf ("insert.create failed: %s\n", created["error"].toString().toRawUTF8());
            return 1;
        }
    }

    const juce::var kinds[] = {{}, events (false), events (true)};
    const char* kindNames[] = {"no events", "64 controller events", "64 note events"};
    std::vector<double> times[2][3];
    const auto warmUp = 50;

    for (int i = 0; i < blocks + warmUp; ++i)
        for (int track = 0; track < 2; ++track)
            for (int kind = 0; kind < 3; ++kind)
            {
                BlockRequest request;
                request.trackId = track == 0 ? "local" : "isolated";
                request.channels = 2;
                request.samples = 512;
                request.sampleRate = 48000.0;

                if (!kinds[kind].isVoid())
                    request.midi = kinds[kind];

                const auto start = Clock::now();
                const auto reply = engine.processAudioBlock (request);
                const auto took = std::chrono::duration<double, std::micro> (Clock::now() - start).count();

                if (!(bool)reply["ok"] || reply.hasProperty ("faults"))
                {
                    std::printf ("audio.process failed: %s\n",
                                 juce::JSON::toString (reply, true).toRawUTF8());
                    return 1;
                }

                if (i >= warmUp)
                    times[track][kind].push_back (took);
            }

    std::printf (
        "audio.process, 512 stereo frames of silence in, through QV Sine Synth, %d blocks each\n"
        "(engine call with its base64 encode; the bridge's JSON parse of the request not included):\n",
        blocks);

    for (int track = 0; track < 2; ++track)
    {
        const auto base = percentile (times[track][0], 0.5);

        for (int kind = 0; kind < 3; ++kind)
            std::printf ("  %-10s %-22s p50 %8.1f us   p99 %8.1f us   p50 over no events %+7.1f us\n",
                         track == 0 ? "in-process" : "isolated", kindNames[kind],
                         percentile (times[track][kind], 0.5), percentile (times[track][kind], 0.99),
                         percentile (times[track][kind], 0.5) - base);
    }

    // The host's own part: reading, checking and sorting the events, and
    // the buffer each slot gets a copy of. The rest of the differences above
    // is the plug-in format's translation and the plug-in itself.
    std::vector<double> handling;

    for (int i = 0; i < 2000; ++i)
    {
        const auto start = Clock::now();
        midi_events::Events parsed;
        midi_events::parse (kinds[1], 512, parsed);
        juce::MidiBuffer buffer, copy;
        block_midi::fill (parsed, buffer);
        copy = buffer;
        handling.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());

        if (copy.getNumEvents() != 64)
            return 1;
    }

    std::printf ("The host's MIDI handling of 64 events (read, check, sort, buffer, one slot's copy): "
                 "p50 %.1f us, p99 %.1f us (target: under 5 us at p50)\n",
                 percentile (handling, 0.5), percentile (handling, 0.99));
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto blocks = argc > 1 ? std::max (10, std::atoi (argv[1])) : 2000;
    return engine_bench::runOnBridgeThread ([blocks] (PluginHostEngine& engine)
                                            { return runBench (engine, blocks); });
}
