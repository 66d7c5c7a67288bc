// Host info and the VST3 catalogue, with real fixture modules.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <unistd.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

TEST (EngineCatalogue, StartsEmptyWithNoDeviceAndDefaultFigures)
{
    PluginHostEngine engine;

    const auto info = callOnBridgeTyped ([&] { return engine.getHostInfo(); });
    EXPECT_EQ (info.sampleRate, 44100.0);
    EXPECT_EQ (info.blockSize, 512);
    EXPECT_EQ (info.pluginCount, 0);
    EXPECT_EQ (info.deviceName, "");
    EXPECT_TRUE (callOnBridgeTyped ([&] { return engine.getPluginList(); }).empty());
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
    engine.setScannerExecutable (getScannerExecutable());
    const auto first = callOnBridgeTyped ([&] { return engine.scanPlugins (path); });
    const auto second = callOnBridgeTyped ([&] { return engine.scanPlugins (path); });
    EXPECT_EQ (first.plugins.size(), 4u);
    EXPECT_EQ (second.plugins.size(), 4u);
    // A bundle without a module is no failure of the scanner's.
    EXPECT_TRUE (first.failed.empty());

    // Any thread may scan: nothing of a scan needs the message thread.
    EXPECT_EQ (engine.scanPlugins (path).plugins.size(), 4u);

    const auto list = callOnBridgeTyped ([&] { return engine.getPluginList(); });
    ASSERT_EQ (list.size(), 4u);

    juce::StringArray names, ids;

    for (const auto& entry : list)
    {
        EXPECT_EQ (entry.category, "Fx");
        EXPECT_EQ (entry.format, "VST3");
        EXPECT_FALSE (entry.isInstrument);
        EXPECT_EQ (entry.manufacturer, fixtures::manufacturer);
        EXPECT_TRUE (entry.path.startsWith (plugins.folder.getFullPathName()));
        EXPECT_FALSE (entry.path.contains ("QV Broken"));
        EXPECT_TRUE (entry.id.startsWith ("VST3-" + entry.name + "-"));
        names.add (entry.name);
        ids.add (entry.id);
    }

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({"QV Gain", "QV Offset", "QV Twin", "QV Twin"}));

    // Same name in two files: two ids.
    ids.removeDuplicates (false);
    EXPECT_EQ (ids.size(), 4);

    EXPECT_EQ (callOnBridgeTyped ([&] { return engine.getHostInfo(); }).pluginCount, 4);
}

namespace
{
// Lines of /proc/self/maps that map a file under the folder.
juce::StringArray mappingsUnder (const juce::File& folder)
{
    // A module loaded into this process shows up here with its file path, often on several lines,
    // so an empty result is what tells that nothing under the folder is loaded.
    juce::StringArray found;

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
        if (line.contains (folder.getFullPathName()))
            found.add (line);

    return found;
}

// Every field of a description as XML, less the time it was made.
juce::String fieldsOf (const juce::PluginDescription& description)
{
    auto xml = description.createXml();
    // Two scans of one file run at different moments, so this attribute would make otherwise equal
    // descriptions differ.
    xml->removeAttribute ("infoUpdateTime");
    return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

TEST (EngineCatalogue, ScanGivesWhatAnInProcessDirectoryScanGivesWithoutLoadingAnything)
{
    PluginFolder plugins ({fixtures::gainName, fixtures::offsetName, fixtures::doublerName,
                           fixtures::twinBundleA, fixtures::twinBundleB, fixtures::probeName});
    const juce::FileSearchPath path (plugins.folder.getFullPathName());

    PluginCatalogue catalogue;
    catalogue.setScannerExecutable (getScannerExecutable());
    catalogue.scan (path);
    const auto scan = catalogue.scan (path);
    const auto& scanned = scan.plugins;

    // The catalogue's scan loaded nothing into this process.
    EXPECT_TRUE (mappingsUnder (plugins.folder).isEmpty())
        << mappingsUnder (plugins.folder).joinIntoString ("\n");

    // JUCE's own scan, in this process, as the host scanned before it had a
    // scanner: same descriptions, same order, same ids.
    juce::KnownPluginList reference;
    juce::VST3PluginFormat format;
    {
        juce::PluginDirectoryScanner scanner (reference, format, path, true, juce::File(), true);
        juce::String name;
        while (scanner.scanNextFile (true, name))
        {
        }
    }
    const auto expected = reference.getTypes();

    ASSERT_EQ (scanned.size(), expected.size());
    ASSERT_EQ (scanned.size(), 6);

    for (int i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (fieldsOf (scanned[i]), fieldsOf (expected[i])) << i;
        EXPECT_EQ (scanned[i].createIdentifierString(), expected[i].createIdentifierString()) << i;
    }

    // The entries the engine lists are the same descriptions' fields.
    ASSERT_EQ (catalogue.getDescriptions().size(), expected.size());

    for (int i = 0; i < expected.size(); ++i)
    {
        const auto entry = PluginCatalogue::toEntry (catalogue.getDescriptions()[i]);
        EXPECT_EQ (entry.id, expected[i].createIdentifierString()) << i;
        EXPECT_EQ (entry.name, expected[i].name) << i;
        EXPECT_EQ (entry.manufacturer, expected[i].manufacturerName) << i;
        EXPECT_EQ (entry.path, expected[i].fileOrIdentifier) << i;
        EXPECT_EQ (entry.category, expected[i].category) << i;
        EXPECT_EQ (entry.isInstrument, expected[i].isInstrument) << i;
    }

    EXPECT_EQ (catalogue.findDescription (expected[2].createIdentifierString())->fileOrIdentifier,
               expected[2].fileOrIdentifier);
    EXPECT_FALSE (catalogue.findDescription ("VST3-QV Gain-0-0").has_value());
}

TEST (EngineCatalogue, ABundleThatCrashesTheScannerIsReportedEveryScanAndTheRestListed)
{
    PluginFolder plugins ({fixtures::gainName, fixtures::offsetName});
    const auto crasher = plugins.addFaultyBundle (fixtures::crashAtLoadBundle);
    const juce::FileSearchPath path (plugins.folder.getFullPathName());

    PluginHostEngine engine;
    engine.setScannerExecutable (getScannerExecutable());

    for (int pass = 0; pass < 2; ++pass)
    {
        const auto report = callOnBridgeTyped ([&] { return engine.scanPlugins (path); });

        EXPECT_EQ (report.plugins.size(), 2u) << "pass " << pass;
        ASSERT_EQ (report.failed.size(), 1u) << "pass " << pass;
        EXPECT_EQ (report.failed[0].file, crasher.getFullPathName());
        EXPECT_EQ (report.failed[0].error, "The scanner crashed while loading this module.");
    }

    EXPECT_TRUE (findPluginId (engine, fixtures::gainName).isNotEmpty());
    EXPECT_TRUE (findPluginId (engine, fixtures::offsetName).isNotEmpty());
    EXPECT_TRUE (mappingsUnder (plugins.folder).isEmpty());

    // The catalogue works for inserts as before: the module loads in-process
    // only now.
    const auto gainId = findPluginId (engine, fixtures::gainName);
    const auto created = callOnBridge ([&] { return engine.createInsert ("t", 0, gainId); });
    EXPECT_TRUE ((bool)created["ok"]) << juce::JSON::toString (created);
}

// A rescan lists what the folders hold now: a deleted bundle's plug-in goes,
// and so does one whose bundle now holds another plug-in; the catalogue's
// count follows.
TEST (EngineCatalogue, ARescanDropsPluginsWhoseBundleIsGoneOrNoLongerHoldsThem)
{
    PluginFolder plugins ({fixtures::gainName, fixtures::offsetName, fixtures::doublerName});
    const juce::FileSearchPath path (plugins.folder.getFullPathName());

    PluginHostEngine engine;
    engine.setScannerExecutable (getScannerExecutable());
    const auto scan = [&]
    { return (int)callOnBridgeTyped ([&] { return engine.scanPlugins (path); }).plugins.size(); };
    const auto listed = [&]
    {
        juce::StringArray entries;

        for (const auto& entry : callOnBridgeTyped ([&] { return engine.getPluginList(); }))
            entries.add (entry.name + " in " + juce::File (entry.path).getFileNameWithoutExtension());

        entries.sort (false);
        return entries.joinIntoString (", ");
    };

    ASSERT_EQ (scan(), 3);
    const auto offsetId = findPluginId (engine, fixtures::offsetName);
    const auto doublerId = findPluginId (engine, fixtures::doublerName);

    // The Offset bundle now carries the Gain module (a bundle replaced, as an
    // installer does: new files, newer bundle); the Doubler bundle is gone.
    const auto offsetBundle = plugins.folder.getChildFile (juce::String (fixtures::offsetName) + ".vst3");
    const auto offsetModule = offsetBundle.getChildFile ("Contents/x86_64-linux/QV Offset.so");
    ASSERT_TRUE (offsetModule.deleteFile());
    ASSERT_TRUE (
        getFixtureFolder()
            .getChildFile (juce::String (fixtures::gainName) + ".vst3/Contents/x86_64-linux/QV Gain.so")
            .copyFileTo (offsetModule));
    ASSERT_TRUE (offsetBundle.setLastModificationTime (juce::Time::getCurrentTime() +
                                                       juce::RelativeTime::seconds (5)));
    ASSERT_TRUE (
        plugins.folder.getChildFile (juce::String (fixtures::doublerName) + ".vst3").deleteRecursively());

    EXPECT_EQ (scan(), 2);
    EXPECT_EQ (listed(), "QV Gain in QV Gain, QV Gain in QV Offset");
    EXPECT_EQ (callOnBridgeTyped ([&] { return engine.getHostInfo(); }).pluginCount, 2);

    for (const auto& id : {offsetId, doublerId})
        EXPECT_EQ (callOnBridge ([&] { return engine.createInsert ("t", 0, id); })["error"].toString(),
                   "The selected VST3 was not found. Scan plug-ins again.")
            << id;

    // Nothing else goes on a scan that finds nothing new.
    EXPECT_EQ (scan(), 2);
    EXPECT_EQ (listed(), "QV Gain in QV Gain, QV Gain in QV Offset");
}
