#pragma once

#if JUCE_PLUGINHOST_LV2
#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

/*  How a control input port's value maps to a parameter's 0..1 value and
    its display text (pure): the port's minimum, maximum and default, its
    properties (toggled, integer, enumeration, logarithmic), its scale
    points and its unit's symbol.
*/
namespace lv2_controls
{
struct ControlRange
{
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    bool toggled = false, integer = false, enumeration = false, logarithmic = false;
    // (value, label), in ascending value order.
    std::vector<std::pair<float, juce::String>> scalePoints;
    juce::String unit;
};

// Fills in what the Turtle left out (NaN: no minimum, maximum or default)
// and puts minimum <= default <= maximum, scale points in value order.
ControlRange makeRange (float minimum, float maximum, float defaultValue, bool toggled, bool integer,
                        bool enumeration, bool logarithmic,
                        std::vector<std::pair<float, juce::String>> scalePoints, const juce::String& unit);

float toNormalised (const ControlRange& range, float value);
// The port value for a 0..1 value, on a step of a stepped port.
float fromNormalised (const ControlRange& range, float normalised);

// Steps of a discrete port (toggled 2, integer max-min+1, enumeration its
// scale points), else 0.
int numSteps (const ControlRange& range);

// A scale point's label where the value is one, "On"/"Off" for a toggle,
// else the value and the unit's symbol.
juce::String displayText (const ControlRange& range, float value);

// The port value a display text names (a label, "On"/"Off" or a number).
std::optional<float> valueFromText (const ControlRange& range, const juce::String& text);
} // namespace lv2_controls
#endif
