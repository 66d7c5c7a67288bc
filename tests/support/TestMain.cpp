// Test entry point: the test thread becomes JUCE's message thread, so
// in-process tests can pump the message loop while client threads talk to a
// server running in the same process.
#include "PrivatePluginFolders.h"
#include "XErrorGuard.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>

int main (int argc, char** argv)
{
    // Scans must find what the tests installed, not what the machine has.
    // Done first, while this is the only thread.
    testing_support::enterPrivatePluginFolders();

#ifdef SIGPIPE
    // A server closing early must not end the test process.
    std::signal (SIGPIPE, SIG_IGN);
#endif
    // Windows of parallel test processes share one X server.
    ignoreXErrorsLikeJuce();
    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}
