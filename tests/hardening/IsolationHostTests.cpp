// Isolated inserts in the real host: a plug-in that crashes, hangs or is
// stopped in its worker costs that insert only (other clients and tracks are
// answered meanwhile), isolated and in-process Quorval Tune give the same
// bits, an isolated editor shows its window, one track's blocks keep their
// order however many connections carry them, and however the host ends, no
// worker and no shared-memory object stays behind.
#include "DesktopWindows.h"
#include "HardeningSupport.h"
#include "HostProcess.h"

#include <FixtureInfo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace hardening;
namespace fixtures = quorval::fixtures;

namespace
{
constexpr int hostPort = 32145;
const juce::String token = "isolation-host-token";

// Field 3 (state) and 4 (parent) of /proc/<pid>/stat, and the name.
struct ProcessInfo
{
    bool exists = false;
    juce::String name;
    char state = '?';
    int parent = 0;
};

ProcessInfo processInfo (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    ProcessInfo info;

    if (stat.isEmpty())
        return info;

    info.exists = true;
    info.name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
    const auto fields =
        juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    info.state = fields[0].isNotEmpty() ? (char)fields[0][0] : '?';
    info.parent = fields[1].getIntValue();
    return info;
}

// Insert workers whose parent is the given process.
juce::Array<int> workersOf (int parent)
{
    juce::Array<int> pids;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();

        if (pid <= 0)
            continue;

        const auto info = processInfo (pid);

        if (info.parent == parent && info.name.startsWith ("quorval-insert"))
            pids.add (pid);
    }

    return pids;
}

// Gone, or at most a zombie of a parent that is no longer the host.
bool workerEnded (int pid)
{
    const auto info = processInfo (pid);
    return !info.exists || !info.name.startsWith ("quorval-insert") || info.state == 'Z';
}

bool waitUntil (std::function<bool()> condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (condition())
            return true;

        juce::Thread::sleep (20);
    }

    return condition();
}

std::vector<float> tone (int frames, int firstFrame, double frequency)
{
    std::vector<float> samples;

    for (int i = 0; i < frames; ++i)
    {
        const auto value = (float)(0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency *
                                                   (firstFrame + i) / 44100.0));
        samples.push_back (value);
        samples.push_back (value * 0.5f);
    }

    return samples;
}

juce::String json (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

class HostIsolationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (hostExecutable().isNotEmpty());
        ASSERT_FALSE (isPortOpen (hostPort)) << "something else listens on the host's port";
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty());

        const auto home = temp.get().getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());
        ASSERT_TRUE (
            installFixtures (home, {"QV Gain", "QV Crasher", "QV Hang", "QV Offset", "QV Sine Synth"}));
        const juce::File tune (QUORVAL_TUNE_VST3);
        ASSERT_TRUE (tune.isDirectory()) << tune.getFullPathName();
        ASSERT_TRUE (tune.copyDirectoryTo (home.getChildFile (".vst3/Quorval Tune.vst3")));

        startHost();
    }

    // launcher: a program and its arguments that start the host (its path
    // is added last), for a host in a namespace of its own.
    void startHost (const juce::StringArray& launcher = {})
    {
        const auto home = temp.get().getChildFile ("home");
        const auto asoundrc = temp.get().getChildFile ("asoundrc");
        asoundrc.replaceWithText ("pcm.qv_i { type null hint { show on description \"Isolation Null\" } }\n");

        host = std::make_unique<HostProcess> (std::map<std::string, std::string>{
            {"HOME", home.getFullPathName().toStdString()},
            {"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()},
            {"XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toStdString()},
            {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + asoundrc.getFullPathName().toStdString()}});
        const auto log = temp.get().getChildFile ("host" + juce::String (++hostCount) + ".log");

        if (launcher.isEmpty())
            ASSERT_TRUE (host->start (hostExecutable(), log));
        else
        {
            auto arguments = launcher;
            arguments.remove (0);
            arguments.add (hostExecutable());
            ASSERT_TRUE (host->start (launcher[0], log, arguments));
        }

        ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();

        const auto scan = postCommand (hostPort, token, "plugin.scan");
        ASSERT_TRUE (scan.ok()) << scan.body << describeProcesses (host->getPid()) << host->getOutput();
        catalogue = scan.json;
    }

    void TearDown() override
    {
        if (host != nullptr && host->isRunning())
        {
            host->kill();
            host->waitForExit (5000);
        }
    }

    HttpReply create (const juce::String& trackId, int slot, const juce::String& name,
                      const juce::String& isolation)
    {
        auto payload =
            object ({{"trackId", trackId}, {"slot", slot}, {"pluginId", pluginIdByName (catalogue, name)}});

        if (isolation.isNotEmpty())
            payload.getDynamicObject()->setProperty ("isolation", isolation);

        return postCommand (hostPort, token, "insert.create", payload);
    }

    HttpReply command (const juce::String& name, const juce::String& trackId, int slot,
                       std::initializer_list<std::pair<juce::Identifier, juce::var>> extra = {})
    {
        auto payload = object ({{"trackId", trackId}, {"slot", slot}});

        for (const auto& [key, value] : extra)
            payload.getDynamicObject()->setProperty (key, value);

        return postCommand (hostPort, token, name, payload);
    }

    HttpReply process (const juce::String& trackId, const std::vector<float>& block)
    {
        return postCommand (hostPort, token, "audio.process", processPayload (trackId, block, 2));
    }

    UniqueFolder temp;
    std::unique_ptr<HostProcess> host;
    juce::var catalogue;
    int hostCount = 0;
};
} // namespace

TEST_F (HostIsolationTest, ACrashingWorkerCostsItsInsertOnly)
{
    ASSERT_TRUE (create ("A", 0, fixtures::crasherName, "process").ok());
    ASSERT_TRUE (create ("B", 0, fixtures::gainName, "").ok());
    ASSERT_TRUE (command ("insert.parameter.set", "B", 0, {{"parameter", "Gain"}, {"value", 0.8}}).ok());
    const auto isolatedTune = create ("C", 0, "Quorval Tune", "process");
    ASSERT_TRUE (isolatedTune.ok()) << isolatedTune.body;
    ASSERT_TRUE (create ("Cref", 0, "Quorval Tune", "none").ok());

    // Tune on C in its worker and on Cref in the host: the same bits, block
    // after block, before and after A crashes.
    int frame = 0;
    const auto tuneBlocksMatch = [&] (int count)
    {
        for (int i = 0; i < count; ++i, frame += 512)
        {
            const auto block = tone (512, frame, 452.0);
            const auto isolated = process ("C", block);
            const auto local = process ("Cref", block);

            if (!isolated.ok() || isolated.json.hasProperty ("faults") ||
                replyBits (isolated) != replyBits (local))
                return false;
        }

        return true;
    };

    const auto block = tone (512, 0, 300.0);
    const auto gainBefore = replyBits (process ("B", block));
    EXPECT_TRUE (tuneBlocksMatch (4));

    const auto healthy = process ("A", block);
    EXPECT_EQ (propertyNames (healthy.json).joinIntoString (","), "ok,audio,channels,samples");
    const auto workers = workersOf (host->getPid());
    EXPECT_EQ (workers.size(), 2);

    // Plug-in code in a worker must not find the bridge's token anywhere in
    // its environment (the host had it in its own).
    for (const auto worker : workers)
    {
        std::ifstream file ("/proc/" + std::to_string (worker) + "/environ", std::ios::binary);
        std::string environment{std::istreambuf_iterator<char> (file), {}};
        std::replace (environment.begin(), environment.end(), '\0', '\n');
        const juce::String text (environment);
        EXPECT_TRUE (text.contains ("HOME=")) << "the environment must have been read";
        EXPECT_FALSE (text.contains ("QUORVAL_NATIVE_HOST_TOKEN"));
        EXPECT_FALSE (text.contains (token));
    }

    const auto listA = [&] {
        return postCommand (hostPort, token, "insert.list", object ({{"trackId", "A"}}));
    };
    EXPECT_FALSE (listA().json["inserts"][0].hasProperty ("stopped")) << listA().body;

    // The parameter is set; the next block crashes the worker.
    ASSERT_TRUE (command ("insert.parameter.set", "A", 0, {{"parameter", "Crash"}, {"value", 1.0}}).ok());
    const auto crashed = process ("A", block);
    const juce::String crashedText = "The plug-in stopped: QV Crasher crashed.";
    ASSERT_TRUE (crashed.ok()) << crashed.body;
    EXPECT_EQ (propertyNames (crashed.json).joinIntoString (","), "ok,audio,channels,samples,faults");
    EXPECT_EQ (json (crashed.json["faults"]), "[{\"slot\": 0, \"error\": \"" + crashedText + "\"}]");
    EXPECT_EQ (replyBits (crashed), bitsOf (block));

    // insert.list tells that A stopped, and why; B keeps its exact shape.
    const auto listed = listA();
    EXPECT_EQ (listed.json["inserts"][0]["stopped"].toString(), crashedText) << listed.body;
    const auto listB = postCommand (hostPort, token, "insert.list", object ({{"trackId", "B"}}));
    EXPECT_EQ (propertyNames (listB.json["inserts"][0]).joinIntoString (","),
               "trackId,slot,insertId,name,manufacturer,bypassed,latencySamples,tailSeconds,acceptsMidi,"
               "producesMidi,inputChannels,outputChannels");

    // B and C go on as before.
    EXPECT_EQ (replyBits (process ("B", block)), gainBefore);
    EXPECT_TRUE (tuneBlocksMatch (4));
    EXPECT_TRUE (host->isRunning());

    // Every other command on A answers with the stopped text.
    const std::vector<std::pair<const char*, juce::var>> commands{
        {"insert.bypass", object ({{"bypassed", true}})},
        {"insert.parameter.list", object ({})},
        {"insert.parameter.set", object ({{"parameter", "0"}, {"value", 0.0}})},
        {"insert.state.save", object ({})},
        {"insert.state.restore", object ({{"state", "0."}})},
        {"editor.open", object ({})},
    };

    for (const auto& [name, extra] : commands)
    {
        auto payload = object ({{"trackId", "A"}, {"slot", 0}});

        for (const auto& property : extra.getDynamicObject()->getProperties())
            payload.getDynamicObject()->setProperty (property.name, property.value);

        const auto reply = postCommand (hostPort, token, name, payload);
        EXPECT_EQ (json (reply.json),
                   json (juce::JSON::parse ("{\"ok\": false, \"error\": \"" + crashedText + "\"}")))
            << name;
    }

    // Replaced, A works again in a new worker; a state the plug-in crashes
    // on stops it during the restore itself.
    ASSERT_TRUE (create ("A", 0, fixtures::crasherName, "process").ok());
    const auto again = process ("A", block);
    EXPECT_EQ (propertyNames (again.json).joinIntoString (","), "ok,audio,channels,samples");
    EXPECT_EQ (replyBits (again), bitsOf (block));

    ASSERT_TRUE (
        command ("insert.parameter.set", "A", 0, {{"parameter", "Crash on restore"}, {"value", 1.0}}).ok());
    const auto poisoned = command ("insert.state.save", "A", 0);
    ASSERT_TRUE (poisoned.ok()) << poisoned.body;
    const auto restore = command ("insert.state.restore", "A", 0, {{"state", poisoned.json["state"]}});
    EXPECT_EQ (json (restore.json),
               json (juce::JSON::parse ("{\"ok\": false, \"error\": \"" + crashedText + "\"}")));
    EXPECT_EQ (json (process ("A", block).json["faults"]),
               "[{\"slot\": 0, \"error\": \"" + crashedText + "\"}]");

    EXPECT_TRUE (command ("insert.remove", "A", 0).ok());
    EXPECT_TRUE (waitUntil ([&] { return workersOf (host->getPid()).size() == 1; }, 5000))
        << "crashed and removed workers must be reaped";
    EXPECT_TRUE (postCommand (hostPort, token, "host.hello").ok());
}

TEST_F (HostIsolationTest, AHangingWorkerIsCutOffAtTheDeadline)
{
    struct Case
    {
        const char* track;
        int frames;
        double rate;
        juce::uint32 boundMs; // the deadline plus the request's own time
    };

    // 512 frames at 44.1 kHz: the 250 ms floor. 4096 frames at 1 kHz would
    // be 82 s at 20 blocks; the deadline is capped at 2 s whatever the rate.
    for (const auto& c : {Case{"H", 512, 44100.0, 1500}, Case{"Slow rate", 4096, 1000.0, 3500}})
    {
        SCOPED_TRACE (c.track);
        ASSERT_TRUE (create (c.track, 2, fixtures::hangName, "process").ok());
        const auto workers = workersOf (host->getPid());
        ASSERT_EQ (workers.size(), 1);

        // Prepared at the block's rate first, so that only the block waits.
        const auto block = tone (c.frames, 0, 300.0);
        ASSERT_TRUE (
            postCommand (hostPort, token, "audio.process", processPayload (c.track, block, 2, c.rate)).ok());
        ASSERT_TRUE (
            command ("insert.parameter.set", c.track, 2, {{"parameter", "Hang"}, {"value", 1.0}}).ok());

        const auto started = juce::Time::getMillisecondCounter();
        const auto reply = postCommand (hostPort, token, "audio.process",
                                        processPayload (c.track, block, 2, c.rate), 120000);
        const auto tookMs = juce::Time::getMillisecondCounter() - started;

        ASSERT_TRUE (reply.ok()) << reply.body;
        EXPECT_EQ (json (reply.json["faults"]),
                   "[{\"slot\": 2, \"error\": \"The plug-in stopped: QV Hang stopped responding.\"}]");
        EXPECT_EQ (replyBits (reply), bitsOf (block));
        EXPECT_LT (tookMs, c.boundMs);
        EXPECT_TRUE (waitUntil ([&] { return workerEnded (workers[0]); }, 3000))
            << "the hung worker is still there";
        EXPECT_TRUE (postCommand (hostPort, token, "host.hello").ok());
    }
}

// A worker stopped (SIGSTOP) while the host waits for it in a block, a save
// or an editor opening holds its own track only: another client's blocks on
// other tracks, in process and isolated, and host.hello are answered while
// the stuck request still waits for its deadline.
TEST_F (HostIsolationTest, AStoppedWorkerHoldsItsOwnTrackOnly)
{
    ASSERT_TRUE (create ("in process", 0, "Quorval Tune", "none").ok());
    ASSERT_TRUE (create ("isolated", 0, "Quorval Tune", "process").ok());
    const auto others = workersOf (host->getPid());

    struct Case
    {
        const char* what;
        juce::String command;
        juce::var payload;
    };

    // 4096 frames at 1 kHz: the longest a block may wait (the 2 s cap).
    const auto bigBlock = tone (4096, 0, 300.0);

    for (const auto& c :
         {Case{"block", "audio.process", processPayload ("stuck block", bigBlock, 2, 1000.0)},
          Case{"save", "insert.state.save", object ({{"trackId", "stuck save"}, {"slot", 0}})},
          Case{"editor", "editor.open", object ({{"trackId", "stuck editor"}, {"slot", 0}})}})
    {
        SCOPED_TRACE (c.what);
        const auto track = c.payload["trackId"].toString();
        ASSERT_TRUE (create (track, 0, fixtures::gainName, "process").ok());
        // Prepared at the block's rate before the worker stops.
        ASSERT_TRUE (
            postCommand (hostPort, token, "audio.process", processPayload (track, bigBlock, 2, 1000.0)).ok());

        int stopped = -1;

        for (const auto pid : workersOf (host->getPid()))
            if (!others.contains (pid) && !workerEnded (pid))
                stopped = pid;

        ASSERT_GT (stopped, 0);
        ASSERT_EQ (::kill ((pid_t)stopped, SIGSTOP), 0);

        std::atomic<bool> stuckAnswered{false};
        HttpReply stuck;
        std::thread stuckClient (
            [&]
            {
                stuck = postCommand (hostPort, token, c.command, c.payload, 120000);
                stuckAnswered = true;
            });

        // The stuck request is with the host before the others come.
        juce::Thread::sleep (200);

        const auto block = tone (128, 0, 440.0);
        const std::pair<const char*, std::function<HttpReply()>> requests[] = {
            {"in-process track", [&] { return process ("in process", block); }},
            {"isolated track", [&] { return process ("isolated", block); }},
            {"host.hello", [&] { return postCommand (hostPort, token, "host.hello"); }}};

        for (const auto& [name, request] : requests)
        {
            const auto started = juce::Time::getMillisecondCounter();
            const auto reply = request();
            const auto tookMs = juce::Time::getMillisecondCounter() - started;
            EXPECT_TRUE (reply.ok()) << name << ": " << reply.body;
            EXPECT_FALSE (reply.json.hasProperty ("faults")) << name << ": " << reply.body;
            EXPECT_LT (tookMs, 1000u) << name << " waited for the stopped worker";
        }

        EXPECT_FALSE (stuckAnswered.load()) << "the stopped worker was not waited for at all";
        stuckClient.join();

        // The stuck request itself ends at its deadline with the stopped text.
        EXPECT_TRUE (stuck.body.contains ("QV Gain stopped responding.")) << stuck.body;
        ::kill ((pid_t)stopped, SIGCONT);
        EXPECT_TRUE (waitUntil ([&] { return workerEnded (stopped); }, 5000));
    }
}

// Blocks of one track sent at once over many connections run in the order
// they became complete, while other clients keep the request threads busy:
// each reply of a held note carries the next stretch of its sine.
TEST_F (HostIsolationTest, OneTracksBlocksKeepTheirOrderAcrossConnections)
{
    ASSERT_TRUE (create ("busy", 0, "Quorval Tune", "none").ok());
    std::atomic<bool> stopBusy{false};
    std::atomic<int> busyFailures{0};
    std::vector<std::thread> busyClients;

    for (int i = 0; i < 3; ++i)
        busyClients.emplace_back (
            [&]
            {
                const auto block = tone (128, 0, 440.0);

                while (!stopBusy)
                    if (!process ("busy", block).ok())
                        ++busyFailures;
            });

    constexpr int frames = 128, connectionsPerRound = 16, rounds = 3;
    const auto silence = std::vector<float> ((size_t)frames * 2, 0.0f);
    // Note 69 (440 Hz) at velocity 100 from frame 0 of block 0.
    const auto expected = [&] (int blockIndex, int frame)
    {
        return (100.0 / 127.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 *
                                           (blockIndex * frames + frame) / 44100.0);
    };
    constexpr int candidates = 1 + connectionsPerRound * rounds;

    // Which block of the note a reply carries: the closest stretch of the
    // sine, or -1 when none is close.
    const auto blockIndexOf = [&] (const HttpReply& reply)
    {
        const auto audio = decodePcm (reply.json["audio"].toString());

        if ((int)audio.size() != frames * 2)
            return -1;

        int best = -1;
        double bestError = 1.0e-3;

        for (int k = 0; k < candidates; ++k)
        {
            double error = 0.0;

            for (int i = 0; i < frames; ++i)
                error = std::max (error, std::abs (audio[(size_t)i * 2] - expected (k, i)));

            if (error < bestError)
                bestError = error, best = k;
        }

        return best;
    };

    for (const auto* isolation : {"none", "process"})
    {
        SCOPED_TRACE (isolation);
        const auto track = juce::String ("synth ") + isolation;
        ASSERT_TRUE (create (track, 0, fixtures::sineSynthName, isolation).ok());

        auto noteOn = processPayload (track, silence, 2);
        noteOn.getDynamicObject()->setProperty (
            "midi", juce::JSON::parse (R"([{"frame": 0, "data": [144, 69, 100]}])"));
        const auto first = postCommand (hostPort, token, "audio.process", noteOn);
        ASSERT_TRUE (first.ok()) << first.body;
        ASSERT_EQ (blockIndexOf (first), 0);
        const auto request = buildRequest (
            token,
            json (object ({{"command", "audio.process"}, {"payload", processPayload (track, silence, 2)}})));

        int next = 1;

        for (int round = 0; round < rounds; ++round)
        {
            // Each request is written whole before the next connection's.
            std::vector<std::unique_ptr<juce::StreamingSocket>> sockets;

            for (int i = 0; i < connectionsPerRound; ++i)
            {
                sockets.push_back (std::make_unique<juce::StreamingSocket>());
                ASSERT_TRUE (sockets.back()->connect ("127.0.0.1", hostPort, 5000));
            }

            for (auto& socket : sockets)
                ASSERT_EQ (socket->write (request.toRawUTF8(), (int)request.getNumBytesAsUTF8()),
                           (int)request.getNumBytesAsUTF8());

            for (auto& socket : sockets)
            {
                const auto reply = parseReply (readUntilClosed (*socket, 20000));
                ASSERT_TRUE (reply.ok()) << reply.body;
                EXPECT_EQ (blockIndexOf (reply), next++) << "a block overtook another of its track";
            }
        }
    }

    stopBusy = true;

    for (auto& client : busyClients)
        client.join();

    EXPECT_EQ (busyFailures.load(), 0);
}

TEST_F (HostIsolationTest, AnIsolatedEditorIsShownByItsWorker)
{
    ASSERT_TRUE (create ("E", 0, "Quorval Tune", "process").ok());
    const auto opened = command ("editor.open", "E", 0);
    EXPECT_EQ (json (opened.json), "{\"ok\": true, \"opened\": true, \"editor\": \"vendor\"}");
    ASSERT_TRUE (waitUntil ([] { return findWindows ("Quorval Tune").size() == 1; }, 10000));

    // The window belongs to the worker, not to the host.
    // The window may be found by its title a moment before its pid property
    // is set.
    const auto id = findWindows ("Quorval Tune")[0];
    int owner = 0;
    waitUntil (
        [&] {
            return (owner = runCommand ({"xdotool", "getwindowpid", id}).trim().getIntValue()) != 0;
        },
        5000);
    EXPECT_TRUE (workersOf (host->getPid()).contains (owner)) << "window owner " << owner;

    // Opened again: still one window.
    EXPECT_TRUE (command ("editor.open", "E", 0).ok());
    juce::Thread::sleep (300);
    EXPECT_EQ (findWindows ("Quorval Tune").size(), 1);

    // Removing the insert takes the window with its worker.
    EXPECT_TRUE (command ("insert.remove", "E", 0).ok());
    EXPECT_TRUE (waitUntil ([] { return findWindows ("Quorval Tune").isEmpty(); }, 5000));
}

// A plug-in without an editor of its own gets the generic window when asked
// for it, shown by whichever process holds the plug-in.
TEST_F (HostIsolationTest, GenericEditorsOpenInProcessAndIsolated)
{
    const auto title = juce::String (fixtures::offsetName);

    for (const juce::String isolation : {"none", "process"})
    {
        SCOPED_TRACE (isolation.toStdString());
        ASSERT_TRUE (create ("G", 0, title, isolation).ok());

        EXPECT_EQ (command ("editor.open", "G", 0).error(),
                   "This plug-in does not provide its own custom window.");
        EXPECT_EQ (json (command ("editor.open", "G", 0, {{"generic", false}}).json),
                   "{\"ok\": false, \"error\": \"This plug-in does not provide its own custom window.\"}");
        EXPECT_EQ (json (command ("editor.open", "G", 0, {{"generic", true}}).json),
                   "{\"ok\": true, \"opened\": true, \"editor\": \"generic\"}");
        ASSERT_TRUE (waitUntil ([&] { return findWindows (title).size() == 1; }, 10000));

        const auto id = findWindows (title)[0];
        int owner = 0;
        waitUntil (
            [&] {
                return (owner = runCommand ({"xdotool", "getwindowpid", id}).trim().getIntValue()) != 0;
            },
            5000);

        if (isolation == "process")
            EXPECT_TRUE (workersOf (host->getPid()).contains (owner)) << "window owner " << owner;
        else
            EXPECT_EQ (owner, host->getPid());

        EXPECT_TRUE (command ("insert.remove", "G", 0).ok());
        EXPECT_TRUE (waitUntil ([&] { return findWindows (title).isEmpty(); }, 5000));
    }
}

TEST_F (HostIsolationTest, NoWorkerOrSharedMemoryOutlivesTheHost)
{
    // JACK servers of tests running beside this one come and go in /dev/shm
    // too; their entries are left out.
    const auto sharedObjects = []
    {
        juce::StringArray names;

        for (const auto& entry :
             juce::File ("/dev/shm").findChildFiles (juce::File::findFilesAndDirectories, false))
            if (!entry.getFileName().startsWith ("jack"))
                names.add (entry.getFileName());

        names.sort (false);
        return names;
    };
    const auto sharedBefore = sharedObjects();

    for (const juce::String way : {"window close", "SIGTERM", "SIGKILL"})
    {
        SCOPED_TRACE (way);

        if (host == nullptr)
        {
            startHost();

            if (HasFatalFailure())
                return;
        }

        ASSERT_TRUE (create ("W", 0, fixtures::gainName, "process").ok());
        ASSERT_TRUE (create ("W", 1, "Quorval Tune", "process").ok());
        ASSERT_TRUE (process ("W", tone (256, 0, 300.0)).ok());
        const auto workers = workersOf (host->getPid());
        ASSERT_EQ (workers.size(), 2);

        // Their audio blocks are memfd objects, held by host and worker only.
        juce::StringArray hostDescriptors;
        int sharedBlocks = 0;

        for (const auto& link : juce::File ("/proc/" + juce::String (host->getPid()) + "/fd")
                                    .findChildFiles (juce::File::findFiles, false))
        {
            const auto target = link.getLinkedTarget().getFullPathName();
            hostDescriptors.add (target);
            sharedBlocks += target.contains ("memfd:quorval-insert") ? 1 : 0;
        }

        EXPECT_EQ (sharedBlocks, 2) << hostDescriptors.joinIntoString ("\n");

        if (way == "window close")
        {
            // The close button at the right end of the window's own title
            // bar; clicked again when JUCE left the first click unread. The
            // port opens before the window is mapped.
            ASSERT_TRUE (waitForWindow ("Quorval Native Host", 20000, host->getPid()));
            const auto windows = findWindows ("Quorval Native Host", host->getPid());
            ASSERT_EQ (windows.size(), 1);
            const auto width = runCommand ({"xwininfo", "-id", windows[0]})
                                   .fromFirstOccurrenceOf ("Width:", false, false)
                                   .upToFirstOccurrenceOf ("\n", false, false)
                                   .trim()
                                   .getIntValue();
            int exitCode = -1;

            for (int attempt = 0; attempt < 3 && exitCode == -1; ++attempt)
            {
                runCommand ({"xdotool", "mousemove", "--window", windows[0], juce::String (width - 17), "13",
                             "click", "1"});
                exitCode = host->waitForExit (4000);
            }

            EXPECT_EQ (exitCode, 0) << host->getOutput();
        }
        else
        {
            if (way == "SIGTERM")
                host->terminate();
            else
                host->kill();

            host->waitForExit (10000);
        }

        EXPECT_FALSE (host->isRunning());

        for (auto pid : workers)
            EXPECT_TRUE (waitUntil ([pid] { return workerEnded (pid); }, 5000)) << "worker " << pid;

        host.reset();
    }

    // Shared audio blocks never have a name: nothing appears in /dev/shm.
    EXPECT_EQ (sharedObjects().joinIntoString (" "), sharedBefore.joinIntoString (" "));
}

// The framework's 32-bit millisecond counter wraps after 49.7 days of
// uptime. The host runs in a time namespace whose monotonic clock reaches
// that point a few seconds after it starts: scanning, isolated inserts and
// their audio must go on working before, across and after the wrap.
TEST_F (HostIsolationTest, DeadlinesHoldAcrossTheMillisecondCounterWrap)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a time namespace needs root";

    host->kill();
    host->waitForExit (5000);

    timespec now{};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    constexpr std::int64_t wrapSeconds = 4294967; // 2^32 ms, rounded down
    constexpr std::int64_t secondsBeforeWrap = 12;
    const auto offset = wrapSeconds - secondsBeforeWrap - (std::int64_t)now.tv_sec;
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    startHost (
        {"/usr/bin/unshare", "--time", "--monotonic", juce::String (offset), "--fork", "--kill-child"});
    ASSERT_EQ (pluginIdByName (catalogue, fixtures::gainName).isEmpty(), false) << json (catalogue);
    EXPECT_FALSE (catalogue.hasProperty ("failed")) << json (catalogue);

    const auto block = tone (256, 0, 300.0);
    int rounds = 0;

    // Until well past the wrap: an isolated insert made, used and removed.
    while (juce::Time::getMillisecondCounterHiRes() - startedAt < (secondsBeforeWrap + 4) * 1000.0)
    {
        const auto track = "W" + juce::String (rounds++);
        const auto created = create (track, 0, fixtures::gainName, "process");
        ASSERT_TRUE (created.ok()) << "round " << rounds << ": " << created.body;
        const auto processed = process (track, block);
        ASSERT_TRUE (processed.ok()) << processed.body;
        ASSERT_FALSE (processed.json.hasProperty ("faults")) << "round " << rounds << ": " << processed.body;
        ASSERT_TRUE (command ("insert.remove", track, 0).ok());
    }

    EXPECT_GT (rounds, 2);
    const auto rescan = postCommand (hostPort, token, "plugin.scan");
    EXPECT_FALSE (rescan.json.hasProperty ("failed")) << rescan.body;
    EXPECT_TRUE (host->isRunning());
}

// The system keeps thread names of at most 15 bytes and refuses longer ones;
// ours must be short enough to show up in a debugger or in top.
TEST_F (HostIsolationTest, TheHostsAndWorkersThreadsCarryTheirNames)
{
    ASSERT_TRUE (create ("N", 0, fixtures::gainName, "process").ok());
    const auto threadNames = [] (int pid)
    {
        juce::StringArray names;
        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task")
                                    .findChildFiles (juce::File::findDirectories, false))
            names.add (task.getChildFile ("comm").loadFileAsString().trim());
        return names;
    };

    const auto hostThreads = threadNames (host->getPid());
    for (const auto* name : {"Quorval bridge", "Quorval reaper"})
        EXPECT_TRUE (hostThreads.contains (name))
            << name << " not among " << hostThreads.joinIntoString (", ");

    const auto workers = workersOf (host->getPid());
    ASSERT_EQ (workers.size(), 1);
    const auto worker = threadNames (workers[0]);
    EXPECT_TRUE (worker.contains ("Quorval service")) << worker.joinIntoString (", ");
}
