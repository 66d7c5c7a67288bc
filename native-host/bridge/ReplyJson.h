#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The framework's multi-line JSON form of a reply (juce::JSON::toString with
// allOnOneLine false and 15 decimal places), byte for byte, written straight
// into a std::string: plain runs of text are copied whole instead of one
// character at a time, and the text needs no second copy on its way out.
namespace bridge
{
void appendReplyJson (std::string& out, const juce::var& reply);

std::string writeReplyJson (const juce::var& reply);
} // namespace bridge
