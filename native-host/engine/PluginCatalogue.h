#pragma once

#include "HostResults.h"
#include "ScanWorkers.h"

#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <optional>
#include <vector>

/*  The known plug-ins: VST3 bundles scanned by the scanner program, and on
    Linux the LV2 plug-ins of the LV2 folders, read by it too. It guards
    itself (the framework's list has its own lock, the LV2 readings and the
    scanner's path theirs), so any thread may scan, list or look up at any
    time, two scans may overlap, and no engine lock is needed around it.
    Scanning loads nothing into this process and waits only for scanner
    processes, each wait with a deadline (ScanWorkers.h).
*/
class PluginCatalogue
{
public:
    PluginCatalogue();

    struct Scan
    {
        juce::Array<juce::PluginDescription> plugins; // the whole catalogue after it
        std::vector<ScanFailure> failed;
    };

    // Scans the VST3 folders and the LV2 folders (Lv2Folders.h). A bundle
    // that crashed or hung the scanner is left out and reported in failed.
    // Stops early when the calling juce::Thread is asked to exit.
    // progress, when given, hears of each VST3 bundle as its scan ends: the
    // bundle, how many are done and of how many (on the scanning thread).
    using Progress = std::function<void (const juce::String& bundle, int done, int total)>;
    Scan scan (const juce::FileSearchPath& vst3Folders, const Progress& progress = {});

    juce::Array<juce::PluginDescription> getDescriptions() const;
    int getNumPlugins() const;

    // The plug-in listed under this id (CatalogueEntry::id), or nothing; also
    // nothing for a VST3 whose bundle was deleted since the scan (loading it
    // would only fail with a text about plug-in formats).
    std::optional<juce::PluginDescription> findDescription (const juce::String& pluginId) const;

    // The formats plug-ins are loaded with (VST3, and LV2 on Linux).
    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }

    // The scanner program scans run; by default the one beside this
    // executable.
    void setScannerExecutable (const juce::File& executable);
    juce::File getScannerExecutable() const;

    static CatalogueEntry toEntry (const juce::PluginDescription& description);

private:
    // Adds the LV2 plug-ins of the folders to the catalogue. A folder whose
    // reading crashed or hung the scanner is added to failed. False when it
    // stopped early because the calling thread was asked to exit.
    bool scanLv2Folders (const juce::StringArray& folders, std::vector<ScanFailure>& failed);
    // A whole folder is one scanner step.
    static constexpr int lv2FolderTimeoutMs = 60000;

    // Drops the VST3 entries of the bundle that its scan did not find again
    // (it changed, or crashed or hung the scanner), and after a scan those
    // whose bundle is no longer there.
    void dropBundleEntriesNotFound (const juce::String& bundle,
                                    const juce::Array<juce::PluginDescription>& found);
    void dropVst3EntriesWithoutBundle();

    // Filled by the constructor, only read after.
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;

    // Each LV2 folder's last complete reading: its fingerprint
    // (lv2_folders::fingerprint), so that a folder that still has it is not
    // read again, and the plug-ins it listed, so that a folder read again or
    // gone takes away those it no longer lists.
    struct Lv2Reading
    {
        juce::String fingerprint;
        juce::Array<juce::PluginDescription> plugins;
    };

    juce::CriticalSection lv2ReadingsLock;
    std::map<juce::String, Lv2Reading> lv2Readings;

    // Guards the path only; never held while waiting.
    juce::CriticalSection scannerLock;
    juce::File scannerExecutable{scan_workers::getDefaultScannerExecutable()};

    JUCE_DECLARE_NON_COPYABLE (PluginCatalogue)
};
