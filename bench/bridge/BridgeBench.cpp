// Round trips through the bridge, one connection per request as a real client
// does, against a raw loopback exchange of the same bytes (the floor).
//
//   bridge_bench [requests]
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

const char* const token = "bench-token";

int connectTo (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t)port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    const int one = 1;
    setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    if (::connect (fd, (sockaddr*)&address, sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

// Sends the request, reads until the server closes; returns the reply bytes.
std::string roundTrip (int port, const std::string& request)
{
    const int fd = connectTo (port);

    if (fd < 0)
        return {};

    ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[65536];

    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            break;
        reply.append (buffer, (size_t)n);
    }

    ::close (fd);
    return reply;
}

std::string makeRequest (const std::string& body)
{
    return "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + std::string (token) +
           "\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
}

struct Figures
{
    double median = 0, p99 = 0;
};

Figures measure (int count, const std::function<void()>& once)
{
    std::vector<double> micros;
    micros.reserve ((size_t)count);

    for (int i = 0; i < count / 10 + 1; ++i)
        once(); // warm-up

    for (int i = 0; i < count; ++i)
    {
        const auto start = Clock::now();
        once();
        micros.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
    }

    std::sort (micros.begin(), micros.end());
    return {micros[micros.size() / 2],
            micros[std::min (micros.size() - 1, (size_t)std::ceil (micros.size() * 0.99) - 1)]};
}

// A loopback server that reads a request of known size and answers fixed bytes.
class RawServer
{
public:
    RawServer (size_t requestSize, std::string replyBytes)
        : expected (requestSize), reply (std::move (replyBytes))
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listener, (sockaddr*)&address, sizeof (address));
        ::listen (listener, SOMAXCONN);
        socklen_t length = sizeof (address);
        getsockname (listener, (sockaddr*)&address, &length);
        port = ntohs (address.sin_port);
        thread = std::thread ([this] { serve(); });
    }

    ~RawServer()
    {
        stop = true;
        ::shutdown (listener, SHUT_RDWR);
        ::close (listener);
        thread.join();
    }

    int port = 0;

private:
    void serve()
    {
        std::vector<char> buffer (65536);

        while (!stop)
        {
            const int fd = ::accept (listener, nullptr, nullptr);
            if (fd < 0)
                continue;

            const int one = 1;
            setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
            size_t got = 0;
            while (got < expected)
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

    size_t expected;
    std::string reply;
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

void report (const char* name, const Figures& f, const Figures& floor, double framesPerRequest = 0)
{
    std::printf ("%-34s median %8.1f us   p99 %8.1f us   ratio to floor (median) %5.2f   (p99) %5.2f", name,
                 f.median, f.p99, f.median / floor.median, f.p99 / floor.p99);
    if (framesPerRequest > 0)
        std::printf ("   %.0f frames/s", framesPerRequest * 1.0e6 / f.median);
    std::printf ("\n");
}

juce::String encodeSilence (int frames, int channels)
{
    std::vector<float> samples ((size_t)(frames * channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.25f * std::sin ((float)i * 0.05f);
    return juce::Base64::toBase64 (samples.data(), samples.size() * sizeof (float));
}
} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::max (10, std::atoi (argv[1])) : 2000;
    setenv ("QUORVAL_NATIVE_HOST_TOKEN", token, 1);

    juce::ScopedJuceInitialiser_GUI juce;
    PluginHostEngine engine;
    NativeBridgeServer server (engine, 0);

    if (!server.start())
    {
        std::fprintf (stderr, "could not start the bridge\n");
        return 1;
    }

    // Catalogue first, on this (message) thread.
    juce::FileSearchPath folders;
#if QUORVAL_HAVE_FIXTURES
    folders.add (juce::File (QUORVAL_FIXTURE_VST3_DIR));
#endif
#ifdef QUORVAL_TUNE_BUNDLE_DIR
    folders.add (juce::File (QUORVAL_TUNE_BUNDLE_DIR).getParentDirectory());
#endif
    engine.scanPlugins (folders);

    const int port = server.getBoundPort();
    std::atomic<bool> done{false};
    int status = 0;

    // The client runs on its own thread; this thread is the message thread
    // that plug-in creation needs.
    std::thread client (
        [&]
        {
            const auto syncRequest = makeRequest (R"({"command":"transport.sync"})");
            const auto syncReply = roundTrip (port, syncRequest);

            if (syncReply.find ("\"synchronized\": true") == std::string::npos)
            {
                std::fprintf (stderr, "unexpected reply: %s\n", syncReply.c_str());
                status = 1;
                done = true;
                return;
            }

            std::printf ("%d sequential requests, one connection each\n", count);

            Figures syncFloor;
            {
                RawServer raw (syncRequest.size(), syncReply);
                syncFloor = measure (count, [&] { roundTrip (raw.port, syncRequest); });
            }
            const auto sync = measure (count, [&] { roundTrip (port, syncRequest); });
            report ("raw loopback floor (sync bytes)", syncFloor, syncFloor);
            report ("transport.sync", sync, syncFloor);

            // audio.process, 512 stereo frames.
            const auto audio = encodeSilence (512, 2);
            const auto blockBody = [&] (const char* track)
            {
                return makeRequest (std::string (R"({"command":"audio.process","payload":{"trackId":")") +
                                    track + R"(","samples":512,"channels":2,"sampleRate":48000,"audio":")" +
                                    audio.toStdString() + "\"}}");
            };

            const auto runBlocks = [&] (const char* name, const char* track)
            {
                const auto request = blockBody (track);
                const auto reply = roundTrip (port, request);
                if (reply.find ("\"ok\": true") == std::string::npos)
                {
                    std::printf ("%-34s failed: %s\n", name, reply.substr (0, 300).c_str());
                    return;
                }
                Figures floor;
                {
                    RawServer raw (request.size(), reply);
                    floor = measure (count, [&] { roundTrip (raw.port, request); });
                }
                report (name, measure (count, [&] { roundTrip (port, request); }), floor, 512);
            };

            runBlocks ("audio.process, empty chain", "empty");

            const auto createOn = [&] (const char* track, const juce::String& pluginName)
            {
                const auto list = juce::JSON::parse (
                    juce::String (roundTrip (port, makeRequest (R"({"command":"plugin.list"})")))
                        .fromFirstOccurrenceOf ("\r\n\r\n", false, false));
                for (const auto& p : *list["plugins"].getArray())
                    if (p["name"].toString() == pluginName)
                    {
                        const auto request =
                            makeRequest ("{\"command\":\"insert.create\",\"payload\":{\"trackId\":\"" +
                                         std::string (track) + "\",\"slot\":0,\"pluginId\":" +
                                         juce::JSON::toString (p["id"]).toStdString() + "}}");
                        return roundTrip (port, request).find ("\"ok\": true") != std::string::npos;
                    }
                return false;
            };

            if (createOn ("gain", "QV Gain"))
                runBlocks ("audio.process, one QV Gain", "gain");
            else
                std::printf ("QV Gain not available\n");

            if (createOn ("tune", "Quorval Tune"))
                runBlocks ("audio.process, one Quorval Tune", "tune");
            else
                std::printf ("Quorval Tune not available\n");

            std::printf ("block duration at 48000 Hz: %.1f us\n", 512.0 / 48000.0 * 1.0e6);
            done = true;
        });

    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    client.join();
    return status;
}
