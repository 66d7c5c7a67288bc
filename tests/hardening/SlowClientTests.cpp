// A client that sends its request one byte at a time holds the single bridge
// thread; once it has finished, gone quiet or hung up, the client queued
// behind it is answered.
#include "HardeningSupport.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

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
} // namespace

TEST (SlowClient, DoesNotStopTheNextClientOnceFinishedQuietOrGone)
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
        EXPECT_GE (nextAnsweredAt, slow.endedAt - 50) << "the slow client is served first, completely";
    }

    unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
}
