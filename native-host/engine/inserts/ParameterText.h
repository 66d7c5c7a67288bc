#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/*  Turns a value as a plug-in shows it ("-18 dB", "A", "Minor", "On") into
    the normalised value of one of its parameters. A stepped parameter's
    steps are tried first, by their display texts (case-insensitive, outer
    spaces ignored). Otherwise the plug-in's own conversion is asked, and its
    answer is taken only when it shows that the text was understood: its
    display is the text, or both begin with the same number (to the
    display's precision). JUCE hands back a plain number parse, or 0, when a
    plug-in's own conversion fails, so an answer is never trusted unchecked.
*/
namespace parameter_text
{
struct ParameterModel
{
    // getNumSteps: AudioProcessor::getDefaultNumParameterSteps() (or 0, or
    // anything above maxListedSteps) for a continuous parameter.
    int numSteps = 0;
    // getText (value, 128).
    std::function<juce::String (float)> textOf;
    // getValueForText: the plug-in's conversion, unchecked.
    std::function<float (const juce::String&)> valueOf;
};

// Parameters with more steps than this are converted, not searched.
constexpr int maxListedSteps = 1024;

std::optional<float> findValueForText (const juce::String& text, const ParameterModel& parameter);

// The number a text begins with (after spaces; '-', '+' or U+2212 as its
// sign) and how many digits it shows after the point.
struct LeadingNumber
{
    double value = 0.0;
    int decimals = 0;
};

std::optional<LeadingNumber> readLeadingNumber (const juce::String& text);
} // namespace parameter_text
