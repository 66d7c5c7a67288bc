// The real host's access token at start-up: a token too short, or a token
// file others could change or that is not a plain file, keeps the bridge
// closed (the host runs on without it, as when the port is taken) and says
// why; a good token does not stay readable in the host's environment.
//
// Each test moves itself into a network namespace of its own first (when it
// may), so the host's fixed port is private to it.
#include "BridgeClient.h"
#include "HostProcess.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
constexpr int hostPort = 32145;
const std::string goodToken = "token-test-4e9b-long-enough";

// Holds at most one host at a time. TearDown also stops it when a failed ASSERT leaves a test
// early, so no process stays behind to hold the port for the next test.
class HostToken : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (hostExecutable().isNotEmpty());
        // Has to come before the port check, which would otherwise look at ports shared with other
        // processes. A host started later inherits the namespace.
        enterPrivateNetwork();
        ASSERT_FALSE (isPortOpen (hostPort)) << "something else listens on the host's port";
    }

    void TearDown() override { stopHost(); }

    void stopHost()
    {
        // The null check matters because this runs twice in a passing test case loop: at the end
        // of each case, and again from TearDown after the reset.
        if (host != nullptr && host->isRunning())
        {
            host->kill();
            host->waitForExit (5000);
        }

        host.reset();
    }

    // An empty environmentToken still sets the variable, to an empty string; the host is then
    // expected to take its token from the file below XDG_DATA_HOME. A failed ASSERT in here
    // returns from this helper only, not from the calling test.
    void startHost (const juce::File& home, const std::string& environmentToken)
    {
        host = std::make_unique<HostProcess> (std::map<std::string, std::string>{
            {"HOME", home.getFullPathName().toStdString()},
            {"XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toStdString()},
            {"JACK_DEFAULT_SERVER", "quorval-token-none-" + std::to_string (::getpid())},
            {"ALSA_CONFIG_PATH", "/dev/null"},
            {"QUORVAL_NATIVE_HOST_TOKEN", environmentToken}});
        host->unsetVariable ("DISPLAY");
        ASSERT_TRUE (host->start (hostExecutable(), home.getSiblingFile ("host.log")));
    }

    // Matches both outcomes, "listening on" and "not started", so callers must look at the output
    // themselves. Gives up after about 20 s (400 rounds of 50 ms). The output is read before
    // isRunning, so a host that printed the line and then ended still counts.
    bool waitForBridgeLine()
    {
        for (int i = 0; i < 400; ++i)
        {
            if (host->getOutput().contains ("Quorval Native Host: Quorval bridge: "))
                return true;

            if (!host->isRunning())
                return false;

            juce::Thread::sleep (50);
        }

        return false;
    }

    std::unique_ptr<HostProcess> host;
};

enum class Place
{
    environment,
    file,
    fileOthersMayWrite,
    folderOthersMayWrite,
    linkToAFile,
    fifo,
    folder
};

// Must run before startHost, because the token is read at start-up. Each faulty place has just one
// thing wrong with it, so the refusal can be tied to that one reason.
void makeTokenPlace (const juce::File& home, Place place, const std::string& token)
{
    const auto folder = home.getChildFile ("data/Quorval Studios");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("native-host-token.txt");
    const auto path = file.getFullPathName().toStdString();
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // mode changes. The explicit 0600 makes the result independent of the umask.
    const auto writeAt = [&] (const std::string& where)
    {
        std::ofstream (where) << token << "\n";
        ::chmod (where.c_str(), 0600);
    };

    switch (place)
    {
    case Place::environment:
        return;
    case Place::file:
        writeAt (path);
        return;
    case Place::fileOthersMayWrite:
        writeAt (path);
        ::chmod (path.c_str(), 0666);
        return;
    // The file itself keeps mode 0600; only its folder is opened up.
    case Place::folderOthersMayWrite:
        writeAt (path);
        ::chmod (folder.getFullPathName().toRawUTF8(), 0777);
        return;
    case Place::linkToAFile:
    {
        const auto target = home.getChildFile ("elsewhere.txt").getFullPathName().toStdString();
        writeAt (target);
        ASSERT_EQ (::symlink (target.c_str(), path.c_str()), 0);
        return;
    }
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
    case Place::fifo:
        ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);
        return;
    case Place::folder:
        ASSERT_TRUE (file.createDirectory());
        return;
    }
}
} // namespace

TEST_F (HostToken, AnUnsafeTokenKeepsTheBridgeClosedAndSaysWhy)
{
    // The first two cases pin the limit from both sides: 15 characters are refused, 16 accepted.
    const struct
    {
        const char* name;
        Place place;
        std::string token;
        const char* says; // in the token line; empty: the bridge listens
    } cases[] = {
        {"15 characters in the variable", Place::environment, "fifteen-chars-x",
         "shorter than 16 characters"},
        {"16 characters in the variable", Place::environment, "sixteen-chars-xy", ""},
        {"a short token in the file", Place::file, "short-token", "shorter than 16 characters"},
        {"a good token in the file", Place::file, goodToken, ""},
        {"a file others may write", Place::fileOthersMayWrite, goodToken, "other users may write it"},
        {"a folder others may write", Place::folderOthersMayWrite, goodToken,
         "other users may write its folder"},
        {"a link to another file", Place::linkToAFile, goodToken, "it is a symbolic link"},
        {"a FIFO", Place::fifo, goodToken, "it is not a regular file"},
        {"a folder", Place::folder, goodToken, "it is not a regular file"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto home = temp.get().getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());
        makeTokenPlace (home, c.place, c.token);
        startHost (home, c.place == Place::environment ? c.token : std::string());

        // A FIFO must not keep the host from getting this far.
        ASSERT_TRUE (waitForBridgeLine()) << host->getOutput();
        // Taken once the bridge line is there; the checks below therefore also need the token line
        // to have been printed by then.
        const auto output = host->getOutput();

        if (*c.says == 0)
        {
            EXPECT_TRUE (output.contains ("Quorval bridge: listening on")) << output;
            // The file ends in a newline that c.token lacks, so in the file case this also shows
            // that the newline is not taken as part of the token.
            EXPECT_TRUE (postCommand (hostPort, c.token, "host.hello").ok());
        }
        else
        {
            EXPECT_TRUE (output.contains ("Quorval Native Host: Access token: refused, ")) << output;
            EXPECT_TRUE (output.contains (c.says)) << output;
            EXPECT_TRUE (
                output.contains ("Quorval Native Host: Quorval bridge: not started, the access token "
                                 "was refused."))
                << output;
            // Leaves time for a late exit or a late opening of the port to show.
            juce::Thread::sleep (300);
            EXPECT_TRUE (host->isRunning()) << "the host did not run on without its bridge";
            EXPECT_FALSE (isPortOpen (hostPort));
        }

        EXPECT_FALSE (output.contains (c.token)) << "the token itself was printed";

        // It still obeys SIGTERM, whatever sits at the token's path.
        host->terminate();
        EXPECT_EQ (host->waitForExit (10000), 0) << host->getOutput();
        // Ends the host before temp deletes its home and before the next case needs the port.
        stopHost();
    }
}

TEST_F (HostToken, TheTokenIsNotReadableFromTheHostsEnvironment)
{
    TempFolder temp;
    const auto home = temp.get().getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    startHost (home, goodToken);
    ASSERT_TRUE (waitForBridgeLine()) << host->getOutput();
    // Proves the host did receive the token, so its absence below means it was removed.
    ASSERT_TRUE (postCommand (hostPort, goodToken, "host.hello").ok());

    // Linux shows the memory that held the initial environment here, so a plain unsetenv in the
    // host would not hide the token. Entries are separated by NUL bytes, which the iterator pair
    // reads past.
    std::ifstream file ("/proc/" + std::to_string (host->getPid()) + "/environ", std::ios::binary);
    const std::string environment ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // An unreadable file would give an empty string, and the search for the token would then pass
    // without proving anything.
    ASSERT_TRUE (environment.find ("HOME=") != std::string::npos) << "the environment was not read";
    EXPECT_EQ (environment.find (goodToken), std::string::npos);
}
