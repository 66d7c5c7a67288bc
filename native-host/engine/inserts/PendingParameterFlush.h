#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Hosted VST3 plug-ins receive parameter changes with their next process
// call; until then their saved state still holds the old values. Some
// plug-ins return from a call without samples before reading its changes,
// and JUCE's hosting never sends those changes again: such a plug-in would
// neither save nor play the value. So the changes are handed over with one
// frame of silence, and only when a change is waiting: a save with nothing
// pending passes no audio through the plug-in.

// Listens to an instance's parameters: any change (ours, a plug-in editor's)
// waits for the plug-in's next process call.
class PendingParameterChanges : public juce::AudioProcessorListener
{
public:
    // The realtime path calls this right before it processes a block.
    void deliveredWithNextBlock() { pending.store (false); }

    // True once per change that no block has carried yet.
    bool take() { return pending.exchange (false); }

    // After a state restore: JUCE resets its parameters from the new state,
    // which is no change the plug-in still has to hear.
    void forget() { pending.store (false); }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { pending.store (true); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::atomic<bool> pending{false};
};

// Hands the waiting changes over with one silent frame whose output goes
// nowhere. Runs where the realtime path runs a plug-in: on the bridge thread,
// under the engine lock. channels: the channel count the plug-in processes.
void flushPendingParameterChanges (juce::AudioPluginInstance& instance, int channels);
