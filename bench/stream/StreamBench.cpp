// One track with Quorval Tune (in process), 48 kHz, 128-frame stereo blocks,
// sent by this process to the real host (a child process), block after block:
// one audio.process request per block on a connection of its own, against
// one stream session (GET /v1/stream) sending each block as a binary
// message; and as the floor, a bare WebSocket echo server in this process
// that answers the same bytes the host answers, doing nothing else. Prints
// the median and p99 round trip of each.
//
//   unshare -n bash -c 'ip link set lo up; xvfb-run -a stream_bench [blocks]'
#include "AudioFrame.h"
#include "BenchHost.h"
#include "WebSocketFrames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// The HTTP request in run spells these two out again in its JSON as 128 and 48000, so a change
// here has to be made there as well.
constexpr int frames = 128;
constexpr double rate = 48000.0;

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[(size_t)std::lround (fraction * (double)(values.size() - 1))];
}

// Returns a connected loopback socket that the caller has to close, or -1.
int connectTo (int port)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t)port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
    // acknowledged, and that wait would be counted as round-trip time.
    const int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    if (::connect (fd, (const sockaddr*)&address, sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

bool sendAll (int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();)
    {
        // send may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
        // SIGPIPE would end the whole benchmark.
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return false;

        sent += (size_t)n;
    }

    return true;
}

// One request on a fresh connection: the reply's bytes.
std::string exchange (const std::string& request)
{
    std::string reply;
    const auto fd = connectTo (bench_support::BenchHost::port);

    if (fd < 0 || !sendAll (fd, request))
        return reply;

    char buffer[65536];

    // The reply has no length check: it ends when the server closes the connection. The time
    // measured around this call therefore covers connect, request, reply and close.
    for (ssize_t n; (n = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
        reply.append (buffer, (size_t)n);

    ::close (fd);
    return reply;
}

// A client's (masked) frame.
std::string clientFrame (stream::Opcode opcode, const std::string& payload)
{
    // writeFrame leaves the payload unmasked at the end of the frame, so the size difference is
    // the header length. That is where the four mask bytes go in, after the mask bit is set in the
    // second byte.
    auto frame = stream::writeFrame (opcode, payload);
    const auto headerBytes = frame.size() - payload.size();
    frame[1] = (char)(frame[1] | 0x80);
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.insert (headerBytes, mask, 4);

    // The mask repeats every four bytes: payload byte 5 is combined with mask[1], so 0x00 becomes
    // 0x34.
    for (size_t i = 0; i < payload.size(); ++i)
        frame[headerBytes + 4 + i] = (char)(payload[i] ^ mask[i & 3]);

    return frame;
}

// Reads one whole server frame from fd into `frame`, with what is left over
// in `pending`; false when the connection ends.
bool readFrame (int fd, std::string& pending, std::string& frame)
{
    char buffer[65536];

    for (;;)
    {
        if (pending.size() >= 2)
        {
            // The low seven bits hold the length itself up to 125; 126 and 127 announce a 16-bit
            // or 64-bit length in the bytes that follow. For example 126, 0x04, 0x20 gives 4 * 256
            // + 32 = 1056 payload bytes behind a 4-byte header, 1060 in all.
            size_t length = (unsigned char)pending[1] & 0x7fu, header = 2;

            if (length == 126 && pending.size() >= 4)
                length = (size_t)(unsigned char)pending[2] << 8 | (unsigned char)pending[3], header = 4;
            else if (length == 127 && pending.size() >= 10)
            {
                length = 0;

                for (int i = 0; i < 8; ++i)
                    length = length << 8 | (unsigned char)pending[2 + (size_t)i];

                header = 10;
            }

            // A length still at 126 or 127 with a 2-byte header means the extended length has not
            // fully arrived. Without this test the marker would be taken for the real size and the
            // frame cut short.
            if (length < 126 || header > 2)
                if (pending.size() >= header + length)
                {
                    // The frame is handed over with its header, because run passes the last one on
                    // to EchoServer to send unchanged. Bytes after it stay in pending for the next
                    // call.
                    frame = pending.substr (0, header + length);
                    pending.erase (0, header + length);
                    return true;
                }
        }

        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        if (n <= 0)
            return false;

        pending.append (buffer, (size_t)n);
    }
}

// Opens a session: the socket after the 101, or -1.
int openSession (int port, const juce::String& token, std::string& pending)
{
    const auto fd = connectTo (port);

    if (fd < 0)
        return -1;

    // EchoServer::serve computes its accept value from the same key literal, so the two belong
    // together.
    const std::string request =
        "GET /v1/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer " +
        token.toStdString() + "\r\n\r\n";
    sendAll (fd, request);
    char buffer[4096];

    while (pending.find ("\r\n\r\n") == std::string::npos)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        if (n <= 0)
            return -1;

        pending.append (buffer, (size_t)n);
    }

    if (pending.compare (0, 12, "HTTP/1.1 101") != 0)
        return -1;

    // Only the response head is removed. Frame bytes that arrived in the same read stay in
    // pending, where readFrame looks first.
    pending.erase (0, pending.find ("\r\n\r\n") + 4);
    return fd;
}

// Both values are in milliseconds, the unit in which the times are recorded.
struct Figures
{
    double median = 0, p99 = 0;
};

Figures figuresOf (const std::vector<double>& times)
{
    return {percentile (times, 0.5), percentile (times, 0.99)};
}

// A WebSocket server that answers every message with `answer`: the least a
// stream server can do for a block.
class EchoServer
{
public:
    explicit EchoServer (std::string answerFrame) : answer (std::move (answerFrame))
    {
        // The port in the address stays 0, so the kernel picks a free one and getsockname reads it
        // back. The socket is already listening when the constructor returns, so a client may
        // connect before the thread reaches accept.
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listener, (const sockaddr*)&address, sizeof (address));
        ::listen (listener, 4);
        socklen_t size = sizeof (address);
        ::getsockname (listener, (sockaddr*)&address, &size);
        port = ntohs (address.sin_port);
        thread = std::thread ([this] { serve(); });
    }

    ~EchoServer()
    {
        ::shutdown (listener, SHUT_RDWR);
        ::close (listener);
        // serve has to end before the members it uses go away. Shutting down the listener wakes a
        // thread still waiting in accept; one already serving a session ends when its client
        // closes, so the session is closed first.
        thread.join();
    }

    int port = 0;

private:
    // Serves a single connection and then returns, which is enough for the one session run opens.
    void serve()
    {
        const auto fd = ::accept (listener, nullptr, nullptr);

        if (fd < 0)
            return;

        const int one = 1;
        ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
        std::string head;
        char buffer[65536];

        while (head.find ("\r\n\r\n") == std::string::npos)
        {
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            head.append (buffer, (size_t)n);
        }

        sendAll (fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                         stream::acceptKey ("dGhlIHNhbXBsZSBub25jZQ==") + "\r\n\r\n");
        stream::FrameReader reader (1 << 24);
        // A read that completes the request head may also carry the start of the first frame;
        // those bytes go to the reader so they are not lost.
        const auto rest = head.substr (head.find ("\r\n\r\n") + 4);
        reader.append (rest.data(), rest.size());

        for (;;)
        {
            // Every complete frame is answered before the next recv. The client sends its next
            // block only after a reply, so a frame left in the reader would leave both sides
            // waiting.
            for (auto event = reader.next(); event.kind != stream::FrameEvent::Kind::none;
                 event = reader.next())
            {
                if (event.kind != stream::FrameEvent::Kind::binary)
                {
                    ::close (fd);
                    return;
                }

                // The answer is already a whole server frame, header included, so nothing is
                // encoded here.
                sendAll (fd, answer);
            }

            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            reader.append (buffer, (size_t)n);
        }

        ::close (fd);
    }

    std::string answer;
    int listener = -1;
    std::thread thread;
};

// Times `blocks` binary messages on a session (after a warm-up), one at a
// time; the frame of the last reply in `last`.
bool timeSession (int fd, std::string& pending, const std::string& message, int blocks,
                  std::vector<double>& times, std::string& last)
{
    // The first 50 round trips are sent but not recorded: 2000 blocks mean 2050 messages and 2000
    // times. Each message waits for the reply to the one before, so this measures latency, not
    // throughput.
    for (int i = 0; i < blocks + 50; ++i)
    {
        const auto start = Clock::now();

        if (!sendAll (fd, message) || !readFrame (fd, pending, last))
            return false;

        if (i >= 50)
            times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }

    return true;
}

int run (int blocks)
{
    bench_support::BenchHost host;

    if (const auto error = host.start(); error.isNotEmpty())
    {
        std::printf ("%s\n", error.toRawUTF8());
        return 1;
    }

    // Each transport gets a track and insert of its own, so neither runs through plug-in state
    // left by the other.
    for (const auto* track : {"bench-http", "bench-stream"})
        if (const auto error = host.addTuneInsert (track); error.isNotEmpty())
        {
            std::printf ("%s\n", error.toRawUTF8());
            return 1;
        }

    // A 452 Hz tone, stereo.
    std::vector<float> samples;

    // Left and right are interleaved: 128 frames make 256 floats, or 1024 bytes, which become 1368
    // characters in base64.
    for (int i = 0; i < frames; ++i)
    {
        const auto value = (float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 452.0 * i / rate));
        samples.push_back (value);
        samples.push_back (value);
    }

    const auto base64 = juce::Base64::toBase64 (samples.data(), samples.size() * sizeof (float));
    // Built once before the loop, so encoding the samples and assembling the request stay out of
    // the timing.
    const auto request =
        host.buildRequest ("{\"command\": \"audio.process\", \"payload\": {\"trackId\": \"bench-http\", "
                           "\"channels\": 2, \"samples\": 128, \"sampleRate\": 48000, \"audio\": \"" +
                           base64 + "\"}}")
            .toStdString();

    std::vector<double> httpTimes;

    for (int i = 0; i < blocks + 50; ++i)
    {
        const auto start = Clock::now();
        const auto reply = exchange (request);

        // An error reply can come back quickly, so one that is not a success ends the run instead
        // of lowering the median.
        if (reply.compare (0, 12, "HTTP/1.1 200") != 0 || reply.find ("\"ok\": true") == std::string::npos)
        {
            std::printf ("audio.process failed: %s\n", reply.substr (0, 300).c_str());
            return 1;
        }

        if (i >= 50)
            httpTimes.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }

    stream::AudioFrame frame;
    frame.requestId = 1;
    frame.trackId = "bench-stream";
    frame.channels = 2;
    frame.frames = frames;
    frame.sampleRate = rate;
    // One message is encoded and masked up front and sent for every block, with the request id
    // staying at 1.
    const auto message = clientFrame (stream::Opcode::binary,
                                      stream::encodeAudioFrame (frame, samples.data(), samples.size() * 4));

    std::string pending, last;
    const auto session = openSession (bench_support::BenchHost::port, host.getToken(), pending);
    std::vector<double> streamTimes;

    // The order matters: last is read only after timeSession has succeeded and so holds a frame.
    // 0x82 is a final binary frame, which shows that the host answered with one complete binary
    // message.
    if (session < 0 || !timeSession (session, pending, message, blocks, streamTimes, last) ||
        (unsigned char)last[0] != 0x82)
    {
        std::printf ("the stream session failed\n");
        return 1;
    }

    ::close (session);

    // The echo server keeps its own copy of the host's last reply, so the next timeSession can
    // overwrite last while the same bytes are being sent.
    EchoServer echo (last);
    std::string echoPending;
    const auto echoSession = openSession (echo.port, "none", echoPending);
    std::vector<double> echoTimes;

    if (echoSession < 0 || !timeSession (echoSession, echoPending, message, blocks, echoTimes, last))
    {
        std::printf ("the echo session failed\n");
        return 1;
    }

    ::close (echoSession);

    const auto http = figuresOf (httpTimes), streamed = figuresOf (streamTimes), bare = figuresOf (echoTimes);
    std::printf ("One track, Quorval Tune in process, 48 kHz, 128 frames stereo; %d blocks one at a time.\n",
                 blocks);
    std::printf ("round trip per block (ms)           median     p99\n");
    std::printf ("audio.process, a request per block  %7.3f %7.3f\n", http.median, http.p99);
    std::printf ("stream session, binary messages     %7.3f %7.3f\n", streamed.median, streamed.p99);
    std::printf ("bare WebSocket echo, same bytes     %7.3f %7.3f\n", bare.median, bare.p99);
    // Both ratios compare medians: 0.50 ms for the stream and 0.25 ms for the echo print 2.00x.
    std::printf ("stream / echo median: %.2fx; audio.process / stream median: %.2fx\n",
                 streamed.median / bare.median, http.median / streamed.median);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Zero, negative or non-numeric input falls back to 2000 in the next line, so there is always
    // at least one recorded time for percentile.
    const auto blocks = argc > 1 ? std::atoi (argv[1]) : 2000;
    return run (blocks > 0 ? blocks : 2000);
}
