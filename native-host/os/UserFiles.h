#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

/*  This user's files and environment as the system keeps them (UserFiles.cpp;
    UserFilesWindows.cpp): where local application data lives, a file read
    only when no one else could have changed it, and a variable taken out of
    the process environment so that no child and no other process of the
    user reads it there.
*/
namespace os
{
// The folder for this user's local application data: %LOCALAPPDATA% on
// Windows; elsewhere $LOCALAPPDATA when set (so one setting serves both
// systems), else $XDG_DATA_HOME when absolute, else ~/.local/share.
juce::File getLocalDataFolder();

struct GuardedRead
{
    enum class Problem
    {
        none,
        symbolicLink,
        cannotOpen,
        notRegularFile,
        othersMayWrite,
        othersMayWriteFolder,
        cannotRead // an error while reading, or more than maxBytes
    };

    bool exists = false;
    Problem problem = Problem::none;
    std::string bytes; // with no problem
};

// Reads a file that must be a regular file itself (not a link, FIFO, device
// or folder) that no other user may write, in a folder no other user may
// write; it is opened without following links and without blocking. On
// Windows, where files carry no such modes, it is read whole as it is.
GuardedRead readGuardedFile (const juce::File& file, std::size_t maxBytes);

// The host's first step, while it has one thread: the variable's value, or
// empty when it is not set; afterwards the variable is gone from the
// environment, and its value is wiped from the environment block the process
// started with, which other processes of the user can read
// (/proc/<pid>/environ) long after unsetenv.
std::string takeEnvironmentVariable (const char* name);
} // namespace os
