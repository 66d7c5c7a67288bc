/*
 * Turns SIGTERM and SIGINT into ordinary calls of a callback on a dedicated thread. The signal
 * handler only writes the signal's number into a pipe; the watcher thread blocks on the other end
 * and calls onSignal for each number it reads, so the callback is free of the limits on code
 * inside a handler. The destructor ends that thread through the same pipe. On other platforms the
 * watcher does nothing.
 */
#include "QuitSignals.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{
// Written by the handler, read by the watcher thread; -1 while no watcher
// exists.
volatile sig_atomic_t signalPipeWriteEnd = -1;

void onQuitSignal (int signalNumber)
{
    // write may change errno, and the interrupted code may be just about to read it, as the
    // watcher's own loop does after read.
    const auto savedErrno = errno;
    const auto fd = signalPipeWriteEnd;

    if (fd >= 0)
    {
        const auto byte = (unsigned char)signalNumber;
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }

    errno = savedErrno;
}

constexpr int watchedSignals[] = {SIGTERM, SIGINT};
// No signal has the number 0, so this byte cannot be mistaken for one.
constexpr unsigned char stopByte = 0;
} // namespace

struct QuitSignalWatcher::Watch
{
    int readEnd = -1, writeEnd = -1;
    std::thread thread;
    sigset_t previousMask;
};

QuitSignalWatcher::QuitSignalWatcher (std::function<void (int)> onSignal)
{
    int fds[2];

    // Without a pipe, watch stays null, no handler is installed and the destructor has nothing to
    // undo.
    if (::pipe (fds) != 0)
        return;

    for (const auto fd : fds)
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);

    watch = std::make_unique<Watch>();
    watch->readEnd = fds[0];
    watch->writeEnd = fds[1];
    signalPipeWriteEnd = fds[1];

    // Started before the mask is set below: a thread inherits its creator's mask, so a later start
    // would leave the signals blocked here too.
    watch->thread = std::thread (
        [readEnd = fds[0], onSignal = std::move (onSignal)]
        {
            juce::Thread::setCurrentThreadName ("Quorval quit signals");

            for (;;)
            {
                unsigned char byte = 0;
                const auto got = ::read (readEnd, &byte, 1);

                if (got < 0 && errno == EINTR)
                    continue;

                if (got <= 0 || byte == stopByte)
                    return;

                onSignal ((int)byte);
            }
        });

    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (const auto signalNumber : watchedSignals)
        ::sigaction (signalNumber, &action, nullptr);

    // Only the watcher thread takes these signals: threads started from here
    // on (the bridge, audio, plug-ins' own) inherit the blocked mask, so a
    // plug-in call in progress is never cut short by the signal.
    sigset_t quitSignals;
    sigemptyset (&quitSignals);
    for (const auto signalNumber : watchedSignals)
        sigaddset (&quitSignals, signalNumber);
    ::pthread_sigmask (SIG_BLOCK, &quitSignals, &watch->previousMask);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (watch == nullptr)
        return;

    for (const auto signalNumber : watchedSignals)
        ::signal (signalNumber, SIG_DFL);

    signalPipeWriteEnd = -1;
    ::pthread_sigmask (SIG_SETMASK, &watch->previousMask, nullptr);

    // The pipe keeps its order, so signals written earlier still reach onSignal before the thread
    // stops. What onSignal uses must live until join returns, and onSignal must not destroy the
    // watcher, which would make the thread join itself.
    const auto byte = stopByte;
    [[maybe_unused]] const auto written = ::write (watch->writeEnd, &byte, 1);
    watch->thread.join();

    ::close (watch->readEnd);
    ::close (watch->writeEnd);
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
