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
    return "0x" + juce::String::toHexString ((int)value).paddedLeft ('0', 2).toUpperCase();
}

// A JSON number with a whole value in [low, high]; JSON's 100.0 counts.
std::optional<int> readWholeNumber (const juce::var& value, int low, int high)
{
    if (!value.isInt() && !value.isInt64() && !value.isDouble())
        return std::nullopt;

    const auto number = (double)value;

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

juce::String checkMessage (const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty() || bytes[0] < 0x80)
        return "it does not start with a status byte";

    const auto status = bytes[0];
    const auto length = messageLength (status);

    if (length < 0)
        return hexByte (status) + " does not start a MIDI message";

    if (length == 0)
    {
        if (bytes.size() < 2 || bytes.back() != 0xf7)
            return "a SysEx message must end with 0xF7";

        for (size_t i = 1; i + 1 < bytes.size(); ++i)
            if (bytes[i] >= 0x80)
                return "a SysEx message holds only bytes below 128 between 0xF0 and 0xF7";

        return {};
    }

    if ((int)bytes.size() != length)
        return "a message with status byte " + hexByte (status) + " has " + juce::String (length) +
               (length == 1 ? " byte" : " bytes") + ", not " + juce::String ((int)bytes.size());

    for (size_t i = 1; i < bytes.size(); ++i)
        if (bytes[i] >= 0x80)
            return "its data bytes after the status byte must be below 128";

    return {};
}

juce::String parse (const juce::var& midi, int samples, std::vector<Event>& events)
{
    events.clear();

    const auto* list = midi.getArray();

    if (list == nullptr)
        return "Invalid MIDI: \"midi\" must be an array of events.";

    if (list->size() > maxEventsPerBlock)
        return "Invalid MIDI: more than " + juce::String (maxEventsPerBlock) + " events in one block.";

    std::vector<Event> read;
    read.reserve ((size_t)list->size());
    int totalBytes = 0;

    for (int index = 0; index < list->size(); ++index)
    {
        const auto& item = list->getReference (index);
        const auto fail = [&] (const juce::String& why)
        { return "Invalid MIDI event " + juce::String (index) + ": " + why + "."; };

        if (!item.isObject() || item.isArray())
            return fail ("each event must be an object with \"frame\" and \"data\"");

        const auto frame = readWholeNumber (item[frameKey()], 0, samples - 1);

        if (!frame.has_value())
            return fail ("\"frame\" must be a whole number from 0 to " + juce::String (samples - 1));

        const auto* data = item[dataKey()].getArray();

        if (data == nullptr)
            return fail ("\"data\" must be an array of whole numbers from 0 to 255");

        // Counted before the bytes are read, so a huge array is refused
        // without being copied.
        totalBytes += data->size();

        if (totalBytes > maxBytesPerBlock)
            return "Invalid MIDI: more than " + juce::String (maxBytesPerBlock) + " bytes in one block.";

        // The framework's MIDI buffer holds messages of up to 65535 bytes.
        if (data->size() > 65535)
            return fail ("a message may hold at most 65535 bytes");

        Event event;
        event.frame = *frame;
        event.bytes.reserve ((size_t)data->size());

        for (const auto& value : *data)
        {
            const auto byte = readWholeNumber (value, 0, 255);

            if (!byte.has_value())
                return fail ("\"data\" must be an array of whole numbers from 0 to 255");

            event.bytes.push_back ((std::uint8_t)*byte);
        }

        if (const auto fault = checkMessage (event.bytes); fault.isNotEmpty())
            return fail (fault);

        read.push_back (std::move (event));
    }

    std::stable_sort (read.begin(), read.end(),
                      [] (const Event& a, const Event& b) { return a.frame < b.frame; });
    events = std::move (read);
    return {};
}

juce::var toJson (const std::vector<Event>& events)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int)events.size());

    for (const auto& event : events)
    {
        juce::Array<juce::var> data;
        data.ensureStorageAllocated ((int)event.bytes.size());

        for (const auto byte : event.bytes)
            data.add ((int)byte);

        auto* object = new juce::DynamicObject();
        object->setProperty (frameKey(), event.frame);
        object->setProperty (dataKey(), data);
        list.add (juce::var (object));
    }

    return list;
}
} // namespace midi_events
