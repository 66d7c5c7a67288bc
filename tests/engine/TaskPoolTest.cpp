// The batch pool: its thread count follows the process's CPU set, every task
// runs once, a task stays on its thread from job to job, and a thread that
// falls behind has its tasks taken by the others.
#include "TaskPool.h"
#include "ProcessCores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace
{
// The threads a job's tasks ran on, by task.
std::vector<std::thread::id> runRecordingThreads (TaskPool& pool, int count,
                                                  std::chrono::microseconds taskTime = {})
{
    std::vector<std::thread::id> threads ((size_t)count);
    pool.run (count,
              [&] (int task)
              {
                  threads[(size_t)task] = std::this_thread::get_id();

                  if (taskTime.count() > 0)
                      std::this_thread::sleep_for (taskTime);
              });
    return threads;
}
} // namespace

#if defined(__linux__)
TEST (TaskPool, TakesOneThreadPerCoreOfTheProcessCpuSetAndNeverMore)
{
    cpu_set_t original;
    ASSERT_EQ (sched_getaffinity (0, sizeof (original), &original), 0);

    std::vector<std::size_t> cpus;

    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET (cpu, &original))
            cpus.push_back (cpu);

    EXPECT_EQ (process_cores::available(), (int)cpus.size());

    for (const auto narrowed : {1, 2})
    {
        if ((int)cpus.size() < narrowed)
            continue;

        cpu_set_t set;
        CPU_ZERO (&set);

        for (int i = 0; i < narrowed; ++i)
            CPU_SET (cpus[(size_t)i], &set);

        ASSERT_EQ (sched_setaffinity (0, sizeof (set), &set), 0);
        EXPECT_EQ (process_cores::available(), narrowed);

        {
            TaskPool pool;
            EXPECT_EQ (pool.getThreadCount(), narrowed);

            // The threads of a large job: no more than the cores.
            const auto threads = runRecordingThreads (pool, 64, std::chrono::microseconds (200));
            EXPECT_LE ((int)std::set<std::thread::id> (threads.begin(), threads.end()).size(), narrowed);
        }

        ASSERT_EQ (sched_setaffinity (0, sizeof (original), &original), 0);
    }

    // A count asked for is taken as it is (benchmarks oversubscribe on
    // purpose).
    EXPECT_EQ (TaskPool (3).getThreadCount(), 3);
}
#endif

TEST (TaskPool, RunsEveryTaskOnceWhateverTheCountAndTheThreads)
{
    for (const auto threads : {1, 3, 8})
    {
        TaskPool pool (threads);

        for (const auto count : {1, 2, 3, 7, 64, 257})
        {
            // The shares cover 0 .. count - 1 in order, without gaps.
            int next = 0;

            for (int t = 0; t < threads; ++t)
            {
                const auto share = TaskPool::shareOf (t, threads, count);
                EXPECT_EQ (share.first, next) << threads << " threads, " << count << " tasks";
                EXPECT_GE (share.end, share.first);
                next = share.end;
            }

            EXPECT_EQ (next, count);

            std::vector<std::atomic<int>> runs ((size_t)count);

            for (int job = 0; job < 3; ++job)
                pool.run (count, [&] (int task) { runs[(size_t)task].fetch_add (1); });

            for (int task = 0; task < count; ++task)
                EXPECT_EQ (runs[(size_t)task].load(), 3)
                    << "task " << task << " of " << count << " on " << threads << " threads";
        }
    }
}

TEST (TaskPool, ATaskStaysOnItsThreadFromJobToJob)
{
    // Tasks of equal cost: each thread runs its own share every time, so
    // nearly every task runs where it ran before (a thread woken late may
    // lose a task or two to the others).
    TaskPool pool (4);
    constexpr int count = 16, jobs = 30;
    auto previous = runRecordingThreads (pool, count, std::chrono::microseconds (500));
    int stayed = 0;

    for (int job = 1; job < jobs; ++job)
    {
        const auto threads = runRecordingThreads (pool, count, std::chrono::microseconds (500));

        for (int task = 0; task < count; ++task)
            stayed += threads[(size_t)task] == previous[(size_t)task] ? 1 : 0;

        previous = threads;
    }

    EXPECT_GE (stayed, (jobs - 1) * count * 9 / 10) << "of " << (jobs - 1) * count;
}

TEST (TaskPool, AThreadThatFallsBehindHasItsTasksTakenByTheOthers)
{
    // The calling thread's share (tasks 0 .. 3 of 16 on 4 threads) is slow;
    // the other threads finish theirs at once and take its last tasks.
    TaskPool pool (4);
    runRecordingThreads (pool, 16); // helpers started and idle
    std::vector<std::thread::id> slow (16);

    pool.run (16,
              [&] (int task)
              {
                  slow[(size_t)task] = std::this_thread::get_id();

                  if (task < 4)
                      std::this_thread::sleep_for (std::chrono::milliseconds (40));
              });

    const std::set<std::thread::id> slowShare (slow.begin(), slow.begin() + 4);
    EXPECT_GE (slowShare.size(), 2u) << "the slow share's tasks all ran on one thread";
}
