// Clients side by side: 1, 2, 4 and 8 clients at once, each sending
// audio.process (128 frames, stereo, 48 kHz) through a Quorval Tune insert
// on a track of its own, one request per connection, as fast as replies
// come, for a few seconds. Prints requests per second (all clients together)
// and the p50/p99 latency of a request. With --before <host executable>
// (another build's host, its worker beside it), that host is measured the
// same way and the figures are printed side by side.
//
//   unshare -n bash -c 'ip link set lo up; xvfb-run -a clients_bench [--seconds N] [--before PATH]'
#include "BenchHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The one place to change the counts: measure makes inserts for the largest, runs them in this
// order and keys its map by them, and main looks up the same keys.
const int clientCounts[] = {1, 2, 4, 8};

struct Figures
{
    double requestsPerSecond = 0.0, p50Ms = 0.0, p99Ms = 0.0;
    int errors = 0;
};

// Takes the vector by value, so the caller's order is left alone. The rank is rounded to the
// nearest entry without interpolation: for 200 values and 0.99, 0.99 * 199 = 197.01 picks index
// 197.
double percentile (std::vector<double> values, double fraction)
{
    // Without this, size() - 1 would wrap around on an empty vector.
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(size_t)std::lround (fraction * (double)(values.size() - 1))];
}

// Interleaved stereo with the same value on both sides: 128 frames give 256 floats.
std::vector<float> tone (int frames)
{
    std::vector<float> samples;

    for (int i = 0; i < frames; ++i)
    {
        const auto value =
            (float)(0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));
        samples.push_back (value);
        samples.push_back (value);
    }

    return samples;
}

// Every client count against one host: the figures, or an empty map and
// the error printed.
std::map<int, Figures> measure (const juce::String& executable, double seconds)
{
    bench_support::BenchHost host;

    if (const auto error = host.start (executable); error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return {};
    }

    const auto scan = host.post ("plugin.scan");
    juce::String tuneId;

    // getArray returns null when the reply has no plug-in list, so a failed scan also ends in the
    // empty id reported below.
    if (auto* plugins = scan.json["plugins"].getArray())
        for (const auto& plugin : *plugins)
            if (plugin["name"].toString() == "Quorval Tune")
                tuneId = plugin["id"].toString();

    if (tuneId.isEmpty())
    {
        std::fprintf (stderr, "the scan did not find Quorval Tune: %s\n", scan.body.toRawUTF8());
        return {};
    }

    const auto maxClients = *std::max_element (std::begin (clientCounts), std::end (clientCounts));

    // The inserts are made once for the largest count and stay for all runs. With 2 clients only
    // "client 0" and "client 1" are used, while the other six sit idle in the host.
    for (int i = 0; i < maxClients; ++i)
    {
        const auto created =
            host.post ("insert.create",
                       testing_support::object (
                           {{"trackId", "client " + juce::String (i)}, {"slot", 0}, {"pluginId", tuneId}}));

        if (!created.ok())
        {
            std::fprintf (stderr, "insert.create failed: %s\n", created.body.toRawUTF8());
            return {};
        }
    }

    // Encoded once; the client threads only read it.
    const auto block = testing_support::encodePcm (tone (128));
    std::map<int, Figures> figures;

    for (const auto clients : clientCounts)
    {
        // One vector per client, all made before the first thread starts, so each thread appends
        // to its own without a lock.
        std::vector<std::vector<double>> latencies ((size_t)clients);
        std::atomic<int> errors{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;

        // Each thread takes its own copy of c, as the loop variable moves on while it runs. The
        // rest is captured by reference and has to outlive the joins below.
        for (int c = 0; c < clients; ++c)
            threads.emplace_back (
                [&, c]
                {
                    // The track id must be spelled as in insert.create above, since it ties the
                    // client to its insert.
                    const auto payload = testing_support::object ({{"trackId", "client " + juce::String (c)},
                                                                   {"audio", block},
                                                                   {"channels", 2},
                                                                   {"samples", 128},
                                                                   {"sampleRate", 48000.0}});
                    // Built before the loop, as every request of a client is the same; the timed
                    // part is then only the sending and the wait for the reply.
                    const auto request = host.buildRequest (juce::JSON::toString (
                        testing_support::object ({{"command", "audio.process"}, {"payload", payload}}),
                        true));

                    // The flag is read between requests, so a client finishes the one it has under
                    // way before it ends.
                    while (!stop)
                    {
                        const auto started = Clock::now();
                        const auto reply =
                            testing_support::sendRaw (bench_support::BenchHost::port, request, 30000);
                        const auto ms =
                            std::chrono::duration<double, std::milli> (Clock::now() - started).count();

                        // A failed request still counts in the latencies and the rate; errors
                        // tells how many there were, and main prints it beside the figures.
                        if (!reply.ok())
                            ++errors;

                        latencies[(size_t)c].push_back (ms);
                    }
                });

        const auto started = Clock::now();
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        stop = true;

        // After the joins no thread writes to latencies any more, so they can be read without a
        // lock.
        for (auto& thread : threads)
            thread.join();

        // Taken after the joins, so the requests that finished after the stop are set against the
        // time they needed: 1000 requests in 5.02 s are 199.2 per second, not 200.
        const auto elapsed = std::chrono::duration<double> (Clock::now() - started).count();
        // The percentiles come from the requests of all clients pooled, not from an average of
        // each client's own.
        std::vector<double> all;

        for (const auto& each : latencies)
            all.insert (all.end(), each.begin(), each.end());

        figures[clients] = {(double)all.size() / elapsed, percentile (all, 0.5), percentile (all, 0.99),
                            errors.load()};
    }

    return figures;
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 5.0;
    juce::String before;

    // An option needs a value after it, so the last argument alone is not read as one. Unknown
    // arguments are skipped.
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--seconds") == 0)
            seconds = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--before") == 0)
            before = argv[++i];
    }

    const auto after = measure (QUORVAL_HOST_EXECUTABLE, seconds);

    // A finished measurement has an entry for each client count, so an empty map can only mean
    // failure; the error is already printed.
    if (after.empty())
        return 1;

    // Starts only once the first measure has returned and its BenchHost is gone. The two hosts
    // never run side by side, which matters because clients reach both on the same fixed port.
    const auto earlier = before.isNotEmpty() ? measure (before, seconds) : std::map<int, Figures>{};

    // An empty map is also what a run without --before has, so only the path tells a failure from
    // a measurement not asked for.
    if (before.isNotEmpty() && earlier.empty())
        return 1;

    std::printf ("audio.process, 128x2 at 48 kHz through Quorval Tune, one track per client, %.0f s each\n",
                 seconds);
    std::printf ("%-8s %28s", "clients", "this build: req/s p50 p99 ms");

    if (!earlier.empty())
        std::printf ("   %30s", "before: req/s p50 p99 ms");

    std::printf ("\n");

    for (const auto clients : clientCounts)
    {
        // at() finds every count here, because measure returns either all of them or none.
        const auto& a = after.at (clients);
        std::printf ("%-8d %12.0f %7.2f %7.2f", clients, a.requestsPerSecond, a.p50Ms, a.p99Ms);

        if (a.errors > 0)
            std::printf (" (%d errors)", a.errors);

        if (!earlier.empty())
        {
            const auto& b = earlier.at (clients);
            std::printf ("   %14.0f %7.2f %7.2f", b.requestsPerSecond, b.p50Ms, b.p99Ms);

            if (b.errors > 0)
                std::printf (" (%d errors)", b.errors);
        }

        std::printf ("\n");
    }

    return 0;
}
