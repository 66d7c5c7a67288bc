#include "QuitSignals.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int watchedSignals[] = {SIGTERM, SIGINT};

// The handler's only work is one write to this pipe: no mask is blocked
// anywhere, so every thread and process the host or a plug-in starts gets
// the signals as any program would. A signal may land on any thread, a
// plug-in's even; it only leaves a byte for the watcher.
std::atomic<int> pipeWriteEnd{-1};
std::atomic<pid_t> watchingProcess{0};
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

extern "C" void noteQuitSignal (int signalNumber)
{
    const auto savedErrno = errno;

    // A child forked without exec shares the pipe: the signal is its own.
    if (::getpid() != watchingProcess.load())
    {
        ::signal (signalNumber, SIG_DFL);
        ::raise (signalNumber);
    }
    else if (const auto fd = pipeWriteEnd.load(); fd >= 0)
    {
        const auto byte = (unsigned char)signalNumber;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1); // a full pipe has one waiting already
    }

    errno = savedErrno;
}

bool makePipe (int (&ends)[2])
{
    if (::pipe (ends) != 0)
        return false;

    for (const auto fd : ends)
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);

    // A burst of signals must never block the handler.
    ::fcntl (ends[1], F_SETFL, ::fcntl (ends[1], F_GETFL) | O_NONBLOCK);
    return true;
}
} // namespace

struct QuitSignalWatcher::Watch
{
    std::thread thread;
    int ends[2] = {-1, -1};
    std::atomic<bool> stopping{false};
};

QuitSignalWatcher::QuitSignalWatcher (std::function<void (int)> onSignal)
{
    auto made = std::make_unique<Watch>();

    if (!makePipe (made->ends))
        return;

    // Sanitizer runtimes run a handler at once on a thread that waits in a
    // call they intercept, and otherwise at that thread's next such call. The
    // kernel hands a process's signal to its main thread first, and that is
    // the message thread, which waits in poll(); the watcher waits in read().
    // So the byte arrives in those builds too, without a blocked mask.
    made->thread = std::thread (
        [w = made.get(), onSignal = std::move (onSignal)]
        {
            juce::Thread::setCurrentThreadName ("Quorval signals");

            for (;;)
            {
                unsigned char byte = 0;
                const auto n = ::read (w->ends[0], &byte, 1);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0 || w->stopping.load())
                    return;

                onSignal ((int)byte);
            }
        });

    watchingProcess.store (::getpid());
    pipeWriteEnd.store (made->ends[1]);

    struct sigaction action = {};
    action.sa_handler = noteQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART; // a plug-in's interrupted call goes on

    for (const auto signalNumber : watchedSignals)
        ::sigaction (signalNumber, &action, nullptr);

    watch = std::move (made);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (watch == nullptr)
        return;

    for (const auto signalNumber : watchedSignals)
        ::signal (signalNumber, SIG_DFL);

    pipeWriteEnd.store (-1);
    watch->stopping.store (true);
    const unsigned char wake = 0;
    [[maybe_unused]] const auto written = ::write (watch->ends[1], &wake, 1);
    watch->thread.join();

    // The pipe stays open: a handler that read the descriptor just before it
    // was cleared may still write to it, and must not hit a reused number.
}

#else

struct QuitSignalWatcher::Watch
{
};

QuitSignalWatcher::QuitSignalWatcher (std::function<void (int)>) {}
QuitSignalWatcher::~QuitSignalWatcher() = default;

#endif

const char* QuitSignalWatcher::describeSignal (int signalNumber)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    if (signalNumber == SIGTERM)
        return "SIGTERM";

    if (signalNumber == SIGINT)
        return "SIGINT";
#endif
    juce::ignoreUnused (signalNumber);
    return "a signal";
}
