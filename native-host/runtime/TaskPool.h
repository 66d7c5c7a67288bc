#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/*  Runs the tasks of one job on several threads at once: the calling thread
    and the pool's helper threads take task numbers from a shared counter
    until none is left, and run() returns once every task has finished.
    Jobs run one at a time (a second caller waits for the first job to end).

    The helpers start with the first job that has more than one task and end
    with the pool. A task's calls to the message thread (MessageThreadCall.h)
    give up as the caller's would: when the calling juce::Thread is asked to
    exit while the job runs, the helpers' waits give up too, so run() never
    outlives a stop request by more than a task's own deadlines.

    A task must not throw (run() catches nothing on the helpers).
*/
class TaskPool
{
public:
    // threads: how many run a job at once, the caller included; 0 takes one
    // per core.
    explicit TaskPool (int threads = 0);
    ~TaskPool();

    // Runs task (0) ... task (count - 1) and returns when all have finished.
    void run (int count, const std::function<void (int)>& task);

    int getThreadCount() const noexcept { return threadCount; }

    // One per core, at least one; a positive request is taken as it is.
    static int chooseThreadCount (int requested, unsigned int cores) noexcept;

private:
    void helperLoop();
    void startHelpers();
    // Takes task numbers until none is left.
    void runTasks();

    const int threadCount;
    std::mutex jobLock; // one job at a time
    std::mutex stateLock;
    std::condition_variable wake, finished;
    std::vector<std::thread> helpers;
    bool ending = false;

    // The current job: set under stateLock, read by a helper only after it
    // joined the job under stateLock (job is null between jobs).
    const std::function<void (int)>* job = nullptr;
    int jobCount = 0;
    std::size_t jobNumber = 0;
    std::atomic<int> nextTask{0};
    std::atomic<int> tasksLeft{0};
    int helpersInJob = 0;
    std::atomic<bool> giveUp{false};
};
