#include "AudioDevice.h"

#if JUCE_LINUX
#include <dlfcn.h>
#endif

namespace
{
#if JUCE_LINUX
void dropJackMessage (const char*) {}

// libjack writes to standard error whenever a client finds no server, which
// is what probing the devices does on most machines: lines ahead of the
// host's own start-up lines that say nothing a user must act on. JUCE loads
// libjack at run time under these names; dlopen hands back that same library,
// so its message functions are the ones JUCE's calls report through. (JUCE
// installs its own silent error function once it opens a JACK device.)
void silenceJackMessages()
{
    static const bool silenced = []
    {
        void* jack = dlopen ("libjack.so.0", RTLD_LAZY);
        if (jack == nullptr)
            jack = dlopen ("libjack.so", RTLD_LAZY);
        if (jack == nullptr)
            return false;

        // Kept open, as JUCE keeps its handle.
        using SetMessageFunction = void (*) (void (*) (const char*));
        for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto* set = reinterpret_cast<SetMessageFunction> (dlsym (jack, name)))
                set (dropJackMessage);

        return true;
    }();

    juce::ignoreUnused (silenced);
}
#else
void silenceJackMessages() {}
#endif
} // namespace

void AudioDevice::audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                                    int numInputChannels, float* const* outputChannelData,
                                                    int numOutputChannels, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext&)
{
    const auto numChannels = juce::jmax (numInputChannels, numOutputChannels);

    if (deviceBuffer.getNumChannels() != numChannels || deviceBuffer.getNumSamples() != numSamples)
        deviceBuffer.setSize (numChannels, numSamples, false, false, true);

    deviceBuffer.clear();

    if (numSamples > 0)
        for (int i = 0; i < numInputChannels; ++i)
            if (inputChannelData[i] != nullptr)
                deviceBuffer.copyFrom (i, 0, inputChannelData[i], numSamples);

    deviceMidi.clear();
    graph.processBlock (deviceBuffer, deviceMidi);

    for (int i = 0; i < numOutputChannels; ++i)
        if (outputChannelData[i] != nullptr)
        {
            if (numChannels > 0)
                juce::FloatVectorOperations::copy (
                    outputChannelData[i], deviceBuffer.getReadPointer (juce::jmin (i, numChannels - 1)),
                    numSamples);
            else
                juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
        }
}

void AudioDevice::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto rate = device->getCurrentSampleRate();
    const auto blockSize = device->getCurrentBufferSizeSamples();
    currentSampleRate = rate;
    currentBlockSize = blockSize;

    const auto outputs = device->getActiveOutputChannels().countNumberOfSetBits();
    const auto inputs = device->getActiveInputChannels().countNumberOfSetBits();

    graph.setPlayConfigDetails (inputs, outputs, rate, blockSize);
    graph.prepareToPlay (rate, blockSize);

    const auto numChannels = juce::jmax (2, graph.getTotalNumOutputChannels());

    if (deviceBuffer.getNumChannels() != numChannels || deviceBuffer.getNumSamples() != blockSize)
        deviceBuffer.setSize (numChannels, blockSize);
}

void AudioDevice::audioDeviceStopped()
{
    graph.releaseResources();
}

AudioDevice::~AudioDevice()
{
    stop();
}

juce::String AudioDevice::start()
{
    silenceJackMessages();
    auto error = deviceManager.initialiseWithDefaultDevices (2, 2);

    if (error.isNotEmpty())
        return error;

    // Registered even without a device, so a later select runs the callbacks
    // that report the new rate and block size.
    deviceManager.addAudioCallback (this);

    // Without any sound hardware JUCE opens nothing and reports no error.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
        return "No audio output device is available.";

    return {};
}

void AudioDevice::stop()
{
    deviceManager.removeAudioCallback (this);
    deviceManager.closeAudioDevice();
}

DeviceList AudioDevice::list()
{
    DeviceList devices;

    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        devices.outputs = type->getDeviceNames (false);

    return devices;
}

DeviceSelection AudioDevice::select (const juce::String& name)
{
    // Without a current device type JUCE closes whatever is open and reports
    // success for any name; a name that cannot be found is still an error.
    if (deviceManager.getCurrentDeviceTypeObject() == nullptr && name.isNotEmpty())
        return DeviceError{DeviceStatus::notFound, {}, name};

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = name;

    const auto error = deviceManager.setAudioDeviceSetup (setup, true);

    if (error.isNotEmpty())
        return DeviceError{DeviceStatus::refused, error, name};

    return SelectedDevice{name};
}

juce::String AudioDevice::getCurrentDeviceName()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? device->getName() : juce::String();
}
