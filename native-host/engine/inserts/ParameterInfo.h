#pragma once

#include <juce_core/juce_core.h>

// One parameter of a plug-in, as the plug-in shows it now.
struct ParameterInfo
{
    int index = 0;
    juce::String name;
    double value = 0.0;
    juce::String display;
    double defaultValue = 0.0;
    int steps = 0;
    bool discrete = false;
    bool boolean = false;
    bool automatable = false;
    // The unit's text; empty when the plug-in gives none.
    juce::String label;
};
