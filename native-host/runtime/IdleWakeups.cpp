#include "IdleWakeups.h"

#include "Deadline.h"
#include "IdleWakeupControl.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#if JUCE_LINUX
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace idlewakeups
{
namespace
{
constexpr const char* keepAwakeProperty = "quorvalKeepsProcessAwake";
constexpr int tickMilliseconds = 250;

// Read by the signal handler on the timer thread: lock-free, so safe there.
std::atomic<long> requestedSlack{busySlackNanoseconds};
static_assert (std::atomic<long>::is_always_lock_free);

struct Activity
{
    std::mutex lock; // orders the transitions and their signals
    std::int64_t lastMilliseconds = 0;
    bool relaxed = false;
    int timerThread = 0; // 0: not found (yet)
};

Activity& activity()
{
    static Activity instance;
    return instance;
}

#if JUCE_LINUX
int slackSignal()
{
    return SIGRTMIN + 5;
}

extern "C" void takeRequestedSlack (int)
{
    const auto savedErrno = errno;
    ::prctl (PR_SET_TIMERSLACK, (unsigned long)requestedSlack.load(), 0, 0, 0);
    errno = savedErrno;
}

bool installSlackHandler()
{
    struct sigaction action = {};
    action.sa_handler = takeRequestedSlack;
    action.sa_flags = SA_RESTART; // the timer thread's waits go on, with the new slack
    sigemptyset (&action.sa_mask);
    return ::sigaction (slackSignal(), &action, nullptr) == 0;
}

// The framework's timer thread is the oldest thread of that name: it starts
// from a message posted when the first timer starts, before the message loop
// runs anything that could load a plug-in, and plug-ins built on the
// framework start their own timer threads only once loaded. Oldest by start
// time, then by thread id. 0 when there is none.
int findFrameworkTimerThread()
{
    auto* tasks = ::opendir ("/proc/self/task");

    if (tasks == nullptr)
        return 0;

    int oldest = 0;
    long long oldestStart = 0;

    while (auto* entry = ::readdir (tasks))
    {
        const auto tid = juce::String (entry->d_name).getIntValue();

        if (tid <= 0)
            continue;

        const auto folder = juce::File ("/proc/self/task/" + juce::String (tid));

        if (folder.getChildFile ("comm").loadFileAsString().trimEnd() != "JUCE Timer")
            continue;

        // Field 22 of stat, the start time; the name (field 2) may hold spaces.
        const auto fields = juce::StringArray::fromTokens (
            folder.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false), " ",
            "");
        const auto start = fields[19].getLargeIntValue();

        if (oldest == 0 || start < oldestStart || (start == oldestStart && tid < oldest))
        {
            oldest = tid;
            oldestStart = start;
        }
    }

    ::closedir (tasks);
    return oldest;
}
#endif

// With the lock held.
void giveSlack (Activity& a, long nanoseconds)
{
    if (a.timerThread == 0)
        return;

#if JUCE_LINUX
    requestedSlack.store (nanoseconds);

    ::syscall (SYS_tgkill, ::getpid(), a.timerThread, slackSignal());
#else
    juce::ignoreUnused (nanoseconds);
#endif
}
} // namespace

void relaxTimerWakeups()
{
#if JUCE_LINUX
    // Inherited by threads created afterwards; failure leaves the default.
    ::prctl (PR_SET_TIMERSLACK, (unsigned long)busySlackNanoseconds, 0, 0, 0);
#endif
}

void noteActivity()
{
    auto& a = activity();
    const std::lock_guard<std::mutex> hold (a.lock);
    a.lastMilliseconds = Deadline::nowMs();

    if (a.relaxed)
    {
        a.relaxed = false;
        giveSlack (a, busySlackNanoseconds);
    }
}

void keepAwakeWhileShowing (juce::Component& window)
{
    window.getProperties().set (keepAwakeProperty, true);
}

IdleWakeupControl::IdleWakeupControl()
{
#if JUCE_LINUX
    if (installSlackHandler())
        startTimer (1); // the first tick finds the timer thread, as early as can be
#endif
}

IdleWakeupControl::~IdleWakeupControl()
{
    stopTimer();

    for (auto& window : watchedWindows)
    {
        if (auto* component = window.getComponent())
        {
            component->removeMouseListener (this);
            component->removeKeyListener (this);
        }
    }

    // The timer thread outlives this object until the framework shuts down.
    noteActivity();
}

void IdleWakeupControl::timerCallback()
{
#if JUCE_LINUX
    if (!searchedForTimerThread)
    {
        searchedForTimerThread = true;
        const auto tid = findFrameworkTimerThread();
        auto& a = activity();
        const std::lock_guard<std::mutex> hold (a.lock);
        a.timerThread = tid;
        a.lastMilliseconds = Deadline::nowMs(); // it starts with the busy slack
        startTimer (tickMilliseconds);
    }
#endif

    watchNewWindows();

    if (anyKeepAwakeWindowShowing())
    {
        noteActivity();
        return;
    }

    auto& a = activity();
    const std::lock_guard<std::mutex> hold (a.lock);

    if (!a.relaxed && Deadline::nowMs() - a.lastMilliseconds >= graceMilliseconds)
    {
        a.relaxed = true;
        giveSlack (a, idleSlackNanoseconds);
    }
}

// Input in any of the process's windows (the status window, an alert, an
// editor's frame) counts as use: the window must answer it at full pace.
void IdleWakeupControl::watchNewWindows()
{
    watchedWindows.erase (std::remove_if (watchedWindows.begin(), watchedWindows.end(),
                                          [] (const auto& w) { return w.getComponent() == nullptr; }),
                          watchedWindows.end());

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);
        const auto known = std::any_of (watchedWindows.begin(), watchedWindows.end(),
                                        [window] (const auto& w) { return w.getComponent() == window; });

        if (window == nullptr || known)
            continue;

        window->addMouseListener (this, true);
        window->addKeyListener (this);
        watchedWindows.emplace_back (window);
    }
}

bool IdleWakeupControl::anyKeepAwakeWindowShowing() const
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
            if (window->getProperties().contains (keepAwakeProperty) && window->isShowing())
                return true;

    return false;
}

bool IdleWakeupControl::keyPressed (const juce::KeyPress&, juce::Component*)
{
    noteActivity();
    return false; // only watching
}

bool IdleWakeupControl::keyStateChanged (bool, juce::Component*)
{
    noteActivity();
    return false;
}
} // namespace idlewakeups
