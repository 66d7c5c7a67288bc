// The Windows side of insert workers (see WorkerPlatform.h). Control runs
// over a loopback TCP connection: the host listens on a port of its own for
// each worker, the worker connects back and proves itself with a random
// secret from its command line, and the host accepts that connection only,
// from the worker's own process where the system's TCP table tells whose a
// connection is (it takes it on first use, so starting a worker never waits on the message
// thread). Each process makes its own socket: nothing is inherited. The
// shared audio block is an unnamed file mapping and the wake-ups are unnamed
// auto-reset events, duplicated into the worker and named by their handle
// values in the load message. The host watches the worker's process handle,
// so a dead worker is seen at once.
#if defined(_WIN32)
// Before anything that brings in windows.h.
#include <winsock2.h>
#endif

#include "WorkerPlatform.h"

#include "Deadline.h"
#include "Spawn.h"

#if JUCE_WINDOWS
#include <windows.h>
#include <ws2tcpip.h>
// After the socket headers: it declares the TCP table with their types.
#include <iphlpapi.h>

#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace workerplatform
{
namespace
{
// Handles travel as ints; Windows keeps handle values within 32 bits so
// that 32- and 64-bit processes can share them.
HANDLE toHandle (int descriptor)
{
    return reinterpret_cast<HANDLE> (static_cast<std::intptr_t> (descriptor));
}

int toDescriptor (HANDLE handle)
{
    return static_cast<int> (reinterpret_cast<std::intptr_t> (handle));
}

SOCKET toSocket (int descriptor)
{
    return static_cast<SOCKET> (descriptor);
}

bool isSocket (int descriptor)
{
    int type = 0;
    int size = sizeof (type);
    return ::getsockopt (toSocket (descriptor), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*> (&type),
                         &size) == 0;
}

void startWinsock()
{
    static const bool started = []
    {
        WSADATA data;
        return ::WSAStartup (MAKEWORD (2, 2), &data) == 0;
    }();
    juce::ignoreUnused (started);
}

constexpr int secretLength = 32; // hexadecimal characters
} // namespace
} // namespace workerplatform

// advapi32's random source (RtlGenRandom), declared here because its header
// does not build after JUCE's.
extern "C" unsigned char __stdcall SystemFunction036 (void* buffer, unsigned long length);

namespace workerplatform
{
namespace
{

// Waits until the socket is ready for the events (POLLRDNORM or
// POLLWRNORM); false on time-out. select() rather than WSAPoll: Wine's
// WSAPoll does not know a socket this process inherited.
bool pollOne (int socket, short events, const Deadline& deadline, short& revents)
{
    fd_set readable, writable, failed;
    FD_ZERO (&readable);
    FD_ZERO (&writable);
    FD_ZERO (&failed);
    const auto s = toSocket (socket);
    FD_SET (s, (events & POLLRDNORM) != 0 ? &readable : &writable);
    FD_SET (s, &failed);

    const auto ms = deadline.remainingMs();
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    const auto result = ::select (0, &readable, &writable, &failed, &timeout);

    if (result == 0)
        return false;

    if (result == SOCKET_ERROR || FD_ISSET (s, &failed))
    {
        revents = POLLERR;
        return true;
    }

    revents = events;
    return true;
}

Transfer sendBytes (int socket, const char* data, std::size_t size, const Deadline& deadline)
{
    std::size_t sent = 0;

    while (sent < size)
    {
        short revents = 0;

        if (!pollOne (socket, POLLWRNORM, deadline, revents))
            return Transfer::timedOut;

        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return Transfer::peerGone;

        const auto chunk = (int)juce::jmin<std::size_t> (size - sent, 1u << 20);
        const auto n = ::send (toSocket (socket), data + sent, chunk, 0);

        if (n > 0)
            sent += (std::size_t)n;
        else if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        else
            return Transfer::peerGone;
    }

    return Transfer::done;
}

Transfer receiveBytes (int socket, char* data, std::size_t size, const Deadline& deadline)
{
    std::size_t received = 0;

    while (received < size)
    {
        short revents = 0;

        if (!pollOne (socket, POLLRDNORM, deadline, revents))
            return Transfer::timedOut;

        if ((revents & (POLLERR | POLLNVAL)) != 0)
            return Transfer::peerGone;

        const auto chunk = (int)juce::jmin<std::size_t> (size - received, 1u << 20);
        const auto n = ::recv (toSocket (socket), data + received, chunk, 0);

        if (n > 0)
            received += (std::size_t)n;
        else if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        else
            return Transfer::peerGone;
    }

    return Transfer::done;
}

void makeNonBlocking (SOCKET socket)
{
    u_long on = 1;
    ::ioctlsocket (socket, static_cast<long> (FIONBIO), &on);
}

// The host's side of one worker: the listener whose value the engine holds
// as the worker's socket, the connection once accepted, the secret the
// worker must send first, and the worker's process.
struct Channel
{
    SOCKET listener = INVALID_SOCKET;
    SOCKET connection = INVALID_SOCKET;
    std::string secret;
    HANDLE process = nullptr;
    int pid = -1;
};

struct Workers
{
    std::mutex lock;
    std::map<int, Channel> channels; // by listener value
    std::map<int, HANDLE> processes; // by process id, until reaped

    HANDLE processOf (int pid)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = processes.find (pid);
        return found != processes.end() ? found->second : nullptr;
    }

    bool find (int socket, Channel& channel)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = channels.find (socket);

        if (found == channels.end())
            return false;

        channel = found->second;
        return true;
    }

    // The worker's process for a host-side channel; nullptr when none. Once
    // per audio block, so it copies nothing.
    HANDLE processForChannel (int socket)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = channels.find (socket);
        return found != channels.end() ? found->second.process : nullptr;
    }
};

Workers& workers()
{
    static Workers instance;
    return instance;
}

// The worker's socket: its read-readiness as an event, made once.
struct SocketEvent
{
    int socket = -1;
    WSAEVENT event = WSA_INVALID_EVENT;
};

SocketEvent& workerSocketEvent()
{
    static SocketEvent instance;
    return instance;
}

// How long a connection the system cannot place has to present the secret.
constexpr int secretReadMs = 1000;

// The process at the other end of a loopback connection accepted here, from
// the system's TCP table; 0 when it cannot be told.
DWORD connectingProcessId (SOCKET accepted)
{
    sockaddr_in peer{}, local{};
    int peerLength = sizeof (peer), localLength = sizeof (local);

    if (::getpeername (accepted, reinterpret_cast<sockaddr*> (&peer), &peerLength) != 0 ||
        ::getsockname (accepted, reinterpret_cast<sockaddr*> (&local), &localLength) != 0)
        return 0;

    // The table may grow between the two calls: room for some more rows.
    ULONG size = 0;
    ::GetExtendedTcpTable (nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    std::vector<char> buffer (size + 64 * sizeof (MIB_TCPROW_OWNER_PID));
    size = (ULONG)buffer.size();

    if (size < sizeof (MIB_TCPTABLE_OWNER_PID) ||
        ::GetExtendedTcpTable (buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0) !=
            NO_ERROR)
        return 0;

    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*> (buffer.data());

    // The connecting side's row: its local end is our peer, its remote end
    // is us. Ports are in network order in the low 16 bits.
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
    {
        const auto& row = table->table[i];

        if (row.dwLocalAddr == peer.sin_addr.s_addr && (u_short)row.dwLocalPort == peer.sin_port &&
            row.dwRemoteAddr == local.sin_addr.s_addr && (u_short)row.dwRemotePort == local.sin_port)
            return row.dwOwningPid;
    }

    return 0;
}

// The connection of a host-side channel, accepted on first use: the first
// connection from the worker that sends the worker's secret. Other sockets
// pass through.
int resolve (int socket, const Deadline& deadline)
{
    Channel channel;

    if (!workers().find (socket, channel))
        return socket;

    if (channel.connection != INVALID_SOCKET)
        return (int)channel.connection;

    // Any local program can connect to the listener. One whose process is
    // known not to be the worker is closed at once; one the system cannot
    // place gets a short time to present the secret. Either way the host
    // goes on accepting, so a connection that sends nothing costs little.
    while (deadline.remainingMs() > 0)
    {
        short revents = 0;

        if (!pollOne ((int)channel.listener, POLLRDNORM, deadline, revents) || (revents & POLLERR) != 0)
            return -1;

        const auto accepted = ::accept (channel.listener, nullptr, nullptr);

        if (accepted == INVALID_SOCKET)
            continue;

        ::SetHandleInformation (reinterpret_cast<HANDLE> (accepted), HANDLE_FLAG_INHERIT, 0);
        const auto owner = connectingProcessId (accepted);

        if (owner != 0 && owner != (DWORD)channel.pid)
        {
            ::closesocket (accepted);
            continue;
        }

        makeNonBlocking (accepted);
        char presented[secretLength] = {};
        const auto secretDeadline = Deadline::in (juce::jmin (secretReadMs, deadline.remainingMs()));

        if (receiveBytes ((int)accepted, presented, sizeof (presented), secretDeadline) == Transfer::done &&
            std::memcmp (presented, channel.secret.data(), sizeof (presented)) == 0)
        {
            const BOOL noDelay = TRUE;
            ::setsockopt (accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*> (&noDelay),
                          sizeof (noDelay));

            auto& known = workers();
            const std::lock_guard<std::mutex> guard (known.lock);
            known.channels[socket].connection = accepted;
            return (int)accepted;
        }

        // Not our worker: some other program on this machine.
        ::closesocket (accepted);
    }

    return -1;
}

std::string makeSecret()
{
    unsigned char bytes[secretLength / 2] = {};

    if (!SystemFunction036 (bytes, sizeof (bytes)))
        return {};

    static const char digits[] = "0123456789abcdef";
    std::string secret;

    for (const auto b : bytes)
    {
        secret += digits[b >> 4];
        secret += digits[b & 15];
    }

    return secret;
}

} // namespace

bool isSupported()
{
    return true;
}

SpawnedWorker spawnWorker (const juce::File& executable, const juce::StringArray& arguments)
{
    startWinsock();
    SpawnedWorker spawned;
    const auto secret = makeSecret();
    const auto listener =
        ::WSASocketW (AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);

    if (secret.empty() || listener == INVALID_SOCKET)
    {
        if (listener != INVALID_SOCKET)
            ::closesocket (listener);
        return spawned;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    int length = sizeof (address);

    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (listener, 4) != 0 ||
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::closesocket (listener);
        return spawned;
    }

    os::SpawnOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.arguments.add (controlArgument);
    options.arguments.add (juce::String (ntohs (address.sin_port)) + ":" + juce::String (secret));
    auto child = os::spawn (options);

    if (!child.process.isValid())
    {
        ::closesocket (listener);
        return spawned;
    }

    auto processHandle = child.process.releaseHandle();
    spawned.pid = child.process.releaseId();
    spawned.socket = Descriptor ((int)listener);
    const auto process = static_cast<HANDLE> (processHandle.release()); // closed when the worker is reaped

    auto& known = workers();
    const std::lock_guard<std::mutex> guard (known.lock);
    known.processes[spawned.pid] = process;
    auto& channel = known.channels[spawned.socket.get()];
    channel.listener = listener;
    channel.secret = secret;
    channel.process = process;
    channel.pid = spawned.pid;
    return spawned;
}

int createSharedMemory (std::size_t bytes)
{
    const auto size = (unsigned long long)bytes;
    const auto mapping = ::CreateFileMappingW (INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                               (DWORD)(size >> 32), (DWORD)(size & 0xffffffffu), nullptr);
    return mapping != nullptr ? toDescriptor (mapping) : -1;
}

void* mapSharedMemory (int descriptor, std::size_t bytes)
{
    if (descriptor < 0)
        return nullptr;

    return ::MapViewOfFile (toHandle (descriptor), FILE_MAP_ALL_ACCESS, 0, 0, bytes);
}

void unmapSharedMemory (void* address, std::size_t)
{
    if (address != nullptr)
        ::UnmapViewOfFile (address);
}

int createWakeEvent()
{
    const auto event = ::CreateEventW (nullptr, FALSE, FALSE, nullptr);
    return event != nullptr ? toDescriptor (event) : -1;
}

void signalWake (int descriptor)
{
    ::SetEvent (toHandle (descriptor));
}

bool takeWake (int descriptor)
{
    return ::WaitForSingleObject (toHandle (descriptor), 0) == WAIT_OBJECT_0;
}

WaitOutcome waitForWake (int wakeDescriptor, int socket, int timeoutMs)
{
    const auto process = workers().processForChannel (socket);

    if (process == nullptr)
        return WaitOutcome::peerGone;

    const HANDLE handles[] = {toHandle (wakeDescriptor), process};
    const auto result = ::WaitForMultipleObjects (2, handles, FALSE, (DWORD)juce::jmax (0, timeoutMs));

    if (result == WAIT_OBJECT_0)
        return WaitOutcome::ready;

    if (result == WAIT_TIMEOUT)
        return WaitOutcome::timedOut;

    return WaitOutcome::peerGone;
}

// A message: a 4-byte length, a 4-byte count of handles, the handles (8
// bytes each, already valid in the receiving process), then the bytes.
Transfer sendMessage (int socket, const std::string& bytes, const int* descriptors, int descriptorCount,
                      int timeoutMs)
{
    const auto deadline = Deadline::in (timeoutMs);
    std::vector<long long> remote;

    if (descriptorCount > 0)
    {
        Channel channel;

        if (!workers().find (socket, channel) || channel.process == nullptr)
            return Transfer::peerGone;

        for (int i = 0; i < descriptorCount; ++i)
        {
            HANDLE duplicate = nullptr;

            if (!::DuplicateHandle (::GetCurrentProcess(), toHandle (descriptors[i]), channel.process,
                                    &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
                return Transfer::peerGone;

            remote.push_back ((long long)reinterpret_cast<std::intptr_t> (duplicate));
        }
    }

    const auto connection = resolve (socket, deadline);

    if (connection < 0)
        return Transfer::peerGone;

    std::string framed (8, '\0');
    const auto length = (std::uint32_t)bytes.size();
    const auto count = (std::uint32_t)remote.size();
    std::memcpy (framed.data(), &length, 4);
    std::memcpy (framed.data() + 4, &count, 4);

    for (const auto value : remote)
        framed.append (reinterpret_cast<const char*> (&value), sizeof (value));

    framed += bytes;
    return sendBytes (connection, framed.data(), framed.size(), deadline);
}

Transfer receiveMessage (int socket, std::string& bytes, int* descriptors, int maxDescriptors,
                         int& descriptorCount, int timeoutMs)
{
    const auto deadline = Deadline::in (timeoutMs);
    descriptorCount = 0;
    const auto connection = resolve (socket, deadline);

    if (connection < 0)
        return Transfer::peerGone;

    std::uint32_t header[2] = {};
    auto outcome = receiveBytes (connection, reinterpret_cast<char*> (header), sizeof (header), deadline);

    if (outcome != Transfer::done)
        return outcome;

    // More handles than the receiver takes is no message of ours. Values
    // read from the wire are never closed here: they name handles in this
    // process only if the sender duplicated them into it, and otherwise
    // whatever this process holds under that value.
    if (header[0] > maxMessageBytes || header[1] > (std::uint32_t)juce::jmax (0, maxDescriptors))
        return Transfer::peerGone;

    for (std::uint32_t i = 0; i < header[1]; ++i)
    {
        long long value = 0;
        outcome = receiveBytes (connection, reinterpret_cast<char*> (&value), sizeof (value), deadline);

        if (outcome != Transfer::done)
            return outcome;

        descriptors[descriptorCount++] = (int)value;
    }

    bytes.assign (header[0], '\0');
    return receiveBytes (connection, bytes.data(), header[0], deadline);
}

void closeDescriptor (int descriptor)
{
    if (descriptor < 0)
        return;

    {
        auto& known = workers();
        const std::lock_guard<std::mutex> guard (known.lock);
        const auto found = known.channels.find (descriptor);

        if (found != known.channels.end())
        {
            if (found->second.connection != INVALID_SOCKET)
                ::closesocket (found->second.connection);

            ::closesocket (found->second.listener);
            known.channels.erase (found);
            return;
        }
    }

    if (isSocket (descriptor))
        ::closesocket (toSocket (descriptor));
    else
        ::CloseHandle (toHandle (descriptor));
}

void killWorker (int pid)
{
    if (const auto process = workers().processOf (pid))
        ::TerminateProcess (process, 1);
}

bool reapWorker (int pid)
{
    auto& known = workers();
    const std::lock_guard<std::mutex> guard (known.lock);
    const auto found = known.processes.find (pid);

    if (found == known.processes.end())
        return true;

    if (::WaitForSingleObject (found->second, 0) != WAIT_OBJECT_0)
        return false;

    ::CloseHandle (found->second);
    known.processes.erase (found);
    return true;
}

void waitForWorker (int pid)
{
    if (const auto process = workers().processOf (pid))
        ::WaitForSingleObject (process, INFINITE);

    reapWorker (pid);
}

bool isProcessAlive (int pid)
{
    if (pid <= 0)
        return false;

    const auto process = ::OpenProcess (SYNCHRONIZE, FALSE, (DWORD)pid);

    if (process == nullptr)
        return false;

    const auto alive = ::WaitForSingleObject (process, 0) == WAIT_TIMEOUT;
    ::CloseHandle (process);
    return alive;
}

int currentProcessId()
{
    return (int)::GetCurrentProcessId();
}

bool tieToParent (int parentPid)
{
    startWinsock();
    const auto parent = ::OpenProcess (SYNCHRONIZE, FALSE, (DWORD)parentPid);

    if (parent == nullptr || ::WaitForSingleObject (parent, 0) != WAIT_TIMEOUT)
        return false;

    // No parent-death signal here: a thread waits for the parent to end.
    std::thread (
        [parent]
        {
            ::WaitForSingleObject (parent, INFINITE);
            ::TerminateProcess (::GetCurrentProcess(), 1);
        })
        .detach();

    return true;
}

// Nothing is inherited: the worker makes its own socket.
void closeInheritedDescriptors() {}

int controlSocketFromArguments (int argc, char* argv[])
{
    startWinsock();
    const char* value = nullptr;

    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], controlArgument) == 0)
            value = argv[i + 1];

    // "<port>:<secret>"
    const auto* colon = value != nullptr ? std::strchr (value, ':') : nullptr;

    if (colon == nullptr || std::strlen (colon + 1) != (size_t)secretLength)
        return -1;

    const auto socket =
        ::WSASocketW (AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);

    if (socket == INVALID_SOCKET)
        return -1;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((u_short)std::atoi (value));

    if (::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::send (socket, colon + 1, secretLength, 0) != secretLength)
    {
        ::closesocket (socket);
        return -1;
    }

    const BOOL noDelay = TRUE;
    ::setsockopt (socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*> (&noDelay),
                  sizeof (noDelay));

    // Non-blocking, with its readiness as an event for the service loop.
    auto& watched = workerSocketEvent();
    watched.socket = (int)socket;
    watched.event = ::WSACreateEvent();
    ::WSAEventSelect (socket, watched.event, FD_READ | FD_CLOSE);
    return (int)socket;
}

int waitForControlOrWake (int socket, int wakeDescriptor, int timeoutMs)
{
    auto& watched = workerSocketEvent();

    if (watched.socket != socket || watched.event == WSA_INVALID_EVENT)
        return 0;

    HANDLE handles[2] = {watched.event, toHandle (wakeDescriptor)};
    const auto count = wakeDescriptor >= 0 ? 2u : 1u;
    const auto result =
        ::WaitForMultipleObjects (count, handles, FALSE, timeoutMs < 0 ? INFINITE : (DWORD)timeoutMs);

    if (result == WAIT_TIMEOUT || result == WAIT_FAILED)
        return 0;

    int ready = 0;

    // The wake event is auto-reset: a successful wait took it, and the caller
    // takes it again; put it back.
    if (count == 2 && (result == WAIT_OBJECT_0 + 1 || ::WaitForSingleObject (handles[1], 0) == WAIT_OBJECT_0))
    {
        ::SetEvent (handles[1]);
        ready |= 2;
    }

    // The socket's event stays set until its network events are read; data
    // left unread re-arms it.
    WSANETWORKEVENTS events{};
    ::WSAEnumNetworkEvents (toSocket (socket), watched.event, &events);
    u_long waiting = 0;
    ::ioctlsocket (toSocket (socket), static_cast<long> (FIONREAD), &waiting);

    if ((events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0 || waiting > 0)
        ready |= 1;

    return ready;
}

void interruptControlWait (int socket)
{
    auto& watched = workerSocketEvent();

    if (socket < 0 || watched.socket != socket || watched.event == WSA_INVALID_EVENT)
        return;

    ::shutdown (toSocket (socket), SD_RECEIVE);
    ::WSASetEvent (watched.event);
}

// Workers on Windows send no notices yet: an isolated plug-in's own
// parameter changes give no events there.
bool createNoticePair (Descriptor&, Descriptor&)
{
    return false;
}

bool waitReadable (const std::vector<int>&, int, std::vector<int>& ready)
{
    ready.clear();
    return false;
}
} // namespace workerplatform
#endif
