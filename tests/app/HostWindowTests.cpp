#include "HostProcess.h"
#include "HostWindow.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
void pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (!condition() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

juce::TextButton* findScanButton (juce::ResizableWindow& window)
{
    for (auto* c : window.getContentComponent()->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (c))
            return b;

    return nullptr;
}

void copyBundle (const juce::String& name, const juce::File& folder)
{
    folder.createDirectory();
    const auto source = juce::File (QUORVAL_FIXTURE_VST3_DIR).getChildFile (name + ".vst3");
    ASSERT_TRUE (source.copyDirectoryTo (folder.getChildFile (name + ".vst3")));
}

class HostWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* home = std::getenv ("HOME");
        oldHome = home != nullptr ? home : "";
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
    HostWindow window (engine);

    EXPECT_EQ (window.getName(), "Quorval Native Host");
    EXPECT_EQ (window.getWidth(), 620);
    EXPECT_EQ (window.getHeight(), 360);
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff0d0b10));
    EXPECT_EQ (window.getStatusText(), juce::String::fromUTF8 ("Native audio host starting\xe2\x80\xa6"));

    auto* button = findScanButton (window);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getButtonText(), "Scan standard VST3 folders");
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (24, 90, 260, 36));

    // Nothing changes the text until the button is pressed.
    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (window.getStatusText(), juce::String::fromUTF8 ("Native audio host starting\xe2\x80\xa6"));
}

TEST_F (HostWindowTest, ScanButtonShowsTheCatalogueSize)
{
    PluginHostEngine engine;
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
    pumpUntil ([&] { return window.getStatusText().startsWith ("Found 1"); }, 20000);
    EXPECT_EQ (window.getStatusText(), "Found 1 VST3 plug-ins. Quorval bridge is ready.");

    // Plug-ins found elsewhere by an earlier scan still count: the number is the
    // whole catalogue.
    const auto elsewhere = temp.get().getChildFile ("elsewhere");
    copyBundle ("QV Offset", elsewhere);
    engine.scanPlugins (juce::FileSearchPath (elsewhere.getFullPathName()));
    button->triggerClick();
    pumpUntil ([&] { return window.getStatusText().startsWith ("Found 2"); }, 20000);
    EXPECT_EQ (window.getStatusText(), "Found 2 VST3 plug-ins. Quorval bridge is ready.");
}

TEST (HostWindowFolders, ShorterThanTheBridgeList)
{
    const auto folders = HostWindow::getWindowScanFolders();
    ASSERT_EQ (folders.getNumPaths(), 2);
    EXPECT_EQ (folders[0], juce::File ("/usr/lib/vst3"));
    EXPECT_EQ (folders[1],
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"));
}
