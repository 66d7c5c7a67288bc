#pragma once

#include <functional>
#include <memory>

// Watches for SIGTERM and SIGINT (logout, kill, a service manager, Ctrl-C in a
// terminal) and reports each on a thread of its own, so the program can quit
// the way it does when its window is closed. The handler only wakes the
// watcher's thread; no signal mask changes, so threads and processes started
// later (plug-ins' among them) take the signals as any program does.
//
// On Windows this watches nothing: console control events are not wired up.
class QuitSignalWatcher
{
public:
    // onSignal runs on the watcher's thread with the signal number.
    explicit QuitSignalWatcher (std::function<void (int signalNumber)> onSignal);

    // Puts the default signal actions back and stops the thread.
    ~QuitSignalWatcher();

    // "SIGTERM", "SIGINT", or "signal N".
    static const char* describeSignal (int signalNumber);

private:
    struct Watch;
    std::unique_ptr<Watch> watch;
};
