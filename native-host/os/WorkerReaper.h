#pragma once

#include "Deadline.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

/*  Ends insert workers the host has let go of, and reaps them, so no worker
    outlives its insert for long and none stays behind as a zombie. A worker
    handed over here normally ends by itself once its control socket is
    closed; one still running after the grace time is killed. Its own thread
    does the waiting, so no caller ever waits for a worker here.

    Destroying the reaper kills every worker still pending and reaps it.
*/
class WorkerReaper : private juce::Thread
{
public:
    WorkerReaper();
    ~WorkerReaper() override;

    // Any thread. killNow skips the grace time.
    void add (int pid, bool killNow);

    static constexpr int graceMilliseconds = 3000;

private:
    void run() override;

    struct Pending
    {
        int pid;
        Deadline killAt;
    };

    std::mutex mutex;
    std::vector<Pending> pending;
    juce::WaitableEvent added;
};
