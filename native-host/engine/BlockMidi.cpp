#include "BlockMidi.h"

namespace block_midi
{
void fill (const midi_events::Events& events, juce::MidiBuffer& buffer)
{
    // MidiBuffer::addEvent looks for each event's place from the start of the
    // buffer, which makes a block of n events cost n^2 steps. These are in
    // frame order already, so they go at the end, written in the layout
    // JUCE 7.0.5's MidiBuffer keeps in its public data array: the frame
    // (int32), the size (uint16), the bytes. JUCE warns that this layout may
    // change; BlockEventsTest compares the result with addEvent's byte for
    // byte, so a JUCE that changes it fails there first.
    auto& raw = buffer.data;
    raw.clearQuick();
    raw.ensureStorageAllocated ((int)(events.bytes.size() + events.list.size() * 6));

    for (const auto& event : events.list)
    {
        const auto frame = (juce::int32)event.frame;
        const auto size = (juce::uint16)event.size;
        raw.addArray (reinterpret_cast<const juce::uint8*> (&frame), (int)sizeof (frame));
        raw.addArray (reinterpret_cast<const juce::uint8*> (&size), (int)sizeof (size));
        raw.addArray (events.data (event), event.size);
    }
}

midi_events::Events read (const juce::MidiBuffer& buffer, int samples)
{
    midi_events::Events events;

    for (const auto metadata : buffer)
        events.add (juce::jlimit (0, samples - 1, metadata.samplePosition), metadata.data, metadata.numBytes);

    return events;
}
} // namespace block_midi
