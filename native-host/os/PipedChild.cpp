/*
 * Starts a child through os::spawn and holds its process and output pipe together. Polling and
 * killing take the mutex; reading does not, so a reader blocked on the pipe delays neither.
 * start() must therefore return before another thread reads.
 */
#include "PipedChild.h"

#include "Deadline.h"
#include "Spawn.h"

#include <mutex>

struct PipedChild::Impl
{
    os::FileHandle output;
    // Once collected, the id may name someone else's process: the lock keeps
    // a kill from racing the collection that frees the id.
    std::mutex mutex;
    os::ChildProcess process;
    bool started = false;
};

PipedChild::PipedChild() : impl (std::make_unique<Impl>()) {}
PipedChild::~PipedChild() = default;

bool PipedChild::start (const juce::StringArray& arguments)
{
    // A failed spawn leaves started false, so start() may be tried again; after a success it
    // refuses.
    if (impl->started || arguments.isEmpty())
        return false;

    os::SpawnOptions options;
    options.executable = juce::File (arguments[0]);
    options.arguments = arguments;
    // The path already went into executable: {"/bin/a", "7"} leaves just "7".
    options.arguments.remove (0);
    options.pipeOutput = true;
    options.discardErrors = true;

    auto spawned = os::spawn (options);

    if (!spawned.process.isValid())
        return false;

    const std::lock_guard<std::mutex> guard (impl->mutex);
    impl->started = true;
    impl->process = std::move (spawned.process);
    impl->output = std::move (spawned.output);
    return true;
}

int PipedChild::read (void* destination, int maxBytes)
{
    return os::readPipe (impl->output, destination, maxBytes);
}

bool PipedChild::isRunning()
{
    const std::lock_guard<std::mutex> guard (impl->mutex);
    return !impl->process.hasEnded();
}

void PipedChild::kill()
{
    const std::lock_guard<std::mutex> guard (impl->mutex);
    impl->process.kill();
}

bool PipedChild::waitForProcessToFinish (int timeoutMs)
{
    const auto deadline = Deadline::in (timeoutMs);

    for (;;)
    {
        // Asked before the deadline, so a child that has already ended gives true even with a
        // timeout of 0. The lock is free during the sleep, so another thread can kill meanwhile.
        if (!isRunning())
            return true;

        if (deadline.hasPassed())
            return false;

        juce::Thread::sleep (5);
    }
}
