#pragma once

/*  AddressSanitizer builds only. LeakSanitizer checks for leaks as the
    process exits, stopping every thread it finds in /proc/self/task to do
    so. The framework's threads are detached: stopping one waits for its work
    to end, not for the thread to leave the kernel, and a thread still ending
    there can crash that check ("Tracer caught signal 11"). Registered after
    the sanitizer's own exit handler, this one runs before it and waits, at
    most a second, until the exiting thread is the only one left.
*/
#if defined(__SANITIZE_ADDRESS__) && defined(__linux__)
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace leakcheckatexit
{
inline int countThreads()
{
    auto* tasks = ::opendir ("/proc/self/task");

    if (tasks == nullptr)
        return 1;

    int count = 0;

    while (auto* entry = ::readdir (tasks))
        if (entry->d_name[0] != '.')
            ++count;

    ::closedir (tasks);
    return count;
}

inline void waitForOtherThreads()
{
    for (int i = 0; i < 100 && countThreads() > 1; ++i)
        ::usleep (10000);
}

inline void waitBeforeTheLeakCheck()
{
    std::atexit (waitForOtherThreads);
}
} // namespace leakcheckatexit
#else
namespace leakcheckatexit
{
inline void waitBeforeTheLeakCheck() {}
} // namespace leakcheckatexit
#endif
