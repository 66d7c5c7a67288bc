#include "NativeBridgeServer.h"

#include "AccessToken.h"
#include "BridgeRequest.h"
#include "Deadline.h"
#include "IdleWakeups.h"
#include "PayloadReaders.h"
#include "PluginHostEngine.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#if JUCE_WINDOWS
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace
{
// The request as it arrives, read into directly; grown by doubling.
struct RequestBuffer
{
    juce::HeapBlock<char> data{initialBytes};
    size_t size = 0, capacity = initialBytes;

    static constexpr size_t initialBytes = 16384;

    char* spaceFor (int bytes)
    {
        if (size + (size_t)bytes > capacity)
        {
            capacity = juce::jmax (capacity * 2, size + (size_t)bytes);
            data.realloc (capacity);
        }

        return data.get() + size;
    }
};

// Reads what the peer has sent, at most maxBytes, waiting at most timeoutMs
// for the first byte: the number of bytes, 0 when the peer has closed, -1 on
// time-out or error. The read is tried first and the wait only follows when
// nothing is there yet, which for a request already in the socket saves the
// wait's system calls.
int readAvailable (juce::StreamingSocket& socket, char* into, int maxBytes, int timeoutMs)
{
#if JUCE_WINDOWS
    if (socket.waitUntilReady (true, timeoutMs) != 1)
        return -1;

    return socket.read (into, maxBytes, false);
#else
    const auto handle = socket.getRawSocketHandle();

    for (;;)
    {
        const auto n = ::recv (handle, into, (size_t)maxBytes, MSG_DONTWAIT);

        if (n >= 0)
            return (int)n;

        if (errno == EINTR)
            continue;

        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;

        pollfd readable{handle, POLLIN, 0};
        const auto ready = ::poll (&readable, 1, timeoutMs);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready <= 0)
            return -1;
    }
#endif
}

// The response goes out in one write; only a short write is followed up. A
// client that already went away must not raise SIGPIPE (which would end the
// host), and one that stops reading must not hold the server for long: the
// send time-out is set only when the first write could not take everything.
void sendWhole (juce::StreamingSocket& socket, const juce::MemoryBlock& data)
{
#if JUCE_WINDOWS
    // Winsock has no per-call non-blocking send, so the time-out is set first.
    const auto handle = (SOCKET)socket.getRawSocketHandle();
    const DWORD timeoutMs = 5000;
    ::setsockopt (handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*> (&timeoutMs),
                  (int)sizeof (timeoutMs));

    auto* bytes = static_cast<const char*> (data.getData());
    size_t sent = 0;

    while (sent < data.getSize())
    {
        const auto n =
            ::send (handle, bytes + sent, (int)juce::jmin (data.getSize() - sent, (size_t)0x100000), 0);

        if (n <= 0)
            break;

        sent += (size_t)n;
    }
#else
    const auto handle = socket.getRawSocketHandle();
    auto* bytes = static_cast<const char*> (data.getData());
    size_t sent = 0;
    bool timeoutSet = false;

    while (sent < data.getSize())
    {
        const auto n = ::send (handle, bytes + sent, data.getSize() - sent,
                               MSG_NOSIGNAL | (timeoutSet ? 0 : MSG_DONTWAIT));

        if (n > 0)
        {
            sent += (size_t)n;
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !timeoutSet)
        {
            timeval timeout{5, 0};
            setsockopt (handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));
            timeoutSet = true;
            continue;
        }

        break;
    }
#endif
}

bool moreBytesWaiting (juce::StreamingSocket& socket)
{
#if JUCE_WINDOWS
    u_long waiting = 0;
    return ::ioctlsocket ((SOCKET)socket.getRawSocketHandle(), static_cast<long> (FIONREAD), &waiting) == 0 &&
           waiting > 0;
#else
    char probe = 0;
    return ::recv (socket.getRawSocketHandle(), &probe, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
#endif
}

// Closing a socket with unread request bytes makes the kernel reset the
// connection, and the client may then lose the reply it has not read yet
// (an oversized request, or a second request on the same connection). So
// when the request was not read to its declared end, or more bytes are
// already waiting, the sending side is shut first and leftovers are drained
// for a short, bounded time. A request read exactly to its end with nothing
// behind it is closed at once: waiting for the client to hang up first would
// cost a wake-up per request and change nothing for it.
void closeGracefully (juce::StreamingSocket& socket, bool readToItsEnd)
{
    if (!readToItsEnd || moreBytesWaiting (socket))
    {
#if JUCE_WINDOWS
        ::shutdown ((SOCKET)socket.getRawSocketHandle(), SD_SEND);
#else
        ::shutdown (socket.getRawSocketHandle(), SHUT_WR);
#endif

        char scratch[8192];
        const auto deadline = Deadline::in (1000);

        while (!deadline.hasPassed())
        {
            if (readAvailable (socket, scratch, (int)sizeof (scratch), 100) <= 0)
                break;
        }
    }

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
    // The system takes thread names of at most 15 bytes; the thread's own
    // name is longer, so it is given a short one to show in debuggers.
    juce::Thread::setCurrentThreadName ("Quorval bridge");

    while (!threadShouldExit())
    {
        if (listener == nullptr)
            break;

        std::unique_ptr<juce::StreamingSocket> connection (listener->waitForNextConnection());

        if (connection != nullptr)
        {
            idlewakeups::noteActivity(); // a client: windows and timers at full pace again
            handleConnection (std::move (connection));
        }
        else if (!threadShouldExit())
            wait (5); // an accept error: don't spin while it persists
    }
}

void NativeBridgeServer::handleConnection (std::unique_ptr<juce::StreamingSocket> connection)
{
    // The accepted socket already has Nagle's algorithm off (the framework
    // sets it), and the reply is one write anyway.
    RequestBuffer buffer;
    long long expected = -1;

    while (!threadShouldExit() && buffer.size < bridge::maxRequestBytes)
    {
        const auto bytesRead = readAvailable (*connection, buffer.spaceFor (bridge::readChunkBytes),
                                              bridge::readChunkBytes, 2000);

        if (bytesRead <= 0)
            break;

        buffer.size += (size_t)bytesRead;

        if (expected < 0)
            expected = bridge::expectedRequestLength (buffer.data.get(), buffer.size);

        if (expected >= 0 && (long long)buffer.size >= expected)
            break;
    }

    const bool complete = expected >= 0 && (long long)buffer.size >= expected;

    // A request cut short by the host quitting is not judged: its missing
    // bytes would make it look like a wrong route or bad JSON. The client sees
    // the connection close, as it would had the host gone a moment earlier.
    if (!complete && threadShouldExit())
    {
        connection->close();
        return;
    }

    auto judgement = bridge::judgeRequest (buffer.data.get(), buffer.size, accessToken);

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
    closeGracefully (*connection, expected >= 0 && (long long)buffer.size == expected);
}
