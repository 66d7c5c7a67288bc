/*
 * Counts the cores in the process's own CPU set and falls back to the standard library's hint when
 * that query fails or comes back empty; an unknown hint of 0 becomes 1.
 */
#include "ProcessCores.h"

#include <juce_core/juce_core.h>

#include <thread>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif JUCE_LINUX
#include <sched.h>
#endif

namespace process_cores
{
int available() noexcept
{
#if JUCE_WINDOWS
    DWORD_PTR processMask = 0, systemMask = 0;

    if (GetProcessAffinityMask (GetCurrentProcess(), &processMask, &systemMask) != 0 && processMask != 0)
    {
        int count = 0;

        // Each pass clears the lowest set bit, so a mask of 1011 takes three passes and counts 3.
        for (; processMask != 0; processMask &= processMask - 1)
            ++count;

        return count;
    }
#elif JUCE_LINUX
    cpu_set_t set;
    CPU_ZERO (&set);

    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        if (const auto count = CPU_COUNT (&set); count > 0)
            return count;
#endif

    const auto cores = std::thread::hardware_concurrency();
    return cores > 0 ? (int)cores : 1;
}
} // namespace process_cores
