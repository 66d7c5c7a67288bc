/*
 * Reads digits as an index and looks up other text by name.
 */
#include "ParameterIndex.h"

int resolveParameterIndex (const juce::String& text, const juce::StringArray& parameterNames)
{
    if (text.containsOnly ("0123456789"))
    {
        juce::int64 index = 0;

        for (auto c : text)
        {
            index = index * 10 + (c - '0');

            // Checked after each digit, so the 64-bit value cannot overflow: 2147483647 passes,
            // 2147483648 gives -1.
            if (index > std::numeric_limits<int>::max())
                return -1;
        }

        return (int)index;
    }

    for (int i = 0; i < parameterNames.size(); ++i)
        if (parameterNames[i].substring (0, 128).equalsIgnoreCase (text))
            return i;

    return -1;
}
