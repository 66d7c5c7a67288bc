#include "PluginHostEngine.h"

#include "EngineSupport.h"

using namespace engine_support;

PluginHostEngine::PluginHostEngine()
{
    formatManager.addFormat (new juce::VST3PluginFormat());
    scratchBuffer.setSize (2, maxBlockSize);
}

PluginHostEngine::~PluginHostEngine()
{
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();

    // Windows go before the instances whose editors they show.
    closeAllEditorWindows();

    for (auto& entry : inserts)
        deleteInstanceOnMessageThread (entry.second->instance);

    inserts.clear();

    for (auto& instance : orphanedInstances)
        deleteInstanceOnMessageThread (instance);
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
