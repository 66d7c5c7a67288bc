#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

// Readers shared by every command row. A payload counts as an object when
// juce::var::isObject is true (arrays included); defaults apply only when a
// property is absent, so JSON null converts to 0, false or empty text.
juce::String readString (const juce::var& payload, const juce::Identifier& name);
int readInt (const juce::var& payload, const juce::Identifier& name, int defaultValue);
bool readBool (const juce::var& payload, const juce::Identifier& name, bool defaultValue);
double readDouble (const juce::var& payload, const juce::Identifier& name, double defaultValue);

// A new object with the properties set in list order.
juce::var makeObject (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties);
