// Load on the real host executable: 4 clients send a mix of host.hello,
// insert.parameter.set, insert.state.save/restore and audio.process through a
// Quorval Tune insert for a bounded time, while the status window's scan
// button is pressed (xdotool) and a plug-in editor window is opened and
// closed. Prints requests answered, errors, p50/p99 per command and the
// host's resident memory at start, after warm-up and at the end; then closes
// the status window and reports how the host ended.
//
//   load_bench [--seconds N] [--clients N]      (defaults: 60 s, 4 clients)
// Needs an X display (xvfb-run -a is enough: the program interns the
// window-manager atoms a bare Xvfb lacks and keeps its connection open, so the
// server does not reset and drop them).
#include "BridgeClient.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts a host in a temporary home folder, puts one insert on a track per client, and then loads
// it from several threads at once. The client threads send random commands while one more thread
// works the windows, and both record into a shared Stats until the atomic stop flag ends them.
// Memory is read from /proc while the load is running. A second, unrecorded load then runs while
// the status window is closed, to see how the host exits. The window must be visible and the
// plug-in scanned before inserts can be created.
extern char** environ;

namespace
{
// The host isn't told a port when it is started, so this has to match the one it binds.
constexpr int port = 32145;
// Reaches the host through its environment and goes along with each command sent by post.
const juce::String token = "load-bench-token";

using testing_support::object;
using Reply = testing_support::HttpReply;

Reply post (const juce::String& command, const juce::var& payload, int timeoutMs = 30000)
{
    return testing_support::postCommand (port, token, command, payload, timeoutMs);
}

// Returns what the program printed, or an empty string when it could not be started. Output is
// read to its end before the wait, because a child blocked on a full pipe would not finish.
juce::String run (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (!process.start (args, juce::ChildProcess::wantStdOut))
        return {};
    auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return out;
}

// xdotool treats the name as a regular expression, so the anchors keep a longer title that merely
// contains this one from matching. Returns the first visible match, or an empty string.
juce::String findWindow (const juce::String& title)
{
    auto ids = juce::StringArray::fromLines (
        run ({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).trim());
    ids.removeEmptyStrings();
    return ids.isEmpty() ? juce::String() : ids[0];
}

// What a window manager sends when its close button is pressed.
void sendDeleteWindow (const juce::String& windowId)
{
    // Opens a connection of its own for each call, so the windows thread doesn't share main's
    // Display, which Xlib doesn't allow without extra locking.
    if (auto* display = XOpenDisplay (nullptr))
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = (Window)windowId.getLargeIntValue();
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        // Format 32 selects the data.l array, whose first entry names the protocol being
        // requested.
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom (display, "WM_DELETE_WINDOW", False);
        // With an empty event mask the server delivers the event to the client that created the
        // window, which is the host.
        XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
        XFlush (display);
        XCloseDisplay (display);
    }
}

// Takes the number after the label: "VmRSS:   51200 kB" gives 51200, as parsing stops at the unit.
// A process that is gone yields 0.
long residentKilobytes (int pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getLargeIntValue();
}

// Owns the host process: start launches it, waitForExit collects it, and the destructor kills it
// if it is still held, which also covers the early returns in main.
class Host
{
public:
    bool start (const juce::File& home, const juce::File& asoundrc, const juce::File& log)
    {
        // The environment is built from nothing, so just these four variables carry over from the
        // caller. The home and data folders point into the temporary folder, which keeps the
        // user's own settings and plug-ins out of the run.
        std::vector<std::string> entries;
        for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH", "LANG"})
            if (const char* value = std::getenv (name))
                entries.push_back (std::string (name) + "=" + value);
        entries.push_back ("HOME=" + home.getFullPathName().toStdString());
        entries.push_back ("XDG_DATA_HOME=" + home.getChildFile ("data").getFullPathName().toStdString());
        entries.push_back ("QUORVAL_NATIVE_HOST_TOKEN=" + token.toStdString());
        entries.push_back ("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" +
                           asoundrc.getFullPathName().toStdString());

        // The pointers refer into entries, so no string may be added once this list is being
        // built.
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const auto logPath = log.getFullPathName().toStdString();
        // Standard output is opened on the log first and standard error then duplicated from it.
        // In the other order, errors would go to the caller's output.
        posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        std::string exe = QUORVAL_HOST_EXECUTABLE;
        std::vector<char*> argv{exe.data(), nullptr};
        const auto result = posix_spawn (&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        return result == 0;
    }

    // Exit code, or -1 when still running after the wait, -2 - signal when killed by one.
    int waitForExit (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                // The process has been collected and its number may be reused, so the destructor
                // must no longer signal it.
                pid = -1;
                // Signal 9 becomes -11 and signal 11 becomes -13. No signal can produce -1, which
                // is kept for a host that is still running.
                return WIFEXITED (status) ? WEXITSTATUS (status) : -2 - WTERMSIG (status);
            }
            juce::Thread::sleep (20);
        }
        // The pid stays set here, so the destructor still ends the process.
        return -1;
    }

    ~Host()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    int pid = -1;
};

// Results shared by the client threads and the windows thread. add takes the lock; main reads the
// fields without it, which is sound because it joins the threads first.
struct Stats
{
    std::mutex lock;
    std::map<juce::String, std::vector<double>> latencies;
    std::map<juce::String, int> errors;
    std::vector<juce::String> errorSamples;

    void add (const juce::String& command, double ms, bool ok, const juce::String& detail)
    {
        const std::lock_guard<std::mutex> l (lock);
        // Failed requests are recorded here too, so the number answered is the size of this list
        // minus the error count.
        latencies[command].push_back (ms);
        if (!ok)
        {
            ++errors[command];
            // Five samples show what went wrong without flooding the report in a run with many
            // failures.
            if (errorSamples.size() < 5)
                errorSamples.push_back (command + ": " + detail);
        }
    }
};

// Takes its own copy because it sorts. The rank is rounded to the nearest index: with 10 values, p
// 0.5 gives 0.5 * 9 + 0.5 = 5, the sixth smallest, and p 0.99 gives 9.41, the last one.
double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = (size_t)std::min ((double)values.size() - 1.0, p * (double)(values.size() - 1) + 0.5);
    return values[index];
}
} // namespace

int main (int argc, char** argv)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::printf ("load_bench needs an X display (run it under xvfb-run -a)\n");
        return 1;
    }

    for (auto* atom :
         {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE",
          "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
        XInternAtom (display, atom, False);

    // Waits until the server has handled the requests so far, so the atoms exist before the host
    // starts.
    XSync (display, False);
    // Declared before the Host object and therefore destroyed after it, so the display connection
    // outlives the host on each return path from here on.
    const std::unique_ptr<Display, int (*) (Display*)> keepOpen (display, XCloseDisplay);

    juce::ScopedJuceInitialiser_GUI juce;
    int seconds = 60, clientCount = 4;

    // Options are read as name and value pairs. An unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--seconds") == 0)
            seconds = juce::jmax (5, std::atoi (argv[i + 1]));
        else if (std::strcmp (argv[i], "--clients") == 0)
            clientCount = juce::jlimit (1, 32, std::atoi (argv[i + 1]));
    }

    // A sixth of the run but at least 2 s: 60 s gives 10 s, and the minimum of 5 s gives 2 s.
    const auto warmUpSeconds = juce::jmax (2, seconds / 6);
    const auto temp =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("quorval-load-" + juce::String (getpid()) + "-" + juce::Uuid().toString());
    const auto home = temp.getChildFile ("home");
    home.getChildFile (".vst3").createDirectory();

    if (!juce::File (QUORVAL_TUNE_BUNDLE).copyDirectoryTo (home.getChildFile (".vst3/Quorval Tune.vst3")))
    {
        std::printf ("cannot copy %s\n", QUORVAL_TUNE_BUNDLE);
        return 1;
    }

    const auto asoundrc = temp.getChildFile ("asoundrc");
    // Defines a null output with a visible description, which lets the host list an audio device
    // on a machine without sound hardware.
    asoundrc.replaceWithText ("pcm.qv_load { type null hint { show on description \"Load Null\" } }\n");

    Host host;
    if (!host.start (home, asoundrc, temp.getChildFile ("host.log")))
        return 1;

    const auto cleanUp = [&] { temp.deleteRecursively(); };

    juce::String window;
    // Polls up to 200 times with 100 ms between tries, because the window appears some time after
    // the process starts.
    for (int i = 0; i < 200 && (window = findWindow ("Quorval Native Host")).isEmpty(); ++i)
        juce::Thread::sleep (100);

    // Repeated until the host answers with 200, at most 100 times, since the server may not be
    // listening yet. The sleep sits in the loop's step, so it also follows the successful try.
    Reply scan;
    for (int i = 0; i < 100 && scan.status != 200; ++i, juce::Thread::sleep (100))
        scan = post ("plugin.scan", object ({}));

    juce::String tuneId;
    if (auto* plugins = scan.json["plugins"].getArray())
        for (const auto& p : *plugins)
            if (p["name"].toString() == "Quorval Tune")
                tuneId = p["id"].toString();

    if (window.isEmpty() || tuneId.isEmpty())
    {
        std::printf ("host not ready (window '%s', scan %d)\n", window.toRawUTF8(), scan.status);
        cleanUp();
        return 1;
    }

    // Client c later works on track "load" + c, so the inserts must exist before the threads
    // start.
    for (int c = 0; c < clientCount; ++c)
    {
        const auto created =
            post ("insert.create",
                  object ({{"trackId", "load" + juce::String (c)}, {"slot", 0}, {"pluginId", tuneId}}));
        if (!(bool)created.json["ok"])
        {
            std::printf ("insert.create failed: %s\n", juce::JSON::toString (created.json, true).toRawUTF8());
            cleanUp();
            return 1;
        }
    }

    // Read after the inserts were created, so loading the plug-in doesn't count as growth.
    const auto rssStart = residentKilobytes (host.pid);
    Stats stats;
    std::atomic<bool> stop{false};
    std::atomic<int> scansPressed{0}, editorsOpened{0}, editorsClosed{0};

    // 512 stereo frames of a 220 Hz tone.
    juce::MemoryBlock pcm (512 * 2 * 4);
    // A frame is two 4-byte floats, left then right, so frame 1 starts at byte 8 and its right
    // sample at byte 12.
    for (int i = 0; i < 512; ++i)
    {
        const auto v = 0.3f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0);
        std::memcpy ((char*)pcm.getData() + i * 8, &v, 4);
        std::memcpy ((char*)pcm.getData() + i * 8 + 4, &v, 4);
    }
    // Encoded once and then just read by the threads, so the encoding isn't part of the measured
    // latency.
    const auto audio = juce::Base64::toBase64 (pcm.getData(), pcm.getSize());

    const auto client = [&] (int index)
    {
        const auto track = "load" + juce::String (index);
        // A fixed seed per client makes it pick the same sequence of commands in each run, though
        // the timing between threads still varies.
        juce::Random random (index + 1);

        while (!stop)
        {
            // Of the ten values, 0 to 4 process audio, 5 and 6 set a parameter, 7 says hello, and
            // 8 and 9 save the state: 50, 20, 10 and 20 percent.
            const auto pick = random.nextInt (10);
            juce::String command;
            juce::var payload;

            if (pick < 5)
            {
                command = "audio.process";
                payload = object ({{"trackId", track},
                                   {"sampleRate", 48000.0},
                                   {"samples", 512},
                                   {"channels", 2},
                                   {"audio", audio}});
            }
            else if (pick < 7)
            {
                command = "insert.parameter.set";
                payload = object ({{"trackId", track},
                                   {"slot", 0},
                                   {"parameter", random.nextInt (7)},
                                   {"value", random.nextDouble()}});
            }
            else if (pick < 8)
            {
                command = "host.hello";
                payload = object ({});
            }
            else
            {
                command = "insert.state.save";
                payload = object ({{"trackId", track}, {"slot", 0}});
            }

            const auto started = juce::Time::getMillisecondCounterHiRes();
            auto reply = post (command, payload);
            auto ok = reply.status == 200 && (bool)reply.json["ok"];
            stats.add (command, juce::Time::getMillisecondCounterHiRes() - started, ok,
                       juce::String (reply.status) + " " +
                           juce::JSON::toString (reply.json, true).substring (0, 200));

            // A successful save is followed by restoring the state it returned, timed as a command
            // of its own. After a failed save there is no state to send back.
            if (ok && command == "insert.state.save")
            {
                const auto restoreStarted = juce::Time::getMillisecondCounterHiRes();
                reply = post ("insert.state.restore",
                              object ({{"trackId", track}, {"slot", 0}, {"state", reply.json["state"]}}));
                ok = reply.status == 200 && (bool)reply.json["ok"];
                stats.add ("insert.state.restore", juce::Time::getMillisecondCounterHiRes() - restoreStarted,
                           ok,
                           juce::String (reply.status) + " " +
                               juce::JSON::toString (reply.json, true).substring (0, 200));
            }
        }
    };

    // The window side: the scan button every 4 s, an editor opened and closed
    // every 3 s.
    const auto windows = [&]
    {
        // Ticks are about a second apart. The scan button is pressed on ticks 1, 5 and 9, the
        // editor is opened on 0, 3 and 6, and it is closed on 1, 4 and 7, so an editor has about a
        // second to appear.
        for (int tick = 0; !stop; ++tick)
        {
            juce::Thread::sleep (1000);

            if (tick % 4 == 1)
            {
                // The scan button's centre, below the window's own title bar.
                run ({"xdotool", "mousemove", "--window", window, "154", "134", "click", "1"});
                ++scansPressed;
            }

            if (tick % 3 == 0)
            {
                const auto started = juce::Time::getMillisecondCounterHiRes();
                const auto opened = post ("editor.open", object ({{"trackId", "load0"}, {"slot", 0}}));
                const auto ok = opened.status == 200 && (bool)opened.json["ok"];
                stats.add ("editor.open", juce::Time::getMillisecondCounterHiRes() - started, ok,
                           juce::JSON::toString (opened.json, true));
                if (ok)
                    ++editorsOpened;
            }
            else if (tick % 3 == 1)
            {
                const auto editor = findWindow ("Quorval Tune");
                // The editor may not be showing, for instance when opening it failed; then nothing
                // is sent or counted.
                if (editor.isNotEmpty())
                {
                    sendDeleteWindow (editor);
                    ++editorsClosed;
                }
            }
        }
    };

    const auto startedAt = juce::Time::getMillisecondCounter();
    std::vector<std::thread> threads;
    for (int c = 0; c < clientCount; ++c)
        threads.emplace_back (client, c);
    threads.emplace_back (windows);

    juce::Thread::sleep (warmUpSeconds * 1000);
    const auto rssWarm = residentKilobytes (host.pid);
    // The rest of the run after the warm-up: 50 s for the default 60 s.
    juce::Thread::sleep (juce::jmax (0, seconds - warmUpSeconds) * 1000);
    // Taken before stop is set, so both later readings are made under the same load and can be
    // compared.
    const auto rssEnd = residentKilobytes (host.pid);
    // A thread notices this after its current request, so joining may take a while; elapsed
    // includes that time because those requests are counted as well.
    stop = true;
    for (auto& t : threads)
        t.join();
    const auto elapsed = (juce::Time::getMillisecondCounter() - startedAt) / 1000.0;

    int answered = 0, errors = 0;
    std::printf ("load_bench: %d clients, %.1f s (warm-up %d s), Quorval Tune insert per client\n",
                 clientCount, elapsed, warmUpSeconds);
    std::printf ("  %-22s %8s %7s %9s %9s\n", "command", "answered", "errors", "p50 ms", "p99 ms");
    for (auto& [command, values] : stats.latencies)
    {
        // Indexing creates a zero entry for a command that had no errors.
        const auto e = stats.errors[command];
        answered += (int)values.size() - e;
        errors += e;
        std::printf ("  %-22s %8d %7d %9.2f %9.2f\n", command.toRawUTF8(), (int)values.size() - e, e,
                     percentile (values, 0.5), percentile (values, 0.99));
    }
    std::printf ("  requests answered: %d (%.0f/s), errors: %d\n", answered, answered / elapsed, errors);
    for (const auto& sample : stats.errorSamples)
        std::printf ("    error: %s\n", sample.toRawUTF8());
    std::printf ("  scan button presses: %d, editors opened: %d, closed: %d\n", scansPressed.load(),
                 editorsOpened.load(), editorsClosed.load());
    // Growth is relative to the warm-up reading: from 200000 kB to 201000 kB prints +0.50%. A
    // warm-up reading of 0 prints 0 instead of dividing by it.
    std::printf (
        "  host resident memory: start %ld kB, after warm-up %ld kB, end %ld kB (%+.2f%% since warm-up)\n",
        rssStart, rssWarm, rssEnd, rssWarm > 0 ? 100.0 * (double)(rssEnd - rssWarm) / (double)rssWarm : 0.0);

    // Shutdown under load: close the status window while clients still send.
    stop = false;
    // These replies are not recorded, since requests cut off by the shutdown would otherwise count
    // as errors. The index c is captured by value because the loop variable changes while the
    // threads run.
    std::vector<std::thread> closers;
    for (int c = 0; c < clientCount; ++c)
        closers.emplace_back (
            [&, c]
            {
                while (!stop)
                    post ("audio.process",
                          object ({{"trackId", "load" + juce::String (c)},
                                   {"sampleRate", 48000.0},
                                   {"samples", 512},
                                   {"channels", 2},
                                   {"audio", audio}}),
                          5000);
            });
    // Gives the clients half a second to get requests under way before the window is closed.
    juce::Thread::sleep (500);
    const auto closeStarted = juce::Time::getMillisecondCounter();
    sendDeleteWindow (window);
    // The clients keep sending during this wait; stop is set after the host has exited or 15 s
    // have passed.
    const auto code = host.waitForExit (15000);
    const auto closeMs = juce::Time::getMillisecondCounter() - closeStarted;
    stop = true;
    for (auto& t : closers)
        t.join();

    // The signal number is recovered by undoing the encoding of waitForExit: -11 gives -2 + 11 =
    // 9.
    if (code == -1)
        std::printf ("  shutdown under load: still running %u ms after the window was closed\n", closeMs);
    else
        std::printf ("  shutdown under load: %s %d after %u ms\n", code >= 0 ? "exit code" : "signal",
                     code >= 0 ? code : -2 - code, closeMs);

    // Has to be read before cleanUp deletes the folder that holds it.
    const auto log = temp.getChildFile ("host.log").loadFileAsString();
    const auto assertions =
        juce::StringArray::fromLines (log).joinIntoString ("\n").contains ("JUCE Assertion");
    std::printf ("  host assertions logged: %s\n", assertions ? "yes" : "no");
    cleanUp();
    // Exit code 0 needs a load phase without errors and a host that exited with 0. Otherwise it is
    // 2, which tells a bad run from a failed setup, where main returns 1.
    return errors == 0 && code == 0 ? 0 : 2;
}
