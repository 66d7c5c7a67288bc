// quorval: the command-line client for Quorval Native Host's bridge.
#include "Commands.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <unistd.h>

namespace
{
void onInterrupt (int signal)
{
    quorval::interruptSignal.store (signal);
}

// A host that closes early must not end the client with SIGPIPE (Windows
// has no such signal: a failed send is an error there).
void ignoreBrokenPipes()
{
#ifdef SIGPIPE
    std::signal (SIGPIPE, SIG_IGN);
#endif
}

void stopOnInterrupt()
{
#if JUCE_WINDOWS
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);
#else
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
#endif
}
} // namespace

int main (int argc, char** argv)
{
    ignoreBrokenPipes();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto invocation = quorval::parseCommandLine (args);

    // A render stops between blocks and leaves no output behind; other
    // commands keep the default (immediate) reaction.
    if (invocation.subcommand == quorval::Subcommand::render)
        stopOnInterrupt();

    // Fonts and image caches of the pitch plot are framework singletons; this
    // shuts them down in order at exit. No display is needed.
    juce::ScopedJuceInitialiser_GUI juce;

    quorval::Console console;
    console.interactive = ::isatty (STDOUT_FILENO) != 0;
    return quorval::runInvocation (invocation, console);
}
