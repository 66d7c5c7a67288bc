#include "Spawn.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace os
{
namespace
{
bool isDropped (const char* entry, const juce::StringArray& names)
{
    for (const auto& name : names)
    {
        const auto text = name.toStdString();

        if (std::strncmp (entry, text.c_str(), text.size()) == 0 && entry[text.size()] == '=')
            return true;
    }

    return false;
}
} // namespace

bool ChildProcess::hasEnded()
{
    if (id <= 0 || collected)
        return true;

    int status = 0;
    pid_t result = 0;

    do
        result = ::waitpid (id, &status, WNOHANG);
    while (result < 0 && errno == EINTR);

    if (result == id || (result < 0 && errno == ECHILD))
        collected = true;

    return collected;
}

void ChildProcess::kill()
{
    if (!hasEnded())
        ::kill (id, SIGKILL);
}

Spawned spawn (const SpawnOptions& options)
{
    Spawned spawned;

    // Everything the child needs is made here, before the spawn: nothing runs
    // in it before exec.
    const auto path = options.executable.getFullPathName().toStdString();
    std::vector<std::string> texts{path};

    for (const auto& argument : options.arguments)
        texts.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

    std::vector<char*> envp;

    for (auto** entry = environ; *entry != nullptr; ++entry)
        if (!isDropped (*entry, options.environmentToDrop))
            envp.push_back (*entry);

    envp.push_back (nullptr);

    // Each handle given is first copied above every number the child is to
    // get, so that placing one cannot overwrite another still to be placed;
    // the copies close on exec and here with their owners. dup2 onto the
    // child's number clears close-on-exec there.
    int highest = 2;

    for (const auto& given : options.inherit)
        highest = juce::jmax (highest, given.as);

    std::vector<FileHandle> copies;

    for (const auto& given : options.inherit)
    {
        copies.emplace_back (::fcntl (given.handle, F_DUPFD_CLOEXEC, highest + 1));

        if (!copies.back() || given.as < 3)
            return spawned;
    }

    FileHandle outputWrite;

    if (options.pipeOutput)
    {
        int ends[2] = {-1, -1};

        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return spawned;

        spawned.output.reset (ends[0]);
        outputWrite.reset (ends[1]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (outputWrite)
        posix_spawn_file_actions_adddup2 (&actions, outputWrite.get(), STDOUT_FILENO);

    if (options.discardErrors)
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    for (size_t i = 0; i < copies.size(); ++i)
        posix_spawn_file_actions_adddup2 (&actions, copies[i].get(), options.inherit[i].as);

    // The child starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const auto result = ::posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
    {
        spawned.output.reset();
        return spawned;
    }

    spawned.process = ChildProcess ((int)pid, {});
    return spawned;
}

int readPipe (const FileHandle& pipe, void* destination, int maxBytes)
{
    if (!pipe || maxBytes <= 0)
        return 0;

    for (;;)
    {
        const auto result = ::read (pipe.get(), destination, (size_t)maxBytes);

        if (result < 0 && errno == EINTR)
            continue;

        return result > 0 ? (int)result : 0;
    }
}
} // namespace os
#endif
