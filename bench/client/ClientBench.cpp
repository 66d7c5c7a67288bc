// quorval render of a 60 s stereo 48 kHz file through one Quorval Tune insert
// with 512-frame blocks, against the real host executable (this build's).
// The client is the real program too, both child processes; the figures are
// the ones the client prints (its own clock, from the first block to the
// last), the whole run as seen from outside, and each side's processor time.
//
//   client_bench [runs]
// The host binds 127.0.0.1:32145 and needs an X display:
//   unshare -n bash -c 'ip link set lo up; xvfb-run -a build/release/bench/client/client_bench'
#include "BenchHost.h"
#include "ProcessCpu.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
struct Run
{
    int status = -1;
    juce::String out;
    double wallSeconds = 0;
    double clientCpuSeconds = 0; // user + system time of the quorval process
    double hostCpuSeconds = 0;   // user + system time of the host process meanwhile
};

double cpuSeconds (const rusage& usage)
{
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6 + (double)usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1.0e6;
}

// Runs quorval with the arguments and waits for it.
Run runClient (const juce::StringArray& args, const juce::File& folder, int hostPid)
{
    std::vector<std::string> strings{QUORVAL_CLIENT_EXECUTABLE};
    for (const auto& a : args)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const auto outPath = folder.getChildFile ("client-out.txt").getFullPathName().toStdString();
    const auto cwd = folder.getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np (&actions, cwd.c_str());

    Run run;
    const auto hostBefore = bench_support::cpuSecondsFromStat (hostPid);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    pid_t pid = -1;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage child{};
        while (wait4 (pid, &status, 0, &child) < 0 && errno == EINTR)
        {
        }
        run.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        run.clientCpuSeconds = cpuSeconds (child);
    }
    posix_spawn_file_actions_destroy (&actions);

    run.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    run.hostCpuSeconds = bench_support::cpuSecondsFromStat (hostPid) - hostBefore;
    run.out = folder.getChildFile ("client-out.txt").loadFileAsString();
    return run;
}

void writeSignal (const juce::File& file, double rate, int seconds)
{
    const int frames = (int)rate * seconds;
    juce::AudioBuffer<float> buffer (2, frames);
    double phase = 0;
    for (int i = 0; i < frames; ++i)
    {
        // A wandering voice-like tone, so the detector always has work.
        const double hz =
            196.0 * std::pow (2.0, 0.4 * std::sin (i / rate * 0.7) + 0.03 * std::sin (i / rate * 31.0));
        phase += 2.0 * juce::MathConstants<double>::pi * hz / rate;
        const auto v =
            (float)(0.3 * std::sin (phase) + 0.2 * std::sin (2 * phase + 1) + 0.1 * std::sin (3 * phase + 2));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, 0.9f * v);
    }

    juce::WavAudioFormat wav;
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;

    juce::ScopedJuceInitialiser_GUI juce;
    bench_support::BenchHost host;
    if (const auto error = host.start(); error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }
    setenv ("QUORVAL_NATIVE_HOST_TOKEN", host.getToken().toRawUTF8(), 1);

    if (const auto error = host.addTuneInsert ("bench"); error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("quorval-client-bench", "", false);
    folder.createDirectory();
    writeSignal (folder.getChildFile ("in.wav"), 48000.0, 60);

    std::printf ("quorval render: 60 s stereo 48000 Hz 16-bit WAV, one Quorval Tune insert, 512-frame "
                 "blocks, %d runs\n",
                 runs);

    std::vector<double> factors, wallFactors, cpuFactors;
    for (int r = 0; r < runs; ++r)
    {
        const auto run = runClient ({"render", "bench", "in.wav", "out.wav", "--block", "512", "--json"},
                                    folder, host.getPid());
        const auto summary = juce::JSON::parse (run.out.fromFirstOccurrenceOf ("{", true, false));
        if (run.status != 0 || !(bool)summary["ok"])
        {
            std::fprintf (stderr, "render failed (%d): %s\n", run.status, run.out.toRawUTF8());
            folder.deleteRecursively();
            return 1;
        }

        const double factor = summary["realtimeFactor"];
        factors.push_back (factor);
        wallFactors.push_back (60.0 / run.wallSeconds);
        std::printf ("  run %d: %.2f s for 5625 blocks, %.0f frames/s, real-time factor %.1f "
                     "(whole process %.2f s, factor %.1f; processor time: client %.2f s, host %.2f s)\n",
                     r + 1, (double)summary["seconds"], (double)summary["framesPerSecond"], factor,
                     run.wallSeconds, 60.0 / run.wallSeconds, run.clientCpuSeconds, run.hostCpuSeconds);
        cpuFactors.push_back (60.0 / (run.clientCpuSeconds + run.hostCpuSeconds));
    }

    std::sort (factors.begin(), factors.end());
    std::sort (wallFactors.begin(), wallFactors.end());
    std::sort (cpuFactors.begin(), cpuFactors.end());
    std::printf ("real-time factor: median %.1f, best %.1f (whole process: median %.1f); target >= 60\n",
                 factors[factors.size() / 2], factors.back(), wallFactors[wallFactors.size() / 2]);
    // Client and host take turns on each block, so on an otherwise idle
    // machine the wall time approaches their summed processor time; on a
    // busy one the waits for a free core come on top.
    std::printf ("60 s / (client + host processor time): median %.1f\n", cpuFactors[cpuFactors.size() / 2]);

    folder.deleteRecursively();
    return 0;
}
