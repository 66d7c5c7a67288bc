#pragma once

#include "HostResults.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/*  The machine's audio device: the device manager, the empty graph the
    device runs, and the rate and block size it last started with (what
    blocks at rate 0 and new inserts are prepared at).

    Threads: start() on the message thread at start-up; list() and select()
    on one thread at a time (the bridge runs host.hello and the device
    commands on one queue of their own; the device manager is not guarded
    otherwise); the callbacks on the device's thread, taking no lock; the
    current rate and block size from any thread.
*/
class AudioDevice : private juce::AudioIODeviceCallback
{
public:
    AudioDevice() = default;
    ~AudioDevice() override;

    // Opens the default device; returns an error text, empty on success.
    juce::String start();
    // Closes the device; nothing runs its callbacks after.
    void stop();

    DeviceList list();
    DeviceSelection select (const juce::String& name);

    // Empty while no device is open.
    juce::String getCurrentDeviceName();
    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }
    int getCurrentBlockSize() const noexcept { return currentBlockSize.load(); }

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorGraph graph;
    // The device thread's only.
    juce::AudioBuffer<float> deviceBuffer;
    juce::MidiBuffer deviceMidi;
    std::atomic<double> currentSampleRate{44100.0};
    std::atomic<int> currentBlockSize{512};

    JUCE_DECLARE_NON_COPYABLE (AudioDevice)
};
