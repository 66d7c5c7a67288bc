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

    Two levels, host and insert worker alike (Linux; elsewhere nothing):
    - relaxTimerWakeups(), at start-up: the calling thread and every thread
      it starts from then on (the framework's timer thread, the bridge,
      device and plug-in threads, worker processes) get busySlackNanoseconds.
    - IdleWakeupControl (IdleWakeupControl.h), on the message thread: while nothing uses the process for
      graceMilliseconds (no request, no control message, no pointer or key in
      one of its windows, no plug-in editor showing), the framework's timer
      thread, which paces every window's repaint timer and the parameter
      flush, gets idleSlackNanoseconds; noteActivity() gives it
      busySlackNanoseconds back at once. A thread's slack can only be set by
      the thread itself, so the change reaches the timer thread as a signal
      whose handler sets it. Plug-ins' own threads keep their start-up slack:
      their editors' frame rate depends on it, and their code is not ours to
      interrupt.
*/
namespace idlewakeups
{
constexpr long busySlackNanoseconds = 50'000'000;
constexpr long idleSlackNanoseconds = 1'000'000'000;
constexpr juce::uint32 graceMilliseconds = 2000;

// At start-up, before any other thread of the process starts.
void relaxTimerWakeups();

// Any thread: something used the process. Cheap; call it per request.
void noteActivity();

// Message thread: the window keeps the process responsive while it shows
// (a plug-in editor: its controls follow parameter changes on the timer).
void keepAwakeWhileShowing (juce::Component& window);
} // namespace idlewakeups
