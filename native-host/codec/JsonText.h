#pragma once

#include <cstddef>

// Reading JSON text from outside before it is parsed: the framework's parser
// is recursive, so nesting is measured first, by the bridge for requests and
// by the host for what its workers send.
namespace json_text
{
// Follows a JSON text character by character and says which characters
// belong to a string literal (its quotes included).
struct StringLiteralTracker
{
    bool inString = false, escaped = false;

    bool isInString (char c) noexcept
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;

            return true;
        }

        inString = c == '"';
        return inString;
    }
};

// Deepest nesting of arrays and objects in a JSON text (strings skipped).
int jsonNestingDepth (const char* data, std::size_t size) noexcept;
} // namespace json_text
