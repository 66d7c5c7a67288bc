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
    presetRoots = preset_folders::systemRoots();
}

PluginHostEngine::~PluginHostEngine()
{
    audioDevice.stop();

    // Windows go before the instances whose editors they show.
    editorWindows.closeAll();

    // Nobody else calls the engine any more: no locks.
    for (auto& entry : tracks)
        for (auto& record : entry.second->slots)
            if (record != nullptr)
                record->plugin->release();

    tracks.clear();
    pool.reset();

    for (auto& plugin : orphanedPlugins)
        plugin->release();

    orphanedPlugins.clear();

    // Kills and reaps every worker that has not ended yet.
    workerReaper.reset();
}

juce::String PluginHostEngine::startAudio()
{
    return audioDevice.start();
}

HostInfo PluginHostEngine::getHostInfo()
{
    return {getCurrentSampleRate(), getCurrentBlockSize(), catalogue.getNumPlugins(),
            audioDevice.getCurrentDeviceName()};
}

DeviceList PluginHostEngine::getAudioDevices()
{
    return audioDevice.list();
}

DeviceSelection PluginHostEngine::selectAudioDevice (const juce::String& name)
{
    return audioDevice.select (name);
}

ScanReport PluginHostEngine::scanPlugins (const juce::FileSearchPath& folders)
{
    auto scan = catalogue.scan (folders);
    ScanReport report;
    report.failed = std::move (scan.failed);

    for (const auto& description : scan.plugins)
        report.plugins.push_back (PluginCatalogue::toEntry (description));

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
