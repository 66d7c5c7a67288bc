#include "PendingParameterFlush.h"

void flushPendingParameterChanges (juce::AudioPluginInstance& instance, int channels)
{
    // JUCE maps the buffer's channels onto the plug-in's buses, so the buffer
    // carries as many as the plug-in processes.
    juce::AudioBuffer<float> silence (juce::jmax (1, channels), 1);
    silence.clear();
    juce::MidiBuffer midi;
    instance.processBlock (silence, midi);
}
