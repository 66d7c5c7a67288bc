/*
 * Maps an LV2 control port's value to a 0..1 position and to text, and back. Ranges should come
 * from makeRange, because the other functions rely on ordered limits and on scale points sorted by
 * value. An enumeration with scale points is handled first, by point index; other ports use a
 * logarithmic or linear curve between their limits.
 */
#include "Lv2ControlRange.h"

#if JUCE_PLUGINHOST_LV2
#include <algorithm>
#include <cmath>

namespace lv2_controls
{
namespace
{
bool usesLogScale (const ControlRange& range)
{
    // A logarithm needs a positive ratio above 1, so a logarithmic port starting at 0 is mapped
    // linearly.
    return range.logarithmic && range.minimum > 0.0f && range.maximum > range.minimum;
}

bool isEnumeration (const ControlRange& range)
{
    // An enumeration without points falls back to its other properties, which also keeps size() -
    // 1 in fromNormalised from wrapping round.
    return range.enumeration && !range.scalePoints.empty();
}
} // namespace

ControlRange makeRange (float minimum, float maximum, float defaultValue, bool toggled, bool integer,
                        bool enumeration, bool logarithmic,
                        std::vector<std::pair<float, juce::String>> scalePoints, const juce::String& unit)
{
    ControlRange range;
    range.toggled = toggled;
    range.integer = integer;
    range.enumeration = enumeration;
    range.logarithmic = logarithmic;
    range.unit = unit;

    range.minimum = std::isfinite (minimum) ? minimum : 0.0f;
    // Without a maximum, a port that is not toggled gets at least 1 and at least one above its
    // minimum: -3 gives 1, 5 gives 6.
    range.maximum =
        std::isfinite (maximum) ? maximum : (toggled ? 1.0f : juce::jmax (1.0f, range.minimum + 1.0f));

    if (range.maximum < range.minimum)
        std::swap (range.minimum, range.maximum);

    // Must follow the swap, since jlimit needs its limits in order.
    range.defaultValue = juce::jlimit (range.minimum, range.maximum,
                                       std::isfinite (defaultValue) ? defaultValue : range.minimum);

    std::sort (scalePoints.begin(), scalePoints.end(),
               [] (const auto& a, const auto& b) { return a.first < b.first; });
    range.scalePoints = std::move (scalePoints);
    return range;
}

float toNormalised (const ControlRange& range, float value)
{
    if (isEnumeration (range))
    {
        const auto& points = range.scalePoints;

        // A single point has no spacing to divide by.
        if (points.size() < 2)
            return 0.0f;

        size_t nearest = 0;

        // Points are spaced by index, not value, and a tie keeps the lower one: for points 0, 1
        // and 4, the value 2.5 picks index 1 and gives 0.5.
        for (size_t i = 1; i < points.size(); ++i)
            if (std::abs (points[i].first - value) < std::abs (points[nearest].first - value))
                nearest = i;

        return (float)nearest / (float)(points.size() - 1);
    }

    if (range.maximum <= range.minimum)
        return 0.0f;

    const auto clamped = juce::jlimit (range.minimum, range.maximum, value);

    // From 20 to 20000, the value 200 gives log 10 / log 1000, about 0.333.
    if (usesLogScale (range))
        return (float)(std::log (clamped / range.minimum) / std::log (range.maximum / range.minimum));

    return (clamped - range.minimum) / (range.maximum - range.minimum);
}

float fromNormalised (const ControlRange& range, float normalised)
{
    // NaN and infinities become 0, the low end of the range.
    const auto n = juce::jlimit (0.0f, 1.0f, std::isfinite (normalised) ? normalised : 0.0f);

    if (isEnumeration (range))
    {
        const auto last = range.scalePoints.size() - 1;
        // With three points, 0.7 becomes 1.4 and rounds to index 1.
        return range.scalePoints[(size_t)std::lround (n * (float)last)].first;
    }

    if (range.toggled)
        return n >= 0.5f ? range.maximum : range.minimum;

    auto value = usesLogScale (range) ? (float)(range.minimum * std::pow (range.maximum / range.minimum, n))
                                      : range.minimum + n * (range.maximum - range.minimum);

    // The limits are narrowed to whole numbers: from 0.5 to 3.5, a position of 1 rounds to 4 and
    // is brought back to 3.
    if (range.integer)
        value = juce::jlimit (std::ceil (range.minimum), std::floor (range.maximum), std::round (value));

    // Rounding in pow can land just outside the limits.
    return juce::jlimit (range.minimum, range.maximum, value);
}

int numSteps (const ControlRange& range)
{
    if (isEnumeration (range))
        return (int)range.scalePoints.size();

    if (range.toggled)
        return 2;

    // Counts the whole numbers within the limits: 0.5 to 3.5 holds 1, 2 and 3.
    if (range.integer)
        return (int)(std::floor (range.maximum) - std::ceil (range.minimum)) + 1;

    return 0;
}

juce::String displayText (const ControlRange& range, float value)
{
    // Labels apply to any port with scale points. The tolerance is 0.000001 up to a magnitude of 1
    // and grows with the value beyond that.
    for (const auto& [pointValue, label] : range.scalePoints)
        if (std::abs (pointValue - value) <= 1.0e-6f * juce::jmax (1.0f, std::abs (value)))
            return label;

    if (range.toggled)
        return value > range.minimum ? "On" : "Off";

    // 3.14159 shows as "3.142" and 440 as "440.00".
    auto text = range.integer ? juce::String (std::lround (value))
                              : juce::String (value, std::abs (value) < 10.0f ? 3 : 2);

    return range.unit.isEmpty() ? text : text + " " + range.unit;
}

std::optional<float> valueFromText (const ControlRange& range, const juce::String& text)
{
    const auto trimmed = text.trim();

    // Labels come before numbers, so a label made of digits gives its point's value.
    for (const auto& [pointValue, label] : range.scalePoints)
        if (trimmed.equalsIgnoreCase (label))
            return pointValue;

    if (range.toggled && (trimmed.equalsIgnoreCase ("on") || trimmed.equalsIgnoreCase ("off")))
        return trimmed.equalsIgnoreCase ("on") ? range.maximum : range.minimum;

    // Cuts off the unit that displayText adds: "440.00 Hz" leaves "440.00".
    const auto number = trimmed.upToFirstOccurrenceOf (" ", false, false);

    // getFloatValue returns 0 for text without a number, which would pass for a real value.
    if (!number.containsAnyOf ("0123456789"))
        return std::nullopt;

    return juce::jlimit (range.minimum, range.maximum, number.getFloatValue());
}
} // namespace lv2_controls
#endif
