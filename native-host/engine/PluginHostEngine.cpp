/*
 * Sets the engine up, takes it down in a fixed order, and passes device and catalogue requests to
 * the members that do the work. Results come back as plain data, and scans and device changes are
 * also posted as host events.
 */
#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "ExecutableFolder.h"
#include "PresetFolders.h"
#include "TaskPool.h"
#include "WorkerProtocol.h"

using namespace engine_support;

PluginHostEngine::PluginHostEngine()
    : workerExecutable (getExecutableFolder().getChildFile (workerprotocol::workerFileName)),
      workerReaper (std::make_unique<WorkerReaper>())
{
    pool = std::make_unique<TaskPool>();
    // Set without the engine lock, since no other thread can reach the object during construction.
    presetRoots = preset_folders::systemRoots();
}

PluginHostEngine::~PluginHostEngine()
{
    // Waits on the events end now.
    hostEvents.stop();
    audioDevice.stop();

    // Windows go before the instances whose editors they show.
    editorWindows.closeAll();

    // Nobody else calls the engine any more: no locks.
    inserts.releaseAll();
    pool.reset();

    // Kills and reaps every worker that has not ended yet.
    workerReaper.reset();
}

juce::String PluginHostEngine::startAudio()
{
    return audioDevice.start();
}

HostInfo PluginHostEngine::getHostInfo()
{
    // Filled by position, so the order must follow HostInfo's fields: rate, block size, plug-in
    // count, device name.
    return {getCurrentSampleRate(), getCurrentBlockSize(), catalogue.getNumPlugins(),
            audioDevice.getCurrentDeviceName()};
}

DeviceList PluginHostEngine::getAudioDevices()
{
    return audioDevice.list();
}

DeviceSelection PluginHostEngine::selectAudioDevice (const juce::String& name)
{
    auto selection = audioDevice.select (name);

    // Only a successful selection is announced; a refused one goes back to the caller alone, and
    // value() would throw on it.
    if (selection)
        hostEvents.post (host_events::deviceChanged (selection.value().name));

    return selection;
}

ScanReport PluginHostEngine::scanPlugins (const juce::FileSearchPath& folders)
{
    hostEvents.post (host_events::scanStarted());
    // The callback runs inside scan(), on this thread, so capturing this is enough. It is called
    // for VST3 bundles; LV2 folders report no progress.
    auto scan = catalogue.scan (folders, [this] (const juce::String& bundle, int done, int total)
                                { hostEvents.post (host_events::scanProgress (bundle, done, total)); });
    ScanReport report;
    report.failed = std::move (scan.failed);

    for (const auto& description : scan.plugins)
        report.plugins.push_back (PluginCatalogue::toEntry (description));

    // Posted after a scan cut short as well, so each scanStarted gets its end on a normal return.
    // Plug-ins counts the whole catalogue, not new finds: ten listed before and one added gives
    // 11.
    hostEvents.post (host_events::scanFinished ((int)report.plugins.size(), (int)report.failed.size()));
    return report;
}

std::vector<CatalogueEntry> PluginHostEngine::getPluginList()
{
    std::vector<CatalogueEntry> entries;

    for (const auto& description : catalogue.getDescriptions())
        entries.push_back (PluginCatalogue::toEntry (description));

    return entries;
}

void PluginHostEngine::setScannerExecutable (const juce::File& executable)
{
    catalogue.setScannerExecutable (executable);
}

juce::File PluginHostEngine::getScannerExecutable() const
{
    return catalogue.getScannerExecutable();
}
