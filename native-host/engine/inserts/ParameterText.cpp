/*
 * Matches typed text to a normalised parameter value and proves the match by reading the
 * parameter's text back. findValueForText walks the steps of a short stepped parameter first, then
 * falls back to valueOf, whose answer must survive a round trip through textOf. readLeadingNumber
 * supplies the numbers for that last comparison, and empty text or an unproven answer gives
 * nullopt.
 */
#include "ParameterText.h"

#include <cmath>

namespace parameter_text
{
std::optional<LeadingNumber> readLeadingNumber (const juce::String& text)
{
    const auto trimmed = text.trimStart();
    auto p = trimmed.getCharPointer();
    auto negative = false;

    // The sign is consumed here, so the digit loop starts behind it; a '+' leaves the number
    // positive.
    if (*p == '-' || *p == '+' || *p == (juce::juce_wchar)0x2212)
        negative = *p++ != '+';

    juce::String digits;
    int decimals = 0;
    auto seenPoint = false, seenDigit = false;

    for (;; ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
        {
            digits << juce::String::charToString (c);
            seenDigit = true;
            decimals += seenPoint ? 1 : 0;
        }
        else if (c == '.' && !seenPoint)
        {
            digits << ".";
            seenPoint = true;
        }
        else
        {
            break;
        }
    }

    if (!seenDigit)
        return std::nullopt;

    const auto magnitude = digits.getDoubleValue();
    return LeadingNumber{negative ? -magnitude : magnitude, decimals};
}

namespace
{
bool sameText (const juce::String& a, const juce::String& b)
{
    return a.trim().equalsIgnoreCase (b.trim());
}

// Whether the display shows the number the text begins with, to the
// display's own precision.
bool showsSameNumber (const juce::String& text, const juce::String& display)
{
    const auto typed = readLeadingNumber (text);
    const auto shown = readLeadingNumber (display);

    if (!typed.has_value() || !shown.has_value())
        return false;

    // Half a unit of the last shown digit: a display of "-6.0 dB" has one decimal, giving 0.05, so
    // -6.04 matches and -6.1 does not. The small extra terms keep floating-point rounding from
    // refusing an exact half.
    const auto halfLastDigit = 0.5 * std::pow (10.0, -shown->decimals);
    return std::abs (typed->value - shown->value) <= halfLastDigit * (1.0 + 1.0e-9) + 1.0e-12;
}
} // namespace

std::optional<float> findValueForText (const juce::String& text, const ParameterModel& parameter)
{
    if (text.trim().isEmpty())
        return std::nullopt;

    const auto steps = parameter.numSteps;

    if (steps >= 2 && steps <= maxListedSteps)
        for (int i = 0; i < steps; ++i)
        {
            // Steps lie evenly from 0 to 1: with five steps, i = 1 gives 0.25. The minimum of two
            // steps keeps the divisor above zero.
            const auto value = (float)i / (float)(steps - 1);

            if (sameText (parameter.textOf (value), text))
                return value;
        }

    const auto converted = parameter.valueOf (text.trim());

    // Must come before the clamp, which would let a NaN through.
    if (!std::isfinite (converted))
        return std::nullopt;

    const auto value = juce::jlimit (0.0f, 1.0f, converted);
    const auto display = parameter.textOf (value);

    if (sameText (display, text) || showsSameNumber (text, display))
        return value;

    return std::nullopt;
}
} // namespace parameter_text
