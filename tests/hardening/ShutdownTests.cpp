// Closing the real host's status window while its bridge thread is busy: in a
// plug-in's slow prepareToPlay, or serving clients that keep sending. The
// process must end within a few seconds with exit code 0, and every client
// gets either a complete reply or a closed connection.
#include "DesktopWindows.h"
#include "HardeningSupport.h"
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <thread>

using namespace testing_support;
using namespace hardening;

namespace
{
constexpr int hostPort = 32145;
const juce::String token = "hardening-shutdown-token";

juce::String findWindow (const juce::String& title, int timeoutMs)
{
    return waitForWindow (title, timeoutMs) ? findWindows (title)[0] : juce::String();
}

// The close button sits at the right end of the window's own title bar.
void clickCloseButton (const juce::String& windowId)
{
    runCommand ({"xdotool", "mousemove", "--window", windowId,
                 juce::String (windowGeometry (windowId).width - 17), "13", "click", "1"});
}

// Asks the window to close the way a window manager's close button does: a
// WM_DELETE_WINDOW message. Unlike a click on the window's own title bar,
// which JUCE drops when it arrives while the message thread is busy, the
// message waits in the queue until the host reads it.
bool sendDeleteWindow (const juce::String& windowId)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window)windowId.getLargeIntValue();
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const auto sent = XSendEvent (display, event.xclient.window, False, NoEventMask, &event) != 0;
    XFlush (display);
    XCloseDisplay (display);
    return sent;
}

// A reply is acceptable when nothing arrived (the connection was closed or
// refused) or when it is a complete 200 reply holding a JSON object.
bool completeOrNothing (const HttpReply& reply)
{
    if (reply.raw.getSize() == 0)
        return true;

    return reply.status == 200 && reply.json.isObject() &&
           reply.headerBlock.contains ("Content-Length: " +
                                       juce::String ((int)reply.body.getNumBytesAsUTF8()));
}

class HostShutdownTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (hostExecutable().isNotEmpty());
        ASSERT_FALSE (isPortOpen (hostPort)) << "something else listens on the host's port";
        ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty());

        // JUCE only uses the window-manager protocol atoms when they already
        // exist on the X server, as they do on any desktop (its window manager
        // made them). A bare Xvfb has them only if an earlier client made
        // them, so the close request would be ignored or not depending on
        // which tests ran before. This connection makes them and stays open
        // until the test ends, so the server does not reset and drop them.
        atomKeeper = XOpenDisplay (nullptr);
        ASSERT_NE (atomKeeper, nullptr);
        for (auto* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"})
            ASSERT_NE (XInternAtom (atomKeeper, name, False), (Atom)None);
        XSync (atomKeeper, False);

        const auto home = temp.get().getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());
        ASSERT_TRUE (installFixtures (home, {"QV Gain", "QV Slow Prepare"}));

        // One null ALSA output, so no modal "Audio device" alert covers the window.
        const auto asoundrc = temp.get().getChildFile ("asoundrc");
        asoundrc.replaceWithText ("pcm.qv_h { type null hint { show on description \"Hardening Null\" } }\n");

        host = std::make_unique<HostProcess> (std::map<std::string, std::string>{
            {"HOME", home.getFullPathName().toStdString()},
            {"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()},
            {"XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toStdString()},
            {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + asoundrc.getFullPathName().toStdString()}});
        ASSERT_TRUE (host->start (hostExecutable(), temp.get().getChildFile ("host.log")));
        ASSERT_TRUE (waitForPort (hostPort, 20000)) << host->getOutput();
        window = findWindow ("Quorval Native Host", 10000);
        ASSERT_TRUE (window.isNotEmpty());

        const auto scan = postCommand (hostPort, token, "plugin.scan");
        ASSERT_TRUE (scan.ok()) << scan.body << describeProcesses (host->getPid()) << host->getOutput();
        catalogue = scan.json;

        const auto gain = postCommand (
            hostPort, token, "insert.create",
            object ({{"trackId", "g"}, {"slot", 0}, {"pluginId", pluginIdByName (catalogue, "QV Gain")}}));
        ASSERT_TRUE (gain.ok()) << gain.body;
    }

    void TearDown() override
    {
        if (host != nullptr && host->isRunning())
        {
            host->kill();
            host->waitForExit (5000);
        }

        if (atomKeeper != nullptr)
            XCloseDisplay (atomKeeper);
    }

    // Closes the window and expects a clean exit in time. When the host has
    // not acted on the close request by then, the failure is recorded and
    // the pointer is moved over the window: any new X event makes JUCE read
    // its queue again, so the rest of the shutdown is still checked.
    void closeAndExpectCleanExit (int allowedMs, bool useTitleBarButton)
    {
        const auto clickedAt = juce::Time::getMillisecondCounter();

        if (useTitleBarButton)
            clickCloseButton (window);
        else
            ASSERT_TRUE (sendDeleteWindow (window));

        auto code = host->waitForExit (allowedMs);
        const auto tookMs = juce::Time::getMillisecondCounter() - clickedAt;
        EXPECT_EQ (code, 0) << "exit code after " << tookMs << " ms (-1: still running after " << allowedMs
                            << " ms); the host printed:\n"
                            << host->getOutput();

        if (code == -1 && host->isRunning())
        {
            runCommand ({"xdotool", "mousemove", "--window", window, "40", "60", "mousemove", "--window",
                         window, "60", "80"});
            code = host->waitForExit (8000);
            EXPECT_EQ (code, 0) << "still running after a later X event";
        }

        EXPECT_FALSE (isPortOpen (hostPort));

        const auto output = host->getOutput();
        EXPECT_FALSE (output.contains ("JUCE Assertion failure")) << output;
        EXPECT_FALSE (output.contains ("Leaked objects")) << output;
    }

    UniqueFolder temp;
    Display* atomKeeper = nullptr;
    std::unique_ptr<HostProcess> host;
    juce::String window;
    juce::var catalogue;
};
} // namespace

TEST_F (HostShutdownTest, ClosingTheWindowDuringASlowPrepareEndsTheProcess)
{
    const auto slowId = pluginIdByName (catalogue, "QV Slow Prepare");
    ASSERT_TRUE (slowId.isNotEmpty());

    HttpReply slowReply;
    std::thread client (
        [&]
        {
            slowReply = postCommand (hostPort, token, "insert.create",
                                     object ({{"trackId", "s"}, {"slot", 0}, {"pluginId", slowId}}), 30000);
        });

    juce::Thread::sleep (1500); // well inside the fixture's 5 s prepareToPlay
    ASSERT_TRUE (host->isRunning());

    // The message thread is inside the plug-in's prepareToPlay now, so the
    // close request waits in the queue. 5 s of prepare at most, the server's
    // 3 s stop wait, and slack.
    closeAndExpectCleanExit (12000, false);
    client.join();
    EXPECT_TRUE (completeOrNothing (slowReply)) << slowReply.body;
}

TEST_F (HostShutdownTest, ClosingTheWindowWhileClientsKeepSendingEndsTheProcess)
{
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, malformed{0};
    juce::StringArray badReplies;
    juce::CriticalSection badLock;

    std::vector<float> block (2 * 1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (float)(i % 97) / 97.0f - 0.5f;

    const auto clientLoop = [&] (int which)
    {
        for (int n = 0; !stop; ++n)
        {
            HttpReply reply;

            switch ((which + n) % 3)
            {
            case 0:
                reply = postCommand (hostPort, token, "audio.process", processPayload ("g", block, 2), 10000);
                break;
            case 1:
                reply =
                    postCommand (hostPort, token, "host.hello", juce::var (new juce::DynamicObject()), 10000);
                break;
            default:
                reply = postCommand (
                    hostPort, token, "insert.parameter.set",
                    object ({{"trackId", "g"}, {"slot", 0}, {"parameter", 0}, {"value", 0.5}}), 10000);
                break;
            }

            if (!completeOrNothing (reply))
            {
                ++malformed;
                const juce::ScopedLock l (badLock);
                badReplies.add (
                    juce::String::fromUTF8 ((const char*)reply.raw.getData(), (int)reply.raw.getSize()));
            }
            else if (reply.raw.getSize() > 0)
                ++answered;
            else
                juce::Thread::sleep (20); // refused: the host is going away
        }
    };

    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back (clientLoop, i);

    juce::Thread::sleep (1500);
    const auto answeredBeforeClose = answered.load();
    closeAndExpectCleanExit (10000, true);
    stop = true;

    for (auto& c : clients)
        c.join();

    EXPECT_GT (answeredBeforeClose, 0);
    EXPECT_EQ (malformed.load(), 0) << badReplies.joinIntoString ("\n---\n");
}
