/*
 * Turns a text list of timed parameter changes into sample-frame points, then hands them out block
 * by block as JSON-style values. The reader checks each entry and sorts the points by frame. The
 * block function walks that sorted list with a cursor the caller keeps, so blocks must be
 * requested in ascending order.
 */
#include "AutomationFile.h"

#include <algorithm>
#include <cmath>

namespace quorval
{
// The first bad line discards all points. A text of blanks and # lines also gives an empty vector,
// but leaves error untouched, so only error tells the two apart.
std::vector<AutomationPoint> readAutomation (const juce::String& text, double sampleRate, juce::String& error)
{
    std::vector<AutomationPoint> points;
    const auto lines = juce::StringArray::fromLines (text);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();

        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        const auto fail = [&] (const juce::String& why)
        {
            error = "line " + juce::String (i + 1) + ": " + why;
            return std::vector<AutomationPoint>();
        };

        juce::StringArray words;
        words.addTokens (line, " \t", "");
        words.removeEmptyStrings();

        if (words.size() < 4)
            return fail ("expected SECONDS SLOT VALUE PARAMETER, got \"" + line + "\"");

        // getDoubleValue turns plain words into 0, so without this check "abc" would pass as a
        // valid time or value.
        const auto isNumber = [] (const juce::String& word)
        { return word.containsOnly ("0123456789.+-eE") && word.containsAnyOf ("0123456789"); };

        const auto seconds = words[0].getDoubleValue();
        if (!isNumber (words[0]) || !std::isfinite (seconds) || seconds < 0.0)
            return fail ("SECONDS must be a time of 0 or more, not \"" + words[0] + "\"");

        if (!words[1].containsOnly ("0123456789") || words[1].getIntValue() > 7)
            return fail ("SLOT must be a slot from 0 to 7, not \"" + words[1] + "\"");

        const auto value = words[2].getDoubleValue();
        if (!isNumber (words[2]) || !(value >= 0.0 && value <= 1.0))
            return fail ("VALUE must be a normalised value from 0 to 1, not \"" + words[2] + "\"");

        // The parameter is the rest of the line as written.
        auto rest = line;
        // Cutting the three fields off the front, instead of joining the remaining words, keeps
        // the parameter's inner spacing.
        for (int w = 0; w < 3; ++w)
            rest = rest.fromFirstOccurrenceOf (words[w], false, false).trimStart();

        points.push_back (
            {(long long)std::llround (seconds * sampleRate), words[1].getIntValue(), value, rest});
    }

    // Stable, so changes on the same frame keep their file order.
    std::stable_sort (points.begin(), points.end(),
                      [] (const AutomationPoint& a, const AutomationPoint& b) { return a.frame < b.frame; });
    return points;
}

juce::var parametersForBlock (const std::vector<AutomationPoint>& points, size_t& next, long long start,
                              int frames)
{
    juce::Array<juce::var> list;

    // With start 512 and 512 frames, a point at 1000 is taken as offset 488, while 1024 waits for
    // the next block.
    for (; next < points.size() && points[next].frame < start + frames; ++next)
    {
        const auto& point = points[next];
        auto* change = new juce::DynamicObject();
        change->setProperty ("slot", point.slot);
        // Digits go as an index, as the host reads them either way.
        change->setProperty ("parameter", point.parameter.containsOnly ("0123456789")
                                              ? juce::var (point.parameter.getIntValue())
                                              : juce::var (point.parameter));
        // A point before start lands on offset 0 instead of going negative.
        change->setProperty ("frame", (int)juce::jmax (0LL, point.frame - start));
        change->setProperty ("value", point.value);
        list.add (juce::var (change));
    }

    return list.isEmpty() ? juce::var() : juce::var (list);
}
} // namespace quorval
