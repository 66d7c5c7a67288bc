#include "PluginHostEngine.h"

namespace
{
juce::var makeError (const juce::String& text)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", false);
    object->setProperty ("error", text);
    return juce::var (object);
}

const char* const notReady = "This operation is not available yet.";
} // namespace

PluginHostEngine::PluginHostEngine() = default;
PluginHostEngine::~PluginHostEngine() = default;

void PluginHostEngine::audioDeviceIOCallbackWithContext (const float* const*, int,
                                                         float* const* outputChannelData,
                                                         int numOutputChannels, int numSamples,
                                                         const juce::AudioIODeviceCallbackContext&)
{
    for (int i = 0; i < numOutputChannels; ++i)
        if (outputChannelData[i] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
}

void PluginHostEngine::audioDeviceAboutToStart (juce::AudioIODevice*) {}
void PluginHostEngine::audioDeviceStopped() {}

juce::String PluginHostEngine::startAudio()
{
    return "No audio output device is available.";
}

juce::var PluginHostEngine::getHostInfo()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", true);
    object->setProperty ("sampleRate", getCurrentSampleRate());
    object->setProperty ("blockSize", getCurrentBlockSize());
    object->setProperty ("pluginCount", 0);
    object->setProperty ("device", "none");
    return juce::var (object);
}

juce::Array<juce::PluginDescription> PluginHostEngine::scanPlugins (const juce::FileSearchPath&)
{
    return {};
}
juce::var PluginHostEngine::getPluginList()
{
    return juce::var (juce::Array<juce::var>());
}
juce::var PluginHostEngine::createInsert (const juce::String&, int, const juce::String&)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::removeInsert (const juce::String&, int)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::setInsertBypassed (const juce::String&, int, bool)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::getInsertParameters (const juce::String&, int)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::setInsertParameter (const juce::String&, int, const juce::String&, double)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::saveInsertState (const juce::String&, int)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::restoreInsertState (const juce::String&, int, const juce::String&)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::processAudioBlock (const juce::String&, const juce::String&, int, int, double)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::getAudioDevices()
{
    return makeError (notReady);
}
juce::var PluginHostEngine::selectAudioDevice (const juce::String&)
{
    return makeError (notReady);
}
juce::var PluginHostEngine::openInsertEditor (const juce::String&, int)
{
    return makeError (notReady);
}
