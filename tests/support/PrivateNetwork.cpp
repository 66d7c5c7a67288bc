/*
 * Unshares the network namespace, then raises "lo" by ioctl on a short-lived datagram socket,
 * since a new namespace starts with loopback down.
 */
#include "PrivateNetwork.h"

#if defined(__linux__)
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testing_support
{
bool enterPrivateNetwork()
{
#if defined(__linux__)
    if (::unshare (CLONE_NEWNET) != 0)
        return false;

    const auto fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;

    ifreq request{};
    std::strncpy (request.ifr_name, "lo", IFNAMSIZ - 1);
    auto up = ::ioctl (fd, SIOCGIFFLAGS, &request) == 0;

    if (up)
    {
        // SIOCSIFFLAGS replaces the whole flag set, so IFF_UP is added to the flags just read.
        request.ifr_flags = (short)(request.ifr_flags | IFF_UP);
        up = ::ioctl (fd, SIOCSIFFLAGS, &request) == 0;
    }

    ::close (fd);
    return up;
#else
    return false;
#endif
}
} // namespace testing_support
