#pragma once

#include "HostResults.h"

#include <juce_core/juce_core.h>

// Reply pieces more than one command family writes.
namespace bridge::commands
{
// A catalogue entry as plugin.list and plugin.scan show it.
juce::var makeDescriptionObject (const CatalogueEntry& entry);

// {"ok": false, "error": text}
juce::var makeErrorReply (const juce::String& text);
} // namespace bridge::commands
