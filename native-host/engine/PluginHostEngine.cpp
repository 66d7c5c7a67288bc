#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "ExecutableFolder.h"
#include "PresetFolders.h"
#include "TaskPool.h"
#include "WorkerProtocol.h"

#if JUCE_PLUGINHOST_LV2
#include "Lv2PluginFormat.h"
#endif

using namespace engine_support;

PluginHostEngine::PluginHostEngine()
    : workerExecutable (getExecutableFolder().getChildFile (workerprotocol::workerFileName)),
      workerReaper (std::make_unique<WorkerReaper>())
{
    pool = std::make_unique<TaskPool>();
    presetRoots = preset_folders::systemRoots();
    formatManager.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_LV2
    formatManager.addFormat (new Lv2PluginFormat());
#endif
}

PluginHostEngine::~PluginHostEngine()
{
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();

    // Windows go before the instances whose editors they show.
    editorWindows.closeAll();

    // Nobody else calls the engine any more: no locks.
    inserts.releaseAll();
    pool.reset();

    // Kills and reaps every worker that has not ended yet.
    workerReaper.reset();
}

juce::var PluginHostEngine::getHostInfo()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    return makeResult ({{"ok", true},
                        {"sampleRate", getCurrentSampleRate()},
                        {"blockSize", getCurrentBlockSize()},
                        {"pluginCount", knownPlugins.getNumTypes()},
                        {"device", device != nullptr ? device->getName() : juce::String ("none")}});
}
