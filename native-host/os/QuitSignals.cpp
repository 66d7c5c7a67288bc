#include "QuitSignals.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace
{
constexpr int watchedSignals[] = {SIGTERM, SIGINT};

sigset_t makeWatchedSet()
{
    sigset_t set;
    sigemptyset (&set);
    for (const auto signalNumber : watchedSignals)
        sigaddset (&set, signalNumber);
    return set;
}

// The watcher's thread while one exists. A signal can still land on a thread
// that was started before the watcher and so does not block it; the handler
// hands it on to the watcher, the one place that takes it.
std::atomic<pthread_t*> watcherThread{nullptr};

void forwardToWatcher (int signalNumber)
{
    const auto savedErrno = errno;

    if (auto* thread = watcherThread.load())
        ::pthread_kill (*thread, signalNumber);

    errno = savedErrno;
}
} // namespace

struct QuitSignalWatcher::Watch
{
    std::thread thread;
    pthread_t threadHandle{};
    std::atomic<bool> stopping{false};
    sigset_t previousMask;
};

QuitSignalWatcher::QuitSignalWatcher (std::function<void (int)> onSignal)
{
    watch = std::make_unique<Watch>();

    // Blocked before the watcher starts, so every thread started from here on
    // (the watcher, the bridge, audio, plug-ins' own) inherits the mask: the
    // signals are taken only by the watcher's sigwait, never by a handler
    // cutting into a plug-in call. Nothing depends on a handler running
    // either: sanitizer runtimes defer handlers until the thread's next
    // intercepted call, which an idle thread may never make.
    const auto watched = makeWatchedSet();
    ::pthread_sigmask (SIG_BLOCK, &watched, &watch->previousMask);

    watch->thread = std::thread (
        [w = watch.get(), watched, onSignal = std::move (onSignal)]
        {
            juce::Thread::setCurrentThreadName ("Quorval signals");

            for (;;)
            {
                int signalNumber = 0;

                if (::sigwait (&watched, &signalNumber) != 0)
                    continue;

                if (w->stopping.load())
                    return;

                onSignal (signalNumber);
            }
        });

    watch->threadHandle = watch->thread.native_handle();
    watcherThread.store (&watch->threadHandle);

    struct sigaction action
    {
    };
    action.sa_handler = forwardToWatcher;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (const auto signalNumber : watchedSignals)
        ::sigaction (signalNumber, &action, nullptr);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (watch == nullptr)
        return;

    for (const auto signalNumber : watchedSignals)
        ::signal (signalNumber, SIG_DFL);

    watcherThread.store (nullptr);
    watch->stopping.store (true);
    ::pthread_kill (watch->threadHandle, SIGTERM);
    watch->thread.join();

    ::pthread_sigmask (SIG_SETMASK, &watch->previousMask, nullptr);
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
