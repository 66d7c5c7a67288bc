// Clients that send slowly, go quiet or send nothing: each is answered as
// before once it has finished, gone quiet or hung up, and none of them holds
// a client whose request is complete.
#include "HardeningSupport.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace
{
const juce::String token = "slow-client-token";

enum class Ending
{
    finishes,
    quietInHeader,
    quietInBody,
    hangsUp
};

struct SlowResult
{
    HttpReply reply;
    juce::int64 endedAt = 0; // reply received, or connection closed by us
};

// Sends `bytes` one byte per write with a pause after each, each byte its own
// TCP segment; then, unless it hangs up, waits for the answer without
// sending anything more.
SlowResult sendSlowly (int port, const std::string& bytes, bool hangUp)
{
    SlowResult result;
    juce::StreamingSocket socket;

    if (!socket.connect ("127.0.0.1", port, 3000))
        return result;

    const int one = 1;
    setsockopt (socket.getRawSocketHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    for (const char c : bytes)
    {
        socket.write (&c, 1);
        juce::Thread::sleep (15);
    }

    if (hangUp)
    {
        socket.close();
        result.endedAt = juce::Time::currentTimeMillis();
        return result;
    }

    result.reply = parseReply (readUntilClosed (socket, 15000));
    result.endedAt = juce::Time::currentTimeMillis();
    return result;
}

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

struct CutOff
{
    HttpReply reply;
    double closedAfter = -1; // seconds from connecting until the bridge closed; -1 if it did not
};

// Connects and sends `opening`, then one byte of `drip` every pauseMs until
// they run out, watching all the while for the bridge's reply and for it
// closing the connection.
CutOff watchSlowPeer (int port, const std::string& opening, const std::string& drip, int pauseMs)
{
    CutOff result;
    juce::StreamingSocket socket;

    if (!socket.connect ("127.0.0.1", port, 3000))
        return result;

    const auto start = Clock::now();
    const auto giveUp = start + std::chrono::seconds (15);
    const auto fd = socket.getRawSocketHandle();
    const int one = 1;
    setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    // Once cut off, further bytes fail; that must not raise SIGPIPE.
    auto sendBytes = [fd] (const char* data, size_t size) { return ::send (fd, data, size, MSG_NOSIGNAL); };

    if (!opening.empty())
        sendBytes (opening.data(), opening.size());

    juce::MemoryBlock received;
    size_t dripped = 0;
    auto nextDrip = start + std::chrono::milliseconds (pauseMs);

    while (Clock::now() < giveUp)
    {
        const auto until = dripped < drip.size() ? nextDrip : giveUp;
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds> (until - Clock::now()).count();
        pollfd readable{fd, POLLIN, 0};

        if (::poll (&readable, 1, (int)std::max<long long> (0, waitMs)) > 0)
        {
            char chunk[4096];
            const auto n = ::recv (fd, chunk, sizeof (chunk), 0);

            if (n > 0)
            {
                received.append (chunk, (size_t)n);
                continue;
            }

            result.closedAfter = secondsSince (start);
            break;
        }

        if (dripped < drip.size() && Clock::now() >= nextDrip)
        {
            sendBytes (&drip[dripped++], 1);
            nextDrip += std::chrono::milliseconds (pauseMs);
        }
    }

    result.reply = parseReply (received);
    return result;
}

struct TimedReply
{
    HttpReply reply;
    double seconds = -1;
};

TimedReply timedHello (int port, int timeoutMs)
{
    const auto asked = Clock::now();
    TimedReply result;
    result.reply = postCommand (port, token, "host.hello", juce::var (new juce::DynamicObject()), timeoutMs);
    result.seconds = secondsSince (asked);
    return result;
}
} // namespace

TEST (SlowClient, IsAnsweredAsBeforeWhileTheNextClientIsServedFirst)
{
    setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);
    PluginHostEngine engine;
    NativeBridgeServer server (engine, 0);
    ASSERT_TRUE (server.start());
    const auto port = server.getBoundPort();

    const std::string body = R"({"command":"transport.sync"})";
    const std::string request = "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + token.toStdString() +
                                "\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
    const auto headerEnd = request.find ("\r\n\r\n") + 4;

    const struct
    {
        const char* name;
        Ending ending;
        std::string sent;
        int status;
        const char* reply;
    } cases[] = {
        {"finishes", Ending::finishes, request, 200, "{\"ok\": true, \"synchronized\": true}"},
        {"quiet in the header", Ending::quietInHeader, request.substr (0, 40), 404,
         "{\"ok\": false, \"error\": \"Use POST /v1/command.\"}"},
        {"quiet in the body", Ending::quietInBody, request.substr (0, headerEnd + body.size() / 2), 400,
         "{\"ok\": false, \"error\": \"Invalid JSON request.\"}"},
        {"hangs up", Ending::hangsUp, request.substr (0, 25), 0, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SlowResult slow;
        HttpReply next;
        juce::int64 nextAnsweredAt = 0;
        std::atomic<int> finished{0};

        std::thread slowClient (
            [&]
            {
                slow = sendSlowly (port, c.sent, c.ending == Ending::hangsUp);
                ++finished;
            });
        std::thread nextClient (
            [&]
            {
                juce::Thread::sleep (300); // the slow client is connected and sending by now
                next = postCommand (port, token, "host.hello", juce::var (new juce::DynamicObject()), 15000);
                nextAnsweredAt = juce::Time::currentTimeMillis();
                ++finished;
            });

        while (finished < 2)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        slowClient.join();
        nextClient.join();

        if (c.ending != Ending::hangsUp)
        {
            EXPECT_EQ (slow.reply.status, c.status);
            EXPECT_EQ (juce::JSON::toString (slow.reply.json, true), c.reply) << slow.reply.body;
        }

        ASSERT_EQ (next.status, 200) << "the next client was not answered";
        EXPECT_TRUE (next.ok()) << next.body;

        // The next client's request was complete long before the slow one
        // finished, went quiet or hung up; a hang-up can come before it.
        if (c.ending != Ending::hangsUp)
        {
            EXPECT_LT (nextAnsweredAt, slow.endedAt) << "the next client waited for the slow one";
        }
    }

    unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
}

TEST (SlowClient, PeerWithoutACompleteRequestHoldsNoOneAndIsCutOff)
{
    setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);
    PluginHostEngine engine;
    NativeBridgeServer server (engine, 0);
    ASSERT_TRUE (server.start());
    const auto port = server.getBoundPort();

    const struct
    {
        const char* name;
        std::string opening, drip;
        double cutFrom, cutBy; // seconds after connecting
    } cases[] = {
        // A byte every 1.5 s keeps within the idle limit of each read for
        // 7.5 s; the limit on the whole request (5 s) ends it.
        {"drips a byte every 1.5 s", "POST /v1/command HTTP/1.1\r\n", "Host:", 4.0, 7.0},
        // Connected and silent: the idle limit (2 s) ends it.
        {"sends nothing", "", "", 1.5, 4.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CutOff slow;
        TimedReply hello;
        std::atomic<int> finished{0};

        std::thread slowPeer (
            [&]
            {
                slow = watchSlowPeer (port, c.opening, c.drip, 1500);
                ++finished;
            });
        std::thread helloClient (
            [&]
            {
                juce::Thread::sleep (300); // the slow peer is connected by now
                hello = timedHello (port, 15000);
                ++finished;
            });

        while (finished < 2)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        slowPeer.join();
        helloClient.join();

        ASSERT_EQ (hello.reply.status, 200) << "host.hello was not answered";
        EXPECT_TRUE (hello.reply.ok()) << hello.reply.body;
        EXPECT_LT (hello.seconds, 1.0) << "host.hello waited for the slow peer";

        // Cut off the way a quiet client always was: what it sent is judged.
        EXPECT_EQ (slow.reply.status, 404) << slow.reply.body;
        EXPECT_EQ (slow.reply.error(), "Use POST /v1/command.");
        EXPECT_GE (slow.closedAfter, c.cutFrom);
        EXPECT_LE (slow.closedAfter, c.cutBy);
    }

    unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
}

TEST (SlowClient, TheOldestSilentPeerMakesRoomWhenTooManyAreOpen)
{
    setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);
    PluginHostEngine engine;
    NativeBridgeServer server (engine, 0);
    ASSERT_TRUE (server.start());
    const auto port = server.getBoundPort();

    std::vector<std::unique_ptr<juce::StreamingSocket>> silent;

    for (int i = 0; i < NativeBridgeServer::maxConnectionsBeingRead; ++i)
    {
        silent.push_back (std::make_unique<juce::StreamingSocket>());
        ASSERT_TRUE (silent.back()->connect ("127.0.0.1", port, 3000)) << i;
    }

    TimedReply hello;
    hardening::whilePumping (
        [&]
        {
            hello = timedHello (port, 5000);
            return hello.reply;
        });
    ASSERT_EQ (hello.reply.status, 200) << "host.hello was not answered";
    EXPECT_LT (hello.seconds, 1.0) << "host.hello waited for the silent peers";

    // The oldest was answered and closed to make room, well before its idle
    // limit; the next oldest is still being read.
    const auto oldest = parseReply (readUntilClosed (*silent.front(), 1000));
    EXPECT_EQ (oldest.status, 404) << oldest.body;
    EXPECT_EQ (oldest.error(), "Use POST /v1/command.");

    pollfd secondOldest{silent[1]->getRawSocketHandle(), POLLIN, 0};
    EXPECT_EQ (::poll (&secondOldest, 1, 0), 0) << "a peer other than the oldest was cut";

    unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
}

namespace
{
// An authorized request with a command name of `nameBytes` letters: the
// bridge answers it with an error that repeats the name, a large reply.
std::string requestWithLongCommand (size_t nameBytes)
{
    const auto body = R"({"command":")" + std::string (nameBytes, 'x') + R"("})";
    return "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + token.toStdString() +
           "\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
}

int connectTo (int port, int receiveBufferBytes = 0)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (receiveBufferBytes > 0)
        setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t)port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}
} // namespace

// A client that reads its large reply 64 KiB every 0.5 s holds no one: another
// client is answered while it reads, and it loses its own connection once the
// reply's deadline passes.
TEST (SlowClient, ASlowReaderHoldsNoOneAndLosesItsConnection)
{
    setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);
    PluginHostEngine engine;
    NativeBridgeServer server (engine, 0);
    ASSERT_TRUE (server.start());
    const auto port = server.getBoundPort();

    const auto request = requestWithLongCommand (1900000);
    std::atomic<size_t> received{0};
    size_t receivedWhenHelloWasAnswered = 0;
    bool closedByBridge = false;
    HttpReply hello;
    std::atomic<bool> helloDone{false}, readerDone{false};

    std::thread reader (
        [&]
        {
            const int fd = connectTo (port, 65536);
            ASSERT_GE (fd, 0);
            ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);
            char chunk[65536];

            for (int reads = 0; reads < 40; ++reads)
            {
                pollfd readable{fd, POLLIN, 0};

                if (::poll (&readable, 1, 15000) <= 0)
                    break;

                const auto n = ::recv (fd, chunk, sizeof (chunk), 0);

                if (n <= 0)
                {
                    closedByBridge = n == 0 || errno == ECONNRESET;
                    break;
                }

                received += (size_t)n;
                std::this_thread::sleep_for (std::chrono::milliseconds (500));
            }

            ::close (fd);
            readerDone = true;
        });

    std::thread other (
        [&]
        {
            juce::Thread::sleep (500); // the reply is on its way and stuck
            hello = postCommand (port, token, "host.hello", juce::var (new juce::DynamicObject()), 30000);
            receivedWhenHelloWasAnswered = received;
            helloDone = true;
        });

    while (!(helloDone && readerDone))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    reader.join();
    other.join();

    ASSERT_EQ (hello.status, 200) << "the other client was not answered";
    // A bridge held by the reader answers only once the rest of the reply
    // fits in the sockets' buffers, far into it.
    EXPECT_LT (receivedWhenHelloWasAnswered, request.size() / 2)
        << "the other client waited for the slow reader";
    EXPECT_TRUE (closedByBridge);
    EXPECT_LT (received.load(), request.size()) << "the slow reader got its whole reply";

    unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
}

// A peer that opens connections in a tight loop and sends nothing must not
// push out a token holder's large request arriving in 64 KiB writes.
TEST (SlowClient, AFloodOfIdleConnectionsLeavesATokenHoldersRequest)
{
    setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);
    PluginHostEngine engine;
    NativeBridgeServer server (engine, 0);
    ASSERT_TRUE (server.start());
    const auto port = server.getBoundPort();

    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread flood (
        [&]
        {
            std::vector<int> open;

            while (!stop)
            {
                const int fd = connectTo (port);

                if (fd >= 0)
                {
                    open.push_back (fd);
                    ++opened;
                }

                // Stay well inside the descriptor limit: the oldest goes.
                if (open.size() > 300)
                {
                    ::close (open.front());
                    open.erase (open.begin());
                }
            }

            for (const auto fd : open)
                ::close (fd);
        });

    // Wait until the bridge has more silent connections than it reads at once.
    while (opened < 2 * NativeBridgeServer::maxConnectionsBeingRead)
        std::this_thread::yield();

    const std::string padding (1500000, 'p');
    const auto body = R"({"command":"host.hello","payload":{"padding":")" + padding + R"("}})";
    const auto request = "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + token.toStdString() +
                         "\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
    std::vector<juce::MemoryBlock> pieces;

    for (size_t at = 0; at < request.size(); at += 65536)
        pieces.emplace_back (request.data() + at, juce::jmin ((size_t)65536, request.size() - at));

    HttpReply reply;
    hardening::whilePumping (
        [&]
        {
            reply = sendRaw (port, pieces, 10, 30000);
            return reply;
        });
    stop = true;
    flood.join();

    EXPECT_EQ (reply.status, 200) << reply.body.substring (0, 200);
    EXPECT_TRUE (reply.ok()) << reply.body.substring (0, 200);
    EXPECT_GT (opened.load(), 2 * NativeBridgeServer::maxConnectionsBeingRead);

    unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
}
