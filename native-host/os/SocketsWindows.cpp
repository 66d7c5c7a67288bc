// The Windows side of the bridge's sockets (see Sockets.h).
#if defined(_WIN32)
// Before anything that brings in windows.h.
#include <winsock2.h>
#endif

#include "Sockets.h"

#if JUCE_WINDOWS
#include <windows.h>
#include <ws2tcpip.h>

namespace os
{
namespace
{
void startWinsock()
{
    static const bool started = []
    {
        WSADATA data;
        return ::WSAStartup (MAKEWORD (2, 2), &data) == 0;
    }();
    juce::ignoreUnused (started);
}

void setIntOption (SOCKET handle, int level, int name, int value)
{
    ::setsockopt (handle, level, name, reinterpret_cast<const char*> (&value), (int)sizeof (value));
}

sockaddr_in loopback (int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((u_short)port);
    return address;
}

void makeNonBlocking (SOCKET handle)
{
    u_long nonBlocking = 1;
    ::ioctlsocket (handle, static_cast<long> (FIONBIO), &nonBlocking);
}
} // namespace

void SocketTraits::close (Native h) noexcept
{
    ::closesocket (h);
}

Socket Socket::listenOnLoopback (int port)
{
    startWinsock();

    // No SO_REUSEADDR: here it would let another program take the port
    // while the host listens on it.
    Socket listener{::WSASocketW (AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};

    if (!listener)
        return {};

    const auto address = loopback (port);

    if (::bind (listener.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (listener.get(), SOMAXCONN) != 0)
        return {};

    makeNonBlocking (listener.get());
    return listener;
}

int Socket::localPort() const
{
    sockaddr_in address{};
    int length = sizeof (address);

    if (!isValid() || ::getsockname (get(), reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return -1;

    return ntohs (address.sin_port);
}

Socket Socket::acceptNext (bool& failed) const
{
    Socket connection{::accept (get(), nullptr, nullptr)};

    if (!connection)
    {
        failed = ::WSAGetLastError() != WSAEWOULDBLOCK;
        return {};
    }

    // It keeps the listener's non-blocking mode (replies are sent in steps),
    // not its inheritance flag.
    ::SetHandleInformation (reinterpret_cast<HANDLE> (connection.get()), HANDLE_FLAG_INHERIT, 0);
    setIntOption (connection.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    setIntOption (connection.get(), SOL_SOCKET, SO_RCVBUF, 65536);
    setIntOption (connection.get(), SOL_SOCKET, SO_SNDBUF, 65536);
    return connection;
}

int Socket::readNow (char* into, int maxBytes) const
{
    // Asked first whether anything is there: a socket with nothing to read
    // would report an error, not an empty read.
    WSAPOLLFD entry{get(), POLLRDNORM, 0};
    const auto ready = ::WSAPoll (&entry, 1, 0);

    if (ready == 0)
        return nothingYet;

    if (ready < 0)
        return -1;

    const auto n = ::recv (get(), into, maxBytes, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long long Socket::sendNow (const char* data, std::size_t size) const
{
    const auto n = ::send (get(), data, (int)juce::jmin (size, (std::size_t)0x100000), 0);

    if (n == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;

    return n;
}

void Socket::shutdownSending() const
{
    ::shutdown (get(), SD_SEND);
}

bool Socket::moreBytesWaiting() const
{
    u_long waiting = 0;
    return ::ioctlsocket (get(), static_cast<long> (FIONREAD), &waiting) == 0 && waiting > 0;
}

// WSAPoll takes sockets only: no handle, and the waiting side polls.
WakeSignal::WakeSignal() = default;
void WakeSignal::signal() const {}
void WakeSignal::take() const {}

std::size_t SocketPoll::add (const Socket& socket, Want want)
{
    entries.push_back ({socket.get(), want, 0});
    return entries.size() - 1;
}

std::size_t SocketPoll::add (const WakeSignal&)
{
    return (std::size_t)-1;
}

void SocketPoll::wait (int timeoutMs)
{
    thread_local std::vector<WSAPOLLFD> native;
    native.clear();

    for (const auto& entry : entries)
    {
        // Failures and hang-ups are reported whatever is asked for. WSAPoll
        // wants at least one flag per entry: one that wants neither is left
        // out (a negative socket is skipped), its hang-up seen at its next
        // read.
        const auto events = entry.want == Want::read           ? POLLRDNORM
                            : entry.want == Want::write        ? POLLWRNORM
                            : entry.want == Want::readAndWrite ? POLLRDNORM | POLLWRNORM
                                                               : 0;
        native.push_back ({events != 0 ? entry.handle : INVALID_SOCKET, (SHORT)events, 0});
    }

    if (::WSAPoll (native.data(), (ULONG)native.size(), timeoutMs) < 0)
        ::Sleep (5); // an error that may persist: don't spin

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto got = native[i].revents;
        entries[i].events = (unsigned char)(((got & POLLRDNORM) != 0 ? readable : 0) |
                                            ((got & POLLWRNORM) != 0 ? writable : 0) |
                                            ((got & (POLLERR | POLLHUP)) != 0 ? hungUp : 0));

        // Whatever else the system reports (POLLNVAL) still counts as ready.
        if (got != 0 && entries[i].events == 0)
            entries[i].events = hungUp;
    }
}

void knockOnLoopback (int port, int timeoutMs)
{
    juce::StreamingSocket().connect ("127.0.0.1", port, timeoutMs);
}
} // namespace os
#endif
