#include "NativeBridgeServer.h"

#include "AccessToken.h"
#include "BridgeRequest.h"
#include "PayloadReaders.h"
#include "PluginHostEngine.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#if !JUCE_WINDOWS
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace
{
void disableNagle (juce::StreamingSocket& socket)
{
    const int one = 1;
#if JUCE_WINDOWS
    setsockopt ((SOCKET)socket.getRawSocketHandle(), IPPROTO_TCP, TCP_NODELAY, (const char*)&one,
                sizeof (one));
#else
    setsockopt (socket.getRawSocketHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
#endif
}

// The response goes out in one write; only a short write is followed up. A
// client that already went away must not raise SIGPIPE (which would end the
// host), and one that stops reading must not hold the server for long.
void sendWhole (juce::StreamingSocket& socket, const juce::MemoryBlock& data)
{
#if JUCE_WINDOWS
    socket.write (data.getData(), (int)data.getSize());
#else
    const auto handle = socket.getRawSocketHandle();
    timeval timeout{5, 0};
    setsockopt (handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

    auto* bytes = static_cast<const char*> (data.getData());
    size_t sent = 0;

    while (sent < data.getSize())
    {
        const auto n = ::send (handle, bytes + sent, data.getSize() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            break;

        sent += (size_t)n;
    }
#endif
}

// Closing a socket with unread request bytes makes the kernel reset the
// connection, and the client may then lose the reply it has not read yet
// (an oversized request, or a second request on the same connection). So
// the sending side is shut first and leftovers are drained for a short,
// bounded time.
void closeGracefully (juce::StreamingSocket& socket)
{
#if !JUCE_WINDOWS
    ::shutdown (socket.getRawSocketHandle(), SHUT_WR);

    char scratch[8192];
    const auto deadline = juce::Time::getMillisecondCounter() + 1000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (socket.waitUntilReady (true, 100) != 1)
            break;

        if (::recv (socket.getRawSocketHandle(), scratch, sizeof (scratch), 0) <= 0)
            break;
    }
#endif
    socket.close();
}

juce::var exceptionReply (const juce::String& what)
{
    return bridge::makeErrorObject (what.isEmpty() ? juce::String ("The command failed.")
                                                   : "The command failed: " + what + ".");
}
} // namespace

NativeBridgeServer::NativeBridgeServer (PluginHostEngine& e, int p)
    : juce::Thread ("Quorval native bridge"), engine (e), port (p), accessToken (bridge::loadAccessToken())
{
}

NativeBridgeServer::~NativeBridgeServer()
{
    signalThreadShouldExit();

    if (listener != nullptr)
        listener->close();

    if (!waitForThreadToExit (3000))
    {
        // The thread is still inside a plug-in call. Destroying the engine
        // under it would crash, and killing the thread mid-call can leave the
        // plug-in's locks held; the user asked to quit, so end the process.
        std::fflush (nullptr);
        std::_Exit (0);
    }

    listener.reset();
}

bool NativeBridgeServer::start()
{
    listener = std::make_unique<juce::StreamingSocket>();

    if (!listener->createListener (port, "127.0.0.1"))
    {
        listener.reset();
        return false;
    }

    startThread();
    return true;
}

int NativeBridgeServer::getBoundPort() const
{
    return listener != nullptr ? listener->getBoundPort() : -1;
}

void NativeBridgeServer::run()
{
    while (!threadShouldExit())
    {
        if (listener == nullptr)
            break;

        std::unique_ptr<juce::StreamingSocket> connection (listener->waitForNextConnection());

        if (connection != nullptr)
            handleConnection (std::move (connection));
        else if (!threadShouldExit())
            wait (5); // an accept error: don't spin while it persists
    }
}

void NativeBridgeServer::handleConnection (std::unique_ptr<juce::StreamingSocket> connection)
{
    disableNagle (*connection);

    juce::MemoryBlock buffer;
    juce::HeapBlock<char> chunk ((size_t)bridge::readChunkBytes);
    long long expected = -1;

    while (!threadShouldExit() && buffer.getSize() < bridge::maxRequestBytes)
    {
        if (connection->waitUntilReady (true, 2000) != 1)
            break;

        const auto bytesRead = connection->read (chunk.get(), bridge::readChunkBytes, false);

        if (bytesRead <= 0)
            break;

        buffer.append (chunk.get(), (size_t)bytesRead);

        if (expected < 0)
            expected =
                bridge::expectedRequestLength (static_cast<const char*> (buffer.getData()), buffer.getSize());

        if (expected >= 0 && (long long)buffer.getSize() >= expected)
            break;
    }

    auto judgement =
        bridge::judgeRequest (static_cast<const char*> (buffer.getData()), buffer.getSize(), accessToken);

    if (judgement.status == 200)
    {
        // A command that throws still gets an answer, and the server goes on.
        try
        {
            judgement.reply = handleCommand (judgement.command, judgement.payload);
        }
        catch (const std::exception& e)
        {
            judgement.reply =
                exceptionReply (juce::String::fromUTF8 (e.what()).trim().trimCharactersAtEnd ("."));
        }
        catch (...)
        {
            judgement.reply = exceptionReply ({});
        }
    }

    const auto response = bridge::buildHttpResponse (judgement.status, judgement.reply);
    sendWhole (*connection, response);
    closeGracefully (*connection);
}
