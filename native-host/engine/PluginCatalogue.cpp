#include "PluginCatalogue.h"

#include "Lv2Folders.h"
#include "ScanProtocol.h"

#if JUCE_PLUGINHOST_LV2
#include "Lv2PluginFormat.h"
#endif

#include <algorithm>

namespace
{
bool listsPlugin (const juce::Array<juce::PluginDescription>& list,
                  const juce::PluginDescription& description)
{
    return std::any_of (list.begin(), list.end(),
                        [&] (const juce::PluginDescription& entry)
                        { return entry.isDuplicateOf (description); });
}

bool isVst3 (const juce::PluginDescription& description)
{
    return description.pluginFormatName == "VST3";
}
} // namespace

PluginCatalogue::PluginCatalogue()
{
    formatManager.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
    formatManager.addFormat (new Lv2PluginFormat());
#endif
}

PluginCatalogue::Scan PluginCatalogue::scan (const juce::FileSearchPath& folders, const Progress& progress)
{
    std::vector<ScanFailure> failed;
    const auto scanner = getScannerExecutable();

    // The catalogue puts what it has not seen before first: LV2 before VST3
    // keeps a first scan's VST3 entries at the top, as before LV2 existed.
#if JUCE_PLUGINHOST_LV2
    if (!scanLv2Folders (lv2_folders::getFolders(), failed))
        return {knownPlugins.getTypes(), std::move (failed)};
#endif

    for (auto* format : formatManager.getFormats())
    {
        if (!format->getName().containsIgnoreCase ("VST3"))
            continue;

        // The files JUCE's directory scanner would load, in its order (from
        // the end of the search result), leaving out those listed and
        // unchanged since; the catalogue's order follows from it. Finding
        // them loads nothing.
        auto search = folders;
        search.removeRedundantPaths();
        const auto files = format->searchPathsForPlugins (search, true, true);
        juce::StringArray bundles;

        for (int i = files.size(); --i >= 0;)
            if (files[i].isNotEmpty() && !knownPlugins.isListingUpToDate (files[i], *format))
                bundles.add (files[i]);

        int done = 0;
        const auto finished =
            scan_workers::scanBundles (scanner, bundles, scan_workers::defaultBundleTimeoutMs,
                                       [this, &failed, &done, &progress,
                                        total = bundles.size()] (const scan_workers::BundleResult& result)
                                       {
                                           if (progress)
                                               progress (result.file, ++done, total);

                                           dropBundleEntriesNotFound (result.file, result.found);

                                           for (const auto& description : result.found)
                                               knownPlugins.addType (description);

                                           if (result.error.isNotEmpty())
                                               failed.push_back ({result.file, result.error});
                                       });

        if (!finished)
            break;
    }

    // Also after a scan cut short: a bundle that is gone is gone.
    dropVst3EntriesWithoutBundle();
    return {knownPlugins.getTypes(), std::move (failed)};
}

void PluginCatalogue::dropBundleEntriesNotFound (const juce::String& bundle,
                                                 const juce::Array<juce::PluginDescription>& found)
{
    for (const auto& entry : knownPlugins.getTypes())
        if (isVst3 (entry) && entry.fileOrIdentifier == bundle && !listsPlugin (found, entry))
            knownPlugins.removeType (entry);
}

void PluginCatalogue::dropVst3EntriesWithoutBundle()
{
    // Running inserts keep their own copy of the description and their
    // loaded module: only the catalogue forgets the plug-in.
    for (const auto& entry : knownPlugins.getTypes())
        if (isVst3 (entry) && juce::File::isAbsolutePath (entry.fileOrIdentifier) &&
            !juce::File (entry.fileOrIdentifier).exists())
            knownPlugins.removeType (entry);
}

bool PluginCatalogue::scanLv2Folders (const juce::StringArray& folders, std::vector<ScanFailure>& failed)
{
    // A folder is one item for the scanner: its plug-ins are read from all
    // its bundles' Turtle files together. One whose files are as they were at
    // its last complete reading is not read again: the catalogue holds its
    // plug-ins already.
    juce::StringArray items, present;
    std::vector<juce::String> fingerprints;

    for (const auto& folder : folders)
    {
        if (!juce::File::isAbsolutePath (folder) || !juce::File (folder).isDirectory())
            continue;

        present.add (folder);
        auto print = lv2_folders::fingerprint (juce::File (folder));
        const juce::ScopedLock scopedLock (lv2ReadingsLock);

        if (const auto known = lv2Readings.find (folder);
            known != lv2Readings.end() && known->second.fingerprint == print)
            continue;

        items.add (scan_protocol::makeLv2FolderItem (folder));
        fingerprints.push_back (std::move (print));
    }

    // Reported in the items' order.
    juce::Array<juce::PluginDescription> found;
    // What the folders read again, or gone, listed before.
    juce::Array<juce::PluginDescription> replaced;
    const auto finished =
        scan_workers::scanBundles (getScannerExecutable(), items, lv2FolderTimeoutMs,
                                   [&] (const scan_workers::BundleResult& result)
                                   {
                                       const auto folder = scan_protocol::getLv2Folder (result.file);
                                       const auto index = items.indexOf (result.file);
                                       found.addArray (result.found);

                                       if (result.error.isNotEmpty())
                                       {
                                           // Its earlier reading, if any, stands: a
                                           // failed reading says nothing of its plug-ins.
                                           failed.push_back ({folder, result.error});
                                       }
                                       else if (index >= 0)
                                       {
                                           const juce::ScopedLock scopedLock (lv2ReadingsLock);
                                           auto& reading = lv2Readings[folder];
                                           replaced.addArray (reading.plugins);
                                           reading = {fingerprints[(size_t)index], result.found};
                                       }
                                   });

    {
        const juce::ScopedLock scopedLock (lv2ReadingsLock);

        for (auto reading = lv2Readings.begin(); reading != lv2Readings.end();)
        {
            if (present.contains (reading->first))
            {
                ++reading;
                continue;
            }

            replaced.addArray (reading->second.plugins);
            reading = lv2Readings.erase (reading);
        }

        // A plug-in another folder still lists stays (the same URI may be
        // installed in two folders).
        for (const auto& entry : replaced)
        {
            const auto listed = std::any_of (lv2Readings.begin(), lv2Readings.end(),
                                             [&] (const auto& reading)
                                             { return listsPlugin (reading.second.plugins, entry); });

            if (!listed)
                knownPlugins.removeType (entry);
        }
    }

    // Last first: each new entry goes to the top, so they end up in the
    // folders' order, each folder's in URI order.
    for (int i = found.size(); --i >= 0;)
        knownPlugins.addType (found.getReference (i));

    return finished;
}

void PluginCatalogue::setScannerExecutable (const juce::File& executable)
{
    const juce::ScopedLock scopedLock (scannerLock);
    scannerExecutable = executable;
}

juce::File PluginCatalogue::getScannerExecutable() const
{
    const juce::ScopedLock scopedLock (scannerLock);
    return scannerExecutable;
}

juce::Array<juce::PluginDescription> PluginCatalogue::getDescriptions() const
{
    return knownPlugins.getTypes();
}

int PluginCatalogue::getNumPlugins() const
{
    return knownPlugins.getNumTypes();
}

std::optional<juce::PluginDescription> PluginCatalogue::findDescription (const juce::String& pluginId) const
{
    for (const auto& type : knownPlugins.getTypes())
        if (type.createIdentifierString() == pluginId)
        {
            if (isVst3 (type) && juce::File::isAbsolutePath (type.fileOrIdentifier) &&
                !juce::File (type.fileOrIdentifier).exists())
                return std::nullopt;

            return type;
        }

    return std::nullopt;
}

CatalogueEntry PluginCatalogue::toEntry (const juce::PluginDescription& description)
{
    return {description.createIdentifierString(),
            description.name,
            description.manufacturerName,
            description.pluginFormatName,
            description.fileOrIdentifier,
            description.category,
            description.isInstrument};
}
