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
    long long timerThreadStart = 0;
    bool off = false; // for good: the signal or the thread is no longer ours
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

bool isOurHandler (const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == takeRequestedSlack;
}

// Only over the default action: a signal that something else in the process
// handles or ignores is theirs, and the control stays off.
bool installSlackHandler()
{
    struct sigaction current = {};

    if (::sigaction (slackSignal(), nullptr, &current) != 0)
        return false;

    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
        return false;

    struct sigaction action = {};
    action.sa_handler = takeRequestedSlack;
    action.sa_flags = SA_RESTART; // the timer thread's waits go on, with the new slack
    sigemptyset (&action.sa_mask);
    return ::sigaction (slackSignal(), &action, nullptr) == 0;
}

// A plug-in or a library may reset or take over the signal at any time; its
// default action ends the process, so it is sent only while it is still ours.
bool slackHandlerStillOurs()
{
    struct sigaction current = {};
    return ::sigaction (slackSignal(), nullptr, &current) == 0 && isOurHandler (current);
}

struct TaskIdentity
{
    juce::String name;
    long long start = -1;
};

TaskIdentity identityOf (const juce::File& folder)
{
    TaskIdentity identity;
    identity.name = folder.getChildFile ("comm").loadFileAsString().trimEnd();

    // Field 22 of stat, the start time; the name (field 2) may hold spaces.
    const auto fields = juce::StringArray::fromTokens (
        folder.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false), " ", "");

    if (fields.size() > 19)
        identity.start = fields[19].getLargeIntValue();

    return identity;
}

juce::File taskFolder (int tid)
{
    return juce::File ("/proc/self/task/" + juce::String (tid));
}

constexpr const char* frameworkTimerThreadName = "JUCE Timer";

// The framework's timer thread is the oldest thread of that name: it starts
// from a message posted when the first timer starts, before the message loop
// runs anything that could load a plug-in, and plug-ins built on the
// framework start their own timer threads only once loaded. Oldest by start
// time, then by thread id; tid 0 when there is none.
TaskIdentity findFrameworkTimerThread (int& tid)
{
    tid = 0;
    auto* tasks = ::opendir ("/proc/self/task");

    if (tasks == nullptr)
        return {};

    TaskIdentity oldest;

    while (auto* entry = ::readdir (tasks))
    {
        const auto candidate = juce::String (entry->d_name).getIntValue();

        if (candidate <= 0)
            continue;

        const auto identity = identityOf (taskFolder (candidate));

        if (identity.name != frameworkTimerThreadName || identity.start < 0)
            continue;

        if (tid == 0 || identity.start < oldest.start || (identity.start == oldest.start && candidate < tid))
        {
            tid = candidate;
            oldest = identity;
        }
    }

    ::closedir (tasks);
    return oldest;
}

// The thread found at start-up may have ended and its id gone to another
// thread, a plug-in's timer thread even: same name, later start.
bool isStillTheTimerThread (const Activity& a)
{
    const auto now = identityOf (taskFolder (a.timerThread));
    return now.name == frameworkTimerThreadName && now.start == a.timerThreadStart;
}

bool isOff()
{
    auto& a = activity();
    const std::lock_guard<std::mutex> hold (a.lock);
    return a.off;
}
#endif

// With the lock held.
void giveSlack (Activity& a, long nanoseconds)
{
    if (a.timerThread == 0 || a.off)
        return;

#if JUCE_LINUX
    // Off for good rather than risk the process: the timer thread keeps the
    // slack it has, and only the idle saving is lost.
    if (!slackHandlerStillOurs() || !isStillTheTimerThread (a))
    {
        a.off = true;
        return;
    }

    requestedSlack.store (nanoseconds);

    if (::syscall (SYS_tgkill, ::getpid(), a.timerThread, slackSignal()) != 0)
        a.off = true;
#else
    juce::ignoreUnused (nanoseconds);
#endif
}
} // namespace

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
        int tid = 0;
        const auto identity = findFrameworkTimerThread (tid);
        auto& a = activity();
        const std::lock_guard<std::mutex> hold (a.lock);
        a.timerThread = tid;
        a.timerThreadStart = identity.start;
        a.lastMilliseconds = Deadline::nowMs();
        a.relaxed = false;
        giveSlack (a, busySlackNanoseconds); // it started with the default, like every thread
        startTimer (tickMilliseconds);
    }

    if (isOff())
    {
        stopTimer();
        return;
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
