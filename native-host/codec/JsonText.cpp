#include "JsonText.h"

#include <algorithm>
#include <cstring>

namespace json_text
{
int jsonNestingDepth (const char* data, std::size_t size) noexcept
{
    int depth = 0, deepest = 0;
    StringLiteralTracker strings;
    const char* const end = data + size;
    const char* nextBackslash = nullptr; // searched for again only once passed

    for (const char* p = data; p < end; ++p)
    {
        const auto c = *p;

        if (strings.isInString (c))
        {
            // Inside a string only a quote or a backslash matters: jump to
            // the nearer of the two (the block's long base64 text has none).
            if (strings.inString && !strings.escaped)
            {
                if (nextBackslash != nullptr && nextBackslash <= p)
                    nextBackslash = nullptr;

                if (nextBackslash == nullptr)
                {
                    nextBackslash =
                        static_cast<const char*> (std::memchr (p + 1, '\\', (size_t)(end - p - 1)));

                    if (nextBackslash == nullptr)
                        nextBackslash = end;
                }

                const auto* quote =
                    static_cast<const char*> (std::memchr (p + 1, '"', (size_t)(end - p - 1)));
                const auto* stop = quote != nullptr && quote < nextBackslash ? quote : nextBackslash;
                p = stop - 1; // the loop's step lands on the quote or backslash
            }

            continue;
        }

        if (c == '[' || c == '{')
            deepest = std::max (deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }

    return deepest;
}
} // namespace json_text
