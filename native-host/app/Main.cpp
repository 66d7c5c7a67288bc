#include "AccessToken.h"
#include "QuorvalHostApplication.h"

// Before main, while the process has one thread: the token leaves the
// environment that every process the host starts would inherit.
static const bool tokenTaken = []
{
    bridge::takeTokenFromEnvironment();
    return true;
}();

START_JUCE_APPLICATION (QuorvalHostApplication)
