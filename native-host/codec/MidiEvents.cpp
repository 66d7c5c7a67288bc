/*
 * Converts a block's MIDI events between JSON and a compact store, in which a list of events
 * points by offset into one shared byte vector. parse reads each event's frame and bytes, has
 * checkMessage confirm that they form one whole message, and sorts the list by frame before
 * handing it over. checkMessage relies on messageLength for the size that a status byte calls for.
 * toJson walks the finished list and builds the same JSON shape again.
 */
#include "MidiEvents.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace midi_events
{
namespace
{
// Made once: an identifier made from text looks the text up in a shared pool.
const juce::Identifier& frameKey()
{
    static const juce::Identifier key ("frame");
    return key;
}

const juce::Identifier& dataKey()
{
    static const juce::Identifier key ("data");
    return key;
}

juce::String hexByte (std::uint8_t value)
{
    // Upper case is applied to the digits before the prefix is joined on, so 10 gives 0x0A with a
    // small x.
    return "0x" + juce::String::toHexString ((int)value).paddedLeft ('0', 2).toUpperCase();
}

// A JSON number with a whole value in [low, high]; JSON's 100.0 counts.
std::optional<int> readWholeNumber (const juce::var& value, int low, int high)
{
    // Plain ints are settled here without a detour through double.
    if (value.isInt())
    {
        const auto whole = (int)value;
        return whole >= low && whole <= high ? std::optional<int> (whole) : std::nullopt;
    }

    if (!value.isInt() && !value.isInt64() && !value.isDouble())
        return std::nullopt;

    const auto number = (double)value;

    // NaN, infinities, fractions and values out of range are all refused before the cast to int,
    // which could not represent some of them.
    if (!std::isfinite (number) || number != std::floor (number) || number < low || number > high)
        return std::nullopt;

    return (int)number;
}
} // namespace

int messageLength (std::uint8_t status)
{
    if (status < 0x80)
        return -1;

    if (status < 0xf0)
    {
        // The low four bits of a channel message are its channel and do not affect the length:
        // 0xc3 is looked up as 0xc0 and gives 2.
        switch (status & 0xf0)
        {
        case 0xc0:
        case 0xd0:
            return 2;
        default:
            return 3;
        }
    }

    switch (status)
    {
    case 0xf0:
        return 0;
    case 0xf1:
    case 0xf3:
        return 2;
    case 0xf2:
        return 3;
    case 0xf4:
    case 0xf5:
    case 0xf7:
        return -1;
    default:
        return 1; // F6 and the real-time bytes F8 to FF
    }
}

juce::String checkMessage (const std::uint8_t* bytes, size_t size)
{
    // The size is tested first, so an empty message is refused without reading a byte.
    if (size == 0 || bytes[0] < 0x80)
        return "it does not start with a status byte";

    const auto status = bytes[0];
    const auto length = messageLength (status);

    if (length < 0)
        return hexByte (status) + " does not start a MIDI message";

    if (length == 0)
    {
        if (size < 2 || bytes[size - 1] != 0xf7)
            return "a SysEx message must end with 0xF7";

        // Looks only at the bytes between the first and the last. F0 F7 alone has none and passes.
        for (size_t i = 1; i + 1 < size; ++i)
            if (bytes[i] >= 0x80)
                return "a SysEx message holds only bytes below 128 between 0xF0 and 0xF7";

        return {};
    }

    // For 0x90 followed by a single data byte the text says that the message has 3 bytes, not 2.
    if ((int)size != length)
        return "a message with status byte " + hexByte (status) + " has " + juce::String (length) +
               (length == 1 ? " byte" : " bytes") + ", not " + juce::String ((int)size);

    for (size_t i = 1; i < size; ++i)
        if (bytes[i] >= 0x80)
            return "its data bytes after the status byte must be below 128";

    return {};
}

void Events::add (int frame, const std::uint8_t* data, int size)
{
    // The offset is the store's size before the bytes are appended, so the insert must come
    // second. Nothing is checked or sorted here: the caller supplies a valid message and keeps the
    // frames in order.
    list.push_back ({frame, (int)bytes.size(), size});
    bytes.insert (bytes.end(), data, data + size);
}

// Returns a copy, which stays valid when the store later grows or is cleared, unlike the pointer
// from data(). index must be below list.size().
std::vector<std::uint8_t> Events::bytesOf (size_t index) const
{
    const auto& event = list[index];
    return {bytes.begin() + event.offset, bytes.begin() + event.offset + event.size};
}

void Events::clear()
{
    list.clear();
    bytes.clear();
}

juce::String parse (const juce::var& midi, int samples, Events& events)
{
    // Cleared before the first check, so every error return below leaves events empty.
    events.clear();

    const auto* list = midi.getArray();

    if (list == nullptr)
        return "Invalid MIDI: \"midi\" must be an array of events.";

    if (list->size() > maxEventsPerBlock)
        return "Invalid MIDI: more than " + juce::String (maxEventsPerBlock) + " events in one block.";

    Events read;
    read.list.reserve ((size_t)list->size());
    // Three bytes is the length of the longest channel messages; only longer SysEx can make the
    // store grow beyond this.
    read.bytes.reserve ((size_t)list->size() * 3);
    int totalBytes = 0;

    for (int index = 0; index < list->size(); ++index)
    {
        const auto& item = list->getReference (index);
        const auto fail = [&] (const juce::String& why)
        { return "Invalid MIDI event " + juce::String (index) + ": " + why + "."; };

        // The object looked up once: each lookup through the var casts again.
        auto* object = item.isArray() ? nullptr : item.getDynamicObject();

        if (object == nullptr)
            return fail ("each event must be an object with \"frame\" and \"data\"");

        const auto& properties = object->getProperties();
        const auto* frameValue = properties.getVarPointer (frameKey());
        // With 512 samples the frames 0 to 511 are accepted; with 0 samples the upper bound is -1
        // and no frame is.
        const auto frame =
            frameValue != nullptr ? readWholeNumber (*frameValue, 0, samples - 1) : std::nullopt;

        if (!frame.has_value())
            return fail ("\"frame\" must be a whole number from 0 to " + juce::String (samples - 1));

        const auto* dataValue = properties.getVarPointer (dataKey());
        const auto* data = dataValue != nullptr ? dataValue->getArray() : nullptr;

        if (data == nullptr)
            return fail ("\"data\" must be an array of whole numbers from 0 to 255");

        // Counted before the bytes are read, so a huge array is refused
        // without being copied.
        totalBytes += data->size();

        // Tested after each event's count is added, so the running total is stopped soon after it
        // passes the limit.
        if (totalBytes > maxBytesPerBlock)
            return "Invalid MIDI: more than " + juce::String (maxBytesPerBlock) + " bytes in one block.";

        // The framework's MIDI buffer holds messages of up to 65535 bytes.
        if (data->size() > 65535)
            return fail ("a message may hold at most 65535 bytes");

        // An offset and not a pointer, because later events may make the vector reallocate.
        const auto offset = read.bytes.size();

        for (const auto& value : *data)
        {
            // JSON integers arrive as ints: the common case without doubles.
            if (value.isInt() && (int)value >= 0 && (int)value <= 255)
            {
                read.bytes.push_back ((std::uint8_t) (int)value);
                continue;
            }

            // Takes the remaining forms: 144.0 is accepted as 144, while 144.5, 256 and text are
            // refused.
            const auto byte = readWholeNumber (value, 0, 255);

            if (!byte.has_value())
                return fail ("\"data\" must be an array of whole numbers from 0 to 255");

            read.bytes.push_back ((std::uint8_t)*byte);
        }

        // Checks this event's bytes alone, once they are all in the store. An empty "data" array
        // is also refused here, for lacking a status byte.
        if (const auto fault = checkMessage (read.bytes.data() + offset, read.bytes.size() - offset);
            fault.isNotEmpty())
            return fail (fault);

        // Each array entry gave exactly one byte, so the array's size is also the message's size.
        read.list.push_back ({*frame, (int)offset, data->size()});
    }

    // Clients mostly send events in order: sorting is then not needed.
    const auto byFrame = [] (const Event& a, const Event& b) { return a.frame < b.frame; };

    // Only the list is reordered. The bytes stay in the order they arrived, which is harmless
    // because each event carries its own offset.
    if (!std::is_sorted (read.list.begin(), read.list.end(), byFrame))
        std::stable_sort (read.list.begin(), read.list.end(), byFrame);

    events = std::move (read);
    return {};
}

juce::var toJson (const Events& events)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int)events.list.size());

    for (const auto& event : events.list)
    {
        juce::Array<juce::var> data;
        data.ensureStorageAllocated (event.size);

        // Bytes are added as ints, so they are written as whole numbers.
        for (int i = 0; i < event.size; ++i)
            data.add ((int)events.data (event)[i]);

        auto* object = new juce::DynamicObject();
        object->setProperty (frameKey(), event.frame);
        object->setProperty (dataKey(), data);
        // The var takes shared ownership of the new object, which is why it is never deleted here.
        list.add (juce::var (object));
    }

    return list;
}
} // namespace midi_events
