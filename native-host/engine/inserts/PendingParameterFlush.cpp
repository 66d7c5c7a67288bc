#include "PendingParameterFlush.h"

void flushPendingParameterChanges (juce::AudioPluginInstance& instance, int channels)
{
    // JUCE maps the buffer's channels onto the plug-in's buses, so the buffer
    // carries as many as the plug-in processes, each of them empty.
    juce::AudioBuffer<float> empty (juce::jmax (1, channels), 0);
    juce::MidiBuffer midi;
    instance.processBlock (empty, midi);
}
