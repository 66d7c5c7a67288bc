#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/*  Runs the tasks of one job on several threads at once, the calling thread
    among them, and returns once every task has finished. Jobs run one at a
    time (a second caller waits for the first job to end).

    Each thread owns a share of the task numbers: thread s of n takes
    [s * count / n, (s + 1) * count / n) from its front, so a job of the same
    count runs each task on the same thread as the job before (a track's
    plug-in state stays in that core's caches). A thread done with its share
    takes the last untaken task of the share with the most left: work moves
    only when a thread falls behind. Taking a task is one compare-and-swap on
    its share; nothing is allocated per job or per task.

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
    // per core the process may run on (ProcessCores.h).
    explicit TaskPool (int threads = 0);
    ~TaskPool();

    // Runs task (0) ... task (count - 1) and returns when all have finished.
    void run (int count, const std::function<void (int)>& task);

    int getThreadCount() const noexcept { return threadCount; }

    // One per core, at least one; a positive request is taken as it is.
    static int chooseThreadCount (int requested, int cores) noexcept;

    // The task numbers thread `thread` of `threads` owns in a job of `count`
    // tasks: [first, end).
    struct Share
    {
        int first = 0, end = 0;
    };
    static Share shareOf (int thread, int threads, int count) noexcept;

private:
    // One thread's untaken task numbers, [front, back), in one word so that
    // its owner (from the front) and a helper (from the back) never take the
    // same one.
    struct alignas (64) Range
    {
        std::atomic<std::uint64_t> bounds{0};
    };

    void helperLoop (int slot);
    void startHelpers();
    // Runs this thread's own share, then helps with the others'.
    void runTasks (int slot);
    void runTask (int index);
    static bool takeFront (Range& range, int& index) noexcept;
    static bool takeBack (Range& range, int& index) noexcept;

    const int threadCount;
    std::unique_ptr<Range[]> ranges;
    std::mutex jobLock; // one job at a time
    std::mutex stateLock;
    std::condition_variable wake, finished;
    std::vector<std::thread> helpers;
    bool ending = false;

    // The current job: set under stateLock, read by a helper only after it
    // joined the job under stateLock (job is null between jobs).
    const std::function<void (int)>* job = nullptr;
    std::size_t jobNumber = 0;
    std::atomic<int> tasksLeft{0};
    int helpersInJob = 0;
    std::atomic<bool> giveUp{false};
};
