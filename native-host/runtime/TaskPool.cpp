#include "TaskPool.h"

#include "MessageThreadCall.h"

#include <juce_core/juce_core.h>

#include <algorithm>

int TaskPool::chooseThreadCount (int requested, unsigned int cores) noexcept
{
    if (requested > 0)
        return requested;

    return (int)std::max (1u, cores);
}

TaskPool::TaskPool (int threads)
    : threadCount (chooseThreadCount (threads, std::thread::hardware_concurrency()))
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
        helpers.emplace_back ([this] { helperLoop(); });
}

void TaskPool::runTasks()
{
    for (;;)
    {
        const auto index = nextTask.fetch_add (1);

        if (index >= jobCount)
            return;

        (*job) (index);

        if (tasksLeft.fetch_sub (1) == 1)
        {
            const std::lock_guard<std::mutex> guard (stateLock);
            finished.notify_all();
        }
    }
}

void TaskPool::helperLoop()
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

        runTasks();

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

    if (count == 1 || threadCount == 1)
    {
        for (int i = 0; i < count; ++i)
            task (i);

        return;
    }

    startHelpers();

    {
        const std::lock_guard<std::mutex> guard (stateLock);
        job = &task;
        jobCount = count;
        nextTask = 0;
        tasksLeft = count;
        giveUp = false;
        ++jobNumber;
    }

    wake.notify_all();
    runTasks();

    // The job is over when every task has finished and no helper is still
    // between its last task and putting the job down (it reads job state).
    std::unique_lock<std::mutex> guard (stateLock);

    while (!finished.wait_for (guard, std::chrono::milliseconds (10),
                               [&] { return tasksLeft.load() == 0 && helpersInJob == 0; }))
    {
        if (juce::Thread::currentThreadShouldExit())
            giveUp = true;
    }

    job = nullptr;
}
