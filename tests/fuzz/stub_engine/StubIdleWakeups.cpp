#include "IdleWakeups.h"

// The bridge tells the host's idle control of each client; the fuzz targets,
// built on juce_core alone, have no timer thread to wake.
void idlewakeups::noteActivity() {}
