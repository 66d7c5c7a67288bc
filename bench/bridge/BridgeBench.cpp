// Host processor time per request against a floor: the real host executable
// (this build's) answers one request per connection, as a real client sends
// them; the floor is a minimal loopback server in a process of its own that
// reads the same request and writes the host's reply bytes. Both are measured
// the same way, from /proc/<pid>/stat (utime + stime) around the same number
// of requests, with /proc/<pid>/task/*/schedstat (nanoseconds) alongside.
//
//   bridge_bench [requests]                (default 4000 per case)
// The host binds 127.0.0.1:32145 and needs an X display:
//   unshare -n bash -c 'ip link set lo up; xvfb-run -a build/release/bench/bridge/bridge_bench'
#include "BenchHost.h"
#include "ProcessCpu.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// main starts the host, and runCase sends a request once to check it and keep the raw reply.
// measure then drives the host, and after it a FloorProcess that replays that reply from this same
// binary, started again with --floor. Both get identical bytes and the same count, so the ratio
// sets the host's work against plain socket handling. The host must be up before a case runs, and
// the tune insert must exist before the case that uses it.
extern char** environ;

namespace
{
using bench_support::BenchHost;
using bench_support::CpuSample;

// The floor: accepts on an inherited listening socket, reads requestBytes,
// writes the reply, closes; forever, until killed.
int runFloor (int listener, size_t requestBytes, const char* replyPath)
{
    // The reply is read into memory before the first accept, so file access adds nothing to the
    // cost of a request.
    std::string reply;
    if (auto* file = std::fopen (replyPath, "rb"))
    {
        char buffer[65536];
        size_t n;
        while ((n = std::fread (buffer, 1, sizeof (buffer), file)) > 0)
            reply.append (buffer, n);
        std::fclose (file);
    }

    std::vector<char> buffer (65536);

    for (;;)
    {
        const int fd = ::accept (listener, nullptr, nullptr);
        if (fd < 0)
        {
            // An interrupted call or a client that gave up before being accepted leaves the
            // listener usable; other errors end the process.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return 1;
        }

        // Without this the kernel may hold back a last partial segment until earlier data is
        // acknowledged, which would distort the wall time.
        const int one = 1;
        setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

        // TCP may deliver the request in pieces and nothing here parses it, so the byte count
        // decides when it is complete. A 70000-byte request takes at least two reads of this
        // 65536-byte buffer.
        size_t got = 0;
        while (got < requestBytes)
        {
            const auto n = ::recv (fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            got += (size_t)n;
        }

        ::send (fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close (fd);
    }
}

// Owns the floor's child process for one case. The constructor creates the listening socket
// itself, so connections made before the child reaches accept wait in the backlog and no readiness
// check is needed.
class FloorProcess
{
public:
    FloorProcess (size_t requestBytes, const juce::MemoryBlock& reply, const juce::File& folder)
    {
        const auto replyFile = folder.getNonexistentChildFile ("floor-reply", ".bin");
        replyFile.replaceWithData (reply.getData(), reply.getSize());

        // The socket is created without close-on-exec, so the child inherits it under the same
        // descriptor number, which is passed to it as an argument.
        const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listener, (sockaddr*)&address, sizeof (address));
        ::listen (listener, SOMAXCONN);
        // The address was bound with port 0, which makes the kernel pick a free port; getsockname
        // reads back which one.
        socklen_t length = sizeof (address);
        getsockname (listener, (sockaddr*)&address, &length);
        port = ntohs (address.sin_port);

        std::vector<std::string> args{"/proc/self/exe", "--floor", std::to_string (listener),
                                      std::to_string (requestBytes),
                                      replyFile.getFullPathName().toStdString()};
        // These pointers refer into the strings of args, so args must stay unchanged until
        // posix_spawn returns.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;

        ::close (listener);
    }

    ~FloorProcess()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            // Collects the killed child so that it doesn't remain as a zombie; runFloor loops
            // without an exit of its own in normal running.
            waitpid (pid, nullptr, 0);
        }
    }

    int port = 0;
    pid_t pid = -1;
};

struct PerRequest
{
    double statMicros = 0, schedstatMicros = 0, wallMicros = 0;
    // Set once a request brings back no bytes. Such requests still count in the averages, so
    // runCase marks the row.
    bool failed = false;
};

// Processor time of the server process per request, over count requests
// after a short warm-up.
PerRequest measure (int serverPid, int port, const juce::MemoryBlock& request, int count)
{
    const std::vector<juce::MemoryBlock> pieces{request};
    PerRequest result;

    // A tenth of the count goes unmeasured first, 400 requests for the default 4000.
    for (int i = 0; i < count / 10; ++i)
        testing_support::sendRaw (port, pieces);

    const auto before = bench_support::sampleCpu (serverPid);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < count; ++i)
        if (testing_support::sendRaw (port, pieces).raw.getSize() == 0)
            result.failed = true;

    const auto after = bench_support::sampleCpu (serverPid);
    result.wallMicros = (juce::Time::getMillisecondCounterHiRes() - started) * 1000.0 / count;
    // Seconds become microseconds per request: 0.4 s over 4000 requests is 100 us. The stat clock
    // advances in ticks, usually 10 ms, so one tick is 2.5 us per request at that count, and small
    // counts give coarse figures.
    result.statMicros = (after.stat - before.stat) * 1.0e6 / count;
    result.schedstatMicros = (after.schedstat - before.schedstat) * 1.0e6 / count;
    return result;
}

void runCase (BenchHost& host, const juce::File& folder, const char* name, const juce::String& body,
              int count, double target)
{
    const auto requestText = host.buildRequest (body);
    const juce::MemoryBlock request (requestText.toRawUTF8(), requestText.getNumBytesAsUTF8());
    // This one reply serves two ends: it proves that the command works, and its raw bytes become
    // what the floor sends.
    const auto first = testing_support::sendRaw (BenchHost::port, std::vector<juce::MemoryBlock>{request});

    if (first.status != 200 || !first.ok())
    {
        std::printf ("%-34s failed: %s\n", name, first.body.substring (0, 300).toRawUTF8());
        return;
    }

    const auto hostFigures = measure (host.getPid(), BenchHost::port, request, count);

    // Started after the host has been measured and killed when this function returns, so the two
    // loads don't overlap.
    FloorProcess floor (request.getSize(), first.raw, folder);
    if (floor.pid <= 0)
    {
        std::printf ("%-34s could not start the floor\n", name);
        return;
    }
    const auto floorFigures = measure (floor.pid, floor.port, request, count);

    const auto ratio = hostFigures.statMicros / floorFigures.statMicros;
    // A target of 0 leaves that column blank. The temporary strings behind toRawUTF8 live until
    // the printf call has finished.
    std::printf ("%-34s %8.1f %8.1f %6.2f %7s   %8.1f %8.1f %6.2f   %8.1f %8.1f%s\n", name,
                 hostFigures.statMicros, floorFigures.statMicros, ratio,
                 target > 0 ? (juce::String ("<= ") + juce::String (target, 0)).toRawUTF8() : "",
                 hostFigures.schedstatMicros, floorFigures.schedstatMicros,
                 hostFigures.schedstatMicros / floorFigures.schedstatMicros, hostFigures.wallMicros,
                 floorFigures.wallMicros, hostFigures.failed || floorFigures.failed ? "  (some failed)" : "");
}

juce::String blockBody (const juce::String& track, int frames, int channels)
{
    // 512 frames of 2 channels give 1024 interleaved floats. The sine runs over the flat index, so
    // the two channels are one step apart.
    std::vector<float> samples ((size_t)(frames * channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.25f * std::sin ((float)i * 0.05f);

    return juce::JSON::toString (
        testing_support::object (
            {{"command", "audio.process"},
             {"payload", testing_support::object ({{"trackId", track},
                                                   {"samples", frames},
                                                   {"channels", channels},
                                                   {"sampleRate", 48000},
                                                   {"audio", testing_support::encodePcm (samples)}})}}),
        true);
}
} // namespace

int main (int argc, char** argv)
{
    // Has to come before anything else: the spawned floor enters through this same main and must
    // not start a host.
    if (argc == 5 && std::strcmp (argv[1], "--floor") == 0)
        return runFloor (std::atoi (argv[2]), (size_t)std::atoll (argv[3]), argv[4]);

    // Text that isn't a number parses as 0 and is raised to 100, the lowest count accepted.
    const int count = argc > 1 ? std::max (100, std::atoi (argv[1])) : 4000;
    // A write to a connection the server has closed then returns an error instead of ending the
    // benchmark.
    std::signal (SIGPIPE, SIG_IGN);

    BenchHost host;
    if (const auto error = host.start(); error.isNotEmpty())
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }

    std::fprintf (stderr, "host pid %d\n", host.getPid());
    // A failure here is kept rather than fatal, because the first two cases don't need the insert.
    const auto tuneError = host.addTuneInsert ("tune");
    testing_support::TempFolder folder;

    std::printf ("processor time per request, microseconds; %d requests per case, one connection each\n"
                 "%-34s %8s %8s %6s %7s   %8s %8s %6s   %8s %8s\n",
                 count, "", "host", "floor", "ratio", "target", "host", "floor", "ratio", "wall", "wall");
    std::printf ("%-34s %-31s   %-24s   %-17s\n", "", "  from /proc/<pid>/stat", "  from schedstat",
                 "  host, floor");

    runCase (host, folder.get(), "transport.sync", R"({"command":"transport.sync"})", count, 2);
    runCase (host, folder.get(), "audio.process 512x2, empty chain", blockBody ("empty", 512, 2), count, 3);

    if (tuneError.isEmpty())
        runCase (host, folder.get(), "audio.process 512x2, Quorval Tune", blockBody ("tune", 512, 2), count,
                 0);
    else
        std::printf ("Quorval Tune: %s\n", tuneError.toRawUTF8());

    // Gives the figures a scale: 512 frames at 48000 Hz last about 10666.7 us, the time available
    // for a block in real-time use.
    std::printf ("block duration at 48000 Hz: %.1f us\n", 512.0 / 48000.0 * 1.0e6);
    host.stop();
    return 0;
}
