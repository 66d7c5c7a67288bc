#pragma once

#include <string>
#include <vector>

// Processor time of another process, read from /proc, so a benchmark measures
// a server the way the operating system accounts for it.
namespace bench_support
{
// User + system time of every thread of the process so far, in seconds
// (/proc/<pid>/stat utime + stime; clock-tick resolution). -1 when unreadable.
double cpuSecondsFromStat (int pid);

// Time on a processor summed over the process's current threads, in seconds
// (/proc/<pid>/task/*/schedstat; nanosecond resolution, but threads that have
// ended no longer count). -1 when unreadable.
double cpuSecondsFromSchedstat (int pid);

// Both at one moment.
struct CpuSample
{
    double stat = 0, schedstat = 0;
};

CpuSample sampleCpu (int pid);

// One thread's name, processor time (schedstat) and context switches so far.
struct ThreadSample
{
    int tid = 0;
    std::string name;
    double cpuSeconds = 0;
    unsigned long long switches = 0; // voluntary + involuntary
};

std::vector<ThreadSample> sampleThreads (int pid);
} // namespace bench_support
