/*
 * Turns the JSON list of parameter changes for one block into a vector sorted by frame, or into an
 * error text. parse goes through the entries in request order and stops at the first bad one, with
 * readNumber and readWhole doing the type and range checks and describe wording the fault.
 * Accepted changes gather in a local vector that reaches the caller only after the last entry has
 * passed, so a failure part way leaves no half-filled result.
 */
#include "BlockParameters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace block_parameters
{
namespace
{
// The type is tested first because a var holding a bool or a text also converts to double. NaN is
// turned away here since it compares false with both ends of a range and would pass parse's check
// of "value".
std::optional<double> readNumber (const juce::var& value)
{
    if (!value.isInt() && !value.isInt64() && !value.isDouble())
        return std::nullopt;

    const auto number = (double)value;
    return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
}

// Accepts a whole number stored as a double too: 3.0 gives 3, 3.5 gives nothing. The range is
// compared as double before the cast, so the cast can't overflow. With high below low, as for a
// chain of 0 slots, no number passes.
std::optional<int> readWhole (const juce::var& value, int low, int high)
{
    const auto number = readNumber (value);

    if (!number.has_value() || *number != std::floor (*number) || *number < low || *number > high)
        return std::nullopt;

    return (int)*number;
}
} // namespace

juce::String describe (const Change& change, const juce::String& why)
{
    return "Invalid parameter change " + juce::String (change.index) + ": " + why + ".";
}

juce::String parse (const juce::var& value, int samples, int slots, std::vector<Change>& changes)
{
    changes.clear();
    const auto* list = value.getArray();

    if (list == nullptr)
        return "Invalid parameter changes: \"parameters\" must be an array of changes.";

    // Checked before the reserve below, so the request can't make it ask for more than
    // maxChangesPerBlock entries.
    if (list->size() > maxChangesPerBlock)
        return "Invalid parameter changes: more than " + juce::String (maxChangesPerBlock) +
               " changes in one block.";

    std::vector<Change> read;
    read.reserve ((size_t)list->size());

    for (int index = 0; index < list->size(); ++index)
    {
        const auto& item = list->getReference (index);
        Change change;
        change.index = index;
        // Holds change by reference; its index is already set, so the text names the right entry
        // whichever field fails.
        const auto fail = [&] (const juce::String& why) { return describe (change, why); };

        if (item.isArray() || item.getDynamicObject() == nullptr)
            return fail (
                "each change must be an object with \"slot\", \"parameter\", \"frame\" and \"value\"");

        const auto slot = readWhole (item["slot"], 0, slots - 1);

        if (!slot.has_value())
            return fail ("\"slot\" must be a whole number from 0 to " + juce::String (slots - 1));

        const auto& parameter = item["parameter"];

        // An index and its text end up the same: 7 and "7" both store "7". An empty text falls
        // through to readWhole, which refuses it as not a number.
        if (parameter.isString() && parameter.toString().isNotEmpty())
            change.parameter = parameter.toString();
        else if (const auto number = readWhole (parameter, 0, std::numeric_limits<int>::max()))
            change.parameter = juce::String (*number);
        else
            return fail ("\"parameter\" must be a parameter index (a whole number of 0 or more) or name");

        const auto frame = readWhole (item["frame"], 0, samples - 1);

        if (!frame.has_value())
            return fail ("\"frame\" must be a whole number from 0 to " + juce::String (samples - 1));

        const auto number = readNumber (item["value"]);

        if (!number.has_value() || *number < 0.0 || *number > 1.0)
            return fail ("\"value\" must be a number from 0 to 1");

        change.slot = *slot;
        change.frame = *frame;
        change.value = (float)*number;
        read.push_back (std::move (change));
    }

    const auto byFrame = [] (const Change& a, const Change& b) { return a.frame < b.frame; };

    // The sort must be stable: frames 64, 0, 64 become 0, 64, 64 with the two at 64 still in
    // request order. A list already in order skips the sort.
    if (!std::is_sorted (read.begin(), read.end(), byFrame))
        std::stable_sort (read.begin(), read.end(), byFrame);

    changes = std::move (read);
    return {};
}
} // namespace block_parameters
