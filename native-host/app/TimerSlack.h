#pragma once

/*  An idle host should cost next to nothing, yet the framework wakes it many
    times a second: every window's repaint timer ticks at the display rate
    whether or not anything changed, and an in-process plug-in built on the
    framework runs a message thread that looks for work every millisecond.
    None of those wake-ups needs precision, so the thread that calls this (the
    message thread, at start-up) and every thread it starts from then on (the
    timer thread, the bridge, device and plug-in threads) let the kernel defer
    a timed wake-up by up to this long and serve several with one. Waits that
    end on an event (a request, a posted message, an audio period) are not
    delayed; only time-outs and sleeps are.
*/
constexpr long timerSlackNanoseconds = 50'000'000;

void relaxTimerWakeups();
