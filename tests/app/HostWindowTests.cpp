#include "HostProcess.h"
#include "HostWindow.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <FixtureInfo.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
// Runs the message loop in slices of 20 ms and tests the condition before each one. A time-out is
// not reported, so callers check the state again afterwards. A condition that is always false
// simply keeps the loop running for the whole time.
void pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (!condition() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// Looks only at direct children of the content component and returns the first text button, or
// null if there is none.
juce::TextButton* findScanButton (juce::ResizableWindow& window)
{
    for (auto* c : window.getContentComponent()->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (c))
            return b;

    return nullptr;
}

void copyBundle (const juce::String& name, const juce::File& folder,
                 const juce::File& fixtures = juce::File (QUORVAL_FIXTURE_VST3_DIR))
{
    folder.createDirectory();
    const auto source = fixtures.getChildFile (name + ".vst3");
    // A failed ASSERT leaves only this helper: the test is marked as failed but its body goes on.
    ASSERT_TRUE (source.copyDirectoryTo (folder.getChildFile (name + ".vst3")));
}

void copyFaultyBundle (const juce::String& name, const juce::File& folder)
{
    copyBundle (name, folder, juce::File (QUORVAL_FAULTY_FIXTURE_VST3_DIR));
}

// Whether a scanner of this process has a file of the bundle mapped, that is,
// is loading or has loaded its module.
bool aScannerHasMapped (const juce::File& bundle)
{
    for (const auto pid : testing_support::findScannerProcesses (getpid()))
        if (juce::File ("/proc/" + juce::String (pid) + "/maps")
                .loadFileAsString()
                .contains (bundle.getFullPathName() + "/"))
            return true;

    return false;
}

// Counts its paints, to show that the window still repaints.
struct PaintCounter : juce::Component
{
    void paint (juce::Graphics&) override { ++paints; }
    int paints = 0;
};

// Timer callbacks arrive through the message loop, so the count stands still while the message
// thread is blocked.
struct TickCounter : juce::Timer
{
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};

class HostWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* home = std::getenv ("HOME");
        oldHome = home != nullptr ? home : "";
        // Must happen before a test builds its engine and window, so that nothing looks into the
        // real home folder.
        setenv ("HOME", temp.get().getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { setenv ("HOME", oldHome.c_str(), 1); }

    testing_support::TempFolder temp;
    std::string oldHome;
};
} // namespace

TEST_F (HostWindowTest, ShowsTitleSizeAndStartTextBeforeAnyScan)
{
    PluginHostEngine engine;
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    HostWindow window (engine);

    EXPECT_EQ (window.getName(), "Quorval Native Host");
    EXPECT_EQ (window.getWidth(), 620);
    EXPECT_EQ (window.getHeight(), 360);
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff0d0b10));
    // The escaped bytes are the UTF-8 form of an ellipsis, hence fromUTF8 instead of a plain
    // literal.
    EXPECT_EQ (window.getStatusText(), juce::String::fromUTF8 ("Native audio host starting\xe2\x80\xa6"));

    auto* button = findScanButton (window);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getButtonText(), "Scan standard VST3 folders");
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (24, 90, 260, 36));

    // Nothing changes the text until the button is pressed.
    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (window.getStatusText(), juce::String::fromUTF8 ("Native audio host starting\xe2\x80\xa6"));
}

// Three scans with one engine. Each wait names a text that the scan before it cannot have left
// behind: "Found", then "Found 1", then "Found 2".
TEST_F (HostWindowTest, ScanButtonShowsTheCatalogueSize)
{
    PluginHostEngine engine;
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    HostWindow window (engine);
    auto* button = findScanButton (window);
    ASSERT_NE (button, nullptr);

    // Nothing installed: zero, with the same plural wording.
    button->triggerClick();
    pumpUntil ([&] { return window.getStatusText().startsWith ("Found"); }, 20000);
    EXPECT_EQ (window.getStatusText(), "Found 0 VST3 plug-ins. Quorval bridge is ready.");

    // One plug-in in ~/.vst3.
    copyBundle ("QV Gain", temp.get().getChildFile (".vst3"));
    button->triggerClick();
    // Waiting for just "Found" would succeed at once on the text of the first scan.
    pumpUntil ([&] { return window.getStatusText().startsWith ("Found 1"); }, 20000);
    EXPECT_EQ (window.getStatusText(), "Found 1 VST3 plug-ins. Quorval bridge is ready.");

    // Plug-ins found elsewhere by an earlier scan still count: the number is the
    // whole catalogue.
    const auto elsewhere = temp.get().getChildFile ("elsewhere");
    copyBundle ("QV Offset", elsewhere);
    // Scans directly through the engine, not the button. The button's next scan does not cover
    // this folder, so the 2 is made up of QV Gain from .vst3 and QV Offset from the catalogue.
    engine.scanPlugins (juce::FileSearchPath (elsewhere.getFullPathName()));
    button->triggerClick();
    pumpUntil ([&] { return window.getStatusText().startsWith ("Found 2"); }, 20000);
    EXPECT_EQ (window.getStatusText(), "Found 2 VST3 plug-ins. Quorval bridge is ready.");
}

TEST_F (HostWindowTest, TheWindowAndTheMessageLoopKeepWorkingWhileTheButtonScans)
{
    // A module that takes its time to load, beside an ordinary one.
    const auto vst3 = temp.get().getChildFile (".vst3");
    copyFaultyBundle (quorval::fixtures::slowLoadName, vst3);
    copyBundle ("QV Gain", vst3);

    PluginHostEngine engine;
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    HostWindow window (engine);
    auto* button = findScanButton (window);
    ASSERT_NE (button, nullptr);

    PaintCounter painted;
    window.getContentComponent()->addAndMakeVisible (painted);
    painted.setBounds (24, 150, 40, 40);
    TickCounter timer;
    timer.startTimer (20);

    const auto start = juce::Time::getMillisecondCounter();
    button->triggerClick();
    // triggerClick only posts the click, so the scan cannot start until the loop has run.
    pumpUntil ([&] { return window.isScanning(); }, 5000);
    ASSERT_TRUE (window.isScanning());
    EXPECT_FALSE (button->isEnabled());

    // Posted once the scan runs; it must run long before the scan ends, as
    // must the timer and a repaint.
    juce::uint32 asyncRanAt = 0;
    juce::MessageManager::callAsync ([&] { asyncRanAt = juce::Time::getMillisecondCounter(); });
    // Both counts are taken while the scan runs, so ticks and paints from before it do not help
    // the checks below to pass.
    const auto ticksBefore = timer.ticks;
    const auto paintsBefore = painted.paints;
    painted.repaint();

    pumpUntil ([&] { return !window.isScanning(); }, 60000);
    const auto end = juce::Time::getMillisecondCounter();

    EXPECT_FALSE (window.isScanning());
    EXPECT_EQ (window.getStatusText(), "Found 2 VST3 plug-ins. Quorval bridge is ready.");
    EXPECT_TRUE (button->isEnabled());
    // Shows that the slow module really was loaded; a shorter scan would prove nothing about a
    // responsive window.
    EXPECT_GE (end - start, (juce::uint32)quorval::fixtures::slowLoadMilliseconds);

    // Zero means that the callback never ran.
    ASSERT_NE (asyncRanAt, 0u);
    // The callback must come more than a second before the end: with a scan seen to end at 2100
    // ms, it has to run before 1100 ms.
    EXPECT_LT (asyncRanAt + 1000, end);
    // About a hundred at 20 ms over two seconds; a quarter of that at least,
    // however busy the machine.
    EXPECT_GE (timer.ticks - ticksBefore, (int)(end - start) / 20 / 4);
    EXPECT_GT (painted.paints, paintsBefore);
}

TEST_F (HostWindowTest, ClosingTheWindowDuringAScanEndsTheScanAndItsScanner)
{
    copyFaultyBundle (quorval::fixtures::hangAtLoadBundle, temp.get().getChildFile (".vst3"));

    PluginHostEngine engine;
    engine.setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));
    auto window = std::make_unique<HostWindow> (engine);
    findScanButton (*window)->triggerClick();

    // Until the scanner sits in the hanging module: a scanner alone may still be
    // the LV2 step's, and between the steps there is none for a moment.
    const auto hanging = temp.get().getChildFile (".vst3").getChildFile (
        juce::String (quorval::fixtures::hangAtLoadBundle) + ".vst3");
    pumpUntil ([&] { return aScannerHasMapped (hanging); }, 20000);
    ASSERT_TRUE (aScannerHasMapped (hanging)) << testing_support::describeProcesses (getpid());
    EXPECT_TRUE (window->isScanning());

    const auto start = juce::Time::getMillisecondCounter();
    window.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
    EXPECT_TRUE (testing_support::findScannerProcesses (getpid()).isEmpty());

    // Nothing arrives later for the window that is gone.
    pumpUntil ([] { return false; }, 200);
}

// Pins the order as well as the number of folders: the system folder first, then the one in the
// user's home.
TEST (HostWindowFolders, ShorterThanTheBridgeList)
{
    const auto folders = HostWindow::getWindowScanFolders();
    ASSERT_EQ (folders.getNumPaths(), 2);
    EXPECT_EQ (folders[0], juce::File ("/usr/lib/vst3"));
    EXPECT_EQ (folders[1],
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"));
}
