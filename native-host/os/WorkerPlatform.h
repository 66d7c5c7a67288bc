#pragma once

#include <vector>

#include "Handles.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

/*  The operating-system side of insert workers, behind small functions so
    the rest of the engine stays portable. On Linux: posix_spawn, a Unix
    socket pair for control (descriptors passed with SCM_RIGHTS), memfd for
    the shared audio block (no name anywhere, gone with its last descriptor,
    even after a crash), eventfd for wake-ups, poll for deadlines,
    PR_SET_PDEATHSIG in the worker. On Windows (WorkerPlatformWindows.cpp):
    a loopback TCP connection the worker makes back to the host, proven by a
    secret from its command line (the host's "socket" is that listener until
    the connection is taken), an unnamed file mapping and auto-reset events
    handed over with DuplicateHandle, the worker's process handle for
    deadlines, a thread in the worker waiting for its parent. Elsewhere
    isSupported() is false and every function fails.

    Descriptors are plain ints, -1 for none, as they travel between host and
    worker; every one is created close-on-exec. A Descriptor owns one and
    closes it with closeDescriptor.
*/
namespace workerplatform
{
bool isSupported();

void closeDescriptor (int descriptor);

struct DescriptorTraits
{
    using Native = int;
    static constexpr int none() noexcept { return -1; }
    static bool isValid (int descriptor) noexcept { return descriptor >= 0; }
    static void close (int descriptor) noexcept { closeDescriptor (descriptor); }
};

using Descriptor = os::UniqueHandle<DescriptorTraits>;

struct SpawnedWorker
{
    int pid = -1;
    Descriptor socket; // the host's end of the control socket
};

// Starts the executable with the arguments, the other end of a fresh socket
// pair as its descriptor 3 and this process's environment. pid -1 when it
// could not be started. The calling thread counts as the worker's parent
// for PR_SET_PDEATHSIG, so it must live as long as the worker may.
SpawnedWorker spawnWorker (const juce::File& executable, const juce::StringArray& arguments);

// An anonymous shared-memory object of the size, and its mapping.
int createSharedMemory (std::size_t bytes);
void* mapSharedMemory (int descriptor, std::size_t bytes);
void unmapSharedMemory (void* address, std::size_t bytes);

// A wake-up counter both sides can wait on.
int createWakeEvent();
void signalWake (int descriptor);
// Takes a pending wake without waiting; false when there was none.
bool takeWake (int descriptor);

enum class WaitOutcome
{
    ready,    // the wake event was signalled (and taken)
    peerGone, // the other side closed the socket or died
    timedOut
};

// Waits until the wake event is signalled, the peer's socket closes or the
// time runs out. Any data arriving on the socket counts as the peer gone:
// the protocol never sends any while a wake is awaited.
WaitOutcome waitForWake (int wakeDescriptor, int socket, int timeoutMs);

enum class Transfer
{
    done,
    peerGone,
    timedOut
};

// One message: a 4-byte length, then the bytes; descriptors, if any, ride
// along with the first byte.
Transfer sendMessage (int socket, const std::string& bytes, const int* descriptors, int descriptorCount,
                      int timeoutMs);

// Receives one message of at most maxMessageBytes; received descriptors are
// stored in descriptors. More than maxDescriptors is peerGone (on Linux the
// extra ones are closed; on Windows values read from the wire are never
// closed, since only the sender knows what they name).
Transfer receiveMessage (int socket, std::string& bytes, int* descriptors, int maxDescriptors,
                         int& descriptorCount, int timeoutMs);

constexpr std::size_t maxMessageBytes = 64u * 1024u * 1024u;

// Host side: a connected pair of local stream sockets for the worker's
// notices (the worker end travels with the load request). False where
// workers send no notices (Windows).
bool createNoticePair (Descriptor& hostEnd, Descriptor& workerEnd);

// Waits up to timeoutMs until one of the sockets is readable or closed;
// ready gets those that are. Returns false on a time-out or an error.
bool waitReadable (const std::vector<int>& sockets, int timeoutMs, std::vector<int>& ready);

void killWorker (int pid);
// True once the worker has ended and been reaped (or was never ours).
bool reapWorker (int pid);
// Waits until the worker ended and reaps it.
void waitForWorker (int pid);
bool isProcessAlive (int pid);
int currentProcessId();

// The worker's command-line option that tells it how to reach the host
// where the control socket is not handed over as descriptor 3 (Windows:
// "<port>:<secret>").
constexpr const char* controlArgument = "--control";

// Worker side: the control socket (on Linux always descriptor 3; on Windows
// connected back to the host as the option says), made ready for
// waitForControlOrWake; -1 when there is none.
int controlSocketFromArguments (int argc, char* argv[]);

// Worker side, first thing in main: end with the parent (also when it is
// gone already), keep only descriptors 0 to 3, ignore SIGPIPE.
bool tieToParent (int parentPid);
void closeInheritedDescriptors();

// Poll-based wait on the control socket and the audio wake event, for the
// worker's service loop. Returns a bit set: 1 = socket readable or closed,
// 2 = wake event signalled; 0 on time-out.
// timeoutMs < 0 waits until one of them is ready or interruptControlWait.
int waitForControlOrWake (int socket, int wakeDescriptor, int timeoutMs);

// Any thread: ends a waitForControlOrWake on this socket (now or the next
// one), so that the service loop can see it is asked to stop. The socket
// takes no more messages afterwards.
void interruptControlWait (int socket);
} // namespace workerplatform
