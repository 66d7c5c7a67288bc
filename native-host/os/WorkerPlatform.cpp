/*
 * Starts a worker process on Linux and carries what passes between it and the host:
 * length-prefixed messages with descriptors over a stream socket, a shared memory block and an
 * eventfd for wake-ups. The host gets its socket from spawnWorker and the worker finds its end as
 * descriptor 3; from then on both sides use the same message and wake functions. No state is kept
 * here between calls, so the callers hold the descriptors and pids and have to close and reap
 * them. On systems other than Linux and Windows, the functions start and transfer nothing.
 */
#include "WorkerPlatform.h"

#include "Deadline.h"
#include "Spawn.h"

#if JUCE_LINUX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#endif

namespace workerplatform
{
#if JUCE_LINUX
namespace
{
// Waits for the events on one descriptor; false on time-out.
bool pollOne (int descriptor, short events, const Deadline& deadline, short& revents)
{
    // The time left is asked anew on each round, so a signal that interrupts poll does not start
    // the wait over. Any other poll failure is reported as POLLERR with true, which keeps false
    // for a time-out alone.
    for (;;)
    {
        pollfd entry{descriptor, events, 0};
        const auto result = ::poll (&entry, 1, deadline.remainingMs());

        if (result > 0)
        {
            revents = entry.revents;
            return true;
        }

        if (result == 0)
            return false;

        if (errno != EINTR)
        {
            revents = POLLERR;
            return true;
        }
    }
}

Transfer sendBytes (int socket, const char* data, std::size_t size, const int* descriptors,
                    int descriptorCount, const Deadline& deadline)
{
    std::size_t sent = 0;

    while (sent < size)
    {
        short revents = 0;

        if (!pollOne (socket, POLLOUT, deadline, revents))
            return Transfer::timedOut;

        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return Transfer::peerGone;

        iovec part{const_cast<char*> (data + sent), size - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;

        std::vector<char> control;

        // Descriptors go only with the first chunk: once sendmsg has taken a byte they are on
        // their way, and attaching them again would give the receiver duplicates. After EAGAIN
        // sent is still 0, so the next round attaches them again.
        if (sent == 0 && descriptorCount > 0)
        {
            control.resize (CMSG_SPACE (sizeof (int) * (std::size_t)descriptorCount));
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            auto* header = CMSG_FIRSTHDR (&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN (sizeof (int) * (std::size_t)descriptorCount);
            std::memcpy (CMSG_DATA (header), descriptors, sizeof (int) * (std::size_t)descriptorCount);
        }

        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and
        // MSG_DONTWAIT leaves the waiting to pollOne, which knows the deadline.
        const auto result = ::sendmsg (socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (result < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;

            return Transfer::peerGone;
        }

        sent += (std::size_t)result;
    }

    return Transfer::done;
}

Transfer receiveBytes (int socket, char* data, std::size_t size, int* descriptors, int maxDescriptors,
                       int& descriptorCount, const Deadline& deadline)
{
    std::size_t received = 0;

    while (received < size)
    {
        short revents = 0;

        if (!pollOne (socket, POLLIN, deadline, revents))
            return Transfer::timedOut;

        // A hang-up still goes on to recvmsg: bytes the peer sent before closing are read first,
        // and a result of 0 then marks the end.
        if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            continue;

        iovec part{data + received, size - received};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        char control[CMSG_SPACE (sizeof (int) * 8)];
        message.msg_control = control;
        message.msg_controllen = sizeof (control);

        const auto result = ::recvmsg (socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);

        if (result < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;

            return Transfer::peerGone;
        }

        if (result == 0)
            return Transfer::peerGone;

        // Descriptors the receiver did not ask for are closed, and the
        // message counts as the peer failing: no message of ours has them.
        bool unexpected = (message.msg_flags & MSG_CTRUNC) != 0;

        for (auto* header = CMSG_FIRSTHDR (&message); header != nullptr;
             header = CMSG_NXTHDR (&message, header))
        {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;

            // The length counts the header too: on a 64-bit system two descriptors give cmsg_len
            // 24, less the 16 of CMSG_LEN (0), so 8 / 4 = 2.
            const auto count = (int)((header->cmsg_len - CMSG_LEN (0)) / sizeof (int));
            const auto* passed = reinterpret_cast<const int*> (CMSG_DATA (header));

            for (int i = 0; i < count; ++i)
            {
                int descriptor = -1;
                std::memcpy (&descriptor, passed + i, sizeof (int));

                // Those stored here stay open and counted even if the transfer fails later, so the
                // caller owns the first descriptorCount entries whatever the outcome.
                if (descriptorCount < maxDescriptors)
                    descriptors[descriptorCount++] = descriptor;
                else
                {
                    ::close (descriptor);
                    unexpected = true;
                }
            }
        }

        if (unexpected)
            return Transfer::peerGone;

        received += (std::size_t)result;
    }

    return Transfer::done;
}
} // namespace

bool isSupported()
{
    return true;
}

SpawnedWorker spawnWorker (const juce::File& executable, const juce::StringArray& arguments)
{
    SpawnedWorker worker;
    int pair[2] = {-1, -1};

    // Close-on-exec from the start, so that a program another thread launches at this moment keeps
    // neither end; a stray copy would hide from the peer that this side has closed.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return worker;

    // The worker's end goes with it as descriptor 3; this process's copy
    // closes once it is started, or not.
    os::FileHandle hostEnd{pair[0]}, workerEnd{pair[1]};
    os::SpawnOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.inherit.push_back ({workerEnd.get(), 3});
    auto spawned = os::spawn (options);

    if (!spawned.process.isValid())
        return worker;

    worker.pid = spawned.process.releaseId();
    worker.socket = Descriptor (hostEnd.release());
    return worker;
}

int createSharedMemory (std::size_t bytes)
{
    const auto descriptor = ::memfd_create ("quorval-insert", MFD_CLOEXEC);

    if (descriptor < 0)
        return -1;

    // A new memfd is empty. This gives it its size, filled with zeros; touching a mapping of an
    // empty object would raise SIGBUS.
    if (::ftruncate (descriptor, (off_t)bytes) != 0)
    {
        ::close (descriptor);
        return -1;
    }

    return descriptor;
}

void* mapSharedMemory (int descriptor, std::size_t bytes)
{
    auto* address = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    return address == MAP_FAILED ? nullptr : address;
}

void unmapSharedMemory (void* address, std::size_t bytes)
{
    if (address != nullptr)
        ::munmap (address, bytes);
}

int createWakeEvent()
{
    return ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void signalWake (int descriptor)
{
    const std::uint64_t one = 1;
    // The result can be dropped: a counter too full to add to makes the write fail, but then a
    // wake is already pending.
    [[maybe_unused]] const auto written = ::write (descriptor, &one, sizeof (one));
}

bool takeWake (int descriptor)
{
    std::uint64_t count = 0;
    // One read returns the whole count and sets it back to 0, so three signals before it make one
    // wake. With the counter at 0 the non-blocking read fails and the answer is false.
    return ::read (descriptor, &count, sizeof (count)) == (ssize_t)sizeof (count);
}

WaitOutcome waitForWake (int wakeDescriptor, int socket, int timeoutMs)
{
    const auto deadline = Deadline::in (timeoutMs);

    for (;;)
    {
        pollfd entries[2] = {{wakeDescriptor, POLLIN, 0}, {socket, POLLIN, 0}};
        const auto result = ::poll (entries, 2, deadline.remainingMs());

        if (result < 0 && errno == EINTR)
            continue;

        if (result == 0)
            return WaitOutcome::timedOut;

        // The socket is looked at first, so a peer that signalled and then closed counts as gone,
        // not ready.
        if (result < 0 || entries[1].revents != 0)
            return WaitOutcome::peerGone;

        if (takeWake (wakeDescriptor))
            return WaitOutcome::ready;
    }
}

Transfer sendMessage (int socket, const std::string& bytes, const int* descriptors, int descriptorCount,
                      int timeoutMs)
{
    const auto deadline = Deadline::in (timeoutMs);
    // Length and bytes share one buffer, so 10 bytes go out as 14 and any descriptors travel with
    // the length. The length is in the machine's own byte order, as both ends run on the same
    // machine.
    std::string framed (4, '\0');
    const auto length = (std::uint32_t)bytes.size();
    std::memcpy (framed.data(), &length, 4);
    framed += bytes;
    return sendBytes (socket, framed.data(), framed.size(), descriptors, descriptorCount, deadline);
}

Transfer receiveMessage (int socket, std::string& bytes, int* descriptors, int maxDescriptors,
                         int& descriptorCount, int timeoutMs)
{
    const auto deadline = Deadline::in (timeoutMs);
    descriptorCount = 0;
    std::uint32_t length = 0;

    // Descriptors that ride on the first byte arrive with this read. The second read gets the same
    // array and count, so later ones would be added after these, not written over them.
    auto outcome = receiveBytes (socket, reinterpret_cast<char*> (&length), 4, descriptors, maxDescriptors,
                                 descriptorCount, deadline);

    if (outcome != Transfer::done)
        return outcome;

    // Checked before the buffer is allocated, so that a wrong length cannot ask for up to 4 GB.
    if (length > maxMessageBytes)
        return Transfer::peerGone;

    bytes.assign (length, '\0');
    return receiveBytes (socket, bytes.data(), length, descriptors, maxDescriptors, descriptorCount,
                         deadline);
}

void closeDescriptor (int descriptor)
{
    if (descriptor >= 0)
        ::close (descriptor);
}

void killWorker (int pid)
{
    // kill with 0 would reach this process's whole group, and with -1 every process it may signal,
    // so the -1 of a worker that never started must not get through.
    if (pid > 0)
        ::kill (pid, SIGKILL);
}

bool reapWorker (int pid)
{
    int status = 0;
    const auto result = ::waitpid (pid, &status, WNOHANG);
    // While the worker runs, waitpid returns 0 and the answer is false. ECHILD means there is no
    // such child to wait for, as after an earlier reaping.
    return result == pid || (result < 0 && errno == ECHILD);
}

void waitForWorker (int pid)
{
    int status = 0;

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

bool isProcessAlive (int pid)
{
    return pid > 0 && ::kill (pid, 0) == 0;
}

int currentProcessId()
{
    return (int)::getpid();
}

bool tieToParent (int parentPid)
{
    // A blocked mask survives exec, and a plug-in's thread may have blocked
    // some; a worker takes signals like any process.
    sigset_t none;
    sigemptyset (&none);
    ::pthread_sigmask (SIG_SETMASK, &none, nullptr);

    std::signal (SIGPIPE, SIG_IGN);
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);

    // The parent may have ended before the line above: then this process
    // was handed to another one already.
    return ::getppid() == parentPid;
}

void closeInheritedDescriptors()
{
    // Collected first and closed afterwards, since closing while readdir walks the folder would
    // change what it lists. This has to run before the worker opens anything it needs, as only 0
    // to 3 are spared.
    std::vector<int> toClose;

    if (auto* folder = ::opendir ("/proc/self/fd"))
    {
        const auto own = ::dirfd (folder);

        while (auto* entry = ::readdir (folder))
        {
            const auto descriptor = std::atoi (entry->d_name);

            if (descriptor > 3 && descriptor != own)
                toClose.push_back (descriptor);
        }

        ::closedir (folder);
    }

    for (auto descriptor : toClose)
        ::close (descriptor);
}

int controlSocketFromArguments (int, char*[])
{
    return 3;
}

int waitForControlOrWake (int socket, int wakeDescriptor, int timeoutMs)
{
    pollfd entries[2] = {{socket, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    const auto count = wakeDescriptor >= 0 ? 2 : 1;

    // A time-out, a signal and an error all give 0, so even with a negative timeoutMs the caller
    // has to be ready to call again.
    if (::poll (entries, (nfds_t)count, timeoutMs) <= 0)
        return 0;

    // Both ready gives 1 | 2 = 3. The wake is only seen here, not taken: until takeWake is called,
    // the next wait returns at once.
    return (entries[0].revents != 0 ? 1 : 0) | (count == 2 && entries[1].revents != 0 ? 2 : 0);
}

void interruptControlWait (int socket)
{
    // The socket reads as closed from now on: poll returns at once.
    if (socket >= 0)
        ::shutdown (socket, SHUT_RD);
}

bool createNoticePair (Descriptor& hostEnd, Descriptor& workerEnd)
{
    int ends[2] = {-1, -1};

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;

    hostEnd.reset (ends[0]);
    workerEnd.reset (ends[1]);
    return true;
}

bool waitReadable (const std::vector<int>& sockets, int timeoutMs, std::vector<int>& ready)
{
    ready.clear();
    std::vector<pollfd> entries;

    for (const auto socket : sockets)
        entries.push_back ({socket, POLLIN, 0});

    const auto result = ::poll (entries.data(), (nfds_t)entries.size(), timeoutMs);

    if (result <= 0)
        return false;

    // Any event counts, also a hang-up or an error; the caller's read finds out which.
    for (const auto& entry : entries)
        if (entry.revents != 0)
            ready.push_back (entry.fd);

    return true;
}

#elif !JUCE_WINDOWS
// No worker processes on this platform (Windows: WorkerPlatformWindows.cpp).
bool isSupported()
{
    return false;
}

SpawnedWorker spawnWorker (const juce::File&, const juce::StringArray&)
{
    return {};
}

int createSharedMemory (std::size_t)
{
    return -1;
}

void* mapSharedMemory (int, std::size_t)
{
    return nullptr;
}

void unmapSharedMemory (void*, std::size_t) {}

int createWakeEvent()
{
    return -1;
}

void signalWake (int) {}

bool takeWake (int)
{
    return false;
}

WaitOutcome waitForWake (int, int, int)
{
    // Not timedOut, which would suggest that waiting again could help.
    return WaitOutcome::peerGone;
}

Transfer sendMessage (int, const std::string&, const int*, int, int)
{
    return Transfer::peerGone;
}

Transfer receiveMessage (int, std::string&, int*, int, int& descriptorCount, int)
{
    descriptorCount = 0;
    return Transfer::peerGone;
}

void closeDescriptor (int) {}
void killWorker (int) {}

bool reapWorker (int)
{
    // There is no worker to wait for, so a loop that polls until the worker is reaped ends at
    // once.
    return true;
}

void waitForWorker (int) {}

bool isProcessAlive (int)
{
    return false;
}

int currentProcessId()
{
    return 0;
}

bool tieToParent (int)
{
    return false;
}

void closeInheritedDescriptors() {}

int controlSocketFromArguments (int, char*[])
{
    return -1;
}

int waitForControlOrWake (int, int, int)
{
    return 0;
}

void interruptControlWait (int) {}

bool createNoticePair (Descriptor&, Descriptor&)
{
    return false;
}

bool waitReadable (const std::vector<int>&, int, std::vector<int>& ready)
{
    ready.clear();
    return false;
}
#endif
} // namespace workerplatform
