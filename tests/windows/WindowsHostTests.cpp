// The Windows build of the host, run under Wine and driven from Linux over
// the bridge: token file, the three Windows scan folders, the status
// window's shorter list, inserts, audio, state, Quorval Tune's editor, and
// Quorval Tune's output against the Linux build's.
//
// Run by scripts/windows-tests.sh, which sets QUORVAL_WINDOWS_BUILD_DIR (the
// cross build) and WINEPREFIX (a prepared private prefix), inside a private
// network namespace and an X server.
#include "BridgeClient.h"
#include "DesktopWindows.h"
#include "EngineTestSupport.h"
#include "HostProcess.h"
#include "TcpTable.h"
#include "ToneFrequency.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

using namespace testing_support;

namespace
{
constexpr int hostPort = 32145;
const juce::String token = "wine-test-token-5c1e";

juce::File windowsBuildDir()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("QUORVAL_WINDOWS_BUILD_DIR", {}));
}

juce::File winePrefix()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("WINEPREFIX", {}));
}

juce::String wineProgram()
{
    return juce::SystemStats::getEnvironmentVariable ("QUORVAL_WINE", "/usr/lib/wine/wine64");
}

// The one file of this name under the folder, searched recursively.
juce::File findBuilt (const juce::File& folder, const juce::String& name, bool directory = false)
{
    const auto found = folder.findChildFiles (directory ? juce::File::findDirectories : juce::File::findFiles,
                                              true, name, juce::File::FollowSymlinks::no);
    return found.isEmpty() ? juce::File() : found.getFirst();
}

// The prefix's user profile: drive_c/users/<name>, the one that is not Public.
juce::File userProfile()
{
    for (const auto& user :
         winePrefix().getChildFile ("drive_c/users").findChildFiles (juce::File::findDirectories, false))
        if (user.getFileName() != "Public" && user.getChildFile ("AppData").isDirectory())
            return user;

    return {};
}

// Unix paths of the Windows folders, inside the prefix.
juce::File localAppData()
{
    return userProfile().getChildFile ("AppData/Local");
}
juce::File commonVst3Folder()
{
    return winePrefix().getChildFile ("drive_c/Program Files/Common Files/VST3");
}
juce::File roamingVst3Folder()
{
    return userProfile().getChildFile ("AppData/Roaming/VST3");
}
juce::File localVst3Folder()
{
    return localAppData().getChildFile ("Programs/Common/VST3");
}
juce::File tokenFile()
{
    return localAppData().getChildFile ("Quorval Studios/native-host-token.txt");
}

// The Windows name Wine gives a path under drive_c.
juce::String windowsPath (const juce::File& file)
{
    const auto relative = file.getRelativePathFrom (winePrefix().getChildFile ("drive_c"));
    return "C:\\" + relative.replaceCharacter ('/', '\\');
}

// Unix parent of a process from /proc/<pid>/stat ("pid (comm) state ppid ..."),
// 0 once it is gone.
int parentOf (const juce::File& procEntry)
{
    const auto stat = procEntry.getChildFile ("stat").loadFileAsString();
    const auto fields =
        juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    return fields[1].getIntValue();
}

// Processes below this test process whose command line names the program
// (Wine shows a Windows program's own command line in /proc); those of
// another host on the machine do not count. Wine starts a Windows program's
// child through a double fork, so the host's workers are not its Unix
// children: the fixture makes this process a child subreaper, so they become
// its descendants instead of init's.
int countProcessesOf (const std::string& program)
{
    std::map<int, int> parents;
    std::vector<int> named;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (!entry.getFileName().containsOnly ("0123456789"))
            continue;

        const int pid = entry.getFileName().getIntValue();
        parents[pid] = parentOf (entry);

        std::ifstream cmdline (entry.getChildFile ("cmdline").getFullPathName().toStdString(),
                               std::ios::binary);
        const std::string text ((std::istreambuf_iterator<char> (cmdline)), std::istreambuf_iterator<char>());

        if (text.find (program) != std::string::npos)
            named.push_back (pid);
    }

    const int self = (int)getpid();
    const auto isOurs = [&] (int pid)
    {
        // Bounded: a pid reused while /proc is read could close a loop.
        for (int depth = 0; depth < 64 && pid > 1; ++depth)
        {
            const auto parent = parents.find (pid);
            if (parent == parents.end())
                return false;
            pid = parent->second;
            if (pid == self)
                return true;
        }
        return false;
    };

    return (int)std::count_if (named.begin(), named.end(), isOurs);
}

void copyBundle (const juce::File& bundle, const juce::File& intoFolder)
{
    intoFolder.createDirectory();
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    ASSERT_TRUE (bundle.copyDirectoryTo (intoFolder.getChildFile (bundle.getFileName())));
}

juce::var payload (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
{
    return object (properties);
}

std::vector<float> sharpToneBlock (double& phase, int samples, double hz, double sampleRate)
{
    std::vector<float> block ((size_t)samples);

    for (auto& s : block)
    {
        s = (float)(0.5 * std::sin (phase));
        phase += juce::MathConstants<double>::twoPi * hz / sampleRate;
    }

    return block;
}

class WindowsHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Orphans below this process (the host's workers and scanners, see
        // countProcessesOf) are handed to it rather than to init.
        ASSERT_EQ (prctl (PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        ASSERT_TRUE (windowsBuildDir().isDirectory()) << "QUORVAL_WINDOWS_BUILD_DIR names no folder";
        ASSERT_TRUE (winePrefix().getChildFile ("drive_c").isDirectory()) << "WINEPREFIX is no Wine prefix";
        ASSERT_TRUE (userProfile().isDirectory()) << "no user profile in the prefix";
        ASSERT_FALSE (isPortOpen (hostPort)) << "something else listens on the host's port";
        hostExe = findBuilt (windowsBuildDir().getChildFile ("native-host"), "Quorval Native Host.exe");
        ASSERT_TRUE (hostExe.existsAsFile()) << "the Windows host is not built";
        tuneBundle = findBuilt (windowsBuildDir().getChildFile ("vst3"), "Quorval Tune.vst3", true);
        gainBundle = findBuilt (windowsBuildDir().getChildFile ("fixtures"), "QV Gain.vst3", true);

        // Each test lays out the prefix's plug-in folders and token itself.
        for (const auto& folder : {commonVst3Folder(), roamingVst3Folder(), localVst3Folder()})
            folder.deleteRecursively();
        tokenFile().deleteFile();
    }

    void TearDown() override
    {
        if (host != nullptr)
            stopHost();

        for (const auto& folder : {commonVst3Folder(), roamingVst3Folder(), localVst3Folder()})
            folder.deleteRecursively();
        tokenFile().deleteFile();
    }

    // Starts the Windows host under Wine and waits for its bridge.
    void startHost (std::map<std::string, std::string> extra = {})
    {
        std::map<std::string, std::string> env{{"WINEPREFIX", winePrefix().getFullPathName().toStdString()},
                                               {"WINEDEBUG", "-all"},
                                               {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};
        for (const char* name : {"HOME", "USER"})
            if (const char* value = std::getenv (name))
                env[name] = value;
        for (auto& [k, v] : extra)
            env[k] = v;

        host = std::make_unique<HostProcess> (env);
        ASSERT_TRUE (
            host->start (wineProgram(), temp.get().getChildFile ("host.log"), {hostExe.getFullPathName()}));
        ASSERT_TRUE (waitForPort (hostPort, 90000)) << "the host printed:\n" << host->getOutput();
    }

    void stopHost()
    {
        host->kill();
        host->waitForExit (10000);
        host.reset();

        // Wine's own processes of the host may hold the port a moment longer.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (isPortOpen (hostPort) && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (100);
    }

    HttpReply post (const juce::String& command,
                    const juce::var& body = juce::var (new juce::DynamicObject()))
    {
        return postCommand (hostPort, token, command, body, 120000);
    }

    juce::String pluginIdAt (const juce::var& plugins, const juce::String& path)
    {
        if (auto* list = plugins.getArray())
            for (const auto& p : *list)
                // JUCE on Windows names the module inside the bundle:
                // <bundle>\Contents\x86_64-win\<name>.vst3.
                if (p["path"].toString().startsWithIgnoreCase (path + "\\"))
                    return p["id"].toString();
        return {};
    }

    std::vector<float> process (const juce::String& track, const std::vector<float>& samples, int channels,
                                double rate)
    {
        const auto reply = post ("audio.process", payload ({{"trackId", track},
                                                            {"sampleRate", rate},
                                                            {"samples", (int)samples.size() / channels},
                                                            {"channels", channels},
                                                            {"audio", encodePcm (samples)}}));
        EXPECT_TRUE (reply.ok()) << reply.body;
        return decodePcm (reply.json["audio"].toString());
    }

    TempFolder temp;
    juce::File hostExe, tuneBundle, gainBundle;
    std::unique_ptr<HostProcess> host;
};
} // namespace

// The token comes from %LOCALAPPDATA%\Quorval Studios\native-host-token.txt
// when no variable is set, in either encoding Windows editors save.
TEST_F (WindowsHostTest, ReadsTheTokenFileFromLocalAppData)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    juce::MemoryBlock utf16;
    {
        juce::MemoryOutputStream out (utf16, false);
        out.writeByte ((char)0xff);
        out.writeByte ((char)0xfe);
        const auto text = juce::String (token + "\r\n");
        for (auto c : text)
            out.writeShort ((short)c);
    }
    const auto utf8 = juce::String (token + "\n");
    const std::vector<Case> cases{
        {"UTF-8 with LF", juce::MemoryBlock (utf8.toRawUTF8(), utf8.getNumBytesAsUTF8())},
        {"UTF-16 with BOM and CR LF", utf16}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tokenFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (tokenFile().replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        startHost();

        const auto hello = post ("host.hello");
        EXPECT_EQ (hello.status, 200) << hello.body;
        EXPECT_TRUE (hello.ok()) << hello.body;
        EXPECT_EQ (hello.json["mode"].toString(), "native");
        EXPECT_EQ (hello.json["version"].toString(), "0.3.0");
        EXPECT_EQ (postCommand (hostPort, token.dropLastCharacters (1) + "f", "host.hello").status, 401);

        stopHost();
    }

    // Without the file no request passes.
    tokenFile().deleteFile();
    startHost();
    EXPECT_EQ (postCommand (hostPort, token, "host.hello").status, 401);
}

// Requests the bridge stops reading early (too big, a wrong route with a
// body behind it, a second request on the connection) still get their whole
// reply on Windows: the host must not close with unread bytes, which resets
// the connection under the client.
TEST_F (WindowsHostTest, RequestsLeftUnreadStillGetTheirReply)
{
    startHost ({{"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});

    const auto sync = buildRequest (token, R"({"command":"transport.sync"})");
    const auto huge = buildRequest (token, "{\"command\":\"transport.sync\",\"payload\":\"" +
                                               juce::String::repeatedString ("x", 3 * 1024 * 1024) + "\"}");
    const auto wrongRoute = "GET /v1/other HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" +
                            juce::String::repeatedString ("y", 200000);

    const struct
    {
        const char* name;
        juce::String request;
        int status;
        const char* error;
    } cases[] = {
        {"oversized request", huge, 400, "Invalid JSON request."},
        {"wrong route with a body", wrongRoute, 404, "Use POST /v1/command."},
        {"second request behind the first", juce::String::repeatedString (sync, 40), 200, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (int round = 0; round < 3; ++round)
        {
            const auto reply = sendRaw (hostPort, c.request, 60000);
            ASSERT_EQ (reply.status, c.status)
                << "round " << round << ", received " << reply.raw.getSize() << " bytes";
            EXPECT_EQ (reply.error(), juce::String (c.error));
        }
    }
}

// plugin.scan searches "C:\Program Files\Common Files\VST3", %APPDATA%\VST3
// and %LOCALAPPDATA%\Programs\Common\VST3; the status window's button only
// the first two. Then the whole bridge round: insert, audio, parameters,
// state, bypass and Quorval Tune's editor on the X server.
TEST_F (WindowsHostTest, ScansTheWindowsFoldersAndHostsPlugins)
{
    ASSERT_TRUE (tuneBundle.isDirectory()) << "Quorval Tune for Windows is not built";
    ASSERT_TRUE (gainBundle.isDirectory()) << "the QV Gain fixture for Windows is not built";
    copyBundle (tuneBundle, commonVst3Folder());
    copyBundle (gainBundle, roamingVst3Folder());
    copyBundle (gainBundle, localVst3Folder());
    const auto tunePath = windowsPath (commonVst3Folder().getChildFile ("Quorval Tune.vst3"));
    const auto roamingGainPath = windowsPath (roamingVst3Folder().getChildFile ("QV Gain.vst3"));
    const auto localGainPath = windowsPath (localVst3Folder().getChildFile ("QV Gain.vst3"));

    startHost ({{"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});
    ASSERT_TRUE (waitForWindow ("Quorval Native Host", 30000));

    // Wine has no output device here, so the host opens its "Audio device"
    // alert, which is modal: its OK button (centred, its bottom edge at 95% of
    // the alert's height) goes first, or the status window takes no click.
    if (waitForWindow ("Audio device", 20000))
    {
        // The alert may take clicks only once it is laid out and modal: the
        // click is repeated until it goes.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        for (int attempt = 0; juce::Time::getMillisecondCounter() < deadline; ++attempt)
        {
            const auto alerts = findWindows ("Audio device");

            if (alerts.isEmpty())
                break;

            const auto a = windowGeometry (alerts[0]);
            const auto y = a.height * 95 / 100 - 8 - 6 * (attempt % 3);
            runCommand ({"xdotool", "windowraise", alerts[0], "mousemove", "--window", alerts[0],
                         juce::String (a.width / 2), juce::String (y), "click", "1"});
            juce::Thread::sleep (1000);
        }

        EXPECT_TRUE (findWindows ("Audio device").isEmpty()) << "the alert's OK did not close it";
    }

    // The status window's button, "Scan standard VST3 folders": x 24, y 90,
    // 260 by 36 in the content, which sits below JUCE's 26-pixel title bar
    // inside a 1-pixel border. The scan runs in a scanner process, which Wine
    // takes a few seconds to start.
    {
        const auto id = findWindows ("Quorval Native Host")[0];
        juce::var plugins;

        for (int attempt = 0; attempt < 3 && plugins.size() == 0; ++attempt)
        {
            runCommand (
                {"xdotool", "windowraise", id, "mousemove", "--window", id, "40", "135", "click", "1"});
            const auto deadline = juce::Time::getMillisecondCounter() + 20000;

            while (juce::Time::getMillisecondCounter() < deadline)
            {
                juce::Thread::sleep (500);
                plugins = post ("plugin.list").json["plugins"];

                if (plugins.size() >= 2)
                    break;
            }
        }

        EXPECT_EQ (plugins.size(), 2) << juce::JSON::toString (plugins);
        EXPECT_TRUE (pluginIdAt (plugins, tunePath).isNotEmpty()) << juce::JSON::toString (plugins);
        EXPECT_TRUE (pluginIdAt (plugins, roamingGainPath).isNotEmpty()) << juce::JSON::toString (plugins);
        EXPECT_TRUE (pluginIdAt (plugins, localGainPath).isEmpty()) << juce::JSON::toString (plugins);
    }

    const auto scan = post ("plugin.scan");
    ASSERT_TRUE (scan.ok()) << scan.body;
    EXPECT_EQ ((int)scan.json["count"], 3) << scan.body;
    const auto plugins = scan.json["plugins"];
    const auto tuneId = pluginIdAt (plugins, tunePath);
    const auto gainId = pluginIdAt (plugins, localGainPath);
    ASSERT_TRUE (tuneId.isNotEmpty()) << scan.body;
    ASSERT_TRUE (gainId.isNotEmpty()) << scan.body;
    EXPECT_NE (gainId, pluginIdAt (plugins, roamingGainPath));

    // QV Gain doubles its gain parameter onto the signal.
    ASSERT_TRUE (
        post ("insert.create", payload ({{"trackId", "t"}, {"slot", 0}, {"pluginId", gainId}})).ok());
    const std::vector<float> stereo{0.25f, -0.5f, 0.125f, 1.0f};
    EXPECT_EQ (process ("t", stereo, 2, 44100.0), stereo); // default gain 0.5

    auto set = post ("insert.parameter.set",
                     payload ({{"trackId", "t"}, {"slot", 0}, {"parameter", "Gain"}, {"value", 0.25}}));
    ASSERT_TRUE (set.ok()) << set.body;
    const auto saved = post ("insert.state.save", payload ({{"trackId", "t"}, {"slot", 0}}));
    ASSERT_TRUE (saved.ok()) << saved.body;
    EXPECT_EQ (process ("t", stereo, 2, 44100.0), (std::vector<float>{0.125f, -0.25f, 0.0625f, 0.5f}));

    set = post ("insert.parameter.set",
                payload ({{"trackId", "t"}, {"slot", 0}, {"parameter", "Gain"}, {"value", 1.0}}));
    ASSERT_TRUE (set.ok()) << set.body;
    EXPECT_EQ (process ("t", stereo, 2, 44100.0), (std::vector<float>{0.5f, -1.0f, 0.25f, 2.0f}));

    const auto restored = post ("insert.state.restore",
                                payload ({{"trackId", "t"}, {"slot", 0}, {"state", saved.json["state"]}}));
    ASSERT_TRUE (restored.ok()) << restored.body;
    EXPECT_EQ (process ("t", stereo, 2, 44100.0), (std::vector<float>{0.125f, -0.25f, 0.0625f, 0.5f}));

    ASSERT_TRUE (post ("insert.bypass", payload ({{"trackId", "t"}, {"slot", 0}, {"bypassed", true}})).ok());
    EXPECT_EQ (process ("t", stereo, 2, 44100.0), stereo);

    // Quorval Tune's own editor, in a window on the X server.
    ASSERT_TRUE (
        post ("insert.create", payload ({{"trackId", "v"}, {"slot", 0}, {"pluginId", tuneId}})).ok());
    const auto opened = post ("editor.open", payload ({{"trackId", "v"}, {"slot", 0}}));
    ASSERT_TRUE (opened.ok()) << opened.body;
    EXPECT_TRUE (waitForWindow ("Quorval Tune", 30000));
    const auto windows = findWindows ("Quorval Tune");
    ASSERT_FALSE (windows.isEmpty());
    const auto g = windowGeometry (windows[0]);
    EXPECT_GE (g.width, 760);
    EXPECT_GE (g.height, 480);

    const auto removed = post ("insert.remove", payload ({{"trackId", "v"}, {"slot", 0}}));
    EXPECT_TRUE (removed.ok()) << removed.body;
}

// The scan runs in a scanner process on Windows too: a bundle whose module
// crashes while it is loaded costs that bundle only.
TEST_F (WindowsHostTest, ABundleThatCrashesTheScannerIsLeftOutAndReported)
{
    const auto crashBundle =
        findBuilt (windowsBuildDir().getChildFile ("fixtures"), "QV Crash At Load.vst3", true);
    ASSERT_TRUE (crashBundle.isDirectory()) << "the QV Crash At Load fixture for Windows is not built";
    ASSERT_TRUE (gainBundle.isDirectory()) << "the QV Gain fixture for Windows is not built";
    copyBundle (crashBundle, roamingVst3Folder());
    copyBundle (gainBundle, localVst3Folder());
    const auto crashPath = windowsPath (roamingVst3Folder().getChildFile ("QV Crash At Load.vst3"));
    const auto gainPath = windowsPath (localVst3Folder().getChildFile ("QV Gain.vst3"));

    startHost ({{"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});
    const auto scan = post ("plugin.scan");
    ASSERT_TRUE (scan.ok()) << scan.body;
    EXPECT_EQ ((int)scan.json["count"], 1) << scan.body;
    EXPECT_TRUE (pluginIdAt (scan.json["plugins"], gainPath).isNotEmpty()) << scan.body;

    const auto failed = scan.json["failed"];
    ASSERT_EQ (failed.size(), 1) << scan.body;
    // Named like a catalogue entry's "path": the module inside the bundle.
    EXPECT_TRUE (failed[0]["file"].toString().startsWithIgnoreCase (crashPath + "\\")) << scan.body;
    EXPECT_EQ (failed[0]["error"].toString(), "The scanner crashed while loading this module.") << scan.body;

    EXPECT_TRUE (post ("host.hello").ok()) << "the host did not survive the scan";
}

// A scanner stuck in a bundle does not outlive the host: it watches its
// parent and ends with it.
TEST_F (WindowsHostTest, AScannerEndsWithTheHost)
{
    const auto hangBundle =
        findBuilt (windowsBuildDir().getChildFile ("fixtures"), "QV Hang At Load.vst3", true);
    ASSERT_TRUE (hangBundle.isDirectory()) << "the QV Hang At Load fixture for Windows is not built";
    copyBundle (hangBundle, commonVst3Folder());
    // A scanner that crashed in the test before may take Wine a moment to
    // tear down on a loaded machine.
    const auto settled = juce::Time::getMillisecondCounter() + 5000;
    while (countProcessesOf ("quorval-plugin-scanner") > 0 && juce::Time::getMillisecondCounter() < settled)
        juce::Thread::sleep (100);
    ASSERT_EQ (countProcessesOf ("quorval-plugin-scanner"), 0)
        << "a scanner of an earlier test is still alive";

    startHost ({{"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});
    std::thread scan ([this] { post ("plugin.scan"); });

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (countProcessesOf ("quorval-plugin-scanner") == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (100);
    ASSERT_GT (countProcessesOf ("quorval-plugin-scanner"), 0) << "no scanner started";
    juce::Thread::sleep (1000); // it is inside the bundle's loading by now

    stopHost();
    scan.join();

    const auto gone = juce::Time::getMillisecondCounter() + 5000;
    while (countProcessesOf ("quorval-plugin-scanner") > 0 && juce::Time::getMillisecondCounter() < gone)
        juce::Thread::sleep (100);
    EXPECT_EQ (countProcessesOf ("quorval-plugin-scanner"), 0) << "the scanner outlived the host";
    EXPECT_FALSE (isPortOpen (hostPort));
}

// MIDI and the play head cross to a worker on Windows as on Linux: an
// isolated Transpose -> Sine Synth -> Tempo Probe chain plays the same bits
// and writes the same events as the same chain in the host.
TEST_F (WindowsHostTest, AnIsolatedInstrumentPlaysTheSameNotesAsInTheHost)
{
    const char* names[] = {"QV Transpose", "QV Sine Synth", "QV Tempo Probe"};

    for (const auto* name : names)
    {
        const auto bundle =
            findBuilt (windowsBuildDir().getChildFile ("fixtures"), juce::String (name) + ".vst3", true);
        ASSERT_TRUE (bundle.isDirectory()) << "the " << name << " fixture for Windows is not built";
        copyBundle (bundle, localVst3Folder());
    }

    startHost ({{"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});
    const auto scan = post ("plugin.scan");
    ASSERT_TRUE (scan.ok()) << scan.body;

    for (const auto* isolation : {"none", "process"})
        for (int slot = 0; slot < 3; ++slot)
        {
            const auto id = pluginIdAt (scan.json["plugins"], windowsPath (localVst3Folder().getChildFile (
                                                                  juce::String (names[slot]) + ".vst3")));
            ASSERT_TRUE (id.isNotEmpty()) << names[slot] << ": " << scan.body;
            const auto created = post (
                "insert.create",
                payload (
                    {{"trackId", isolation}, {"slot", slot}, {"pluginId", id}, {"isolation", isolation}}));
            ASSERT_TRUE (created.ok()) << created.body;
        }

    const auto midi =
        juce::JSON::parse (R"([{"frame": 3, "data": [144, 60, 100]}, {"frame": 300, "data": [128, 60, 0]}])");
    const auto transport = juce::JSON::parse (R"({"bpm": 93.5, "positionSamples": 4800})");
    juce::var replies[2];

    for (int i = 0; i < 2; ++i)
    {
        const auto reply = post ("audio.process", payload ({{"trackId", i == 0 ? "none" : "process"},
                                                            {"sampleRate", 48000.0},
                                                            {"samples", 512},
                                                            {"channels", 2},
                                                            {"midi", midi},
                                                            {"transport", transport}}));
        ASSERT_TRUE (reply.ok()) << reply.body;
        EXPECT_FALSE (reply.json.hasProperty ("faults")) << reply.body;
        replies[i] = reply.json;
    }

    EXPECT_EQ (replies[1]["audio"].toString(), replies[0]["audio"].toString());
    EXPECT_EQ (juce::JSON::toString (replies[1]["midi"], true),
               R"([{"frame": 3, "data": [144, 72, 100]}, {"frame": 300, "data": [128, 72, 0]}])");
    EXPECT_EQ (juce::JSON::toString (replies[0]["midi"], true),
               juce::JSON::toString (replies[1]["midi"], true));

    // The probe (last) read the tempo; the synth's note sounds after it.
    const auto samples = decodePcm (replies[1]["audio"].toString());
    EXPECT_EQ (samples[2 * 1], 93.5f);
    EXPECT_NE (samples[2 * 100], 0.0f);
}

// Isolated inserts on Windows: the plug-in runs in quorval-insert-worker.exe,
// gives the bits it gives in the host, shows its editor from there, and its
// crash or hang stops only its slot.
TEST_F (WindowsHostTest, AnIsolatedInsertRunsInAWorkerAndItsFaultsCostOnlyItsSlot)
{
    const auto crasherBundle =
        findBuilt (windowsBuildDir().getChildFile ("fixtures"), "QV Crasher.vst3", true);
    ASSERT_TRUE (crasherBundle.isDirectory()) << "the QV Crasher fixture for Windows is not built";
    ASSERT_TRUE (gainBundle.isDirectory()) << "the QV Gain fixture for Windows is not built";
    ASSERT_TRUE (tuneBundle.isDirectory()) << "Quorval Tune for Windows is not built";
    copyBundle (crasherBundle, localVst3Folder());
    copyBundle (gainBundle, localVst3Folder());
    copyBundle (tuneBundle, localVst3Folder());
    const auto hangBundle = findBuilt (windowsBuildDir().getChildFile ("fixtures"), "QV Hang.vst3", true);
    ASSERT_TRUE (hangBundle.isDirectory()) << "the QV Hang fixture for Windows is not built";
    copyBundle (hangBundle, localVst3Folder());
    ASSERT_EQ (countProcessesOf ("quorval-insert-worker"), 0) << "a worker of an earlier test is still alive";

    startHost ({{"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});
    const auto scan = post ("plugin.scan");
    ASSERT_TRUE (scan.ok()) << scan.body;
    const auto gainId =
        pluginIdAt (scan.json["plugins"], windowsPath (localVst3Folder().getChildFile ("QV Gain.vst3")));
    const auto crasherId =
        pluginIdAt (scan.json["plugins"], windowsPath (localVst3Folder().getChildFile ("QV Crasher.vst3")));
    const auto tuneId =
        pluginIdAt (scan.json["plugins"], windowsPath (localVst3Folder().getChildFile ("Quorval Tune.vst3")));
    const auto hangId =
        pluginIdAt (scan.json["plugins"], windowsPath (localVst3Folder().getChildFile ("QV Hang.vst3")));
    ASSERT_TRUE (gainId.isNotEmpty() && crasherId.isNotEmpty() && tuneId.isNotEmpty() && hangId.isNotEmpty())
        << scan.body;

    const auto create = [this] (const char* track, const juce::String& id, const char* isolation)
    {
        const auto created =
            post ("insert.create",
                  payload ({{"trackId", track}, {"slot", 0}, {"pluginId", id}, {"isolation", isolation}}));
        EXPECT_TRUE (created.ok()) << created.body;
    };
    const auto setParameter = [this] (const char* track, const char* parameter, double value)
    {
        const auto set =
            post ("insert.parameter.set",
                  payload ({{"trackId", track}, {"slot", 0}, {"parameter", parameter}, {"value", value}}));
        EXPECT_TRUE (set.ok()) << set.body;
    };

    create ("iso", gainId, "process");
    create ("local", gainId, "none");
    create ("crash", crasherId, "process");
    EXPECT_EQ (countProcessesOf ("quorval-insert-worker"), 2);

    // QV Gain doubles its gain parameter onto the signal.
    setParameter ("iso", "Gain", 0.25);
    setParameter ("local", "Gain", 0.25);
    const std::vector<float> stereo{0.25f, -0.5f, 0.125f, 1.0f, 0.3f, -0.7f};
    const std::vector<float> halved{0.125f, -0.25f, 0.0625f, 0.5f, 0.15f, -0.35f};
    EXPECT_EQ (process ("iso", stereo, 2, 48000.0), halved);
    EXPECT_EQ (process ("local", stereo, 2, 48000.0), halved);
    EXPECT_EQ (process ("crash", stereo, 2, 48000.0), stereo);

    setParameter ("crash", "Crash", 1.0);
    const auto crashed = post ("audio.process", payload ({{"trackId", "crash"},
                                                          {"sampleRate", 48000.0},
                                                          {"samples", 3},
                                                          {"channels", 2},
                                                          {"audio", encodePcm (stereo)}}));
    ASSERT_TRUE (crashed.ok()) << crashed.body;
    EXPECT_EQ (decodePcm (crashed.json["audio"].toString()), stereo);
    ASSERT_EQ (crashed.json["faults"].size(), 1) << crashed.body;
    EXPECT_EQ ((int)crashed.json["faults"][0]["slot"], 0);
    EXPECT_EQ (crashed.json["faults"][0]["error"].toString(), "The plug-in stopped: QV Crasher crashed.");

    EXPECT_EQ (process ("iso", stereo, 2, 48000.0), halved);
    EXPECT_EQ (process ("local", stereo, 2, 48000.0), halved);

    // A plug-in that hangs: the reply comes at the deadline (the 250 ms floor
    // for this block) and its worker is killed.
    create ("hang", hangId, "process");
    EXPECT_EQ (countProcessesOf ("quorval-insert-worker"), 2);
    setParameter ("hang", "Hang", 1.0);
    const auto started = juce::Time::getMillisecondCounter();
    const auto hung = post ("audio.process", payload ({{"trackId", "hang"},
                                                       {"sampleRate", 48000.0},
                                                       {"samples", 3},
                                                       {"channels", 2},
                                                       {"audio", encodePcm (stereo)}}));
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    ASSERT_TRUE (hung.ok()) << hung.body;
    EXPECT_EQ (hung.json["faults"][0]["error"].toString(), "The plug-in stopped: QV Hang stopped responding.")
        << hung.body;
    const auto killed = juce::Time::getMillisecondCounter() + 5000;
    while (countProcessesOf ("quorval-insert-worker") > 1 && juce::Time::getMillisecondCounter() < killed)
        juce::Thread::sleep (100);
    EXPECT_EQ (countProcessesOf ("quorval-insert-worker"), 1) << "the hung worker is still there";

    // An isolated Quorval Tune's editor is a window of its worker.
    create ("tune", tuneId, "process");
    const auto opened = post ("editor.open", payload ({{"trackId", "tune"}, {"slot", 0}}));
    EXPECT_TRUE (opened.ok()) << opened.body;
    EXPECT_TRUE (waitForWindow ("Quorval Tune", 30000)) << "no editor window on the X server";

    // The workers end with the host.
    stopHost();
    const auto gone = juce::Time::getMillisecondCounter() + 5000;
    while (countProcessesOf ("quorval-insert-worker") > 0 && juce::Time::getMillisecondCounter() < gone)
        juce::Thread::sleep (100);
    EXPECT_EQ (countProcessesOf ("quorval-insert-worker"), 0) << "a worker outlived the host";
}

namespace
{
// Loopback ports in the listening state, from this network namespace's TCP
// table (the Windows host's sockets are this system's sockets).
std::set<int> loopbackListeners()
{
    std::set<int> ports;

    for (const auto& row : readTcpTable())
        if (row.listening && row.localAddress == "0100007F")
            ports.insert (row.localPort);

    return ports;
}
} // namespace

// Any local program can connect to the port an isolated insert's worker
// connects back to. One that gets there first and sends nothing must not
// cost the insert: the host tells it is not the worker, or gives up on it
// soon, and takes the worker's connection.
TEST_F (WindowsHostTest, ASilentConnectionToAWorkersPortDoesNotStallItsInsert)
{
    ASSERT_TRUE (gainBundle.isDirectory()) << "the QV Gain fixture for Windows is not built";
    copyBundle (gainBundle, localVst3Folder());
    startHost ({{"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});
    const auto scan = post ("plugin.scan");
    ASSERT_TRUE (scan.ok()) << scan.body;
    const auto gainId =
        pluginIdAt (scan.json["plugins"], windowsPath (localVst3Folder().getChildFile ("QV Gain.vst3")));
    ASSERT_TRUE (gainId.isNotEmpty()) << scan.body;

    // Connects to every loopback listener that appears from now on and stays
    // silent on it.
    const auto existing = loopbackListeners();
    ASSERT_EQ (existing.count (hostPort), 1u) << "the bridge's listener must show in the table";
    std::atomic<bool> stopWatching{false};
    std::vector<std::unique_ptr<juce::StreamingSocket>> silent;
    std::thread intruder (
        [&]
        {
            std::set<int> taken;

            while (!stopWatching)
            {
                for (const auto port : loopbackListeners())
                    if (existing.count (port) == 0 && taken.insert (port).second)
                    {
                        auto socket = std::make_unique<juce::StreamingSocket>();

                        if (socket->connect ("127.0.0.1", port, 1000))
                            silent.push_back (std::move (socket));
                    }

                juce::Thread::sleep (1);
            }
        });

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto created =
        post ("insert.create",
              payload ({{"trackId", "iso"}, {"slot", 0}, {"pluginId", gainId}, {"isolation", "process"}}));
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;
    stopWatching = true;
    intruder.join();

    ASSERT_FALSE (silent.empty()) << "the silent client never got to connect";
    EXPECT_TRUE (created.ok()) << created.body;
    // The control deadline is 10 s; a stalled read would have used it all.
    EXPECT_LT (tookMs, 8000.0);
    const std::vector<float> stereo{0.25f, -0.5f, 0.125f, 1.0f};
    EXPECT_EQ (process ("iso", stereo, 2, 48000.0), stereo); // default gain 0.5
    silent.clear();
}

// Quorval Tune under the Windows host corrects a tone sharp of A4 as it does
// on Linux (same signal, settings and tolerance as the engine's Linux test),
// and the Windows and Linux builds give the same samples.
TEST_F (WindowsHostTest, TuneCorrectsASharpToneAsTheLinuxBuildDoes)
{
    ASSERT_TRUE (tuneBundle.isDirectory()) << "Quorval Tune for Windows is not built";
    const juce::File linuxTune (QUORVAL_LINUX_TUNE_VST3);
    ASSERT_TRUE (linuxTune.isDirectory()) << "Quorval Tune for Linux is not built";
    copyBundle (tuneBundle, commonVst3Folder());
    startHost ({{"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});

    const auto scan = post ("plugin.scan");
    const auto windowsId = pluginIdAt (scan.json["plugins"],
                                       windowsPath (commonVst3Folder().getChildFile ("Quorval Tune.vst3")));
    ASSERT_TRUE (windowsId.isNotEmpty()) << scan.body;
    ASSERT_TRUE (
        post ("insert.create", payload ({{"trackId", "voice"}, {"slot", 0}, {"pluginId", windowsId}})).ok());

    // The Linux build, in this process's own engine.
    enginetest::internWindowManagerAtoms();
    auto engine = std::make_unique<PluginHostEngine>();
    engine->setScannerExecutable (enginetest::getScannerExecutable());
    juce::FileSearchPath linuxPath;
    linuxPath.add (linuxTune.getParentDirectory());
    enginetest::callOnBridge ([&]
                              { return juce::var ((int)engine->scanPlugins (linuxPath).plugins.size()); });
    const auto linuxId = enginetest::findPluginId (*engine, "Quorval Tune");
    ASSERT_TRUE (linuxId.isNotEmpty());
    const auto created =
        enginetest::callOnBridge ([&] { return engine->createInsert ("voice", 0, linuxId); });
    ASSERT_TRUE ((bool)created["ok"]) << juce::JSON::toString (created);

    // Full correction (the Linux test's settings).
    for (const auto& [name, value] : enginetest::fullCorrectionSettings())
    {
        const auto reply =
            post ("insert.parameter.set",
                  payload ({{"trackId", "voice"}, {"slot", 0}, {"parameter", name}, {"value", value}}));
        ASSERT_TRUE (reply.ok()) << name << ": " << reply.body;
        const auto linuxReply = enginetest::callOnBridge (
            [&, n = name, v = value] { return engine->setInsertParameter ("voice", 0, n, v); });
        ASSERT_TRUE ((bool)linuxReply["ok"]) << name;
    }

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double inputHz = 450.0;
    constexpr int blocks = 120; // 1.28 s
    std::vector<float> windowsOut, linuxOut;
    double phase = 0.0;

    for (int block = 0; block < blocks; ++block)
    {
        const auto samples = sharpToneBlock (phase, blockSize, inputHz, sampleRate);
        const auto fromWindows = process ("voice", samples, 1, sampleRate);
        ASSERT_EQ (fromWindows.size(), samples.size());
        windowsOut.insert (windowsOut.end(), fromWindows.begin(), fromWindows.end());
        const auto fromLinux = enginetest::processOnBridge (*engine, "voice", samples, 1, sampleRate);
        linuxOut.insert (linuxOut.end(), fromLinux.begin(), fromLinux.end());
    }

    // The last half second, long after the glide has settled.
    const std::vector<float> tail (windowsOut.end() - 24000, windowsOut.end());
    EXPECT_NEAR (enginetest::measureFrequency (tail, sampleRate, 400.0, 490.0), 440.0, 2.0);

    ASSERT_EQ (windowsOut.size(), linuxOut.size());
    double largest = 0.0;
    size_t where = 0;
    for (size_t i = 0; i < windowsOut.size(); ++i)
    {
        const auto difference = std::abs ((double)windowsOut[i] - (double)linuxOut[i]);
        if (difference > largest)
        {
            largest = difference;
            where = i;
        }
    }
    std::cout << "Largest Windows/Linux difference of Quorval Tune's output: " << largest << " (sample "
              << where << " of " << windowsOut.size() << ")" << std::endl;
    EXPECT_LE (largest, 1.0e-6);

    // The same tone with the insert bypassed stays sharp.
    ASSERT_TRUE (
        post ("insert.bypass", payload ({{"trackId", "voice"}, {"slot", 0}, {"bypassed", true}})).ok());
    std::vector<float> dry;
    for (int block = 0; block < 48; ++block)
    {
        const auto processed =
            process ("voice", sharpToneBlock (phase, blockSize, inputHz, sampleRate), 1, sampleRate);
        dry.insert (dry.end(), processed.begin(), processed.end());
    }
    EXPECT_NEAR (enginetest::measureFrequency (dry, sampleRate, 400.0, 490.0), inputHz, 1.0);

    enginetest::callOnBridge ([&] { return engine->removeInsert ("voice", 0); });
    engine.reset();
}

// What the programs and the plug-in carry for Windows: the host is a GUI
// program, the client and the scanner console ones; the host and the plug-in
// carry the version resource and the manifest; the plug-in exports the VST3
// entry points.
TEST (WindowsArtefacts, SubsystemResourcesAndExports)
{
    const auto dir = windowsBuildDir();
    ASSERT_TRUE (dir.isDirectory());
    const auto objdump = juce::String ("x86_64-w64-mingw32-objdump");

    struct Case
    {
        juce::File file;
        const char* subsystem;
        juce::StringArray mustContain;
        // Version resource and manifest: the host and the plug-in only.
        bool hasResources;
    };

    const std::vector<Case> cases{
        {findBuilt (dir.getChildFile ("native-host"), "Quorval Native Host.exe"), "(Windows GUI)", {}, true},
        {findBuilt (dir.getChildFile ("tools"), "quorval.exe"), "(Windows CUI)", {}, false},
        // The scanner sits beside the host, where the host looks for it.
        {findBuilt (dir.getChildFile ("native-host"), "Quorval Native Host.exe")
             .getSiblingFile ("quorval-plugin-scanner.exe"),
         "(Windows CUI)",
         {},
         false},
        // The insert worker too; a GUI program, as it shows plug-in editors.
        {findBuilt (dir.getChildFile ("native-host"), "Quorval Native Host.exe")
             .getSiblingFile ("quorval-insert-worker.exe"),
         "(Windows GUI)",
         {},
         false},
        // (A DLL's subsystem field means nothing.)
        {findBuilt (dir.getChildFile ("vst3"), "Quorval Tune.vst3"),
         nullptr,
         {"GetPluginFactory", "InitDll", "ExitDll"},
         true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName().toStdString());
        ASSERT_TRUE (c.file.existsAsFile());
        const auto headers = runCommand ({objdump, "-p", c.file.getFullPathName()}, 30000);
        const auto subsystemLine = headers.fromFirstOccurrenceOf ("\nSubsystem", false, false)
                                       .upToFirstOccurrenceOf ("\n", false, false);
        if (c.subsystem != nullptr)
        {
            EXPECT_TRUE (subsystemLine.contains (c.subsystem)) << subsystemLine;
        }

        // No MinGW runtime DLLs to ship beside it.
        for (const auto* dll : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "zlib1.dll"})
            EXPECT_FALSE (headers.containsIgnoreCase (juce::String ("DLL Name: ") + dll)) << dll;

        for (const auto& symbol : c.mustContain)
            EXPECT_TRUE (headers.contains ("] " + symbol)) << symbol;

        if (!c.hasResources)
            continue;

        // Version resource (UTF-16 strings) and manifest (plain text).
        juce::MemoryBlock bytes;
        ASSERT_TRUE (c.file.loadFileAsData (bytes));
        const auto has = [&] (const juce::MemoryBlock& needle)
        {
            const auto* begin = static_cast<const char*> (bytes.getData());
            const auto* n = static_cast<const char*> (needle.getData());
            return std::search (begin, begin + bytes.getSize(), n, n + needle.getSize()) !=
                   begin + bytes.getSize();
        };
        const auto wide = [] (const juce::String& text)
        {
            juce::MemoryBlock block;
            juce::MemoryOutputStream out (block, false);
            for (auto ch : text)
                out.writeShort ((short)ch);
            out.flush();
            return block;
        };
        const auto narrow = [] (const juce::String& text)
        { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };

        EXPECT_TRUE (has (wide ("CompanyName"))) << "no version resource";
        EXPECT_TRUE (has (wide ("Quorval Studios")));
        EXPECT_TRUE (has (wide ("0.3.0")));
        EXPECT_TRUE (has (narrow ("level=\"asInvoker\""))) << "no manifest";
        EXPECT_TRUE (has (narrow ("Microsoft.Windows.Common-Controls")));
    }
}
