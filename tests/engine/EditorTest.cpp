// Plug-in editor windows: opened on the message thread after the reply,
// raised to at least 420 x 260, hidden by their close button, shown again by
// the next request, and deleted before any insert is removed or replaced.
// Runs under Xvfb.
#include "EditorWindows.h"
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <cstdlib>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
class EngineEditors : public EngineTest
{
protected:
    InsertOutcome<OpenedEditor> open (const juce::String& trackId, int slot, bool generic = false)
    {
        return callOnBridge ([&] { return engine->openInsertEditor (trackId, slot, generic); });
    }

    // Pumps until the engine holds the number of windows (or a timeout).
    juce::Array<juce::DocumentWindow*> windowsAfterPumping (int expected)
    {
        for (int i = 0; i < 200 && engine->getEditorWindows().size() != expected; ++i)
            pump (10);

        pump (50);
        return engine->getEditorWindows();
    }
};
} // namespace

TEST_F (EngineEditors, OpenAnswersAtOnceAndShowsOneCentredWindowRaisedToTheMinimumSize)
{
    create ("t1", 0, fixtures::gainName);

    const auto opened = open ("t1", 0);
    ASSERT_TRUE (opened.ok()) << errorOf (opened);
    EXPECT_FALSE (opened.value().generic);

    auto windows = windowsAfterPumping (1);
    ASSERT_EQ (windows.size(), 1);
    auto* window = windows[0];
    EXPECT_EQ (window->getName(), fixtures::gainName);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xff111014));
    EXPECT_EQ (window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton,
               juce::ComponentPeer::windowHasCloseButton);
    EXPECT_EQ (window->getWidth(), 420);
    EXPECT_EQ (window->getHeight(), 260);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window->getBounds().getCentreX(), screen.getCentreX(), 2);
    EXPECT_NEAR (window->getBounds().getCentreY(), screen.getCentreY(), 2);

    // Twice: still one window, the same one.
    EXPECT_TRUE (isOk (open ("t1", 0)));
    windows = windowsAfterPumping (1);
    ASSERT_EQ (windows.size(), 1);
    EXPECT_EQ (windows[0], window);
}

TEST_F (EngineEditors, ALargeEditorKeepsItsSize)
{
    create ("t1", 0, fixtures::bigEditorName);
    ASSERT_TRUE (isOk (open ("t1", 0)));

    const auto windows = windowsAfterPumping (1);
    ASSERT_EQ (windows.size(), 1);
    EXPECT_EQ (windows[0]->getWidth(), fixtures::bigEditorWidth);
    EXPECT_EQ (windows[0]->getHeight(), fixtures::bigEditorHeight);
}

TEST_F (EngineEditors, TheCloseButtonHidesAndTheNextOpenShowsTheSameWindow)
{
    create ("t1", 0, fixtures::gainName);
    ASSERT_TRUE (isOk (open ("t1", 0)));
    auto windows = windowsAfterPumping (1);
    ASSERT_EQ (windows.size(), 1);
    auto* window = windows[0];
    auto* editor = window->getContentComponent();

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (engine->getEditorWindows().size(), 1);

    ASSERT_TRUE (isOk (open ("t1", 0)));
    windows = windowsAfterPumping (1);
    ASSERT_EQ (windows.size(), 1);
    EXPECT_EQ (windows[0], window);
    EXPECT_EQ (window->getContentComponent(), editor);
    EXPECT_TRUE (window->isVisible());
}

TEST_F (EngineEditors, RemovingOrReplacingAnyInsertClosesEveryWindow)
{
    create ("t1", 0, fixtures::gainName);
    create ("t2", 4, fixtures::bigEditorName);
    create ("t3", 1, fixtures::doublerName);

    const auto openBoth = [this]
    {
        ASSERT_TRUE (isOk (open ("t1", 0)));
        ASSERT_TRUE (isOk (open ("t2", 4)));
        ASSERT_EQ (windowsAfterPumping (2).size(), 2);
    };

    // Removing an empty slot of another track still closes them.
    openBoth();
    const auto emptyRemove = callOnBridge ([&] { return engine->removeInsert ("t9", 5); });
    EXPECT_FALSE (wasRemoved (emptyRemove));
    EXPECT_EQ (engine->getEditorWindows().size(), 0);

    openBoth();
    EXPECT_TRUE (wasRemoved (callOnBridge ([&] { return engine->removeInsert ("t3", 1); })));
    EXPECT_EQ (engine->getEditorWindows().size(), 0);

    // Replacing the slot whose editor is open.
    openBoth();
    create ("t1", 0, fixtures::gainName);
    EXPECT_EQ (engine->getEditorWindows().size(), 0);

    // The new instance gets a window of its own.
    ASSERT_TRUE (isOk (open ("t1", 0)));
    EXPECT_EQ (windowsAfterPumping (1).size(), 1);
}

TEST_F (EngineEditors, AnOpenFollowedAtOnceByARemoveShowsNothing)
{
    create ("t1", 0, fixtures::gainName);
    create ("t1", 1, fixtures::bigEditorName);

    const auto gainId = findPluginId (*engine, fixtures::gainName);

    // Both commands run before the message loop gets to the posted step.
    const auto results = callOnBridge (
        [&]
        {
            std::vector<bool> went;
            went.push_back (engine->openInsertEditor ("t1", 0).ok());
            went.push_back (wasRemoved (engine->removeInsert ("t1", 0)));
            went.push_back (engine->openInsertEditor ("t1", 1).ok());
            went.push_back (engine->createInsert ("t1", 1, gainId).ok());
            return went;
        });

    EXPECT_EQ (results, (std::vector<bool>{true, true, true, true}));

    pump (300);
    EXPECT_EQ (engine->getEditorWindows().size(), 0);
}

TEST_F (EngineEditors, RefusesEmptySlotsPluginsWithoutEditorAndAMissingDisplay)
{
    create ("t1", 0, fixtures::offsetName);
    create ("t1", 1, fixtures::gainName);

    EXPECT_EQ (statusOf (open ("t1", 5)), InsertStatus::insertNotFound);
    EXPECT_EQ (statusOf (open ("t1", 0)), InsertStatus::noCustomEditor);

    const juce::String display (std::getenv ("DISPLAY"));
    ::setenv ("DISPLAY", "", 1);
    const auto noDisplay = open ("t1", 1);
    ::setenv ("DISPLAY", display.toRawUTF8(), 1);

    EXPECT_EQ (statusOf (noDisplay), InsertStatus::noDisplay);

    pump (200);
    EXPECT_EQ (engine->getEditorWindows().size(), 0);
}

TEST_F (EngineEditors, AGenericWindowShowsEveryParameterOfAnyPluginBesideItsOwnEditor)
{
    create ("t1", 0, fixtures::offsetName);
    create ("t1", 1, fixtures::gainName);

    // Offset has no editor of its own; asked for, the generic one opens.
    const auto opened = open ("t1", 0, true);
    ASSERT_TRUE (opened.ok()) << errorOf (opened);
    EXPECT_TRUE (opened.value().generic);
    auto windows = windowsAfterPumping (1);
    ASSERT_EQ (windows.size(), 1);
    EXPECT_EQ (windows[0]->getName(), fixtures::offsetName);
    EXPECT_TRUE (windows[0]->isVisible());

    // Every parameter by name, a slider for each continuous one; the
    // discrete ones get buttons or boxes that show their value texts.
    const auto* content = windows[0]->getContentComponent();
    ASSERT_NE (content, nullptr);
    int sliders = 0;
    juce::StringArray texts;
    std::function<void (const juce::Component&)> visit = [&] (const juce::Component& component)
    {
        sliders += dynamic_cast<const juce::Slider*> (&component) != nullptr;

        if (auto* label = dynamic_cast<const juce::Label*> (&component))
            texts.add (label->getText());

        if (auto* button = dynamic_cast<const juce::Button*> (&component))
            texts.add (button->getButtonText());

        for (auto* child : component.getChildren())
            visit (*child);
    };
    visit (*content);

    const auto parameters = callOnBridge ([&] { return engine->getInsertParameters ("t1", 0); });
    ASSERT_TRUE (parameters.ok()) << errorOf (parameters);
    ASSERT_EQ (parameters.value().size(), 6u);
    int continuous = 0;

    for (const auto& parameter : parameters.value())
    {
        EXPECT_TRUE (texts.contains (parameter.name)) << parameter.name;
        EXPECT_TRUE (texts.contains (parameter.display)) << parameter.display;
        continuous += !parameter.discrete;
    }

    EXPECT_EQ (sliders, continuous);

    // Gain's own editor and its generic one are two windows; each opens
    // again as the same window.
    const auto vendor = open ("t1", 1);
    ASSERT_TRUE (vendor.ok() && !vendor.value().generic);
    const auto generic = open ("t1", 1, true);
    ASSERT_TRUE (generic.ok() && generic.value().generic);
    windows = windowsAfterPumping (3);
    ASSERT_EQ (windows.size(), 3);
    EXPECT_TRUE (isOk (open ("t1", 0, true)));
    EXPECT_EQ (windowsAfterPumping (3), windows);

    // A removal takes generic windows with the others.
    EXPECT_TRUE (isOk (callOnBridge ([&] { return engine->removeInsert ("t1", 1); })));
    EXPECT_EQ (windowsAfterPumping (0).size(), 0);
}

// A request to show an editor is posted with the instance it is for. When
// that instance is deleted and another is made at the same address before
// the request runs, the request must not show the newcomer's editor. The
// same instance, forgotten and added again, stands in for the reuse.
TEST (EditorWindowList, ARequestForAnEarlierInstanceAtTheSameAddressShowsNothing)
{
    internWindowManagerAtoms();
    PluginFolder plugins ({fixtures::gainName});
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat vst3;
    vst3.findAllTypesForFile (
        found, plugins.folder.getChildFile (juce::String (fixtures::gainName) + ".vst3").getFullPathName());
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto instance = formats.createPluginInstance (*found[0], 44100.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    {
        EditorWindowList list;
        const auto first = list.addLiveInstance (instance.get());
        list.showLater (instance.get(), first);
        list.forgetInstance (instance.get());
        const auto second = list.addLiveInstance (instance.get());
        pump (200);
        EXPECT_TRUE (list.getWindows().isEmpty()) << "the earlier instance's request opened a window";

        list.showLater (instance.get(), second);
        for (int i = 0; i < 100 && list.getWindows().isEmpty(); ++i)
            pump (10);
        EXPECT_EQ (list.getWindows().size(), 1);
        list.forgetInstance (instance.get());
    }

    instance.reset();
}
