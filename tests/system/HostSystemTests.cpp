// The real host executable, started as a child process with its own HOME and
// token, talked to over TCP and looked at through the X server.
#include "BridgeClient.h"
#include "DesktopWindows.h"
#include "HostProcess.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

using namespace testing_support;

namespace
{
constexpr int hostPort = 32145;
const juce::String token = "system-test-token-7f3a";

class HostSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (hostExecutable().isNotEmpty());
        ASSERT_FALSE (isPortOpen (hostPort)) << "something else listens on the host's port";
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            << "system tests run under xvfb-run";
    }

    std::unique_ptr<HostProcess> startHost (std::map<std::string, std::string> extra = {},
                                            const juce::String& executable = hostExecutable(),
                                            const juce::StringArray& arguments = {})
    {
        const auto home = homeFor (++hostCount);
        home.createDirectory();

        std::map<std::string, std::string> env{
            {"HOME", home.getFullPathName().toStdString()},
            {"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()},
            {"XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toStdString()}};
        for (auto& [k, v] : extra)
            env[k] = v;

        auto host = std::make_unique<HostProcess> (env);
        EXPECT_TRUE (host->start (
            executable, temp.get().getChildFile ("host" + juce::String (hostCount) + ".log"), arguments));
        return host;
    }

    // An ALSA configuration with one null output device, so the host starts
    // without the modal "Audio device" alert.
    std::map<std::string, std::string> nullDeviceEnvironment()
    {
        const auto asoundrc = temp.get().getChildFile ("asoundrc");
        asoundrc.replaceWithText ("pcm.qv_a { type null hint { show on description \"Test Null A\" } }\n");
        return {
            {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + asoundrc.getFullPathName().toStdString()}};
    }

    juce::File homeFor (int index) const { return temp.get().getChildFile ("home" + juce::String (index)); }

    // Stops the host and fails on any JUCE assertion it logged, except those
    // a test expects (JUCE asserts, in Debug, when a file is no VST3 at all).
    void stop (HostProcess& host, const juce::StringArray& expectedAssertions = {})
    {
        host.kill();
        host.waitForExit (5000);
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (host.getOutput()))
        {
            bool expected = false;
            for (const auto& e : expectedAssertions)
                expected = expected || line.contains (e);
            if (line.contains ("JUCE Assertion failure") && !expected)
                lines.add (line);
        }
        EXPECT_TRUE (lines.isEmpty())
            << lines.joinIntoString ("\n").replace ("JUCE Assertion", "Host assertion");
    }

    TempFolder temp;
    int hostCount = 0;
};
} // namespace

TEST_F (HostSystemTest, StartsWithoutDeviceAndAnswers)
{
    auto host = startHost();
    ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();

    const auto hello = postCommand (hostPort, token, "host.hello");
    ASSERT_EQ (hello.status, 200);
    EXPECT_EQ (propertyNames (hello.json).joinIntoString (","),
               "ok,sampleRate,blockSize,pluginCount,device,connected,mode,version");
    EXPECT_EQ ((double)hello.json["sampleRate"], 44100.0);
    EXPECT_EQ ((int)hello.json["blockSize"], 512);
    EXPECT_EQ ((int)hello.json["pluginCount"], 0);
    EXPECT_EQ (hello.json["device"].toString(), "none");

    EXPECT_EQ (postCommand (hostPort, "wrong", "host.hello").status, 401);
    EXPECT_EQ (juce::JSON::toString (postCommand (hostPort, token, "plugin.list").json, true),
               "{\"ok\": true, \"plugins\": []}");

    // The status window at its size, and the device alert.
    ASSERT_TRUE (waitForWindow ("Quorval Native Host", 10000, host->getPid()));
    const auto windows = findWindows ("Quorval Native Host", host->getPid());
    EXPECT_EQ (windows.size(), 1);
    const auto g = windowGeometry (windows[0]);
    EXPECT_EQ (g.width, 620);
    EXPECT_GE (g.height, 360); // content plus the title bar
    EXPECT_TRUE (waitForWindow ("Audio device", 10000, host->getPid()))
        << "the no-device alert should be shown";

    EXPECT_TRUE (host->isRunning());
    stop (*host);
}

TEST_F (HostSystemTest, SecondCopyKeepsRunningWithoutBridge)
{
    auto first = startHost();
    ASSERT_TRUE (waitForPort (hostPort, 20000));
    ASSERT_TRUE (waitForWindow ("Quorval Native Host", 10000, first->getPid()));

    auto second = startHost();
    EXPECT_TRUE (waitForWindow ("Quorval bridge", 15000, second->getPid()))
        << "the port alert should be shown";
    juce::Thread::sleep (500);
    EXPECT_TRUE (second->isRunning()) << second->getOutput();
    EXPECT_EQ (findWindows ("Quorval Native Host", first->getPid()).size(), 1);
    EXPECT_EQ (findWindows ("Quorval Native Host", second->getPid()).size(), 1);

    // Only the first copy answers.
    const auto hello = postCommand (hostPort, token, "host.hello");
    EXPECT_TRUE (hello.ok());

    stop (*second);
    stop (*first);
}

TEST_F (HostSystemTest, ClosingTheWindowEndsTheProcess)
{
    auto host = startHost (nullDeviceEnvironment());
    ASSERT_TRUE (waitForPort (hostPort, 20000));
    ASSERT_TRUE (waitForWindow ("Quorval Native Host", 10000, host->getPid()));

    // Click the close button at the right end of the window's own title bar.
    const auto id = findWindows ("Quorval Native Host", host->getPid())[0];
    const auto g = windowGeometry (id);
    EXPECT_TRUE (findWindows ("Audio device", host->getPid()).isEmpty());
    // JUCE 7 can leave an X event that arrived while its message thread was
    // busy unread until the next one comes, so a user (and this test) clicks
    // again when nothing happened. On a loaded machine the first clicks can all
    // land while it is busy, so it keeps clicking for a while.
    int exitCode = -1;
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 30000;

    while (exitCode == -1 && juce::Time::getMillisecondCounter() < giveUpAt)
    {
        runCommand (
            {"xdotool", "mousemove", "--window", id, juce::String (g.width - 17), "13", "click", "1"});
        exitCode = host->waitForExit (4000);
    }

    EXPECT_EQ (exitCode, 0) << "the host printed:\n" << host->getOutput();
    EXPECT_FALSE (isPortOpen (hostPort));
    stop (*host);
}

TEST_F (HostSystemTest, NullAlsaDeviceIsOpenedAndReported)
{
    auto host = startHost (nullDeviceEnvironment());
    ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();

    const auto hello = postCommand (hostPort, token, "host.hello");
    ASSERT_TRUE (hello.ok());
    EXPECT_EQ (hello.json["device"].toString(), "Test Null A") << juce::JSON::toString (hello.json);
    EXPECT_GT ((double)hello.json["sampleRate"], 0.0);
    EXPECT_GT ((int)hello.json["blockSize"], 0);

    stop (*host);
}

#if QUORVAL_HAVE_FIXTURES
TEST_F (HostSystemTest, ScanFindsPluginsInTheUsersFolder)
{
    auto host = startHost();
    const auto vst3 = homeFor (hostCount).getChildFile (".vst3");
    vst3.createDirectory();

    for (auto* name : {"QV Gain", "QV Offset", "QV Twin A", "QV Twin B"})
        ASSERT_TRUE (juce::File (QUORVAL_FIXTURE_VST3_DIR)
                         .getChildFile (juce::String (name) + ".vst3")
                         .copyDirectoryTo (vst3.getChildFile (juce::String (name) + ".vst3")));

    // A bundle whose library is not a library at all.
    const auto broken = vst3.getChildFile ("Broken.vst3/Contents/x86_64-linux/Broken.so");
    broken.getParentDirectory().createDirectory();
    broken.replaceWithText ("this is not a shared object");

    ASSERT_TRUE (waitForPort (hostPort, 20000));
    EXPECT_EQ ((int)postCommand (hostPort, token, "host.hello").json["pluginCount"], 0);

    for (int pass = 0; pass < 2; ++pass)
    {
        const auto scan = postCommand (hostPort, token, "plugin.scan");
        ASSERT_TRUE (scan.ok()) << scan.body;
        EXPECT_EQ (propertyNames (scan.json).joinIntoString (","), "ok,count,plugins");
        const auto* plugins = scan.json["plugins"].getArray();
        ASSERT_NE (plugins, nullptr);
        EXPECT_EQ ((int)scan.json["count"], plugins->size());
        EXPECT_EQ (plugins->size(), 4) << "pass " << pass << ": " << scan.body;

        juce::StringArray twinIds;
        for (const auto& p : *plugins)
        {
            // The fixtures are effects: their category, and no instrument key.
            EXPECT_EQ (propertyNames (p).joinIntoString (","), "id,name,manufacturer,format,path,category");
            EXPECT_EQ (p["format"].toString(), "VST3");
            EXPECT_TRUE (p["path"].toString().startsWith (vst3.getFullPathName()));
            EXPECT_TRUE (p["id"].toString().startsWith ("VST3-" + p["name"].toString() + "-"));
            if (p["name"].toString() == "QV Twin")
                twinIds.add (p["id"].toString());
        }

        ASSERT_EQ (twinIds.size(), 2);
        EXPECT_NE (twinIds[0], twinIds[1]);
    }

    EXPECT_EQ ((int)postCommand (hostPort, token, "host.hello").json["pluginCount"], 4);
    EXPECT_TRUE (host->isRunning());
    stop (*host, {"juce_VST3PluginFormat.cpp:998", "juce_VST3PluginFormat.cpp:3801"});
}

TEST_F (HostSystemTest, ScanLeavesOutBundlesThatCrashOrHangTheScannerAndKeepsTheRest)
{
    auto host = startHost();
    const auto vst3 = homeFor (hostCount).getChildFile (".vst3");
    vst3.createDirectory();

    const juce::StringArray good{"QV Gain", "QV Offset", "QV Twin A"};
    const juce::StringArray bad{"QV Crash At Load", "QV Hang At Load"};

    for (const auto& name : good)
        ASSERT_TRUE (juce::File (QUORVAL_FIXTURE_VST3_DIR)
                         .getChildFile (name + ".vst3")
                         .copyDirectoryTo (vst3.getChildFile (name + ".vst3")));
    for (const auto& name : bad)
        ASSERT_TRUE (juce::File (QUORVAL_FAULTY_FIXTURE_VST3_DIR)
                         .getChildFile (name + ".vst3")
                         .copyDirectoryTo (vst3.getChildFile (name + ".vst3")));

    // The ids the host gave before it had a scanner: JUCE's own description
    // of each good bundle, loaded here.
    juce::StringArray expectedIds;
    {
        juce::VST3PluginFormat format;
        for (const auto& name : good)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, vst3.getChildFile (name + ".vst3").getFullPathName());
            for (const auto* d : found)
                expectedIds.add (d->createIdentifierString());
        }
    }
    ASSERT_EQ (expectedIds.size(), 3);

    ASSERT_TRUE (waitForPort (hostPort, 20000));
    const auto start = juce::Time::getMillisecondCounter();
    const auto scan = postCommand (hostPort, token, "plugin.scan");
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    ASSERT_TRUE (scan.ok()) << scan.body;
    EXPECT_EQ (propertyNames (scan.json).joinIntoString (","), "ok,count,plugins,failed");
    const auto* plugins = scan.json["plugins"].getArray();
    ASSERT_NE (plugins, nullptr);
    EXPECT_EQ ((int)scan.json["count"], 3);
    EXPECT_EQ (plugins->size(), 3) << scan.body;

    juce::StringArray ids;
    for (const auto& p : *plugins)
        ids.add (p["id"].toString());
    ids.sort (false);
    expectedIds.sort (false);
    EXPECT_EQ (ids, expectedIds);

    // Each bad bundle once, with what happened to the scanner.
    const auto* failed = scan.json["failed"].getArray();
    ASSERT_NE (failed, nullptr);
    ASSERT_EQ (failed->size(), 2) << scan.body;
    std::map<juce::String, juce::String> errors;
    for (const auto& f : *failed)
    {
        EXPECT_EQ (propertyNames (f).joinIntoString (","), "file,error");
        errors[f["file"].toString()] = f["error"].toString();
    }
    EXPECT_EQ (errors[vst3.getChildFile ("QV Crash At Load.vst3").getFullPathName()],
               "The scanner crashed while loading this module.");
    EXPECT_EQ (errors[vst3.getChildFile ("QV Hang At Load.vst3").getFullPathName()],
               "The scanner stopped responding while loading this module.");
    // The hang costs its 10 s time-out once.
    EXPECT_GE (elapsed, 10000u);
    EXPECT_LT (elapsed, 40000u);

    // The host lives, answers, left no scanner behind, and lists the good
    // ones; plugin.list keeps its shape.
    EXPECT_TRUE (host->isRunning());
    EXPECT_TRUE (findScannerProcesses (host->getPid()).isEmpty());
    const auto hello = postCommand (hostPort, token, "host.hello");
    EXPECT_EQ ((int)hello.json["pluginCount"], 3);
    const auto list = postCommand (hostPort, token, "plugin.list");
    EXPECT_EQ (propertyNames (list.json).joinIntoString (","), "ok,plugins");

    // A listed plug-in works as an insert.
    juce::String gainId;
    for (const auto& p : *plugins)
        if (p["name"].toString() == "QV Gain")
            gainId = p["id"].toString();
    const auto created = postCommand (hostPort, token, "insert.create",
                                      object ({{"trackId", "t"}, {"slot", 0}, {"pluginId", gainId}}));
    EXPECT_TRUE (created.ok()) << created.body;

    stop (*host);
}
#endif

// Code a scan loads must not be able to drive the bridge: the token the host
// was started with is not in its scanners' environment. The host here is a
// copy beside a stand-in scanner that names its description after what its
// environment holds.
TEST_F (HostSystemTest, ScannersStartWithoutTheBridgeToken)
{
    const auto bin = temp.get().getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const juce::File original (hostExecutable());
    const auto copy = bin.getChildFile (original.getFileName());
    const auto scanner = bin.getChildFile ("quorval-plugin-scanner");
    ASSERT_TRUE (original.copyFileTo (copy) && copy.setExecutePermission (true));
    ASSERT_TRUE (juce::File (QUORVAL_STANDIN_SCANNER).copyFileTo (scanner) &&
                 scanner.setExecutePermission (true));

    auto host = startHost (nullDeviceEnvironment(), copy.getFullPathName());
    ASSERT_TRUE (homeFor (hostCount).getChildFile (".vst3/Environment.vst3").createDirectory());
    ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();

    const auto scan = postCommand (hostPort, token, "plugin.scan");
    ASSERT_TRUE (scan.ok()) << scan.body << describeProcesses (host->getPid()) << host->getOutput();
    const auto* plugins = scan.json["plugins"].getArray();
    ASSERT_TRUE (plugins != nullptr && plugins->size() == 1) << scan.body;
    EXPECT_EQ ((*plugins)[0]["name"].toString(), "clean environment");
    stop (*host);
}

#if QUORVAL_HAVE_FIXTURES
// Installed, the host is started by its bare name from PATH, from any working
// directory and maybe through a symbolic link to where it really lives; it
// must still find its scanner and insert worker beside that real file.
TEST_F (HostSystemTest, StartedByNameFromPathItFindsItsScannerAndWorker)
{
    const juce::File original (hostExecutable());
    const auto lib = temp.get().getChildFile ("lib/quorval");
    const auto bin = temp.get().getChildFile ("bin");
    const auto elsewhere = temp.get().getChildFile ("elsewhere");
    ASSERT_TRUE (lib.createDirectory() && bin.createDirectory() && elsewhere.createDirectory());
    for (const auto* name : {"quorval-plugin-scanner", "quorval-insert-worker"})
        ASSERT_TRUE (original.getSiblingFile (name).copyFileTo (lib.getChildFile (name)) &&
                     lib.getChildFile (name).setExecutePermission (true));
    const auto copy = lib.getChildFile (original.getFileName());
    ASSERT_TRUE (original.copyFileTo (copy) && copy.setExecutePermission (true));
    ASSERT_TRUE (copy.createSymbolicLink (bin.getChildFile (original.getFileName()), true));

    auto env = nullDeviceEnvironment();
    env["PATH"] =
        (bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"))
            .toStdString();
    // The shell finds the program on PATH and hands it its bare name as argv[0].
    auto host = startHost (
        env, "/bin/sh",
        {"-c", "cd \"$1\" && exec \"$2\"", "sh", elsewhere.getFullPathName(), original.getFileName()});
    const auto vst3 = homeFor (hostCount).getChildFile (".vst3");
    ASSERT_TRUE (juce::File (QUORVAL_FIXTURE_VST3_DIR)
                     .getChildFile ("QV Gain.vst3")
                     .copyDirectoryTo (vst3.getChildFile ("QV Gain.vst3")));
    ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();

    const auto scan = postCommand (hostPort, token, "plugin.scan");
    ASSERT_TRUE (scan.ok()) << scan.body << describeProcesses (host->getPid()) << host->getOutput();
    const auto* plugins = scan.json["plugins"].getArray();
    ASSERT_TRUE (plugins != nullptr && plugins->size() == 1) << scan.body;
    EXPECT_FALSE (scan.json.hasProperty ("failed")) << scan.body;
    const auto id = (*plugins)[0]["id"].toString();

    // In a worker: QV Gain doubles its gain parameter onto the signal.
    const auto created =
        postCommand (hostPort, token, "insert.create",
                     object ({{"trackId", "t"}, {"slot", 0}, {"pluginId", id}, {"isolation", "process"}}));
    ASSERT_TRUE (created.ok()) << created.body;
    ASSERT_TRUE (postCommand (hostPort, token, "insert.parameter.set",
                              object ({{"trackId", "t"}, {"slot", 0}, {"parameter", "Gain"}, {"value", 1.0}}))
                     .ok());
    const std::vector<float> stereo{0.25f, -0.5f, 0.125f, 1.0f};
    const auto processed = postCommand (
        hostPort, token, "audio.process",
        object ({{"trackId", "t"}, {"samples", 2}, {"channels", 2}, {"audio", encodePcm (stereo)}}));
    ASSERT_TRUE (processed.ok()) << processed.body;
    EXPECT_FALSE (processed.json.hasProperty ("faults")) << processed.body;
    EXPECT_EQ (decodePcm (processed.json["audio"].toString()),
               (std::vector<float>{0.5f, -1.0f, 0.25f, 2.0f}));
    stop (*host);
}
#endif
