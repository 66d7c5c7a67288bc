// The real host executable's everyday life: started without a display, the
// lines it writes to standard error at start-up and at the end, and SIGTERM
// or SIGINT ending it cleanly even in the middle of plug-in work.
//
// Each test moves itself into a network namespace of its own first (when it
// may), so the host's fixed port is private to it.
#include "BridgeClient.h"
#include "DesktopWindows.h"
#include "HardeningSupport.h"
#include "HostProcess.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace testing_support;
using namespace hardening;

namespace
{
// The start-up test's table spells this number out inside its expected bridge lines, so both
// change together.
constexpr int hostPort = 32145;
// Sent with every command and also searched for in the host's output, so it must be text the host
// would not print for another reason.
const juce::String token = "lifecycle-token-5b21";

// GoogleTest builds a new fixture object for each test, so each starts with its own folder, home
// and no host. A test installs plug-ins into home, starts the host, waits for the port or the
// start-up lines, sends commands, then ends the host with a signal through expectCleanExitOn.
class HostLifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body but TearDown still runs, which is why
        // TearDown has to accept a null host.
        ASSERT_TRUE (hostExecutable().isNotEmpty());
        // Comes before the port check, so that the check looks at the network the host will really
        // use. Where no private network can be had, the check still catches another listener.
        enterPrivateNetwork();
        ASSERT_FALSE (isPortOpen (hostPort)) << "something else listens on the host's port";
        home = temp.get().getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());
    }

    void TearDown() override
    {
        // After a passing test the host has already exited and nothing happens here; this ends one
        // left over from a failed expectation.
        if (host != nullptr && host->isRunning())
        {
            host->kill();
            // Killing only sends the request. Waiting lets the port become free before another
            // host is started.
            host->waitForExit (5000);
        }
    }

    enum class Audio
    {
        nullDevice, // one ALSA null output, "Lifecycle Null"
        none        // no ALSA device and no JACK server
    };

    // Starts the host; without withDisplay, DISPLAY is left out.
    void startHost (bool withDisplay, Audio audio = Audio::nullDevice,
                    std::map<std::string, std::string> extra = {})
    {
        // The JACK server name carries this process's id so that it matches no server that is
        // running on the machine.
        std::map<std::string, std::string> env{
            {"HOME", home.getFullPathName().toStdString()},
            {"XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toStdString()},
            {"JACK_DEFAULT_SERVER", "quorval-lifecycle-none-" + std::to_string (::getpid())},
            {"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}};

        if (audio == Audio::nullDevice)
        {
            const auto asoundrc = temp.get().getChildFile ("asoundrc");
            asoundrc.replaceWithText (
                "pcm.qv_l { type null hint { show on description \"Lifecycle Null\" } }\n");
            // ALSA reads the files in this colon-separated list in order: the system's definitions
            // first, then the one null output added to them.
            env["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf:" + asoundrc.getFullPathName().toStdString();
        }
        else
            env["ALSA_CONFIG_PATH"] = "/dev/null";

        // Applied last, so a caller's value replaces a default of the same name. The token file
        // case relies on this to take the token out of the environment.
        for (const auto& [k, v] : extra)
            env[k] = v;

        host = std::make_unique<HostProcess> (env);

        // Has to happen before start, because a process gets its environment when it is launched.
        if (!withDisplay)
            host->unsetVariable ("DISPLAY");

        // A failed ASSERT leaves only this helper, not the test that called it; the test carries
        // on to its own wait for the host.
        ASSERT_TRUE (host->start (hostExecutable(), temp.get().getChildFile ("host.log")));
    }

    // Waits until the host has written its last start-up line.
    bool waitForStartupLines (int timeoutMs = 20000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            // The text stops before the outcome, so it matches both "listening on" and "Port 32145
            // is already in use". Waiting for the port instead would succeed at once when another
            // socket holds it.
            if (host->getOutput().contains ("Quorval Native Host: Quorval bridge: "))
                return true;

            // Gives up early when the host has died. The output is looked at first, so a host that
            // wrote the line and then ended still counts as started.
            if (!host->isRunning())
                return false;

            juce::Thread::sleep (50);
        }

        return false;
    }

    // Sends the signal and expects exit status 0 within allowedMs, the last
    // line naming the signal, and no JUCE assertion.
    void expectCleanExitOn (int signalNumber, const char* signalName, int allowedMs)
    {
        const auto sentAt = juce::Time::getMillisecondCounter();
        host->signal (signalNumber);
        const auto code = host->waitForExit (allowedMs);
        const auto tookMs = juce::Time::getMillisecondCounter() - sentAt;
        // Read only after the wait, because the line naming the signal is written on the way out.
        const auto output = host->getOutput();

        EXPECT_EQ (code, 0) << "after " << tookMs << " ms (-1: killed or still running); the host printed:\n"
                            << output;
        EXPECT_TRUE (output.contains ("Quorval Native Host: Quitting: received " + juce::String (signalName)))
            << output;
        EXPECT_FALSE (output.contains ("JUCE Assertion failure")) << output;
        // JUCE's leak detector prints this at exit when objects of a tracked class were never
        // deleted.
        EXPECT_FALSE (output.contains ("Leaked objects")) << output;
        // Needs the port to have no other owner by now, so a test that occupies it must let go
        // before calling this.
        EXPECT_FALSE (isPortOpen (hostPort));
    }

    // Returns the JSON reply to insert.create for slot 0, for the caller to check "ok". The checks
    // inside are EXPECT because ASSERT cannot be used in a function that returns a value.
    juce::var scanAndCreate (const juce::String& trackId, const juce::String& pluginName)
    {
        const auto scan = postCommand (hostPort, token, "plugin.scan");
        EXPECT_TRUE (scan.ok()) << scan.body << describeProcesses (host->getPid()) << host->getOutput();
        const auto id = pluginIdByName (scan.json, pluginName);
        EXPECT_TRUE (id.isNotEmpty()) << scan.body;
        return postCommand (hostPort, token, "insert.create",
                            object ({{"trackId", trackId}, {"slot", 0}, {"pluginId", id}}))
            .json;
    }

    // Declared before host and therefore destroyed after it, since the host's home and log lie
    // inside this folder.
    UniqueFolder temp;
    juce::File home;
    std::unique_ptr<HostProcess> host;
};
} // namespace

TEST_F (HostLifecycle, WithoutADisplayTheBridgeAnswersAndAudioIsProcessed)
{
    ASSERT_TRUE (installFixtures (home, {"QV Gain"}));
    startHost (false);
    ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();

    const auto hello = postCommand (hostPort, token, "host.hello");
    ASSERT_TRUE (hello.ok()) << hello.body;
    // The name comes from the hint description that startHost writes into the ALSA configuration.
    EXPECT_EQ (hello.json["device"].toString(), "Lifecycle Null");

    ASSERT_TRUE ((bool)scanAndCreate ("g", "QV Gain")["ok"]);
    ASSERT_TRUE (postCommand (hostPort, token, "insert.parameter.set",
                              object ({{"trackId", "g"}, {"slot", 0}, {"parameter", "Gain"}, {"value", 1.0}}))
                     .ok());

    // Gain 1.0 doubles the block.
    const std::vector<float> block{0.25f, -0.25f, 0.125f, -0.125f, 0.0f, 0.5f};
    const auto processed = postCommand (hostPort, token, "audio.process", processPayload ("g", block, 2));
    ASSERT_TRUE (processed.ok()) << processed.body;
    const auto samples = decodePcm (processed.json["audio"].toString());
    // Fatal, because the loop below indexes samples by the size of block. With the gain at 1.0,
    // 0.25 must come back as 0.5 and -0.125 as -0.25.
    ASSERT_EQ (samples.size(), block.size());
    for (size_t i = 0; i < block.size(); ++i)
        EXPECT_FLOAT_EQ (samples[i], 2.0f * block[i]) << i;

    const auto editor =
        postCommand (hostPort, token, "editor.open", object ({{"trackId", "g"}, {"slot", 0}}));
    // Only the editor is refused; the same insert has just processed audio without a display.
    EXPECT_EQ (editor.error(), "No display is available to show the plug-in window.");

    EXPECT_TRUE (host->getOutput().contains ("Quorval Native Host: Display: none; running without windows "
                                             "(status and alerts go to standard error)"))
        << host->getOutput();

    expectCleanExitOn (SIGTERM, "SIGTERM", 5000);
}

namespace
{
juce::StringArray linesBeforeTheStartupLines (const juce::String& output)
{
    juce::StringArray before;
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        if (line.startsWith ("Quorval Native Host: "))
            break;
        if (line.isNotEmpty())
            before.add (line);
    }
    return before;
}

// Lines JUCE itself writes in debug builds only: its version, and its own
// note that it found no JACK server. A release build writes neither.
bool isDebugBuildFrameworkLine (const juce::String& line)
{
#if JUCE_DEBUG
    return line == juce::SystemStats::getJUCEVersion() || line == "Unable to connect to JACK server";
#else
    juce::ignoreUnused (line);
    return false;
#endif
}
} // namespace

TEST_F (HostLifecycle, StartupLinesSayWhereTheBridgeListensWhichDeviceAndWhichTokenSource)
{
    struct Case
    {
        const char* what;
        bool portTaken;
        Audio audio;
        bool tokenInFile;
        const char* bridgeLine;
        const char* audioLine; // the line starts with this
        const char* tokenLine; // the line starts with this
    };

    const Case cases[] = {
        {"port taken", true, Audio::nullDevice, false,
         "Quorval bridge: Port 32145 is already in use. Close the other native host and try again.",
         "Audio device: Lifecycle Null (",
         "Access token: from the environment variable QUORVAL_NATIVE_HOST_TOKEN"},
        {"no device", false, Audio::none, false,
         "Quorval bridge: listening on http://127.0.0.1:32145/v1/command", "Audio device: none opened. ",
         "Access token: from the environment variable QUORVAL_NATIVE_HOST_TOKEN"},
        {"token file", false, Audio::nullDevice, true,
         "Quorval bridge: listening on http://127.0.0.1:32145/v1/command", "Audio device: Lifecycle Null (",
         "Access token: from the file "},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TearDown();

        std::unique_ptr<juce::StreamingSocket> other;
        if (c.portTaken)
        {
            other = std::make_unique<juce::StreamingSocket>();
            ASSERT_TRUE (other->createListener (hostPort, "127.0.0.1"));
        }

        std::map<std::string, std::string> extra;
        if (c.tokenInFile)
        {
            const auto file = home.getChildFile ("data/Quorval Studios/native-host-token.txt");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (token + "\n"));
            extra["QUORVAL_NATIVE_HOST_TOKEN"] = "";
        }

        startHost (false, c.audio, extra);
        ASSERT_TRUE (waitForStartupLines()) << host->getOutput();

        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (host->getOutput()))
            if (line.startsWith ("Quorval Native Host: "))
                lines.add (line.fromFirstOccurrenceOf ("Quorval Native Host: ", false, false));

        EXPECT_TRUE (lines.contains (c.bridgeLine)) << lines.joinIntoString ("\n");
        // No JACK server runs for the host: its own lines still come first.
        EXPECT_TRUE (lines[0].startsWith ("Display: ")) << lines.joinIntoString ("\n");
        for (const auto& line : linesBeforeTheStartupLines (host->getOutput()))
            EXPECT_TRUE (isDebugBuildFrameworkLine (line)) << "before the start-up lines: " << line;
        const auto startsWithLine = [&] (const juce::String& start)
        {
            for (const auto& line : lines)
                if (line.startsWith (start))
                    return true;
            return false;
        };
        EXPECT_TRUE (startsWithLine (c.audioLine)) << lines.joinIntoString ("\n");
        EXPECT_TRUE (startsWithLine (c.tokenLine)) << lines.joinIntoString ("\n");
        EXPECT_FALSE (host->getOutput().contains (token)) << "the token itself was printed";

        // Without a device or without the port, the host keeps running; the
        // bridge answers when it has the port.
        juce::Thread::sleep (300);
        EXPECT_TRUE (host->isRunning());
        if (!c.portTaken)
        {
            EXPECT_TRUE (postCommand (hostPort, token, "host.hello").ok());
        }

        other.reset();
        expectCleanExitOn (SIGINT, "SIGINT", 5000);
    }
}

TEST_F (HostLifecycle, SigtermDuringASlowPrepareEndsWithStatusZero)
{
    ASSERT_TRUE (installFixtures (home, {"QV Slow Prepare"}));
    startHost (false);
    ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();

    // Longer than the scan's own limit for a folder of LV2 plug-ins (60 s),
    // so a scanner that never answered shows as the host's reply.
    const auto scan =
        postCommand (hostPort, token, "plugin.scan", juce::var (new juce::DynamicObject()), 90000);
    const auto slowId = pluginIdByName (scan.json, "QV Slow Prepare");
    ASSERT_TRUE (slowId.isNotEmpty()) << scan.body << "\n" << host->getOutput();

    // Written by the client thread through a reference, so it is declared before the thread and
    // read only after join.
    HttpReply slowReply;
    std::thread client (
        [&]
        {
            slowReply = postCommand (hostPort, token, "insert.create",
                                     object ({{"trackId", "s"}, {"slot", 0}, {"pluginId", slowId}}), 30000);
        });

    juce::Thread::sleep (1500); // well inside the fixture's 5 s prepareToPlay
    ASSERT_TRUE (host->isRunning());

    // The rest of the prepare, the server's 3 s stop wait, and slack.
    expectCleanExitOn (SIGTERM, "SIGTERM", 12000);
    client.join();

    // The client got a whole reply or a closed connection, never half of one.
    if (slowReply.raw.getSize() > 0)
    {
        // No bytes at all means the connection was closed, which is allowed. Once something has
        // arrived, it must be a 200 whose body parses as a JSON object.
        EXPECT_TRUE (slowReply.status == 200 && slowReply.json.isObject()) << slowReply.body;
    }
}

TEST_F (HostLifecycle, SigtermWithAnEditorOpenClosesItAndEndsWithStatusZero)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X server (run under xvfb-run)";

    ASSERT_TRUE (installFixtures (home, {"QV Gain"}));
    startHost (true);
    ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();
    ASSERT_TRUE (waitForWindow ("Quorval Native Host", 10000, host->getPid()));

    ASSERT_TRUE ((bool)scanAndCreate ("g", "QV Gain")["ok"]);
    const auto opened =
        postCommand (hostPort, token, "editor.open", object ({{"trackId", "g"}, {"slot", 0}}));
    ASSERT_TRUE (opened.ok()) << opened.body;
    ASSERT_TRUE (waitForWindow ("QV Gain", 10000));

    expectCleanExitOn (SIGTERM, "SIGTERM", 5000);
}
