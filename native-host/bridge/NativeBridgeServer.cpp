#include "NativeBridgeServer.h"

#include "AccessToken.h"
#include "BridgeRequest.h"
#include "BrowserAccess.h"
#include "CommandFamilies.h"
#include "Deadline.h"
#include "FailureText.h"
#include "IdleWakeups.h"
#include "NamePool.h"
#include "PayloadReaders.h"
#include "PluginHostEngine.h"
#include "RequestRunner.h"
#include "StreamHandshake.h"
#include "StreamSession.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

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

// A request is read while bytes keep coming: a read waits at most
// idleLimitMs for its first byte, and the whole request must be in within
// wholeRequestLimitMs (2 MiB over loopback take milliseconds), so a peer that
// sends a byte now and then cannot keep its connection for long.
constexpr int idleLimitMs = 2000;
constexpr int wholeRequestLimitMs = 5000;

// Leftovers after a reply are drained for at most drainLimitMs, and only
// while some arrive within drainIdleMs of the last.
constexpr int drainLimitMs = 1000;
constexpr int drainIdleMs = 100;

// A whole reply must be taken within sendLimitMs: a peer that reads slowly
// loses its own connection, and the bridge serves everyone else meanwhile.
constexpr int sendLimitMs = 5000;

// A request thread sends what the socket takes at once (the whole of most
// replies) and ends the sending side, so the client has its answer without
// waiting for the poll thread to wake; the poll thread, which alone closes
// connections, sends the rest. Until it is handed back, nothing else touches
// this socket.
juce::MemoryBlock sendStartOf (juce::MemoryBlock response, const os::Socket& socket, size_t& sent)
{
    while (sent < response.getSize())
    {
        const auto n =
            socket.sendNow (static_cast<const char*> (response.getData()) + sent, response.getSize() - sent);

        if (n <= 0)
            break;

        sent += (size_t)n;
    }

    if (sent == response.getSize())
        socket.shutdownSending();

    return response;
}

// One client's connection: its request read as it arrives, then, after the
// reply, possibly a drain of what it sends after it.
struct Connection
{
    enum class Stage
    {
        reading,
        readDone, // complete, cut short or cut off: to be answered
        running,  // its command is with the request threads
        sending,  // the rest of its reply, as the peer takes it
        draining,
        streaming, // a WebSocket session: stream::StreamSession has its bytes
        closed
    };

    Connection (os::Socket s, std::uint64_t number) : socket (std::move (s)), id (number) {}

    bool isComplete() const { return expected >= 0 && (long long)buffer.size >= expected; }
    bool isWaiting() const
    {
        return stage == Stage::reading || stage == Stage::sending || stage == Stage::draining;
    }

    // What a new connection may push out when too many are open, lowest
    // first: a peer that has not even sent a complete header, one already
    // answered, then one whose header lacks the token or names another
    // route. A peer whose header carries the token, and a reply on its way,
    // are never pushed out (-1).
    int evictionRank() const
    {
        if (stage == Stage::reading)
            return expected < 0 ? 0 : (authorized ? -1 : 2);

        return stage == Stage::draining ? 1 : -1;
    }

    // What counts against maxConnectionsBeingRead.
    bool isOpen() const { return isWaiting() || stage == Stage::running; }

    // A stream session reads while it takes messages and waits to write
    // while it has bytes the socket did not take; it hears a hang-up always.
    os::SocketPoll::Want eventsWanted() const
    {
        if (stage == Stage::streaming)
        {
            using Want = os::SocketPoll::Want;
            const auto reads = session->wantsInput(), writes = session->hasOutput();
            return reads ? (writes ? Want::readAndWrite : Want::read) : (writes ? Want::write : Want::hangUp);
        }

        return stage == Stage::sending ? os::SocketPoll::Want::write : os::SocketPoll::Want::read;
    }
    int waitLimitMs() const { return juce::jmin (whole.remainingMs(), idle.remainingMs()); }

    // Takes what has arrived; the request's reading ends once it is
    // complete, at the size limit, or when the peer closes or fails.
    void readWhatArrived (const juce::String& token)
    {
        while (buffer.size < limit)
        {
            // Never past the limit: a request just over it is cut, not read.
            const auto chunk = (int)juce::jmin ((size_t)bridge::readChunkBytes, limit - buffer.size);
            const auto n = socket.readNow (buffer.spaceFor (chunk), chunk);

            if (n == os::Socket::nothingYet)
                return;

            if (n <= 0)
                break;

            buffer.size += (size_t)n;
            idle = Deadline::in (idleLimitMs);

            if (expected < 0)
            {
                expected = bridge::expectedRequestLength (buffer.data.get(), buffer.size);

                if (expected >= 0)
                    headerArrived (token);
            }

            if (isComplete())
                break;
        }

        stage = Stage::readDone;
    }

    void headerArrived (const juce::String& token)
    {
        const auto* data = buffer.data.get();
        limit = bridge::requestByteLimit (data, buffer.size, token);
        authorized = limit == bridge::maxBatchRequestBytes;

        // A client that asked to hear first whether its body is welcome is
        // told so, as long as nothing so far makes the answer a refusal.
        if (authorized && !isComplete() && expected <= (long long)limit &&
            bridge::asksToContinue (data, (size_t)bridge::findHeaderTerminator (data, buffer.size)))
        {
            static constexpr char goOn[] = "HTTP/1.1 100 Continue\r\n\r\n";
            socket.sendNow (goOn, sizeof (goOn) - 1); // a new connection's buffer takes it whole
        }
    }

    // Starts sending a reply; what the socket does not take at once is sent
    // as the peer reads, within sendLimitMs for the whole reply.
    void startSending (juce::MemoryBlock reply, size_t alreadySent = 0)
    {
        out = std::move (reply);
        sent = alreadySent;
        stage = Stage::sending;
        whole = Deadline::in (sendLimitMs);
        idle = Deadline::in (sendLimitMs);
        sendWhatFits();
    }

    void sendWhatFits()
    {
        while (sent < out.getSize())
        {
            const auto n =
                socket.sendNow (static_cast<const char*> (out.getData()) + sent, out.getSize() - sent);

            if (n < 0)
            {
                close();
                return;
            }

            if (n == 0)
                return;

            sent += (size_t)n;
        }

        out.reset();
        closeGracefully();
    }

    void drainWhatArrived()
    {
        char scratch[8192];

        while (!whole.hasPassed())
        {
            const auto n = socket.readNow (scratch, (int)sizeof (scratch));

            if (n == os::Socket::nothingYet)
                return;

            if (n <= 0)
                break;

            idle = Deadline::in (drainIdleMs);
        }

        close();
    }

    // A peer that went quiet or is too slow is answered with what it sent,
    // and a drain that goes on too long ends.
    void endIfOverdue()
    {
        if (isWaiting() && (whole.hasPassed() || idle.hasPassed()))
        {
            if (stage == Stage::reading)
                stage = Stage::readDone;
            else
                close(); // a reply not taken in time, or a drain that went on too long
        }
    }

    // Closing a socket with unread request bytes makes the kernel reset the
    // connection, and the client may then lose the reply it has not read yet
    // (an oversized request, or a second request on the same connection). So
    // when the request was not read to its declared end, or more bytes are
    // already waiting, the sending side is shut first and leftovers are
    // drained for a short, bounded time. A request read exactly to its end
    // with nothing behind it is closed at once: waiting for the client to
    // hang up first would cost a wake-up per request and change nothing for
    // it.
    void closeGracefully()
    {
        const bool readToItsEnd = expected >= 0 && (long long)buffer.size == expected;

        if (readToItsEnd && !socket.moreBytesWaiting())
        {
            close();
            return;
        }

        socket.shutdownSending();
        stage = Stage::draining;
        whole = Deadline::in (drainLimitMs);
        idle = Deadline::in (drainIdleMs);
    }

    // While the bridge judges other clients' requests (parsing a large body
    // takes a while), the clocks of those waiting stop: that time is not
    // held against them.
    void holdClocks()
    {
        clocksHeld = isWaiting();
        wholeLeftMs = whole.remainingMs();
        idleLeftMs = idle.remainingMs();
    }

    void resumeClocks()
    {
        if (clocksHeld && isWaiting())
        {
            whole = Deadline::in (wholeLeftMs);
            idle = Deadline::in (idleLeftMs);
        }

        clocksHeld = false;
    }

    // A stream session's turn: what arrived goes to it (the commands it
    // completes into `arrived`), and what it has to say goes out.
    void serveStream (const os::SocketPoll& poll, std::size_t entry,
                      std::vector<stream::StreamRequest>& arrived)
    {
        if (poll.hasHungUp (entry))
        {
            close();
            return;
        }

        // A bounded amount per turn: other connections get theirs.
        constexpr int turnBytes = 262144;
        char scratch[65536];

        for (int taken = 0; poll.isReadable (entry) && taken < turnBytes && session->wantsInput();)
        {
            const auto n = socket.readNow (scratch, (int)sizeof (scratch));

            if (n == os::Socket::nothingYet)
                break;

            if (n <= 0)
            {
                close(); // the peer is gone without a close
                return;
            }

            taken += n;

            for (auto& request : session->receive (scratch, (size_t)n))
                arrived.push_back (std::move (request));
        }

        sendStream();
    }

    void sendStream()
    {
        if (!session->flush())
        {
            close();
            return;
        }

        if (session->isFinished())
        {
            // The close went out: what the peer still sends is drained.
            session->detach();
            socket.shutdownSending();
            stage = Stage::draining;
            whole = Deadline::in (drainLimitMs);
            idle = Deadline::in (drainIdleMs);
        }
    }

    void close()
    {
        // No request thread may write to the socket once it is closed (its
        // number may be taken by the next connection).
        if (session != nullptr)
            session->detach();

        socket.reset();
        stage = Stage::closed;
    }

    os::Socket socket;
    const std::uint64_t id; // how a finished request finds its connection
    Stage stage = Stage::reading;
    RequestBuffer buffer;
    long long expected = -1;
    size_t limit = bridge::maxRequestBytes;
    bool authorized = false; // the complete header is on the route and carries the token
    juce::MemoryBlock out;   // the reply while it is being sent
    size_t sent = 0;
    Deadline whole = Deadline::in (wholeRequestLimitMs), idle = Deadline::in (idleLimitMs);
    bool clocksHeld = false;
    int wholeLeftMs = 0, idleLeftMs = 0;
    std::shared_ptr<stream::StreamSession> session; // set once upgraded
    std::string allowedOrigin;                      // a listed page's origin: its replies carry it

    JUCE_DECLARE_NON_COPYABLE (Connection)
};

// Once a body that added many names is answered, its names leave the pool
// at once: the framework's own clean-up would drop them one by one, on
// whichever thread next makes a name.
void releaseJudgement (bridge::Judgement& judgement)
{
    if (!judgement.addedManyNames)
        return;

    judgement = {};
    bridge::namepool::dropUnusedNames();
}
} // namespace

NativeBridgeServer::NativeBridgeServer (PluginHostEngine& e, int p)
    : juce::Thread ("Quorval native bridge"), engine (e), port (p), accessToken (bridge::loadAccessToken()),
      allowedOrigins (bridge::loadAllowedOrigins())
{
}

NativeBridgeServer::~NativeBridgeServer()
{
    signalThreadShouldExit();

    // A connection wakes the thread's wait on the listener; the listener
    // itself stays open until the thread is gone.
    if (listener)
        os::knockOnLoopback (listener.localPort(), 1000);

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
    // Connections are taken only when one is waiting, several per wake-up,
    // so the listener does not block; it is made at start-up, before the
    // host starts any program.
    listener = os::Socket::listenOnLoopback (port);

    if (!listener)
        return false;

    runner = std::make_unique<RequestRunner> (
        requestThreadCount, [this] (bridge::Judgement& judgement, const os::Socket& socket, size_t& sent)
        { return sendStartOf (respondTo (judgement), socket, sent); });
    runner->start();
    startThread();
    return true;
}

int NativeBridgeServer::getBoundPort() const
{
    return listener.localPort();
}

void NativeBridgeServer::run()
{
    // The system takes thread names of at most 15 bytes; the thread's own
    // name is longer, so it is given a short one to show in debuggers.
    juce::Thread::setCurrentThreadName ("Quorval bridge");

    // Oldest first; those being read or drained are waited on together.
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<Connection*> toAnswer; // oldest first
    os::SocketPoll poll;
    std::vector<std::pair<size_t, Connection*>> polled; // the connections in poll, by entry
    std::uint64_t lastId = 0;
    const auto& finishedWake = runner->getWakeSignal();
    // Where the wake-up cannot be waited on with the sockets, finished
    // requests are looked for this often.
    constexpr int finishedPollMs = 2;
    const auto boundPort = getBoundPort();

    // A session's commands go to the request threads in its order; each
    // reply goes to the session, which sends it after every earlier one.
    const auto runStreamRequests = [this] (Connection& c, std::vector<stream::StreamRequest>& arrived)
    {
        for (auto& request : arrived)
        {
            auto keys = RequestRunner::orderKeysOf (request.judgement.command, request.judgement.payload);
            auto meta = std::make_shared<stream::StreamRequest>();
            meta->sequence = request.sequence;
            meta->audio = std::move (request.audio);
            meta->judgement.id = request.judgement.id;
            runner->add (
                c.id, c.socket, std::move (request.judgement), std::move (keys),
                [this, session = c.session, meta] (bridge::Judgement& judgement, const os::Socket&, size_t&)
                {
                    session->complete (meta->sequence, streamReplyTo (*meta, judgement));
                    releaseJudgement (judgement);
                    return juce::MemoryBlock();
                });
        }
    };

    // A page's request (one with Origin) from an unlisted origin, or
    // addressing the bridge by another name, is refused or served as if no
    // page had asked; a stream upgrade becomes a session. True when the
    // connection was answered here.
    const auto answerBrowserOrStream = [&] (Connection& c)
    {
        const auto* data = c.buffer.data.get();
        const auto terminator = bridge::findHeaderTerminator (data, c.buffer.size);

        if (terminator < 0)
            return false;

        const auto verdict = bridge::judgeBrowser (data, (size_t)terminator, allowedOrigins, boundPort);

        if (verdict == bridge::BrowserVerdict::wrongHost)
        {
            const auto refusal =
                bridge::buildErrorResponse (403, "A page must address the bridge as 127.0.0.1 or localhost.");
            c.startSending (juce::MemoryBlock (refusal.data(), refusal.size()));
            return true;
        }

        if (verdict == bridge::BrowserVerdict::allowed)
            c.allowedOrigin = *bridge::findHeaderValue (data, (size_t)terminator, "Origin");

        if (verdict == bridge::BrowserVerdict::allowed && bridge::isPreflightRoute (data, c.buffer.size))
        {
            const auto asked =
                bridge::findHeaderValue (data, (size_t)terminator, "Access-Control-Request-Private-Network");
            const auto answer =
                bridge::buildPreflightResponse (c.allowedOrigin, asked.has_value() && *asked == "true");
            c.startSending (juce::MemoryBlock (answer.data(), answer.size()));
            return true;
        }

        if (!stream::isStreamRoute (data, c.buffer.size))
            return false;

        auto handshake = stream::judgeHandshake (data, (size_t)terminator, accessToken, verdict);
        const auto sessions =
            std::count_if (connections.begin(), connections.end(),
                           [] (const auto& other) { return other->stage == Connection::Stage::streaming; });

        if (handshake.accepted && sessions >= maxStreamSessions)
            handshake.response = bridge::buildErrorResponse (503, "Too many stream sessions are open.");
        else if (handshake.accepted)
        {
            c.session = std::make_shared<stream::StreamSession>();
            c.session->putBack (std::move (handshake.response));
            c.session->attach ([&socket = c.socket] (const char* bytes, size_t size)
                               { return socket.sendNow (bytes, size); });
            c.stage = Connection::Stage::streaming;

            // Frames sent right behind the upgrade request.
            const auto headerEnd = (size_t)terminator + 4;
            auto arrived = c.session->receive (data + headerEnd, c.buffer.size - headerEnd);
            c.buffer = {};
            c.sendStream();
            runStreamRequests (c, arrived);
            return true;
        }

        c.startSending (juce::MemoryBlock (handshake.response.data(), handshake.response.size()));
        return true;
    };

    while (!threadShouldExit())
    {
        poll.clear();
        polled.clear();
        const auto listenerEntry = poll.add (listener, os::SocketPoll::Want::read);
        int timeoutMs = -1;

        if (finishedWake.canBePolled())
            poll.add (finishedWake);
        else if (runner->isBusy())
            timeoutMs = finishedPollMs;

        for (const auto& c : connections)
        {
            if (c->stage == Connection::Stage::running)
                continue; // nothing to read or send until its reply is back

            polled.emplace_back (poll.add (c->socket, c->eventsWanted()), c.get());

            if (c->isWaiting()) // a stream session has no time limits
                timeoutMs = timeoutMs < 0 ? c->waitLimitMs() : juce::jmin (timeoutMs, c->waitLimitMs());
        }

        poll.wait (timeoutMs);

        // Replies first: a connection whose reply is back starts sending,
        // and stream sessions send what their finished commands gave them.
        bool streamRepliesBack = false;

        for (auto& finished : runner->takeFinished())
            for (auto& c : connections)
                if (c->id == finished.connection && c->stage == Connection::Stage::running)
                    c->startSending (std::move (finished.response), finished.sent);
                else if (c->id == finished.connection && c->stage == Connection::Stage::streaming)
                    streamRepliesBack = true;

        if (streamRepliesBack)
            for (auto& c : connections)
                if (c->stage == Connection::Stage::streaming)
                {
                    auto waiting = c->session->receive (nullptr, 0); // room for messages held back
                    runStreamRequests (*c, waiting);
                    c->sendStream();
                }

        for (const auto& [entry, connection] : polled)
        {
            auto& c = *connection;

            if (c.stage == Connection::Stage::running)
                continue;

            if (c.stage == Connection::Stage::streaming)
            {
                if (poll.isReady (entry))
                {
                    std::vector<stream::StreamRequest> arrived;
                    c.serveStream (poll, entry, arrived);
                    runStreamRequests (c, arrived);
                }

                continue;
            }

            if (poll.isReady (entry))
            {
                if (c.stage == Connection::Stage::reading)
                    c.readWhatArrived (accessToken);
                else if (c.stage == Connection::Stage::sending)
                    c.sendWhatFits();
                else
                    c.drainWhatArrived();
            }

            c.endIfOverdue();
        }

        bool acceptFailed = false, accepted = false;

        if (poll.isReady (listenerEntry))
        {
            // At most a full set of connections per round: a peer connecting
            // in a tight loop must not keep this thread from reading (and
            // answering) the connections it already has.
            for (int taken = 0; taken < maxConnectionsBeingRead; ++taken)
            {
                auto socket = listener.acceptNext (acceptFailed);

                if (!socket)
                    break;

                idlewakeups::noteActivity(); // a client: windows and timers at full pace again
                accepted = true;

                // At the limit, the oldest of the lowest rank makes room: a
                // request still being read is answered with what it has. When
                // none may go, the new connection is the one refused.
                const auto waiting = std::count_if (connections.begin(), connections.end(),
                                                    [] (const auto& c) { return c->isOpen(); });

                if (waiting >= maxConnectionsBeingRead)
                {
                    Connection* leaving = nullptr;

                    for (const auto& c : connections)
                        if (c->evictionRank() >= 0 &&
                            (leaving == nullptr || c->evictionRank() < leaving->evictionRank()))
                            leaving = c.get();

                    if (leaving == nullptr)
                        continue; // the new connection closes with its socket

                    if (leaving->stage == Connection::Stage::reading)
                        leaving->stage = Connection::Stage::readDone;
                    else
                        leaving->close();
                }

                connections.push_back (std::make_unique<Connection> (std::move (socket), ++lastId));
                auto& c = *connections.back();
                c.readWhatArrived (accessToken); // a request usually arrives with its connection
            }
        }

        // A request seen complete in this round (a new connection's is read as
        // it is taken) may have been sent after another connection's that
        // this round looked at a moment too early: one more look at every
        // connection still arriving keeps such a request from being put behind
        // the later one (one track's requests run in the order they became
        // complete; those complete together are judged oldest connection first).
        const auto completedNow =
            std::any_of (connections.begin(), connections.end(),
                         [] (const auto& c) { return c->stage == Connection::Stage::readDone; });

        if (accepted || completedNow)
            for (auto& c : connections)
                if (c->stage == Connection::Stage::reading)
                    c->readWhatArrived (accessToken);

        for (auto& c : connections)
            if (c->stage == Connection::Stage::readDone)
                toAnswer.push_back (c.get());

        if (!toAnswer.empty())
        {
            for (auto& c : connections)
                c->holdClocks();

            for (auto* c : toAnswer)
            {
                // A request cut short by the host quitting is not judged: its
                // missing bytes would make it look like a wrong route or bad
                // JSON. The client sees the connection close, as it would had
                // the host gone a moment earlier.
                if (!c->isComplete() && threadShouldExit())
                {
                    c->close();
                    continue;
                }

                if (answerBrowserOrStream (*c))
                    continue;

                // Judged here, in the order the requests became complete, so
                // that the request threads keep that order per track.
                auto judgement = bridge::judgeReadRequest (c->buffer.data.get(), c->buffer.size,
                                                           c->isComplete(), accessToken);

                if (judgement.status == 200)
                {
                    auto keys = RequestRunner::orderKeysOf (judgement.command, judgement.payload);
                    c->stage = Connection::Stage::running;
                    RequestRunner::Respond withOrigin;

                    if (!c->allowedOrigin.empty())
                        withOrigin = [this, origin = c->allowedOrigin] (
                                         bridge::Judgement& j, const os::Socket& socket, size_t& sent) {
                            return sendStartOf (bridge::withAllowedOrigin (respondTo (j), origin), socket,
                                                sent);
                        };

                    runner->add (c->id, c->socket, std::move (judgement), std::move (keys),
                                 std::move (withOrigin));
                    continue;
                }

                if (!c->allowedOrigin.empty())
                {
                    c->startSending (bridge::withAllowedOrigin (
                        bridge::buildHttpResponse (judgement.status, judgement.reply), c->allowedOrigin));
                    releaseJudgement (judgement);
                    continue;
                }

                c->startSending (bridge::buildHttpResponse (judgement.status, judgement.reply));
                releaseJudgement (judgement);
            }

            for (auto& c : connections)
                c->resumeClocks();

            toAnswer.clear();
        }

        connections.erase (std::remove_if (connections.begin(), connections.end(),
                                           [] (const auto& c)
                                           { return c->stage == Connection::Stage::closed; }),
                           connections.end());

        if (acceptFailed && !threadShouldExit())
            wait (5); // an accept error: don't spin while it persists
    }

    // Stream sessions hear that the host goes away.
    for (auto& c : connections)
        if (c->stage == Connection::Stage::streaming)
        {
            c->session->goAway();
            c->sendStream();
        }

    // Requests not started never run; those running end or give up (their
    // threads are asked to stop, as this one was). Connections still open
    // close with their objects, requests not judged.
    runner->stop();
}

bridge::commands::Reply NativeBridgeServer::replyTo (const bridge::Judgement& judgement)
{
    // A command that throws still gets an answer, and the server goes on.
    try
    {
        return handleCommand (judgement.command, judgement.payload);
    }
    catch (...)
    {
        return bridge::makeErrorObject (describeFailure (std::current_exception()));
    }
}

juce::MemoryBlock NativeBridgeServer::respondTo (bridge::Judgement& judgement)
{
    auto reply = replyTo (judgement);

    // Bytes the command wrote itself go out as they are.
    auto response = reply.isJson() ? bridge::buildHttpResponse (judgement.status, std::move (reply.getJson()))
                                   : bridge::buildHttpResponse (judgement.status, reply.getObject());
    releaseJudgement (judgement);
    return response;
}

std::string NativeBridgeServer::streamReplyTo (const stream::StreamRequest& request,
                                               const bridge::Judgement& judgement)
{
    if (!request.audio.has_value())
        return stream::StreamSession::replyFrame (request, replyTo (judgement));

    try
    {
        return stream::StreamSession::audioReplyFrame (
            request, bridge::commands::runAudioBlock (engine, judgement.payload));
    }
    catch (...)
    {
        return stream::StreamSession::replyFrame (
            request, bridge::makeErrorObject (describeFailure (std::current_exception())));
    }
}
