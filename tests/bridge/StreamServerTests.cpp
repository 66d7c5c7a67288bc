// Stream sessions on the bridge server over real loopback sockets, in
// process, with a real engine: several sessions pipelining blocks beside HTTP
// clients, a session closed for a bad frame, and the close a session hears
// when the server goes away. (The ThreadSanitizer run's meeting point of the
// poll thread and the request threads writing a session's replies.)
#include "AudioFrame.h"
#include "BridgeClient.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"
#include "WebSocketFrames.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const juce::String token = "Tok-3n_for+Streams";

// Turns the server's own unmasked frame into a client's. The first byte is replaced whole, so a
// caller can set any flag; the mask bit is the top bit of the second; the four mask bytes go
// between header and payload. The header's size is worked out before the insertion, because it
// grows with the payload: 2 bytes up to 125, 4 from 126 to 65535, 10 above.
std::string masked (int firstByte, const std::string& payload)
{
    auto frame = stream::writeFrame ((stream::Opcode) (firstByte & 0x0f), payload);
    frame[0] = (char)firstByte;
    const auto header = frame.size() - payload.size();
    frame[1] = (char)(frame[1] | 0x80);
    const char mask[4] = {0x5a, 0x11, (char)0xc3, 0x07};
    frame.insert (header, mask, 4);

    for (size_t i = 0; i < payload.size(); ++i)
        frame[header + 4 + i] = (char)(payload[i] ^ mask[i & 3]);

    return frame;
}

// A blocking stream client. The constructor connects and does the upgrade, and upgraded tells
// whether it worked; pending keeps what recv brought beyond the frame being read, so one read may
// hold several frames or part of one.
class Client
{
public:
    explicit Client (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        // Without this limit a server that does not answer would hang the run; after 10 seconds
        // recv fails and next() gives -1.
        timeval limit{10, 0};
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t)port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = ::connect (fd, (const sockaddr*)&address, sizeof (address)) == 0;
        send ("GET /v1/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer " +
              token.toStdString() + "\r\n\r\n");

        while (connected && pending.find ("\r\n\r\n") == std::string::npos)
            connected = fill();

        upgraded = connected && pending.compare (0, 12, "HTTP/1.1 101") == 0;
        // Only the HTTP head goes; bytes after the blank line may already be frames.
        pending.erase (0, pending.find ("\r\n\r\n") + 4);
    }

    ~Client() { ::close (fd); }

    void send (const std::string& bytes)
    {
        for (size_t sent = 0; connected && sent < bytes.size();)
        {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
            // connection an error here instead of a SIGPIPE that ends the process.
            const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            connected = n > 0;
            sent += n > 0 ? (size_t)n : 0;
        }
    }

    // The next frame: opcode and payload; opcode -1 when the connection ended.
    std::pair<int, std::string> next()
    {
        for (;;)
        {
            if (pending.size() >= 2)
            {
                size_t length = (unsigned char)pending[1] & 0x7fu, header = 2;

                // The two length bytes are big-endian: 0x02 0x30 is 560, a block's 40-byte header,
                // 8-byte track id and 512 bytes of PCM. With fewer than 4 bytes pending, header
                // stays 2 and length 126, the test below fails and more is read. The 64-bit form
                // (127) is not taken apart, so a reply here must stay under 65536 bytes.
                if (length == 126 && pending.size() >= 4)
                    length = (size_t)(unsigned char)pending[2] << 8 | (unsigned char)pending[3], header = 4;

                if ((length < 126 || header == 4) && pending.size() >= header + length)
                {
                    std::pair<int, std::string> frame{pending[0] & 0x0f, pending.substr (header, length)};
                    pending.erase (0, header + length);
                    return frame;
                }
            }

            if (!fill())
                return {-1, {}};
        }
    }

    bool upgraded = false;

private:
    bool fill()
    {
        char buffer[65536];
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        // A closed connection, an error and the timeout all count as the end.
        if (n <= 0)
            return false;

        pending.append (buffer, (size_t)n);
        return true;
    }

    int fd = -1;
    bool connected = false;
    std::string pending;
};

// The code is the payload's first two bytes, high one first: 0x03 0xea is 3 * 256 + 234 = 1002. -1
// stands for a close frame without a code.
int closeCode (const std::string& payload)
{
    return payload.size() >= 2 ? (unsigned char)payload[0] << 8 | (unsigned char)payload[1] : -1;
}

class StreamServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);
        server = std::make_unique<NativeBridgeServer> (engine, 0);
        ASSERT_TRUE (server->start());
        // The server was given port 0, so the port to connect to is known only once it has
        // started.
        port = server->getBoundPort();
    }

    void TearDown() override
    {
        server.reset();
        unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
    }

    PluginHostEngine engine;
    std::unique_ptr<NativeBridgeServer> server;
    int port = 0;
};
} // namespace

TEST_F (StreamServerTest, SessionsPipelineBesideHttpAndABadOneEndsAlone)
{
    constexpr int sessions = 4, blocks = 40;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed; the main thread reads them after the joins.
    std::vector<std::string> failures (sessions);
    std::vector<std::thread> clients;

    for (int s = 0; s < sessions; ++s)
        clients.emplace_back (
            [&, s]
            {
                Client client (port);

                if (!client.upgraded)
                {
                    failures[(size_t)s] = "no upgrade";
                    return;
                }

                // A track without inserts gives each block back as it came.
                std::vector<std::string> pcm;
                std::string all;

                for (int b = 0; b < blocks; ++b)
                {
                    // All 128 samples of a block hold one number made of session and block: block
                    // 5 of session 2 is 2005. A block that went to the wrong session on a shared
                    // track would show.
                    std::vector<float> samples (64 * 2, (float)(s * 1000 + b));
                    stream::AudioFrame frame;
                    frame.requestId = (std::uint32_t)b;
                    frame.trackId = "stream-" + std::to_string (s % 2); // two sessions share each track
                    frame.frames = 64;
                    pcm.emplace_back (reinterpret_cast<const char*> (samples.data()), samples.size() * 4);
                    all +=
                        masked (0x82, stream::encodeAudioFrame (frame, samples.data(), samples.size() * 4));
                }

                // Everything goes out before the first reply is read, so the 40 blocks and the
                // command are pipelined and the text reply must come after all of them.
                client.send (all + masked (0x81, "{\"id\": \"last\", \"command\": \"transport.sync\"}"));

                for (int b = 0; b < blocks; ++b)
                {
                    const auto [opcode, payload] = client.next();
                    const auto decoded = stream::decodeAudioFrame (payload);

                    if (opcode != 0x2 || !decoded.frame.has_value() ||
                        decoded.frame->requestId != (std::uint32_t)b ||
                        std::string (decoded.frame->pcm) != pcm[(size_t)b])
                    {
                        failures[(size_t)s] =
                            "block " + std::to_string (b) + " came back wrong: " + payload.substr (0, 80);
                        return;
                    }
                }

                const auto [opcode, payload] = client.next();

                if (opcode != 0x1 || payload.find ("\"id\": \"last\"") == std::string::npos)
                    failures[(size_t)s] = "the last reply: " + payload;
            });

    // A session that breaks the rules is closed with its code, meanwhile.
    Client rude (port);
    ASSERT_TRUE (rude.upgraded);
    rude.send (stream::writeFrame (stream::Opcode::text, "{\"command\": \"host.hello\"}")); // unmasked
    const auto [opcode, payload] = rude.next();
    EXPECT_EQ (opcode, 0x8);
    EXPECT_EQ (closeCode (payload), stream::closecode::protocolError);

    for (int i = 0; i < 10; ++i)
    {
        const auto reply = testing_support::sendRaw (
            port, "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + token +
                      "\r\nContent-Length: 25\r\n\r\n{\"command\": \"host.hello\"}");
        EXPECT_EQ (reply.status, 200);
    }

    for (auto& client : clients)
        client.join();

    for (const auto& failure : failures)
        EXPECT_EQ (failure, "");
}

TEST_F (StreamServerTest, ASessionHearsTheServerGoAway)
{
    Client client (port);
    ASSERT_TRUE (client.upgraded);
    client.send (masked (0x89, "still there?"));
    EXPECT_EQ (client.next(), (std::pair<int, std::string>{0xa, "still there?"}));

    // Destroying the server must send the close frame before it drops the connection, or next()
    // would give -1.
    server.reset();
    const auto [opcode, payload] = client.next();
    EXPECT_EQ (opcode, 0x8);
    EXPECT_EQ (closeCode (payload), stream::closecode::goingAway);
}
