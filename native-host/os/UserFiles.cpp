/*
 * Finds the user's data folder, reads a file only once its open descriptor has passed the checks,
 * and moves a variable's value out of the process environment, all with POSIX calls. The functions
 * keep no state of their own, but the last one changes the environment that the folder lookup
 * reads too.
 */
#include "UserFiles.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace os
{
juce::File getLocalDataFolder()
{
    const auto localAppData = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});

    if (localAppData.isNotEmpty())
        return juce::File (localAppData);

    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    if (dataHome.isNotEmpty() && juce::File::isAbsolutePath (dataHome))
        return juce::File (dataHome);

    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", "~")).getChildFile (".local/share");
}

GuardedRead readGuardedFile (const juce::File& file, std::size_t maxBytes)
{
    GuardedRead read;
    const auto path = file.getFullPathName().toStdString();
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat can turn
    // it away.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return read;

        read.exists = true;
        read.problem = errno == ELOOP ? GuardedRead::Problem::symbolicLink : GuardedRead::Problem::cannotOpen;
        return read;
    }

    read.exists = true;
    struct stat status
    {
    }, folder{};
    const auto folderPath = file.getParentDirectory().getFullPathName().toStdString();

    // fstat asks about the descriptor, not the path, so the file checked is the one read even if
    // the path is replaced meanwhile.
    if (::fstat (fd, &status) != 0 || !S_ISREG (status.st_mode))
        read.problem = GuardedRead::Problem::notRegularFile;
    else if ((status.st_mode & S_IWOTH) != 0)
        read.problem = GuardedRead::Problem::othersMayWrite;
    else if (::stat (folderPath.c_str(), &folder) != 0 || (folder.st_mode & S_IWOTH) != 0)
        read.problem = GuardedRead::Problem::othersMayWriteFolder;
    else
    {
        char chunk[4096];
        ssize_t n = 0;

        // With maxBytes 5000, a 5000-byte file arrives as 4096 and 904 bytes, then end of file; a
        // longer one passes 5000, which ends the loop, and is refused below.
        while (read.bytes.size() <= maxBytes && (n = ::read (fd, chunk, sizeof (chunk))) > 0)
            read.bytes.append (chunk, (size_t)n);

        if (n < 0 || read.bytes.size() > maxBytes)
        {
            read.problem = GuardedRead::Problem::cannotRead;
            read.bytes.clear();
        }
    }

    ::close (fd);
    return read;
}

std::string takeEnvironmentVariable (const char* name)
{
    const auto* value = std::getenv (name);
    // Copied before the wipe, because getenv points into the very entry that is zeroed below.
    std::string taken = value != nullptr ? std::string (value) : std::string();

    // Every entry of the variable, in the block the process started with (or
    // wherever the entry lives now), loses its value byte by byte.
    const auto nameLength = std::strlen (name);

    // unsetenv has to come after this loop, which finds the entries to wipe through environ.
    for (auto** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp (*entry, name, nameLength) == 0 && (*entry)[nameLength] == '=')
            std::memset (*entry + nameLength + 1, 0, std::strlen (*entry + nameLength + 1));

    ::unsetenv (name);
    return taken;
}
} // namespace os
#endif
