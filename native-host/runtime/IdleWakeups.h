#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
class Component;
}

/*  An idle host should cost next to nothing, yet the framework wakes it many
    times a second: every window's repaint timer ticks at the display rate
    whether or not anything changed, the VST3 hosting flushes parameter
    changes to each plug-in's controller from a 60 Hz timer, and an in-process
    plug-in built on the framework runs a message thread that looks for work
    every millisecond. None of those wake-ups needs precision, and the kernel
    may defer a thread's timed wake-ups by its "timer slack" to serve several
    with one. Waits that end on an event (a request, a posted message, an
    audio period) are never delayed; only time-outs and sleeps are.

    Host and insert worker alike (Linux; elsewhere nothing), one thread only:
    the framework's timer thread, which paces every window's repaint timer
    and the parameter flush. IdleWakeupControl (IdleWakeupControl.h), on the
    message thread, gives it busySlackNanoseconds as soon as it finds it;
    while nothing uses the process for graceMilliseconds (no request, no
    control message, no pointer or key in one of its windows, no plug-in
    editor showing) it gets idleSlackNanoseconds, and noteActivity() gives it
    busySlackNanoseconds back at once.

    No other thread's slack changes. A thread's slack is inherited by the
    threads and processes it starts, and the threads that start plug-ins'
    threads and processes (the message thread above all) must hand on the
    default: a plug-in's timers and meters are not ours to delay.

    A thread's slack can only be set by the thread itself, so the change
    reaches the timer thread as a signal whose handler sets it. That signal
    ends the process by default, and a plug-in or library may reset it, so
    the control takes it only over the default action and sends it only
    while the handler and the thread are still the ones it started with;
    otherwise it switches off for good and the timer thread keeps the slack
    it has.
*/
namespace idlewakeups
{
constexpr long busySlackNanoseconds = 50'000'000;
constexpr long idleSlackNanoseconds = 1'000'000'000;
constexpr juce::uint32 graceMilliseconds = 2000;

// Any thread: something used the process. Cheap; call it per request.
void noteActivity();

// Message thread: the window keeps the process responsive while it shows
// (a plug-in editor: its controls follow parameter changes on the timer).
void keepAwakeWhileShowing (juce::Component& window);
} // namespace idlewakeups
