// Many tracks per block: N tracks, each with one Quorval Tune insert, 48 kHz,
// 128-frame stereo blocks, sent by this process to the real host (a child
// process): one audio.processTracks per block, and as the baseline one
// audio.process per track per block, each on its own connection. Prints the
// median and p99 time per block for each N, in process and isolated, the
// host's processor time per track and block, and the largest N whose median
// stays under the block's duration.
//
//   unshare -n bash -c 'ip link set lo up; xvfb-run -a tracks_bench [blocks]'
#include "BenchHost.h"
#include "ProcessCpu.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int frames = 128;
constexpr double rate = 48000.0;
// The real-time limit: a block that takes longer than this to process arrives too late for the
// next one.
constexpr double blockMs = 1000.0 * frames / rate; // 2.67 ms
// Keep these ascending: run() adds inserts only up to the next count, and its search and summary
// take the last row that passes as the largest.
const int trackCounts[] = {16, 32, 64, 128, 256};

// Sorts its own copy, so the caller's order stays. With 200 values, the median is at index 100
// (99.5 rounded up) and p99 at index 197. The list must not be empty, since size() - 1 would wrap;
// the minimum block count in main() ensures that.
double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[(size_t)std::lround (fraction * (double)(values.size() - 1))];
}

// One request on a fresh connection, as a client sends it; the reply's bytes
// (status line to the end), empty when the connection failed.
std::string exchange (const std::string& request)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t)bench_support::BenchHost::port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    std::string reply;
    // Turns off Nagle's algorithm, so a small last segment is not held back waiting for an
    // acknowledgement and added to the measured time.
    const int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    if (::connect (fd, (const sockaddr*)&address, sizeof (address)) == 0)
    {
        size_t sent = 0;

        while (sent < request.size())
        {
            // send() may take only part of a large batch, so the loop goes on from what was
            // accepted. MSG_NOSIGNAL turns a closed connection into an error return instead of a
            // SIGPIPE that would end the benchmark.
            const auto n = ::send (fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                break;

            sent += (size_t)n;
        }

        char buffer[65536];

        // Reads until the host closes the connection or an error occurs. The reply's length header
        // is not looked at, so this depends on the host closing after each reply.
        for (;;)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            reply.append (buffer, (size_t)n);
        }
    }

    ::close (fd);
    return reply;
}

// Counts occurrences that do not overlap. The text searched for must not be empty, or the position
// would never advance.
size_t count (const std::string& text, const std::string& what)
{
    size_t found = 0;

    for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + what.size()))
        ++found;

    return found;
}

// A 452 Hz tone (A4 a little sharp, so the corrector has work), stereo.
std::string toneBase64()
{
    // Left and right are interleaved: 128 frames make 256 floats, 1024 bytes before base64. The
    // same block is sent each time, so the phase starts at zero again with each one.
    std::vector<float> samples;

    for (int i = 0; i < frames; ++i)
    {
        const auto value = (float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 452.0 * i / rate));
        samples.push_back (value);
        samples.push_back (value);
    }

    return juce::Base64::toBase64 (samples.data(), samples.size() * sizeof (float)).toStdString();
}

std::string httpRequest (const bench_support::BenchHost& host, const std::string& body)
{
    return host.buildRequest (juce::String::fromUTF8 (body.data(), (int)body.size())).toStdString();
}

// Times are milliseconds per block, the host's share microseconds per track and block. When failed
// is set the numbers stay 0, so test it before comparing or printing them; a 0 would otherwise
// pass as a very fast median.
struct Figures
{
    double median = 0, p99 = 0, hostUsPerTrack = 0;
    bool failed = false;
};

// Times `blocks` blocks (after a warm-up), each made of the given requests
// sent one after another; every reply must hold expectedOk "ok": true and no
// fault.
Figures timeBlocks (bench_support::BenchHost& host, const std::vector<std::string>& requests,
                    size_t expectedOk, int tracks, int blocks)
{
    Figures figures;
    std::vector<double> times;
    // Warm-up blocks are not timed, but a failure in one still ends the measurement.
    const auto warmUp = 20;
    bench_support::CpuSample cpuStart;

    for (int i = 0; i < blocks + warmUp; ++i)
    {
        // Taken just before the first timed block, so the processor time covers the same blocks as
        // the times.
        if (i == warmUp)
            cpuStart = bench_support::sampleCpu (host.getPid());

        const auto start = Clock::now();
        size_t ok = 0;

        for (const auto& request : requests)
        {
            const auto reply = exchange (request);

            // An empty reply from a failed connection is caught here too, as it does not begin
            // with the status line.
            if (reply.compare (0, 12, "HTTP/1.1 200") != 0 || reply.find ("\"faults\"") != std::string::npos)
            {
                std::printf ("    a request failed: %s\n", reply.substr (0, 300).c_str());
                figures.failed = true;
                return figures;
            }

            // The match is exact, including the space after the colon, so it depends on how the
            // host formats its JSON.
            ok += count (reply, "\"ok\": true");
        }

        // Covers connecting, sending, receiving and the checks on the reply, for all requests of
        // the block.
        const auto took = std::chrono::duration<double, std::milli> (Clock::now() - start).count();

        if (ok != expectedOk)
        {
            std::printf ("    %zu tracks answered ok, %zu expected\n", ok, expectedOk);
            figures.failed = true;
            return figures;
        }

        if (i >= warmUp)
            times.push_back (took);
    }

    const auto cpuEnd = bench_support::sampleCpu (host.getPid());
    figures.median = percentile (times, 0.5);
    figures.p99 = percentile (times, 0.99);
    // Seconds to microseconds, shared out over blocks and tracks: 0.64 s over 200 blocks of 16
    // tracks is 200 us.
    figures.hostUsPerTrack = 1e6 * (cpuEnd.schedstat - cpuStart.schedstat) / ((double)blocks * tracks);
    return figures;
}

std::string trackName (const char* prefix, int index)
{
    return prefix + std::to_string (index);
}

// Returns 1 only when the host does not start or an insert cannot be made. A failed measurement is
// kept as a row and the run goes on.
int run (int blocks)
{
    bench_support::BenchHost host;

    if (const auto error = host.start(); error.isNotEmpty())
    {
        std::printf ("%s\n", error.toRawUTF8());
        return 1;
    }

    const auto audio = toneBase64();
    const auto sampleRateText = std::to_string ((int)rate);

    struct Row
    {
        int tracks;
        Figures batch, single;
    };

    // Builds one request for the first `tracks` tracks, all with the same audio. The text is
    // joined without escaping, which works because track names and base64 hold no quotes or
    // backslashes.
    const auto batchRequest = [&] (const char* prefix, int tracks)
    {
        std::string batch = R"({"command":"audio.processTracks","payload":{"sampleRate":)" + sampleRateText +
                            R"(,"samples":)" + std::to_string (frames) + R"(,"tracks":[)";

        for (int t = 0; t < tracks; ++t)
            batch += (t > 0 ? "," : "") + std::string (R"({"trackId":")") + trackName (prefix, t) +
                     R"(","channels":2,"audio":")" + audio + "\"}";

        return httpRequest (host, batch + "]}}");
    };

    std::vector<Row> rows[2];
    int searched[2] = {0, 0};
    const char* modes[] = {"none", "process"};
    const char* prefixes[] = {"p", "i"};
    // Inserts made so far per mode. They stay in the host: going from 16 to 32 tracks adds only
    // 16, the isolated rounds run with the in-process inserts still present, and the search
    // further down uses tracks that already exist.
    int created[2] = {0, 0};

    for (int mode = 0; mode < 2; ++mode)
    {
        for (const auto tracks : trackCounts)
        {
            for (; created[mode] < tracks; ++created[mode])
                if (const auto error =
                        host.addTuneInsert (trackName (prefixes[mode], created[mode]), modes[mode]);
                    error.isNotEmpty())
                {
                    std::printf ("track %d (%s): %s\n", created[mode], modes[mode], error.toRawUTF8());
                    return 1;
                }

            // Built before timing starts, so putting the text together is not part of the figures.
            std::vector<std::string> singles;

            for (int t = 0; t < tracks; ++t)
            {
                const auto name = trackName (prefixes[mode], t);
                singles.push_back (httpRequest (
                    host, R"({"command":"audio.process","payload":{"trackId":")" + name +
                              R"(","channels":2,"sampleRate":)" + sampleRateText + R"(,"samples":)" +
                              std::to_string (frames) + R"(,"audio":")" + audio + "\"}}"));
            }

            Row row{tracks, {}, {}};
            // One "ok" per track plus one for the reply as a whole: 17 for 16 tracks.
            row.batch = timeBlocks (host, {batchRequest (prefixes[mode], tracks)}, (size_t)tracks + 1, tracks,
                                    blocks);
            row.single = timeBlocks (host, singles, (size_t)tracks, tracks, blocks);
            rows[mode].push_back (row);
            std::printf ("  %s N=%d measured\n", modes[mode], tracks);
            // Shows progress at once even when the output goes to a pipe or file, which is
            // otherwise buffered.
            std::fflush (stdout);
        }

        // Between the largest N measured under the block's duration and the
        // next one measured: halving the interval, down to 4 tracks.
        int under = 0, over = 0;

        // If 64 passes and 128 does not, under is 64 and over 128. A failed row counts as too
        // slow. When no row passes, or all do, over stays 0 and the search is skipped.
        for (const auto& row : rows[mode])
            if (!row.batch.failed && row.batch.median < blockMs)
                under = row.tracks;
            else if (over == 0 && under > 0)
                over = row.tracks;

        // From 64 and 128 it tries 96; if that is too slow, 80, then 72, then 68, where the gap is
        // 4 and it stops. If a later row passed after a slow one, under exceeds over and nothing
        // is searched.
        while (over > 0 && over - under > 4)
        {
            const auto middle = (under + over) / 2;
            // A failed measurement moves the upper end down, just like a slow one.
            const auto f = timeBlocks (host, {batchRequest (prefixes[mode], middle)}, (size_t)middle + 1,
                                       middle, blocks);
            (!f.failed && f.median < blockMs ? under : over) = middle;
            std::printf ("  %s N=%d: median %.3f ms\n", modes[mode], middle, f.median);
        }

        // Kept apart from the rows because searched counts do not appear in the table; 0 when no
        // row passed.
        searched[mode] = under;
    }

    std::printf (
        "\n%d blocks of %d stereo frames at 48 kHz per figure (block duration %.2f ms); one Quorval "
        "Tune per track.\nTime per block as the client sees it, ms; host CPU per track and block, us "
        "(host process only: isolated plug-ins run in their workers).\n\n",
        blocks, frames, blockMs);
    std::printf ("%-10s %5s | %-30s | %-30s\n", "", "", "audio.processTracks (1 request)",
                 "audio.process (N requests)");
    std::printf ("%-10s %5s | %8s %8s %12s | %8s %8s %12s\n", "inserts", "N", "median", "p99", "host us/trk",
                 "median", "p99", "host us/trk");

    for (int mode = 0; mode < 2; ++mode)
        for (const auto& row : rows[mode])
        {
            // Both forms fill 30 characters, the width of the heading's columns, so a failed
            // measurement does not shift the table.
            const auto cell = [] (const Figures& f)
            {
                char text[64];

                if (f.failed)
                    std::snprintf (text, sizeof (text), "%8s %8s %12s", "failed", "", "");
                else
                    std::snprintf (text, sizeof (text), "%8.3f %8.3f %12.1f", f.median, f.p99,
                                   f.hostUsPerTrack);

                return std::string (text);
            };

            std::printf ("%-10s %5d | %s | %s\n", mode == 0 ? "in process" : "isolated", row.tracks,
                         cell (row.batch).c_str(), cell (row.single).c_str());
        }

    std::printf ("\nLargest N whose median stays under %.2f ms (of those in the table; audio.processTracks\n"
                 "also searched between the table's rows, to within 4 tracks):\n",
                 blockMs);

    for (int mode = 0; mode < 2; ++mode)
        for (const auto batch : {true, false})
        {
            int largest = 0;

            // The last passing row wins, even if a smaller count was too slow.
            for (const auto& row : rows[mode])
            {
                const auto& f = batch ? row.batch : row.single;

                if (!f.failed && f.median < blockMs)
                    largest = row.tracks;
            }

            // Only the batch requests were searched between rows, so the single ones keep the
            // table's value.
            if (batch)
                largest = std::max (largest, searched[mode]);

            std::printf ("  %-10s %-20s %s\n", mode == 0 ? "in process" : "isolated",
                         batch ? "audio.processTracks" : "audio.process",
                         largest > 0 ? std::to_string (largest).c_str() : "none");
        }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // atoi() gives 0 for text that is not a number, so "abc" and "5" both run 20 blocks, "500"
    // runs 500, and no argument 200.
    const auto blocks = argc > 1 ? std::max (20, std::atoi (argv[1])) : 200;
    return run (blocks);
}
