// Host info and the VST3 catalogue, with real fixture modules.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

TEST (EngineCatalogue, StartsEmptyWithNoDeviceAndDefaultFigures)
{
    PluginHostEngine engine;

    const auto info = callOnBridge ([&] { return engine.getHostInfo(); });
    EXPECT_EQ (propertyNames (info),
               juce::StringArray ({"ok", "sampleRate", "blockSize", "pluginCount", "device"}));
    EXPECT_TRUE ((bool)info["ok"]);
    EXPECT_TRUE (info["sampleRate"].isDouble());
    EXPECT_EQ ((double)info["sampleRate"], 44100.0);
    EXPECT_EQ ((int)info["blockSize"], 512);
    EXPECT_EQ ((int)info["pluginCount"], 0);
    EXPECT_EQ (info["device"].toString(), "none");

    const auto list = callOnBridge ([&] { return engine.getPluginList(); });
    ASSERT_TRUE (list.isArray());
    EXPECT_EQ (list.size(), 0);
}

TEST (EngineCatalogue, ScansListEachPluginOnceSeparateTwinsAndSkipBrokenBundles)
{
    PluginFolder plugins (
        {fixtures::gainName, fixtures::offsetName, fixtures::twinBundleA, fixtures::twinBundleB});
    plugins.addBrokenBundle ("QV Broken");

    // A folder that does not exist adds nothing and breaks nothing.
    juce::FileSearchPath path;
    path.add (plugins.folder);
    path.add (plugins.folder.getChildFile ("missing"));

    PluginHostEngine engine;
    const auto first = callOnBridge ([&] { return juce::var (engine.scanPlugins (path).size()); });
    const auto second = callOnBridge ([&] { return juce::var (engine.scanPlugins (path).size()); });
    EXPECT_EQ ((int)first, 4);
    EXPECT_EQ ((int)second, 4);

    // The status window scans on the message thread itself.
    EXPECT_EQ (engine.scanPlugins (path).size(), 4);

    const auto list = callOnBridge ([&] { return engine.getPluginList(); });
    ASSERT_EQ (list.size(), 4);

    juce::StringArray names, ids;

    for (const auto& entry : *list.getArray())
    {
        EXPECT_EQ (propertyNames (entry),
                   juce::StringArray ({"id", "name", "manufacturer", "format", "path"}));
        EXPECT_EQ (entry["format"].toString(), "VST3");
        EXPECT_EQ (entry["manufacturer"].toString(), fixtures::manufacturer);
        EXPECT_TRUE (entry["path"].toString().startsWith (plugins.folder.getFullPathName()));
        EXPECT_FALSE (entry["path"].toString().contains ("QV Broken"));
        EXPECT_TRUE (entry["id"].toString().startsWith ("VST3-" + entry["name"].toString() + "-"));
        names.add (entry["name"].toString());
        ids.add (entry["id"].toString());
    }

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({"QV Gain", "QV Offset", "QV Twin", "QV Twin"}));

    // Same name in two files: two ids.
    ids.removeDuplicates (false);
    EXPECT_EQ (ids.size(), 4);

    const auto info = callOnBridge ([&] { return engine.getHostInfo(); });
    EXPECT_EQ ((int)info["pluginCount"], 4);
}
