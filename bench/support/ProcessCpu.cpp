/*
 * Reads processor time and context switches of another process from Linux's /proc, once as a
 * process total in clock ticks and once thread by thread in nanoseconds. The values are running
 * totals, so a caller samples twice and subtracts.
 */
#include "ProcessCpu.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace bench_support
{
double cpuSecondsFromStat (int pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;

    if (!std::getline (file, line))
        return -1;

    // The command name may hold spaces; the fields after it are plain.
    const auto close = line.rfind (')');

    if (close == std::string::npos)
        return -1;

    // Searching from the right copes with a ')' inside the name; skipping it and the space puts
    // the stream at field 3. In "12 (a b) S 1" reading starts at "S".
    std::istringstream fields (line.substr (close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;

    // Fields 3 to 13 come first; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13; ++i)
        fields >> field;

    fields >> utime >> stime;

    // A line with too few fields, or one that is not a number, leaves the stream failed.
    if (!fields)
        return -1;

    // At 100 ticks per second, utime 250 and stime 50 give 3.0 seconds.
    return (double)(utime + stime) / (double)sysconf (_SC_CLK_TCK);
}

double cpuSecondsFromSchedstat (int pid)
{
    const auto folder = "/proc/" + std::to_string (pid) + "/task";
    auto* dir = opendir (folder.c_str());

    if (dir == nullptr)
        return -1;

    unsigned long long total = 0;

    while (auto* entry = readdir (dir))
    {
        // Skips "." and ".."; the other entries are thread ids.
        if (entry->d_name[0] == '.')
            continue;

        std::ifstream file (folder + "/" + entry->d_name + "/schedstat");
        unsigned long long onCpu = 0;

        // A thread can end between readdir() and this read; it then adds nothing and the sum goes
        // on. The first number in schedstat is the time on a processor.
        if (file >> onCpu)
            total += onCpu;
    }

    closedir (dir);
    return (double)total / 1.0e9;
}

std::vector<ThreadSample> sampleThreads (int pid)
{
    std::vector<ThreadSample> threads;
    const auto folder = "/proc/" + std::to_string (pid) + "/task";
    auto* dir = opendir (folder.c_str());

    if (dir == nullptr)
        return threads;

    while (auto* entry = readdir (dir))
    {
        if (entry->d_name[0] == '.')
            continue;

        const auto task = folder + "/" + entry->d_name;
        ThreadSample thread;
        thread.tid = std::atoi (entry->d_name);

        std::ifstream comm (task + "/comm");
        std::getline (comm, thread.name);

        std::ifstream schedstat (task + "/schedstat");
        unsigned long long onCpu = 0;
        // An unreadable schedstat leaves the time at 0, but the thread is still listed.
        if (schedstat >> onCpu)
            thread.cpuSeconds = (double)onCpu / 1.0e9;

        std::ifstream status (task + "/status");
        std::string line;
        // Both lines add to one total: 120 voluntary and 5 involuntary switches give 125.
        while (std::getline (status, line))
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                thread.switches += std::stoull (line.substr (line.find (':') + 1));

        threads.push_back (thread);
    }

    closedir (dir);
    return threads;
}

CpuSample sampleCpu (int pid)
{
    // The two reads follow each other, and either value can be -1 on its own.
    return {cpuSecondsFromStat (pid), cpuSecondsFromSchedstat (pid)};
}
} // namespace bench_support
