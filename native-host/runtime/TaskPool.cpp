/*
 * Splits a job's task numbers into one range per thread and lets the calling thread work as slot 0
 * beside the helpers. run() publishes the job under stateLock and wakes the helpers; each thread
 * empties its own range from the front, then takes from the back of the fullest one. tasksLeft
 * counts finished tasks and helpersInJob counts helpers still touching job state, and run()
 * returns only when both are zero. A task must not call run() on its own pool, because jobLock is
 * held for the whole job.
 */
#include "TaskPool.h"

#include "MessageThreadCall.h"
#include "ProcessCores.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace
{
// Front sits in the low half and back in the high half: front 2 and back 5 give
// 0x0000000500000002. Going through uint32 first keeps a sign from spreading into the other half.
constexpr std::uint64_t pack (int front, int back) noexcept
{
    return (std::uint64_t) (std::uint32_t)front | ((std::uint64_t) (std::uint32_t)back << 32);
}

constexpr int frontOf (std::uint64_t bounds) noexcept
{
    return (int)(std::uint32_t)bounds;
}

constexpr int backOf (std::uint64_t bounds) noexcept
{
    return (int)(std::uint32_t) (bounds >> 32);
}
} // namespace

int TaskPool::chooseThreadCount (int requested, int cores) noexcept
{
    if (requested > 0)
        return requested;

    return std::max (1, cores);
}

TaskPool::Share TaskPool::shareOf (int thread, int threads, int count) noexcept
{
    // The product is taken in 64 bits so it cannot overflow an int. Ten tasks on four threads give
    // [0, 2), [2, 5), [5, 7) and [7, 10): each end is the next start, so no task is lost or
    // doubled.
    const auto first = (int)((std::int64_t)thread * count / threads);
    const auto end = (int)((std::int64_t) (thread + 1) * count / threads);
    return {first, end};
}

TaskPool::TaskPool (int threads)
    : threadCount (chooseThreadCount (threads, process_cores::available())),
      ranges (std::make_unique<Range[]> ((size_t)threadCount))
{
}

TaskPool::~TaskPool()
{
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        ending = true;
    }

    wake.notify_all();

    for (auto& helper : helpers)
        helper.join();
}

void TaskPool::startHelpers()
{
    // Started with the first job that can use them: a host that never runs
    // a batch keeps no idle threads.
    while ((int)helpers.size() < threadCount - 1)
    {
        // Slot 0 belongs to the thread that calls run(), so helpers are numbered from 1.
        const auto slot = (int)helpers.size() + 1;
        helpers.emplace_back ([this, slot] { helperLoop (slot); });
    }
}

bool TaskPool::takeFront (Range& range, int& index) noexcept
{
    auto bounds = range.bounds.load (std::memory_order_relaxed);

    // A failed exchange reloads bounds, so the emptiness test is repeated on fresh values. With
    // [4, 5) left, whichever side swaps first gets task 4 and the other then sees an empty range.
    while (frontOf (bounds) < backOf (bounds))
        if (range.bounds.compare_exchange_weak (bounds, pack (frontOf (bounds) + 1, backOf (bounds)),
                                                std::memory_order_acq_rel, std::memory_order_relaxed))
        {
            index = frontOf (bounds);
            return true;
        }

    return false;
}

bool TaskPool::takeBack (Range& range, int& index) noexcept
{
    auto bounds = range.bounds.load (std::memory_order_relaxed);

    while (frontOf (bounds) < backOf (bounds))
        if (range.bounds.compare_exchange_weak (bounds, pack (frontOf (bounds), backOf (bounds) - 1),
                                                std::memory_order_acq_rel, std::memory_order_relaxed))
        {
            index = backOf (bounds) - 1;
            return true;
        }

    return false;
}

void TaskPool::runTask (int index)
{
    (*job) (index);

    if (tasksLeft.fetch_sub (1) == 1)
    {
        // Taking the lock first means the caller is either before its check of tasksLeft or
        // already asleep, so this notification cannot fall between the two.
        const std::lock_guard<std::mutex> guard (stateLock);
        finished.notify_all();
    }
}

void TaskPool::runTasks (int slot)
{
    int index = 0;

    while (takeFront (ranges[(size_t)slot], index))
        runTask (index);

    // Behind: the share with the most left gives up its last task.
    for (;;)
    {
        // The scan is only a snapshot. If the chosen range is emptied before takeBack() gets
        // there, the loop scans again; it ends once a scan finds nothing untaken, though other
        // threads may still be running their last tasks.
        int busiest = -1, most = 0;

        for (int s = 0; s < threadCount; ++s)
        {
            const auto bounds = ranges[(size_t)s].bounds.load (std::memory_order_relaxed);

            if (const auto left = backOf (bounds) - frontOf (bounds); left > most)
            {
                most = left;
                busiest = s;
            }
        }

        if (busiest < 0)
            return;

        if (takeBack (ranges[(size_t)busiest], index))
            runTask (index);
    }
}

void TaskPool::helperLoop (int slot)
{
    // This thread's message-thread calls give up along with the caller's.
    const ScopedGiveUpFlag scopedGiveUp (giveUp);
    std::size_t lastJob = 0;

    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard (stateLock);
            wake.wait (guard, [&] { return ending || jobNumber != lastJob; });

            if (ending)
                return;

            lastJob = jobNumber;

            // Woken too late: the job has ended and its caller moved on.
            if (job == nullptr)
                continue;

            ++helpersInJob;
        }

        runTasks (slot);

        {
            const std::lock_guard<std::mutex> guard (stateLock);
            --helpersInJob;
        }

        finished.notify_all();
    }
}

void TaskPool::run (int count, const std::function<void (int)>& task)
{
    if (count <= 0)
        return;

    const std::lock_guard<std::mutex> oneJob (jobLock);

    // With nothing to share, the tasks run here in order and no helper is started or woken.
    if (count == 1 || threadCount == 1)
    {
        for (int i = 0; i < count; ++i)
            task (i);

        return;
    }

    startHelpers();

    {
        const std::lock_guard<std::mutex> guard (stateLock);
        // No helper is inside a job at this point, so the ranges can be refilled with relaxed
        // stores: a helper reads them only after taking stateLock, which makes them visible.
        job = &task;

        for (int s = 0; s < threadCount; ++s)
        {
            const auto share = shareOf (s, threadCount, count);
            ranges[(size_t)s].bounds.store (pack (share.first, share.end), std::memory_order_relaxed);
        }

        tasksLeft = count;
        giveUp = false;
        ++jobNumber;
    }

    wake.notify_all();
    runTasks (0);

    // The job is over when every task has finished and no helper is still
    // between its last task and putting the job down (it reads job state).
    std::unique_lock<std::mutex> guard (stateLock);

    // The wait wakes every 10 ms because only this thread can see its own stop request. Setting
    // giveUp ends the helpers' message-thread waits but skips no task, so the wait goes on until
    // all have finished.
    while (!finished.wait_for (guard, std::chrono::milliseconds (10),
                               [&] { return tasksLeft.load() == 0 && helpersInJob == 0; }))
    {
        if (juce::Thread::currentThreadShouldExit())
            giveUp = true;
    }

    // Still under stateLock: the task belongs to the caller and may be gone after the return, so a
    // late helper must find null here.
    job = nullptr;
}
