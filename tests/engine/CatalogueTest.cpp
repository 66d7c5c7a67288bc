// Host info and the VST3 catalogue, with real fixture modules.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <unistd.h>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

TEST (EngineCatalogue, StartsEmptyWithNoDeviceAndDefaultFigures)
{
    PluginHostEngine engine;

    const auto info = callOnBridge ([&] { return engine.getHostInfo(); });
    EXPECT_EQ (propertyNames (info),
               juce::StringArray ({"ok", "sampleRate", "blockSize", "pluginCount", "device"}));
    EXPECT_TRUE (isOk (info));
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
    engine.setScannerExecutable (getScannerExecutable());
    const auto first = callOnBridge ([&] { return juce::var (engine.scanPlugins (path).size()); });
    const auto second = callOnBridge ([&] { return juce::var (engine.scanPlugins (path).size()); });
    EXPECT_EQ ((int)first, 4);
    EXPECT_EQ ((int)second, 4);

    // Any thread may scan: nothing of a scan needs the message thread.
    EXPECT_EQ (engine.scanPlugins (path).size(), 4);

    const auto list = callOnBridge ([&] { return engine.getPluginList(); });
    ASSERT_EQ (list.size(), 4);

    juce::StringArray names, ids;

    for (const auto& entry : *list.getArray())
    {
        EXPECT_EQ (propertyNames (entry),
                   juce::StringArray ({"id", "name", "manufacturer", "format", "path", "category"}));
        EXPECT_EQ (entry["category"].toString(), "Fx");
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

namespace
{
// Lines of /proc/self/maps that map a file under the folder.
juce::StringArray mappingsUnder (const juce::File& folder)
{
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
    xml->removeAttribute ("infoUpdateTime");
    return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

TEST (EngineCatalogue, ScanGivesWhatAnInProcessDirectoryScanGivesWithoutLoadingAnything)
{
    PluginFolder plugins ({fixtures::gainName, fixtures::offsetName, fixtures::doublerName,
                           fixtures::twinBundleA, fixtures::twinBundleB, fixtures::probeName});
    const juce::FileSearchPath path (plugins.folder.getFullPathName());

    PluginHostEngine engine;
    engine.setScannerExecutable (getScannerExecutable());
    callOnBridge ([&] { return juce::var (engine.scanPlugins (path).size()); });
    const auto scanned = engine.scanPlugins (path);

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

    const auto list = callOnBridge ([&] { return engine.getPluginList(); });
    ASSERT_EQ (list.size(), expected.size());

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (list[i]["id"].toString(), expected[i].createIdentifierString()) << i;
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
        juce::Array<juce::var> failed;
        const auto found =
            callOnBridge ([&] { return juce::var (engine.scanPlugins (path, &failed).size()); });

        EXPECT_EQ ((int)found, 2) << "pass " << pass;
        ASSERT_EQ (failed.size(), 1) << "pass " << pass;
        EXPECT_EQ (propertyNames (failed[0]), juce::StringArray ({"file", "error"}));
        EXPECT_EQ (failed[0]["file"].toString(), crasher.getFullPathName());
        EXPECT_EQ (failed[0]["error"].toString(), "The scanner crashed while loading this module.");
    }

    EXPECT_TRUE (findPluginId (engine, fixtures::gainName).isNotEmpty());
    EXPECT_TRUE (findPluginId (engine, fixtures::offsetName).isNotEmpty());
    EXPECT_TRUE (mappingsUnder (plugins.folder).isEmpty());

    // The catalogue works for inserts as before: the module loads in-process
    // only now.
    const auto gainId = findPluginId (engine, fixtures::gainName);
    const auto created = callOnBridge ([&] { return engine.createInsert ("t", 0, gainId); });
    EXPECT_TRUE (created.ok()) << errorOf (created);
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
    { return (int)callOnBridge ([&] { return juce::var (engine.scanPlugins (path).size()); }); };
    const auto listed = [&]
    {
        juce::StringArray entries;

        const auto list = callOnBridge ([&] { return engine.getPluginList(); });

        for (const auto& entry : *list.getArray())
            entries.add (entry["name"].toString() + " in " +
                         juce::File (entry["path"].toString()).getFileNameWithoutExtension());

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
    EXPECT_EQ ((int)callOnBridge ([&] { return engine.getHostInfo(); })["pluginCount"], 2);

    for (const auto& id : {offsetId, doublerId})
        EXPECT_EQ (statusOf (callOnBridge ([&] { return engine.createInsert ("t", 0, id); })),
                   InsertStatus::pluginNotInCatalogue)
            << id;

    // Nothing else goes on a scan that finds nothing new.
    EXPECT_EQ (scan(), 2);
    EXPECT_EQ (listed(), "QV Gain in QV Gain, QV Gain in QV Offset");
}
