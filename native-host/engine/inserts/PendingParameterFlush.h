#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Hosted VST3 plug-ins receive parameter changes with their next process
// call; until then their saved state still holds the old values. A call with
// no samples hands the pending changes over without passing any audio
// through the plug-in's signal path.
//
// Runs where the realtime path runs a plug-in: on the bridge thread, under
// the engine lock. channels: the channel count the plug-in processes.
void flushPendingParameterChanges (juce::AudioPluginInstance& instance, int channels);
