#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Aligned plain-text tables for the human-readable output.
namespace quorval
{
struct TableColumn
{
    juce::String heading;
    bool alignRight = false; // numbers
};

// One line per row after the heading line; columns are separated by two
// spaces and padded to their widest cell (counted in characters, not bytes);
// no line has trailing spaces. Missing cells are empty; extra cells are
// dropped. Line breaks and tabs inside a cell become spaces, so a name can
// never break the layout.
juce::String formatTable (const std::vector<TableColumn>& columns,
                          const std::vector<juce::StringArray>& rows);

// Compact decimal text of a number: at most `decimals` places, trailing zeros
// removed ("0.5", "44100", "0.1818").
juce::String formatNumber (double value, int decimals);
} // namespace quorval
