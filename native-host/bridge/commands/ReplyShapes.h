#pragma once

#include <juce_core/juce_core.h>

// Reply pieces more than one command family writes.
namespace bridge::commands
{
// {"ok": false, "error": text}
juce::var makeErrorReply (const juce::String& text);
} // namespace bridge::commands
