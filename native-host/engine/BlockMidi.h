#pragma once

#include "MidiEvents.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A block's events between the request's form and the framework's MIDI
// buffer, which plug-ins take and write.
namespace block_midi
{
// The events, already in frame order, into an empty buffer.
void fill (const midi_events::Events& events, juce::MidiBuffer& buffer);

// What a plug-in wrote, frames kept inside a block of `samples`.
midi_events::Events read (const juce::MidiBuffer& buffer, int samples);
} // namespace block_midi
