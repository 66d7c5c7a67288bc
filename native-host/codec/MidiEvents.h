#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/*  MIDI events of one audio block, as a client sends them and as the reply
    carries them: a JSON array of {"frame": F, "data": [b0, b1, ...]}, F the
    sample offset inside the block and data the bytes of one whole message
    (a channel or system message, or SysEx as one F0 ... F7 message).
*/
namespace midi_events
{
// One message: its frame, and where its bytes lie in Events::bytes.
struct Event
{
    int frame = 0;
    int offset = 0;
    int size = 0;
};

// A block's events in frame order, their bytes in one store: a block's
// events cost two allocations, not one per event.
struct Events
{
    std::vector<Event> list;
    std::vector<std::uint8_t> bytes;

    void add (int frame, const std::uint8_t* data, int size);
    const std::uint8_t* data (const Event& event) const { return bytes.data() + event.offset; }
    std::vector<std::uint8_t> bytesOf (size_t index) const;
    void clear();
};

constexpr int maxEventsPerBlock = 4096;
constexpr int maxBytesPerBlock = 65536;

// The length a message with this status byte has, counting the status byte;
// 0 for SysEx (its F7 ends it), -1 for a byte that starts no message (data
// bytes, F7 alone, the undefined F4 and F5).
int messageLength (std::uint8_t status);

// Empty when the bytes are exactly one well-formed message, else why not
// (a sentence fragment naming the fault, for the caller's error text).
juce::String checkMessage (const std::uint8_t* bytes, size_t size);

// Reads the "midi" value of a block request of `samples` frames. Returns an
// empty text and fills events sorted by frame (equal frames keep the order
// given), or returns the error text naming the first offending event by its
// index; events is then empty.
juce::String parse (const juce::var& midi, int samples, Events& events);

// The reply's "midi" array.
juce::var toJson (const Events& events);
} // namespace midi_events
