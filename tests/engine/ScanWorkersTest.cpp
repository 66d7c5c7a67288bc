// The scanner processes a scan runs: bundles that crash or hang a scanner,
// scanners that cannot start or do not speak the protocol, and a scan told
// to stop while a scanner hangs. Real scanner, real fixture modules.
#include "ScanWorkers.h"
#include "DesktopWindows.h"
#include "EngineTestSupport.h"
#include "HostProcess.h"

#include <FixtureInfo.h>

#include <unistd.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
struct Reported
{
    juce::StringArray files, errors, names;
};

// scanBundles on a juce::Thread of its own (as the engine's callers run it)
// while this thread pumps the message loop.
Reported scanOnThread (const juce::File& scanner, const juce::StringArray& bundles, int timeoutMs,
                       bool* finished = nullptr, int startTimeoutMs = scan_workers::defaultStartTimeoutMs)
{
    Reported reported;
    const auto result = callOnBridge (
        [&]
        {
            return juce::var (scan_workers::scanBundles (
                scanner, bundles, timeoutMs,
                [&] (const scan_workers::BundleResult& r)
                {
                    reported.files.add (r.file);
                    reported.errors.add (r.error);
                    for (const auto& d : r.found)
                        reported.names.add (d.name);
                },
                startTimeoutMs));
        });

    if (finished != nullptr)
        *finished = (bool)result;

    return reported;
}

juce::String pathOf (const PluginFolder& plugins, const char* bundle)
{
    return plugins.folder.getChildFile (juce::String (bundle) + ".vst3").getFullPathName();
}
} // namespace

TEST (ScanWorkers, CrashAndHangCostOneBundleEachAndTheScanGoesOn)
{
    PluginFolder plugins ({fixtures::gainName, fixtures::offsetName, fixtures::doublerName});
    plugins.addFaultyBundle (fixtures::crashAtLoadBundle);
    plugins.addFaultyBundle (fixtures::hangAtLoadBundle);

    const juce::StringArray bundles{
        pathOf (plugins, fixtures::gainName), pathOf (plugins, fixtures::crashAtLoadBundle),
        pathOf (plugins, fixtures::offsetName), pathOf (plugins, fixtures::hangAtLoadBundle),
        pathOf (plugins, fixtures::doublerName)};

    const auto start = juce::Time::getMillisecondCounter();
    bool finished = false;
    const auto reported = scanOnThread (getScannerExecutable(), bundles, 3000, &finished);
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_TRUE (finished);
    // Every bundle once, in the order given.
    EXPECT_EQ (reported.files, bundles);
    EXPECT_EQ (reported.errors,
               juce::StringArray ({"", scan_workers::crashedText, "", scan_workers::hungText, ""}));
    EXPECT_EQ (reported.names, juce::StringArray ({"QV Gain", "QV Offset", "QV Doubler"}));
    // The hang costs its time-out, not more.
    EXPECT_GE (elapsed, 3000u);
    EXPECT_LT (elapsed, 20000u);

    EXPECT_TRUE (testing_support::findScannerProcesses (getpid()).isEmpty());
}

TEST (ScanWorkers, AScannerThatCannotWorkFailsEveryBundleWithoutHanging)
{
    PluginFolder plugins ({fixtures::gainName, fixtures::offsetName});
    const juce::StringArray bundles{pathOf (plugins, fixtures::gainName),
                                    pathOf (plugins, fixtures::offsetName)};

    // Missing; a program that ends at once without a word; one that is no
    // program at all.
    const auto notAProgram = plugins.folder.getChildFile ("not-a-program");
    notAProgram.replaceWithText ("plain text\n");
    notAProgram.setExecutePermission (true);

    for (const auto& scanner :
         {plugins.folder.getChildFile ("missing-scanner"), juce::File ("/bin/true"), notAProgram})
    {
        const auto start = juce::Time::getMillisecondCounter();
        const auto reported = scanOnThread (scanner, bundles, 2000);

        EXPECT_EQ (reported.files, bundles) << scanner.getFullPathName();
        EXPECT_EQ (reported.errors,
                   juce::StringArray ({scan_workers::cannotStartText, scan_workers::cannotStartText}))
            << scanner.getFullPathName();
        EXPECT_TRUE (reported.names.isEmpty());
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u) << scanner.getFullPathName();
    }
}

// A scanner that never gets as far as saying it is ready (here: one that
// sleeps) is given up on after the start limit, however long a bundle may
// take, and its retries too.
TEST (ScanWorkers, AScannerStalledBeforeItIsReadyCostsTheStartLimitOnly)
{
    PluginFolder plugins ({fixtures::gainName});
    const juce::StringArray bundles{pathOf (plugins, fixtures::gainName), "/nowhere/Other.vst3"};
    const auto stalls = plugins.folder.getChildFile ("stalling-scanner");
    // A sleep no other test run on the machine starts: the check below looks
    // at every process, and runs beside this one have stalled scanners too.
    const auto sleep = "sleep 600." + juce::String (getpid());
    stalls.replaceWithText ("#!/bin/sh\nexec " + sleep + "\n", false, false, "\n");
    stalls.setExecutePermission (true);

    const auto start = juce::Time::getMillisecondCounter();
    bool finished = false;
    const auto reported = scanOnThread (stalls, bundles, 60000, &finished, 500);
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_TRUE (finished);
    EXPECT_EQ (reported.files, bundles);
    EXPECT_EQ (reported.errors,
               juce::StringArray ({scan_workers::cannotStartText, scan_workers::cannotStartText}));
    // Three starts of half a second each, and their ends; not a minute.
    EXPECT_GE (elapsed, 1500u);
    EXPECT_LT (elapsed, 15000u);
    EXPECT_TRUE (testing_support::runCommand ({"pgrep", "-f", sleep}).trim().isEmpty())
        << "a stalled scanner outlived its scan";
}

TEST (ScanWorkers, AStopRequestEndsTheScanAndItsScannerPromptly)
{
    PluginFolder plugins ({fixtures::gainName});
    plugins.addFaultyBundle (fixtures::hangAtLoadBundle);
    const juce::StringArray bundles{pathOf (plugins, fixtures::hangAtLoadBundle),
                                    pathOf (plugins, fixtures::gainName)};

    std::atomic<int> reports{0};
    std::atomic<bool> finished{true};
    std::atomic<bool> returned{false};

    struct Scan : juce::Thread
    {
        std::function<void()> body;
        Scan() : juce::Thread ("Quorval test scan") {}
        void run() override { body(); }
    } scan;

    scan.body = [&]
    {
        finished = scan_workers::scanBundles (getScannerExecutable(), bundles, 60000,
                                              [&] (const scan_workers::BundleResult&) { ++reports; });
        returned = true;
    };
    scan.startThread();

    // Wait until the scanner is stuck in the hanging bundle.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (testing_support::findScannerProcesses (getpid()).isEmpty() &&
           juce::Time::getMillisecondCounter() < deadline)
        pump (20);
    pump (500);
    ASSERT_FALSE (returned.load());

    const auto start = juce::Time::getMillisecondCounter();
    scan.signalThreadShouldExit();

    while (!returned && juce::Time::getMillisecondCounter() - start < 10000)
        pump (10);

    EXPECT_TRUE (returned.load());
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
    EXPECT_FALSE (finished.load());
    EXPECT_EQ (reports.load(), 0);
    scan.stopThread (5000);
    EXPECT_TRUE (testing_support::findScannerProcesses (getpid()).isEmpty());
}

// Output no real scanner sends: a description of a million nested elements
// (the XML reader would recurse that deep). The bundle fails, the scanner is
// ended, and the bundles around it are scanned by a fresh one.
TEST (ScanWorkers, ADescriptionThatCannotBeReadFailsItsBundleOnly)
{
    const juce::File standIn (QUORVAL_STANDIN_SCANNER);
    const juce::StringArray bundles{"/nowhere/Before.vst3", "/nowhere/Nested.vst3",
                                    "/nowhere/Environment.vst3"};
    bool finished = false;
    const auto reported = scanOnThread (standIn, bundles, 10000, &finished);

    EXPECT_TRUE (finished);
    EXPECT_EQ (reported.files, bundles);
    EXPECT_EQ (reported.errors, juce::StringArray ({"", scan_workers::malformedText, ""}));
    // The last bundle's description arrives whole from the next scanner.
    EXPECT_EQ (reported.names.size(), 1) << reported.names.joinIntoString (", ");
}
