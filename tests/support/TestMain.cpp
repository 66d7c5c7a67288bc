// Test entry point: the test thread becomes JUCE's message thread, so
// in-process tests can pump the message loop while client threads talk to a
// server running in the same process.
#include "PrivatePluginFolders.h"
#if defined(__linux__)
#include "PrivateNetwork.h"
#endif
#include "XErrorGuard.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>

int main (int argc, char** argv)
{
    // Scans must find what the tests installed, not what the machine has.
    // Done first, while this is the only thread.
    testing_support::enterPrivatePluginFolders();
#if defined(__linux__)
    // Hosts a test starts listen on a port 32145 of this process's own, so
    // another host on the machine (the user's, another test run's) is never
    // in the way. Without root this does nothing: ctest's port lock then
    // keeps this run's hosts apart, as before. A program that must reach a
    // server already running beside it (Wine's, which owns the sockets of
    // the Windows host it drives) is started with QUORVAL_TESTS_SHARED_NETWORK
    // set, inside a namespace its caller made.
    if (std::getenv ("QUORVAL_TESTS_SHARED_NETWORK") == nullptr)
        testing_support::enterPrivateNetwork();
#endif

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
