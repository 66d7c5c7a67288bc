#include "TimerSlack.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
#include <sys/prctl.h>
#endif

void relaxTimerWakeups()
{
#if JUCE_LINUX
    // Inherited by threads created afterwards; failure leaves the default.
    ::prctl (PR_SET_TIMERSLACK, (unsigned long)timerSlackNanoseconds, 0, 0, 0);
#endif
}
