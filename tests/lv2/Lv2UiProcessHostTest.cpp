// A plug-in whose only UI is GTK (calf-plugins') through the engine, in
// process and isolated, under Xvfb with a real message loop: editor.open
// starts the LV2 UI program beside the process that holds the plug-in, whose
// window a user changes the plug-in through; the client's changes reach the
// UI; closing the window ends the process; removing the insert, or the
// worker dying, ends it; a UI that crashes or hangs harms nothing else.
#include "EngineTestSupport.h"
#include "Lv2UiProcess.h"
#include "Lv2UiX11Requests.h"
#include <DesktopWindows.h>
#include <HostProcess.h>

#include <csignal>
#include <unistd.h>

using namespace enginetest;

namespace
{
const juce::String filterUri ("http://calf.sourceforge.net/plugins/Filter");

template <typename Condition> bool pumpUntil (Condition&& condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50)
    {
        if (condition())
            return true;

        pump (50);
    }

    return condition();
}

juce::Array<int> uiProcessesOf (int parent)
{
    return testing_support::findChildProcesses (parent, "quorval-lv2-ui-");
}

class Lv2UiProcesses : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (!juce::File ("/usr/lib/lv2/calf.lv2").isDirectory())
            GTEST_SKIP() << "calf-plugins is not installed (scripts/install-deps.sh)";

        internWindowManagerAtoms();
        // In process the programs are looked for beside this test program;
        // they are beside the host and its worker.
        previousFolder = lv2_ui::getUiProgramFolder();
        lv2_ui::setUiProgramFolder (juce::File (QUORVAL_INSERT_WORKER).getParentDirectory());
        engine = std::make_unique<PluginHostEngine>();
        engine->setScannerExecutable (getScannerExecutable());
        engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
    }

    void TearDown() override
    {
        engine.reset();

        if (previousFolder != juce::File())
            lv2_ui::setUiProgramFolder (previousFolder);
    }

    // The plug-in's parameters as (value, display) texts, to tell a change.
    juce::String parameterValues()
    {
        const auto parameters = callOnBridge ([&] { return engine->getInsertParameters ("ui", 0); });
        juce::String values;

        if (parameters.ok())
            for (const auto& parameter : parameters.value())
                values << parameter.value << " " << parameter.display << "\n";

        return values;
    }

    std::unique_ptr<PluginHostEngine> engine;
    juce::File previousFolder;
};
} // namespace

TEST_P (Lv2UiProcesses, AGtkUiOpensInAWindowOfItsOwnAndEndsWithItOrItsInsert)
{
    const juce::String isolation = GetParam();
    const auto plugins = callOnBridgeTyped ([&] { return engine->scanPlugins ({}).plugins; });
    juce::String id, name;

    for (const auto& entry : plugins)
        if (entry.path == filterUri)
        {
            id = entry.id;
            name = entry.name;
        }

    ASSERT_TRUE (id.isNotEmpty()) << "calf's Filter is not catalogued";
    const auto created = callOnBridge ([&] { return engine->createInsert ("ui", 0, id, isolation); });
    ASSERT_TRUE (created.ok()) << show (created);

    // The process that holds the plug-in: this one, or the insert's worker.
    auto holder = (int)::getpid();

    if (isolation == "process")
    {
        const auto workers = testing_support::findChildProcesses (holder, "quorval-insert");
        ASSERT_EQ (workers.size(), 1);
        holder = workers[0];
    }

    // The plug-in's own editor opened, as for an embedded UI.
    const auto open = [&]
    {
        const auto opened = callOnBridge ([&] { return engine->openInsertEditor ("ui", 0); });
        return opened.ok() && !opened.value().generic;
    };
    ASSERT_TRUE (open());

    juce::StringArray windows;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            const auto processes = uiProcessesOf (holder);
            windows = processes.size() == 1 ? testing_support::findWindows (name, processes[0])
                                            : juce::StringArray();
            return !windows.isEmpty();
        },
        15000))
        << "no window of a UI process of " << holder;
    const auto pid = uiProcessesOf (holder)[0];
    EXPECT_TRUE (engine->getEditorWindows().isEmpty()) << "the host made a window of its own";
    EXPECT_TRUE (uiProcessesOf ((int)::getpid()).size() == (isolation == "process" ? 0 : 1));

    // Asked again: the same process, one window.
    ASSERT_TRUE (open());
    pump (500);
    EXPECT_EQ (uiProcessesOf (holder), juce::Array<int> (pid));
    EXPECT_EQ (testing_support::findWindows (name, pid).size(), 1);

    // A key on the UI's focused knob changes the plug-in's parameter.
    const auto before = parameterValues();
    ASSERT_TRUE (before.isNotEmpty());
    // Sent to the window itself, given the focus first: other tests' windows
    // on the same X server may take the keyboard focus at any moment, so the
    // key is pressed again (a few times at most) until one arrives.
    bool changed = false;

    for (int press = 0; press < 5 && !changed; ++press)
    {
        testing_support::runCommand ({"xdotool", "windowfocus", "--sync", windows[0]});
        testing_support::runCommand ({"xdotool", "key", "--window", windows[0], "Up"});
        changed = pumpUntil ([&] { return parameterValues() != before; }, 1000);
    }

    EXPECT_TRUE (changed) << "the UI's change did not reach the plug-in";

    // The client's change reaches the UI, which draws it.
    const auto geometry = testing_support::windowGeometry (windows[0]);
    const auto picture = testing_support::pictureOfWindow (windows[0]);
    const auto first = callOnBridge ([&] { return engine->getInsertParameters ("ui", 0); }).value().at (0);
    const auto set = callOnBridge (
        [&] {
            return engine->setInsertParameter ("ui", 0, juce::String (first.index),
                                               first.value > 0.5 ? 0.0 : 1.0);
        });
    ASSERT_TRUE (set.ok()) << show (set);
    EXPECT_TRUE (pumpUntil ([&] { return testing_support::pictureOfWindow (windows[0]) != picture; }, 5000))
        << "the UI did not show " << first.name;

    // The close button hides the window, at least 420 by 260; the next open
    // shows the same process's window again.
    EXPECT_GE (geometry.width, 420);
    EXPECT_GE (geometry.height, 260);
    ASSERT_TRUE (lv2_ui_test::requestClose ((unsigned long)windows[0].getLargeIntValue()));
    EXPECT_TRUE (pumpUntil ([&] { return testing_support::findWindows (name, pid).isEmpty(); }, 5000))
        << "closed, still shown";
    EXPECT_EQ (uiProcessesOf (holder), juce::Array<int> (pid));
    ASSERT_TRUE (open());
    EXPECT_TRUE (pumpUntil ([&] { return !testing_support::findWindows (name, pid).isEmpty(); }, 10000))
        << "not shown again";

    // A UI that dies takes only its own process; the next open starts
    // another. (Killed outright: a SIGSEGV sent from outside would look to a
    // sanitizer build's handler like a fault of its own.)
    const auto crashing = pid;
    ::kill (crashing, SIGKILL);
    EXPECT_TRUE (pumpUntil ([&] { return uiProcessesOf (holder).isEmpty(); }, 5000)) << "a crashed UI stayed";
    ASSERT_TRUE (open());
    ASSERT_TRUE (pumpUntil ([&] { return uiProcessesOf (holder).size() == 1; }, 10000));
    EXPECT_NE (uiProcessesOf (holder)[0], crashing);
    EXPECT_TRUE (parameterValues().isNotEmpty());

    // One that hangs holds up neither editor.open nor the removal, which
    // ends it.
    ASSERT_TRUE (open());
    ASSERT_TRUE (pumpUntil ([&] { return uiProcessesOf (holder).size() == 1; }, 10000));
    const auto second = uiProcessesOf (holder)[0];
    ASSERT_TRUE (pumpUntil ([&] { return !testing_support::findWindows (name, second).isEmpty(); }, 10000));
    ::kill (second, SIGSTOP);
    EXPECT_TRUE (open());
    EXPECT_TRUE (parameterValues().isNotEmpty());
    EXPECT_EQ (uiProcessesOf (holder), juce::Array<int> (second));
    // Ended: gone, or a zombie whose new parent (init, outside this test's
    // reach) has not collected it yet.
    const auto gone = [] (int process)
    {
        const auto stat = juce::File ("/proc/" + juce::String (process) + "/stat").loadFileAsString();
        return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    };
    ASSERT_TRUE (isOk (callOnBridge ([&] { return engine->removeInsert ("ui", 0); })));
    EXPECT_TRUE (pumpUntil ([&] { return gone (second); }, 5000)) << "the UI process outlived its insert";

    // A holder that dies takes its UI process with it.
    if (isolation != "process")
        return;

    ASSERT_TRUE (isOk (callOnBridge ([&] { return engine->createInsert ("ui", 0, id, isolation); })));
    const auto workers = testing_support::findChildProcesses ((int)::getpid(), "quorval-insert");
    ASSERT_EQ (workers.size(), 1);
    ASSERT_TRUE (open());
    ASSERT_TRUE (pumpUntil ([&] { return uiProcessesOf (workers[0]).size() == 1; }, 10000));
    const auto orphan = uiProcessesOf (workers[0])[0];
    ::kill (workers[0], SIGKILL);
    EXPECT_TRUE (pumpUntil ([&] { return gone (orphan); }, 5000)) << "the UI process outlived its worker";
}

INSTANTIATE_TEST_SUITE_P (InProcessAndIsolated, Lv2UiProcesses, ::testing::Values ("none", "process"));
