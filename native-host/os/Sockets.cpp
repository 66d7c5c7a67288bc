#include "Sockets.h"

#if !JUCE_WINDOWS

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace os
{
namespace
{
void setIntOption (int handle, int level, int name, int value)
{
    ::setsockopt (handle, level, name, &value, sizeof (value));
}

sockaddr_in loopback (int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((std::uint16_t)port);
    return address;
}
} // namespace

void SocketTraits::close (Native h) noexcept
{
    ::close (h);
}

Socket Socket::listenOnLoopback (int port)
{
    Socket listener{::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};

    if (!listener)
        return {};

    // A port the host used a moment ago (connections of a host that just
    // quit still in TIME_WAIT) can be had again; one in use cannot.
    setIntOption (listener.get(), SOL_SOCKET, SO_REUSEADDR, 1);

    const auto address = loopback (port);

    if (::bind (listener.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (listener.get(), SOMAXCONN) != 0)
        return {};

    return listener;
}

int Socket::localPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof (address);

    if (!isValid() || ::getsockname (get(), reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return -1;

    return ntohs (address.sin_port);
}

Socket Socket::acceptNext (bool& failed) const
{
    // Closed on exec from the start: another thread may start a program
    // between an accept and a later flag change. (Every read and write asks
    // not to wait, so the connection itself may block.)
    auto accepted = ::accept4 (get(), nullptr, nullptr, SOCK_CLOEXEC);

    while (accepted < 0 && errno == EINTR)
        accepted = ::accept4 (get(), nullptr, nullptr, SOCK_CLOEXEC);

    if (accepted < 0)
    {
        failed = errno != EAGAIN && errno != EWOULDBLOCK;
        return {};
    }

    // The options the framework gives the connections it accepts: Nagle's
    // algorithm off (the reply is one write anyway) and its buffer sizes.
    setIntOption (accepted, IPPROTO_TCP, TCP_NODELAY, 1);
    setIntOption (accepted, SOL_SOCKET, SO_RCVBUF, 65536);
    setIntOption (accepted, SOL_SOCKET, SO_SNDBUF, 65536);
    return Socket{accepted};
}

int Socket::readNow (char* into, int maxBytes) const
{
    for (;;)
    {
        const auto n = ::recv (get(), into, (size_t)maxBytes, MSG_DONTWAIT);

        if (n >= 0)
            return (int)n;

        if (errno == EINTR)
            continue;

        return errno == EAGAIN || errno == EWOULDBLOCK ? nothingYet : -1;
    }
}

long long Socket::sendNow (const char* data, std::size_t size) const
{
    for (;;)
    {
        const auto n = ::send (get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n >= 0)
            return n;

        if (errno == EINTR)
            continue;

        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void Socket::shutdownSending() const
{
    ::shutdown (get(), SHUT_WR);
}

bool Socket::moreBytesWaiting() const
{
    char probe = 0;
    return ::recv (get(), &probe, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
}

WakeSignal::WakeSignal() : handle (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeSignal::signal() const
{
    // Fails only when the counter is already non-zero: a wake is due anyway.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (handle.get(), &one, sizeof (one));
}

void WakeSignal::take() const
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read (handle.get(), &count, sizeof (count));
}

std::size_t SocketPoll::add (const Socket& socket, Want want)
{
    entries.push_back ({socket.get(), want, 0});
    return entries.size() - 1;
}

std::size_t SocketPoll::add (const WakeSignal& wake)
{
    if (!wake.canBePolled())
        return (std::size_t)-1;

    entries.push_back ({wake.getNative(), Want::read, 0});
    return entries.size() - 1;
}

void SocketPoll::wait (int timeoutMs)
{
    // Kept between waits: the poll thread waits many times a second.
    thread_local std::vector<pollfd> native;
    native.clear();

    for (const auto& entry : entries)
    {
        // Failures and hang-ups are reported whatever is asked for.
        const auto events = entry.want == Want::read           ? POLLIN
                            : entry.want == Want::write        ? POLLOUT
                            : entry.want == Want::readAndWrite ? POLLIN | POLLOUT
                                                               : 0;
        native.push_back ({entry.handle, (short)events, 0});
    }

    if (::poll (native.data(), (nfds_t)native.size(), timeoutMs) < 0 && errno != EINTR)
        ::usleep (5000); // an error that may persist: don't spin

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto got = native[i].revents;
        entries[i].events =
            (unsigned char)(((got & POLLIN) != 0 ? readable : 0) | ((got & POLLOUT) != 0 ? writable : 0) |
                            ((got & (POLLERR | POLLHUP)) != 0 ? hungUp : 0));

        // Whatever else the system reports (POLLNVAL) still counts as ready.
        if (got != 0 && entries[i].events == 0)
            entries[i].events = hungUp;
    }
}

void knockOnLoopback (int port, int timeoutMs)
{
    Socket socket{::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};

    if (!socket || port <= 0)
        return;

    const auto address = loopback (port);

    if (::connect (socket.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0 ||
        errno != EINPROGRESS)
        return;

    pollfd entry{socket.get(), POLLOUT, 0};

    while (::poll (&entry, 1, timeoutMs) < 0 && errno == EINTR)
    {
    }
}
} // namespace os
#endif
