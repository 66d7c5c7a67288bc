#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string_view>
#include <utility>

// Reply objects and texts shared by the engine's files.
namespace engine_support
{
inline constexpr const char* shuttingDownText = "The host is shutting down.";
inline constexpr const char* insertNotFoundText = "Insert not found.";
inline constexpr const char* invalidBlockText = "Invalid realtime audio block.";

// Rates outside this range are not audio rates; a plug-in prepared with one
// may size its buffers from it.
inline constexpr double lowestBlockRate = 1000.0;
inline constexpr double highestBlockRate = 768000.0;

// A result object with its properties in the given order.
juce::var makeResult (std::initializer_list<std::pair<const char*, juce::var>> properties);
juce::var makeError (const juce::String& text);
// insert.create's answer for an id the catalogue does not hold: the LV2
// text for "LV2-" ids, the VST3 text (which clients of old match) for all
// others.
juce::String makePluginNotFoundText (const juce::String& pluginId);

inline std::string_view viewOf (const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}
} // namespace engine_support
