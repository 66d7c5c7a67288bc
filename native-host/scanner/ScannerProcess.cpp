#include "ScannerProcess.h"

#include <cstdlib>

#if defined(__linux__)
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <thread>
#include <windows.h>
#endif

namespace scanner_process
{
#if defined(__linux__)

void endWithParent (long parentProcessId)
{
    // A blocked mask survives exec, and the thread that started us may have
    // blocked some; the scanner takes signals like any process.
    sigset_t none;
    sigemptyset (&none);
    pthread_sigmask (SIG_SETMASK, &none, nullptr);

    // The signal comes when the host thread that started us ends; the host
    // waits for its scanners on that same thread, so that is never early.
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    // The host may have gone before the line above ran.
    if ((long)getppid() != parentProcessId)
        endNow (1);
}

std::FILE* takeProtocolOutput()
{
    const int protocol = fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);

    if (protocol < 0)
        return stdout;

    // Plug-ins now print to wherever standard error goes.
    dup2 (STDERR_FILENO, STDOUT_FILENO);

    if (auto* output = fdopen (protocol, "w"))
        return output;

    return stdout;
}

void closeInheritedHandles (std::FILE* protocolOutput)
{
    const int keep = fileno (protocolOutput);

    // A listing closed under its own feet may skip entries: list, close, and
    // list again until nothing is left to close.
    for (bool closedSome = true; closedSome;)
    {
        closedSome = false;
        auto* folder = opendir ("/proc/self/fd");

        if (folder == nullptr)
            return;

        const int listing = dirfd (folder);
        int toClose[64];
        int count = 0;

        while (auto* entry = readdir (folder))
        {
            const int fd = std::atoi (entry->d_name);

            if (fd > STDERR_FILENO && fd != keep && fd != listing && count < 64)
                toClose[count++] = fd;
        }

        closedir (folder);

        for (int i = 0; i < count; ++i)
            closedSome = close (toClose[i]) == 0 || closedSome;
    }
}

#elif defined(_WIN32)

void endWithParent (long parentProcessId)
{
    auto parent = OpenProcess (SYNCHRONIZE, FALSE, (DWORD)parentProcessId);

    if (parent == nullptr)
        endNow (1);

    std::thread (
        [parent]
        {
            WaitForSingleObject (parent, INFINITE);
            TerminateProcess (GetCurrentProcess(), 1);
        })
        .detach();
}

std::FILE* takeProtocolOutput()
{
    // Binary: in text mode every line would end in CR LF.
    const int protocol = _dup (_fileno (stdout));

    if (protocol < 0)
    {
        _setmode (_fileno (stdout), _O_BINARY);
        return stdout;
    }

    // The host reads no standard error, so what plug-ins print goes nowhere.
    const int nowhere = _open ("NUL", _O_WRONLY);

    if (nowhere >= 0)
    {
        _dup2 (nowhere, _fileno (stdout));
        _close (nowhere);
    }

    // The copy keeps the original's text mode; "wb" alone does not change it.
    _setmode (protocol, _O_BINARY);

    if (auto* output = _fdopen (protocol, "wb"))
        return output;

    _setmode (_fileno (stdout), _O_BINARY);
    return stdout;
}

void closeInheritedHandles (std::FILE*) {}

#else

void endWithParent (long) {}

std::FILE* takeProtocolOutput()
{
    return stdout;
}

void closeInheritedHandles (std::FILE*) {}

#endif

void endNow (int status)
{
    std::fflush (nullptr);
    std::_Exit (status);
}
} // namespace scanner_process
