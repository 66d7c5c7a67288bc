/*
 * Queues worker pids under a mutex for one background thread, which polls them until they are
 * reaped. Each added pid wakes that thread. Destruction stops the thread first, then kills and
 * waits for whatever is left.
 */
#include "WorkerReaper.h"

#include "WorkerPlatform.h"

WorkerReaper::WorkerReaper() : juce::Thread ("Quorval reaper")
{
    startThread();
}

WorkerReaper::~WorkerReaper()
{
    signalThreadShouldExit();
    // Must follow the exit flag: an idle thread waits without limit and checks the flag on waking.
    added.signal();
    stopThread (5000);

    const std::lock_guard<std::mutex> guard (mutex);

    for (const auto& worker : pending)
    {
        workerplatform::killWorker (worker.pid);
        workerplatform::waitForWorker (worker.pid);
    }

    pending.clear();
}

void WorkerReaper::add (int pid, bool killNow)
{
    if (pid <= 0)
        return;

    if (killNow)
        workerplatform::killWorker (pid);

    {
        const std::lock_guard<std::mutex> guard (mutex);
        // With killNow the deadline has passed at once, so each poll kills again until the pid is
        // reaped.
        pending.push_back ({pid, Deadline::in (killNow ? 0 : graceMilliseconds)});
    }

    added.signal();
}

void WorkerReaper::run()
{
    while (!threadShouldExit())
    {
        bool any = false;
        {
            const std::lock_guard<std::mutex> guard (mutex);
            for (auto it = pending.begin(); it != pending.end();)
            {
                // Reaped pids can be reused, so they leave the list before any further kill.
                if (workerplatform::reapWorker (it->pid))
                {
                    it = pending.erase (it);
                    continue;
                }

                if (it->killAt.hasPassed())
                    workerplatform::killWorker (it->pid);

                ++it;
            }

            any = !pending.empty();
        }

        // Short polls while workers are ending; otherwise sleep until one is
        // handed over.
        added.wait (any ? 10 : -1);
    }
}
