// The idle host's share of a core: the real host executable (this build's),
// with nobody talking to it, measured over a window from /proc/<pid>/stat
// (utime + stime) and schedstat, first as started, then with one Quorval Tune
// insert on a track. Per thread it prints the processor time and the context
// switches per second, which say what keeps waking the process.
//
//   idle_bench [seconds]                   (default 10 per phase)
// The host binds 127.0.0.1:32145 and needs an X display:
//   unshare -n bash -c 'ip link set lo up; xvfb-run -a build/release/bench/idle/idle_bench'
#include "BenchHost.h"
#include "ProcessCpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace
{
using bench_support::BenchHost;

void measureIdle (int pid, const char* name, double seconds)
{
    // Whatever the last command started settles first.
    juce::Thread::sleep (3000);

    const auto threadsBefore = bench_support::sampleThreads (pid);
    const auto before = bench_support::sampleCpu (pid);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::Thread::sleep ((int)(seconds * 1000.0));
    const auto after = bench_support::sampleCpu (pid);
    const auto threadsAfter = bench_support::sampleThreads (pid);
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    std::printf ("%-28s %6.2f %% of a core (stat)   %6.3f %% (schedstat)   target < 0.5 %%\n", name,
                 (after.stat - before.stat) * 100.0 / elapsed,
                 (after.schedstat - before.schedstat) * 100.0 / elapsed);

    std::map<int, bench_support::ThreadSample> earlier;
    for (const auto& t : threadsBefore)
        earlier[t.tid] = t;

    for (const auto& t : threadsAfter)
    {
        const auto found = earlier.find (t.tid);
        const auto base = found != earlier.end() ? found->second : bench_support::ThreadSample{};
        const auto wakeups = (double)(t.switches - base.switches) / elapsed;
        const auto share = (t.cpuSeconds - base.cpuSeconds) * 100.0 / elapsed;

        if (wakeups >= 0.5 || share >= 0.005)
            std::printf ("    thread %-28s %8.3f %% of a core %9.1f switches/s\n",
                         ("\"" + t.name + "\"").c_str(), share, wakeups);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;

    BenchHost host;
    if (const auto error = host.start(); error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }

    std::fprintf (stderr, "host pid %d\n", host.getPid());
    std::printf ("idle host over %.0f s, no audio device\n", seconds);
    measureIdle (host.getPid(), "no inserts", seconds);

    if (const auto error = host.addTuneInsert ("vocal"); error.isNotEmpty())
    {
        std::printf ("Quorval Tune: %s\n", error.toRawUTF8());
        return 1;
    }

    measureIdle (host.getPid(), "one Quorval Tune insert", seconds);

    // The same insert in a worker process: the plug-in's own threads leave
    // the host; the worker's share follows (measured after the host's).
    if (const auto error = host.addTuneInsert ("vocal", "process"); error.isNotEmpty())
    {
        std::printf ("isolated Quorval Tune: %s\n", error.toRawUTF8());
        return 1;
    }

    measureIdle (host.getPid(), "one isolated Quorval Tune", seconds);

    for (const auto worker : testing_support::findChildProcesses (host.getPid(), "quorval-insert-w"))
        measureIdle (worker, "  its worker process", seconds);

    host.stop();
    return 0;
}
