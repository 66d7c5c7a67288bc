#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The framework's multi-line JSON form of a reply (juce::JSON::toString with
// allOnOneLine false and 15 decimal places), byte for byte, written straight
// into a std::string: plain runs of text are copied whole instead of one
// character at a time, and the text needs no second copy on its way out.
namespace bridge
{
// indent: the column the value starts at when it is itself inside an object
// or array written by hand.
void appendReplyJson (std::string& out, const juce::var& reply, int indent = 0);

// A text as that writer writes a string's content (no quotes around it).
void appendJsonText (std::string& out, const juce::String& text);

std::string writeReplyJson (const juce::var& reply);
} // namespace bridge
