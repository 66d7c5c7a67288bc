/*
 * Runs a child process and hands over its standard output, using juce::ChildProcess on Windows and
 * posix_spawn with a pipe elsewhere. In the pipe version, start stores the process id and the read
 * end, and read blocks on that end without taking the lock, so another thread can still kill the
 * child. isRunning, kill and waitForProcessToFinish all go through Impl::collect, which calls
 * waitpid under the mutex and remembers when the process has been collected.
 */
#include "PipedChild.h"

#include "Deadline.h"

#if JUCE_WINDOWS

struct PipedChild::Impl
{
    juce::ChildProcess process;
};

PipedChild::PipedChild() : impl (std::make_unique<Impl>()) {}
PipedChild::~PipedChild() = default;

bool PipedChild::start (const juce::StringArray& arguments)
{
    return impl->process.start (arguments, juce::ChildProcess::wantStdOut);
}

int PipedChild::read (void* destination, int maxBytes)
{
    // One byte at a time: JUCE's read returns only once it has all it was
    // asked for.
    return impl->process.readProcessOutput (destination, juce::jmin (maxBytes, 1));
}

bool PipedChild::isRunning()
{
    return impl->process.isRunning();
}

void PipedChild::kill()
{
    impl->process.kill();
}

bool PipedChild::waitForProcessToFinish (int timeoutMs)
{
    return impl->process.waitForProcessToFinish (timeoutMs);
}

#else

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct PipedChild::Impl
{
    int output = -1;
    pid_t pid = -1;
    // Once collected, the id may name someone else's process: never signalled
    // or waited for again.
    std::mutex mutex;
    bool collected = false;

    // Under the lock.
    bool collect (int options)
    {
        // A child that was never started counts as ended, so isRunning is false and kill sends
        // nothing before start.
        if (pid <= 0 || collected)
            return true;

        int status = 0;
        pid_t result = 0;

        do
            result = ::waitpid (pid, &status, options);
        while (result < 0 && errno == EINTR);

        // With WNOHANG a result of 0 means the child still runs. ECHILD means there is no such
        // child left to wait for, so asking again is pointless.
        if (result == pid || (result < 0 && errno == ECHILD))
            collected = true;

        return collected;
    }
};

PipedChild::PipedChild() : impl (std::make_unique<Impl>()) {}

// Closes the read end only; ending and collecting the child is left to kill and
// waitForProcessToFinish.
PipedChild::~PipedChild()
{
    if (impl->output >= 0)
        ::close (impl->output);
}

bool PipedChild::start (const juce::StringArray& arguments)
{
    // One successful start per object. A failed one leaves pid at -1, so it may be tried again.
    if (impl->pid > 0 || arguments.isEmpty())
        return false;

    // Everything the child needs is made here, before the spawn: nothing runs
    // in it before exec.
    std::vector<std::string> texts;

    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    // Pointers are taken only once texts is complete: growing that vector moves its strings, and
    // short strings keep their characters inside themselves.
    std::vector<char*> argv;

    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

    int pipeEnds[2] = {-1, -1};

    // pipe2 sets close-on-exec as it creates the pipe, so a process another thread starts
    // meanwhile cannot inherit the write end and keep read from seeing the end.
    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return false;

    // dup2 onto descriptor 1 clears close-on-exec there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The child starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const auto result = ::posix_spawn (&pid, texts[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    // posix_spawn returns the error number itself and not -1.
    if (result != 0)
    {
        ::close (pipeEnds[0]);
        return false;
    }

    // Stored without the lock, so start has to return before other threads use the object.
    impl->pid = pid;
    impl->output = pipeEnds[0];
    return true;
}

int PipedChild::read (void* destination, int maxBytes)
{
    if (impl->output < 0 || maxBytes <= 0)
        return 0;

    for (;;)
    {
        const auto result = ::read (impl->output, destination, (size_t)maxBytes);

        if (result < 0 && errno == EINTR)
            continue;

        return result > 0 ? (int)result : 0;
    }
}

bool PipedChild::isRunning()
{
    const std::lock_guard<std::mutex> guard (impl->mutex);
    return !impl->collect (WNOHANG);
}

void PipedChild::kill()
{
    const std::lock_guard<std::mutex> guard (impl->mutex);

    // An ended child keeps its process id until it is collected, so checking and signalling under
    // one lock cannot hit a reused id. The killed child is collected by a later isRunning or wait.
    if (!impl->collect (WNOHANG))
        ::kill (impl->pid, SIGKILL);
}

bool PipedChild::waitForProcessToFinish (int timeoutMs)
{
    const auto deadline = Deadline::in (timeoutMs);

    for (;;)
    {
        // Asked before the deadline is checked, so a child that has already ended gives true even
        // with no time left.
        if (!isRunning())
            return true;

        if (deadline.hasPassed())
            return false;

        // The lock is not held while sleeping, so a kill from another thread gets through.
        juce::Thread::sleep (5);
    }
}

#endif
