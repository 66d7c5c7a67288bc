#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

// A request body read into the values the dispatcher takes, in one pass and
// in time proportional to its size: the framework's own parser looks every
// key up in the object it grows, which makes a body of many keys take time
// that grows with the square of their number.
namespace bridge
{
struct RequestJson
{
    enum class Problem
    {
        none,
        invalid,          // not JSON, or not an object or array at the top
        numberOutOfRange, // a number literal beyond the range of a double
    };

    juce::var value; // set when problem is none
    Problem problem = Problem::invalid;
    std::string literal; // the offending number literal (shortened)
    // Many names were added to the framework's name pool: once the value is
    // gone, namepool::dropUnusedNames should take them out again.
    bool addedManyNames = false;
};

// Reads the first JSON value of the text (what follows it is ignored, as the
// framework's parser ignores it). Values come out as the framework's parser
// gives them: integers of up to 18 digits as int (when they fit in 31 bits)
// or int64, longer ones and decimals as double, read by the framework's
// decimal reader. A repeated key keeps the place of its first appearance and
// the value of its last. The text must be valid UTF-8 (checked here too).
RequestJson parseRequestJson (const char* data, size_t size);

// The text of the 400 reply for a number out of range.
juce::String numberOutOfRangeText (const std::string& literal);
} // namespace bridge
