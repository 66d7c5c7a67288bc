#pragma once

#include "BlockRequest.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

// Readers shared by every command row. A payload counts as an object when
// juce::var::isObject is true (arrays included); defaults apply only when a
// property is absent, so JSON null converts to 0, false or empty text.
juce::String readString (const juce::var& payload, const juce::Identifier& name);
// The text, or nothing when the property is absent.
std::optional<juce::String> readOptionalString (const juce::var& payload, const juce::Identifier& name);
int readInt (const juce::var& payload, const juce::Identifier& name, int defaultValue);
bool readBool (const juce::var& payload, const juce::Identifier& name, bool defaultValue);
double readDouble (const juce::var& payload, const juce::Identifier& name, double defaultValue);

// A new object with the properties set in list order.
juce::var makeObject (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties);

// One track's block: audio.process's payload.
BlockRequest readBlockRequest (const juce::var& payload);

// audio.processTracks's payload: one block per entry of "tracks", each read
// as audio.process's payload with the request's "samples" and "sampleRate".
// error is set, and tracks left empty, when the request is refused as a
// whole for its top-level keys.
struct BatchPayload
{
    std::vector<BlockRequest> tracks;
    juce::String error;
    bool compensateLatency = false;
};

BatchPayload readBatchPayload (const juce::var& payload);
