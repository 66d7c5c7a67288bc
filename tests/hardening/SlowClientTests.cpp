// Clients that send slowly, go quiet or send nothing: each is answered as
// before once it has finished, gone quiet or hung up, and none of them holds
// a client whose request is complete.
#include "HardeningSupport.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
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
