#pragma once

#include <functional>
#include <memory>

// Watches for SIGTERM and SIGINT (logout, kill, a service manager, Ctrl-C in a
// terminal) and reports each on a thread of its own, so the program can quit
// the way it does when its window is closed. Create it before any other
// thread starts: the signals are blocked in the creating thread and every
// thread started after it, and only the watcher's thread waits for them.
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
