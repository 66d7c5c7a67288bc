/*
 * Lays out rows as an aligned text table and shortens decimal numbers. formatTable cleans the
 * cells first, then measures and pads them, because the widths must come from the text that is
 * printed.
 */
#include "TextTable.h"

namespace quorval
{
namespace
{
juce::String cleanCell (const juce::String& text)
{
    // The replacement is one for one, so "\r\n" becomes two spaces.
    return text.replaceCharacters ("\r\n\t", "   ");
}
} // namespace

juce::String formatTable (const std::vector<TableColumn>& columns, const std::vector<juce::StringArray>& rows)
{
    const auto count = columns.size();
    std::vector<int> widths (count, 0);
    std::vector<juce::StringArray> cells;
    cells.reserve (rows.size() + 1);

    juce::StringArray heading;
    for (const auto& c : columns)
        heading.add (cleanCell (c.heading));
    // The heading goes in as the first row, so it is measured and padded like the others.
    cells.push_back (heading);

    for (const auto& row : rows)
    {
        juce::StringArray cleaned;
        for (size_t c = 0; c < count; ++c)
            cleaned.add (cleanCell (c < (size_t)row.size() ? row[(int)c] : juce::String()));
        cells.push_back (cleaned);
    }

    for (const auto& row : cells)
        for (size_t c = 0; c < count; ++c)
            widths[c] = juce::jmax (widths[c], row[(int)c].length());

    juce::String text;

    for (const auto& row : cells)
    {
        juce::String line;

        for (size_t c = 0; c < count; ++c)
        {
            const auto& cell = row[(int)c];
            // Never negative, as the width is the maximum over these same cells.
            const auto padding = juce::String::repeatedString (" ", widths[c] - cell.length());

            if (c > 0)
                line << "  ";

            line << (columns[c].alignRight ? padding + cell : cell + padding);
        }

        text << line.trimEnd() << "\n";
    }

    return text;
}

juce::String formatNumber (double value, int decimals)
{
    auto text = juce::String (value, decimals);

    // Without a point the zeros are significant: "100" must not become "1".
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    // A small negative value gets here: -0.001 to two decimals is "-0.00", trimmed to "-0".
    if (text == "-0")
        text = "0";

    return text;
}
} // namespace quorval
