// An idle host lets the kernel defer the wake-ups of the framework's timer
// thread (the one that paces every window's repaint timer) by up to a second,
// and gets them back at full pace as soon as anything uses it: a request, the
// pointer in one of its windows, a plug-in editor that shows. The same holds
// for an isolated insert's worker. Plug-ins' own threads, and the processes
// they start, keep the system's default slack and get no blocked signals.
// The signal that carries the change is used only while it is the host's:
// a plug-in that resets it, or a signal ignored from the start, switches the
// control off and never ends the host.
//
// Read from /proc/<pid>/task/<tid>/timerslack_ns, which needs the rights of
// root over another process: elsewhere these tests are skipped.
#include "BridgeClient.h"
#include "DesktopWindows.h"
#include "HardeningSupport.h"
#include "HostProcess.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <FixtureInfo.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

using namespace testing_support;
using namespace hardening;

namespace
{
constexpr int hostPort = 32145;
const juce::String token = "idle-host-token-7c3e";
constexpr long long busySlack = 50'000'000;
constexpr long long idleSlack = 1'000'000'000;

constexpr int graceMs = 2000; // nobody using the host this long: idle

// The signal the host's idle control sends to its timer thread.
constexpr int slackSignalOffset = 5;

// The slack this test runs with, which the host starts with too: the
// system's default unless something changed it.
long long ownSlack()
{
    // Only a process's own folder has the file; a thread's id names one too.
    const auto tid = juce::String ((int)::syscall (SYS_gettid));
    return juce::File ("/proc/" + tid + "/timerslack_ns").loadFileAsString().trim().getLargeIntValue();
}

// A SigBlk/SigIgn/SigCgt mask from /proc/.../status: bit n - 1 is signal n.
juce::uint64 signalMask (const juce::String& statusText, const juce::String& field)
{
    juce::StringArray lines;
    lines.addLines (statusText);

    for (const auto& line : lines)
        if (line.startsWith (field + ":"))
            return (juce::uint64)line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64();

    return ~(juce::uint64)0; // missing: as bad as every signal set
}

bool hasSignal (juce::uint64 mask, int signalNumber)
{
    return ((mask >> (signalNumber - 1)) & 1u) != 0;
}

// What a quit signal must find in a thread or process the host (or a
// plug-in in it) started: neither blocked nor ignored.
juce::String quitSignalsHeldBack (const juce::String& statusText)
{
    juce::StringArray held;

    for (const juce::String field : {"SigBlk", "SigIgn"})
        for (const auto& [number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}})
            if (hasSignal (signalMask (statusText, field), number))
                held.add (juce::String (name) + " in " + field);

    return held.joinIntoString (", ");
}

struct TaskInfo
{
    int tid = 0;
    long long start = 0;
};

// The process's "JUCE Timer" threads, oldest first: the first is the
// framework's own, later ones belong to plug-ins built on the framework.
std::vector<int> timerThreads (int pid)
{
    std::vector<TaskInfo> found;
    const juce::File tasks ("/proc/" + juce::String (pid) + "/task");

    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getChildFile ("comm").loadFileAsString().trimEnd() != "JUCE Timer")
            continue;

        const auto fields = juce::StringArray::fromTokens (
            task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false), " ", "");
        found.push_back ({task.getFileName().getIntValue(), fields[19].getLargeIntValue()});
    }

    std::sort (found.begin(), found.end(),
               [] (const auto& a, const auto& b)
               { return a.start != b.start ? a.start < b.start : a.tid < b.tid; });
    std::vector<int> tids;

    for (const auto& t : found)
        tids.push_back (t.tid);

    return tids;
}

// -1 when it cannot be read. A thread's own file sits at /proc/<tid>.
long long slackOf (int pid, int tid)
{
    if (!juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (tid)).isDirectory())
        return -1;

    const auto text = juce::File ("/proc/" + juce::String (tid) + "/timerslack_ns").loadFileAsString().trim();
    return text.isEmpty() ? -1 : text.getLargeIntValue();
}

// Polls the condition, running the action between looks (a request that
// keeps the host busy, say).
bool waitUntil (std::function<bool()> condition, int timeoutMs, std::function<void()> between = {})
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (condition())
            return true;

        if (between)
            between();

        juce::Thread::sleep (100);
    }

    return condition();
}

class HostIdleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (hostExecutable().isNotEmpty());
        enterPrivateNetwork();
        ASSERT_FALSE (isPortOpen (hostPort)) << "something else listens on the host's port";
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty());

        const auto home = temp.get().getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());
        const juce::File tune (QUORVAL_TUNE_VST3);
        ASSERT_TRUE (tune.isDirectory()) << tune.getFullPathName();
        ASSERT_TRUE (tune.copyDirectoryTo (home.getChildFile (".vst3/Quorval Tune.vst3")));
        ASSERT_TRUE (installFixtures (home, {quorval::fixtures::inheritName}));

        // No audio device at all: nothing but the host's own timers wakes it.
        std::map<std::string, std::string> environment{
            {"HOME", home.getFullPathName().toStdString()},
            {"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()},
            {"XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toStdString()},
            {"JACK_DEFAULT_SERVER", "quorval-idle-none-" + std::to_string (::getpid())},
            {"ALSA_CONFIG_PATH", "/dev/null"}};
        environment.insert (moreEnvironment.begin(), moreEnvironment.end());
        host = std::make_unique<HostProcess> (environment);

        // Dispositions set to "ignore" survive exec: the host starts with it.
        struct sigaction ignore = {}, previous = {};
        ignore.sa_handler = SIG_IGN;

        if (slackSignalIgnoredAtStart)
        {
            ASSERT_EQ (::sigaction (SIGRTMIN + slackSignalOffset, &ignore, &previous), 0);
        }

        const auto started = host->start (hostExecutable(), temp.get().getChildFile ("host.log"));

        if (slackSignalIgnoredAtStart)
            ::sigaction (SIGRTMIN + slackSignalOffset, &previous, nullptr);

        ASSERT_TRUE (started);
        ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();
        ASSERT_TRUE (waitForWindow ("Quorval Native Host", 20000, host->getPid()));

        // The framework starts its timer thread from the message loop.
        waitUntil ([this] { return !timerThreads (host->getPid()).empty(); }, 10000);
        const auto threads = timerThreads (host->getPid());
        ASSERT_EQ (threads.size(), 1u) << "a host with no plug-in has one timer thread";
        hostTimer = threads.front();

        if (slackOf (host->getPid(), hostTimer) < 0)
            GTEST_SKIP() << "another process's timer slack cannot be read here (needs root)";
    }

    void TearDown() override
    {
        if (host != nullptr && host->isRunning())
        {
            host->kill();
            host->waitForExit (5000);
        }
    }

    HttpReply send (const juce::String& command,
                    const juce::var& payload = juce::var (new juce::DynamicObject()))
    {
        return postCommand (hostPort, token, command, payload);
    }

    bool hostTimerReaches (long long slack, int timeoutMs, std::function<void()> between = {})
    {
        return waitUntil ([&] { return slackOf (host->getPid(), hostTimer) == slack; }, timeoutMs, between);
    }

    juce::String createTune (const juce::String& trackId, const juce::String& isolation)
    {
        return createInsert (trackId, "Quorval Tune", isolation);
    }

    juce::String createInsert (const juce::String& trackId, const juce::String& name,
                               const juce::String& isolation)
    {
        const auto scan = send ("plugin.scan");

        if (!scan.ok())
            return scan.body;

        auto payload =
            object ({{"trackId", trackId}, {"slot", 0}, {"pluginId", pluginIdByName (scan.json, name)}});

        if (isolation.isNotEmpty())
            payload.getDynamicObject()->setProperty ("isolation", isolation);

        const auto created = send ("insert.create", payload);
        return created.ok() ? juce::String() : created.body;
    }

    // Set by a derived fixture before SetUp runs.
    std::map<std::string, std::string> moreEnvironment;
    bool slackSignalIgnoredAtStart = false;

    UniqueFolder temp;
    std::unique_ptr<HostProcess> host;
    int hostTimer = 0;
};

// "QV Inherit" in the host's plug-in folder resets the slack signal to its
// default action as it is made, as a library a plug-in loads may do.
class HostIdleSignalResetTest : public HostIdleTest
{
protected:
    HostIdleSignalResetTest()
    {
        moreEnvironment[quorval::fixtures::inherit::resetSignalVariable] = std::to_string (slackSignalOffset);
    }
};

// The host starts with the slack signal ignored, as its parent left it.
class HostIdleSignalIgnoredTest : public HostIdleTest
{
protected:
    HostIdleSignalIgnoredTest() { slackSignalIgnoredAtStart = true; }
};

// "QV Inherit" reports what a thread it starts and a process it starts
// inherited, into reports.
class HostIdleInheritTest : public HostIdleTest
{
protected:
    HostIdleInheritTest()
    {
        moreEnvironment[quorval::fixtures::inherit::reportFolderVariable] =
            reports.get().getFullPathName().toStdString();
    }

    UniqueFolder reports;
};
} // namespace

TEST_F (HostIdleTest, TheTimerThreadSleepsLongWhenIdleAndWakesOnRequestsAndPointer)
{
    const auto pid = host->getPid();
    EXPECT_TRUE (hostTimerReaches (idleSlack, 10000)) << "slack " << slackOf (pid, hostTimer);

    // A client that keeps talking has the host at full pace, and keeps it so.
    EXPECT_TRUE (hostTimerReaches (busySlack, 3000, [&] { send ("host.hello"); }))
        << "slack " << slackOf (pid, hostTimer);

    for (int i = 0; i < 12; ++i)
    {
        ASSERT_TRUE (send ("transport.sync", object ({{"playing", false}, {"bpm", 120.0}})).status != 0);
        juce::Thread::sleep (250);
        EXPECT_EQ (slackOf (pid, hostTimer), busySlack) << "while requests keep coming, after " << i;
    }

    // Left alone, it sleeps again.
    EXPECT_TRUE (hostTimerReaches (idleSlack, 10000)) << "slack " << slackOf (pid, hostTimer);

    // The pointer moving over the status window wakes it without any request.
    const auto windows = findWindows ("Quorval Native Host", host->getPid());
    ASSERT_FALSE (windows.isEmpty());
    int step = 0;
    EXPECT_TRUE (hostTimerReaches (busySlack, 5000,
                                   [&]
                                   {
                                       ++step;
                                       runCommand ({"xdotool", "mousemove", "--window", windows[0],
                                                    juce::String (100 + (step % 2) * 40), "200"});
                                   }))
        << "slack " << slackOf (pid, hostTimer);
}

TEST_F (HostIdleTest, AShowingEditorKeepsTheHostAwakeAndPluginThreadsAreLeftAlone)
{
    const auto pid = host->getPid();
    ASSERT_EQ (createTune ("vocal", ""), "");
    ASSERT_TRUE (send ("editor.open", object ({{"trackId", "vocal"}, {"slot", 0}})).ok());
    ASSERT_TRUE (waitForWindow ("Quorval Tune", 10000));

    // Well past the grace time with no request: the editor alone keeps the
    // host's timer at full pace.
    juce::Thread::sleep (5000);
    EXPECT_EQ (slackOf (pid, hostTimer), busySlack);

    // The plug-in's own timer threads keep the system's default slack.
    const auto threads = timerThreads (pid);
    ASSERT_GE (threads.size(), 2u) << "Quorval Tune runs a timer thread of its own";
    EXPECT_EQ (threads.front(), hostTimer);

    for (size_t i = 1; i < threads.size(); ++i)
        EXPECT_EQ (slackOf (pid, threads[i]), ownSlack()) << "plug-in timer thread " << threads[i];

    // The editor gone with its insert, the host sleeps; the plug-in's threads
    // were still never touched.
    ASSERT_TRUE (send ("insert.remove", object ({{"trackId", "vocal"}, {"slot", 0}})).ok());
    EXPECT_TRUE (hostTimerReaches (idleSlack, 10000)) << "slack " << slackOf (pid, hostTimer);

    for (size_t i = 1; i < threads.size(); ++i)
    {
        const auto slack = slackOf (pid, threads[i]);
        EXPECT_TRUE (slack == ownSlack() || slack < 0)
            << "plug-in timer thread " << threads[i] << ": " << slack;
    }
}

TEST_F (HostIdleTest, AnIsolatedInsertsWorkerSleepsAndWakesOnControlMessages)
{
    ASSERT_EQ (createTune ("vocal", "process"), "");
    const auto workers = findChildProcesses (host->getPid(), "quorval-insert-w");
    ASSERT_EQ (workers.size(), 1);
    const auto worker = workers[0];

    const auto workerThreads = timerThreads (worker);
    ASSERT_GE (workerThreads.size(), 1u);
    const auto workerTimer = workerThreads.front();
    const auto workerTimerReaches = [&] (long long slack, int timeoutMs, std::function<void()> between = {})
    { return waitUntil ([&] { return slackOf (worker, workerTimer) == slack; }, timeoutMs, between); };

    EXPECT_TRUE (workerTimerReaches (idleSlack, 10000)) << "slack " << slackOf (worker, workerTimer);
    EXPECT_TRUE (hostTimerReaches (idleSlack, 10000));

    // A command the worker answers wakes both processes.
    const auto list = [&] { send ("insert.parameter.list", object ({{"trackId", "vocal"}, {"slot", 0}})); };
    EXPECT_TRUE (workerTimerReaches (busySlack, 3000, list)) << "slack " << slackOf (worker, workerTimer);
    EXPECT_EQ (slackOf (host->getPid(), hostTimer), busySlack);

    // Its plug-in's own timer threads are left alone.
    for (size_t i = 1; i < workerThreads.size(); ++i)
        EXPECT_EQ (slackOf (worker, workerThreads[i]), ownSlack())
            << "plug-in timer thread " << workerThreads[i];

    EXPECT_TRUE (workerTimerReaches (idleSlack, 10000)) << "slack " << slackOf (worker, workerTimer);
}

TEST_F (HostIdleSignalResetTest, APluginResettingTheSignalSwitchesTheControlOffAndTheHostLivesOn)
{
    const auto pid = host->getPid();
    ASSERT_TRUE (hostTimerReaches (idleSlack, 10000)) << "slack " << slackOf (pid, hostTimer);

    // The request wakes the timer thread before the plug-in is made; then
    // the signal's default action would end the host at the next change.
    ASSERT_EQ (createInsert ("vocal", quorval::fixtures::inheritName, ""), "");
    juce::Thread::sleep (graceMs + 3000);

    ASSERT_TRUE (host->isRunning()) << "exit " << host->waitForExit (0) << "\n" << host->getOutput();
    EXPECT_TRUE (send ("host.hello").ok());

    // Off for good: the timer thread keeps the busy slack it had.
    EXPECT_FALSE (hostTimerReaches (idleSlack, 5000)) << "slack " << slackOf (pid, hostTimer);
    EXPECT_EQ (slackOf (pid, hostTimer), busySlack);
    EXPECT_TRUE (host->isRunning());
}

TEST_F (HostIdleSignalIgnoredTest, AnIgnoredSignalIsLeftAloneAndNeverSent)
{
    const auto pid = host->getPid();
    const juce::File status ("/proc/" + juce::String (pid) + "/status");

    // Well past the grace time: the control never took the signal over.
    EXPECT_FALSE (hostTimerReaches (idleSlack, graceMs + 3000)) << "slack " << slackOf (pid, hostTimer);
    EXPECT_TRUE (hasSignal (signalMask (status.loadFileAsString(), "SigIgn"), SIGRTMIN + slackSignalOffset))
        << status.loadFileAsString();
    EXPECT_FALSE (hasSignal (signalMask (status.loadFileAsString(), "SigCgt"), SIGRTMIN + slackSignalOffset));
    EXPECT_TRUE (send ("host.hello").ok());
    EXPECT_TRUE (host->isRunning());
}

TEST_F (HostIdleInheritTest, PluginThreadsAndProcessesGetTheDefaultSlackAndNoHeldBackQuitSignals)
{
    const auto defaultSlack = ownSlack();
    ASSERT_GT (defaultSlack, 0);
    ASSERT_NE (defaultSlack, busySlack) << "the test runs with the host's busy slack itself";

    // None of the host's own threads holds the quit signals back either: a
    // mask blocked anywhere in it is what its plug-ins' threads inherit.
    for (const auto& task : juce::File ("/proc/" + juce::String (host->getPid()) + "/task")
                                .findChildFiles (juce::File::findDirectories, false))
    {
        const auto status = task.getChildFile ("status").loadFileAsString();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        // The sanitizer runtime's own background thread blocks every signal.
        const auto blocked = signalMask (status, "SigBlk");
        if (hasSignal (blocked, SIGHUP) && hasSignal (blocked, SIGUSR1) && hasSignal (blocked, SIGCHLD) &&
            hasSignal (blocked, SIGALRM))
            continue;
#endif
        EXPECT_EQ (quitSignalsHeldBack (status), "")
            << "host thread " << task.getFileName() << " ("
            << task.getChildFile ("comm").loadFileAsString().trimEnd() << ")";
    }

    for (const juce::String isolation : {"", "process"})
    {
        SCOPED_TRACE ("isolation \"" + isolation.toStdString() + "\"");
        const auto trackId = isolation.isEmpty() ? juce::String ("inproc") : juce::String ("isolated");
        ASSERT_EQ (createInsert (trackId, quorval::fixtures::inheritName, isolation), "");

        auto loader = host->getPid();

        if (isolation.isNotEmpty())
        {
            const auto workers = findChildProcesses (host->getPid(), "quorval-insert-w");
            ASSERT_EQ (workers.size(), 1);
            loader = workers[0];
        }

        namespace inherit = quorval::fixtures::inherit;
        const auto thread = reports.get().getChildFile (juce::String (loader) + inherit::threadReportSuffix);
        const auto child = reports.get().getChildFile (juce::String (loader) + inherit::childReportSuffix);
        ASSERT_TRUE (thread.existsAsFile()) << thread.getFullPathName();
        ASSERT_TRUE (child.existsAsFile()) << child.getFullPathName();

        const auto threadText = thread.loadFileAsString();
        EXPECT_EQ (threadText.fromFirstOccurrenceOf ("timerslack_ns:", false, false)
                       .upToFirstOccurrenceOf ("\n", false, false)
                       .trim()
                       .getLargeIntValue(),
                   defaultSlack)
            << threadText;
        EXPECT_EQ (quitSignalsHeldBack (threadText), "") << threadText;
        EXPECT_EQ (quitSignalsHeldBack (child.loadFileAsString()), "") << child.loadFileAsString();
    }
}
