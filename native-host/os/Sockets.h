#pragma once

#include "Handles.h"

#include <cstddef>
#include <vector>

/*  The TCP sockets the bridge uses, behind one interface per system
    (Sockets.cpp; SocketsWindows.cpp): a listener on 127.0.0.1, connections
    taken from it, reads and writes that never wait, a wait over many sockets
    at once, and a wake-up other threads can signal to end such a wait.

    Every socket made here is kept from child processes (the scanner, insert
    workers, whatever a plug-in starts): a connection the bridge closed would
    otherwise stay open for its client, and the port taken after the host
    quits. A peer that went away never raises SIGPIPE.
*/
namespace os
{
class Socket : public UniqueHandle<SocketTraits>
{
public:
    using UniqueHandle::UniqueHandle;

    // A non-blocking listener on 127.0.0.1:port (0: any free port); not
    // valid when the port cannot be had.
    static Socket listenOnLoopback (int port);

    // The port this socket is bound to, or -1.
    int localPort() const;

    // The next connection waiting on this (non-blocking) listener, or an
    // invalid socket; `failed` tells an error from an empty queue. The
    // connection does not block, has Nagle's algorithm off and 64 KiB
    // buffers each way.
    Socket acceptNext (bool& failed) const;

    // readNow's result when nothing has arrived yet.
    static constexpr int nothingYet = -2;

    // Reads what the peer has sent, at most maxBytes, without waiting: the
    // number of bytes, 0 when the peer has closed, nothingYet, or -1 on
    // error.
    int readNow (char* into, int maxBytes) const;

    // Sends what the socket takes now, without waiting: the number of bytes
    // (0 when it takes none), or -1 when the peer is gone.
    long long sendNow (const char* data, std::size_t size) const;

    // Ends the sending side: the peer reads the end of the stream.
    void shutdownSending() const;

    // True when the peer has sent bytes not read yet.
    bool moreBytesWaiting() const;
};

// A wake-up that one thread waits on beside its sockets and others signal.
// Where the system's wait takes sockets only (Windows), canBePolled() is
// false and the waiting side looks for work with a short time-out instead.
class WakeSignal
{
public:
    WakeSignal();

    bool canBePolled() const noexcept { return handle.isValid(); }

    // Any thread; signals that come before a take() count as one.
    void signal() const;
    // Clears the signal without waiting.
    void take() const;

    NativeFile getNative() const noexcept { return handle.get(); }

private:
    FileHandle handle;
};

// A wait over many sockets (and a WakeSignal), rebuilt before each wait.
class SocketPoll
{
public:
    enum class Want
    {
        read, // bytes, a connection to accept, or the peer gone
        write,
        readAndWrite, // a connection that has both to read and to send
        hangUp        // neither for now: only a failure or the peer gone (on
                      // Windows nothing: seen at the next read or write)
    };

    void clear() { entries.clear(); }

    // Each returns the entry's index for isReady.
    std::size_t add (const Socket& socket, Want want);
    // A signal that cannot be polled is not added (index past the end).
    std::size_t add (const WakeSignal& wake);

    // Waits until an entry is ready or timeoutMs (-1: no limit) passes.
    void wait (int timeoutMs);

    // Anything happened on the entry: what it wanted, or a failure.
    bool isReady (std::size_t index) const { return eventsOf (index) != 0; }
    // Bytes (or the end of the stream) can be read now.
    bool isReadable (std::size_t index) const { return (eventsOf (index) & readable) != 0; }
    bool isWritable (std::size_t index) const { return (eventsOf (index) & writable) != 0; }
    // The connection failed or was hung up with nothing left to read: a
    // read would tell nothing more.
    bool hasHungUp (std::size_t index) const
    {
        const auto events = eventsOf (index);
        return (events & hungUp) != 0 && (events & readable) == 0;
    }

private:
    enum : unsigned char
    {
        readable = 1,
        writable = 2,
        hungUp = 4 // an error or the peer gone
    };

    struct Entry
    {
        NativeSocket handle;
        Want want;
        unsigned char events;
    };

    unsigned char eventsOf (std::size_t index) const
    {
        return index < entries.size() ? entries[index].events : 0;
    }

    std::vector<Entry> entries;
};

// Connects to 127.0.0.1:port and hangs up at once, so that a thread waiting
// on that listener wakes (within timeoutMs).
void knockOnLoopback (int port, int timeoutMs);
} // namespace os
