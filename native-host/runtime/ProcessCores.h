#pragma once

/*  How many cores this process may run on: its CPU set (sched_getaffinity on
    Linux, the process affinity mask on Windows), which taskset, cgroups and
    containers narrow, rather than how many the machine has. At least one.
*/
namespace process_cores
{
int available() noexcept;

// Whether a thread about to wait for another process's answer may spin on
// the answer first: only while every waiter and the process it waits for can
// each have a core (waiters counts the threads waiting now, this one too).
// Spinning otherwise takes the very core the other process needs.
constexpr bool maySpin (int waiters, int cores) noexcept
{
    return waiters > 0 && 2 * waiters < cores;
}
} // namespace process_cores
