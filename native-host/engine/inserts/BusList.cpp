/*
 * Tells plug-in buses apart by direction and position, and converts them to and from a var array
 * of objects. A bus's kind depends on the buses before it, so both conversions keep the list's
 * order.
 */
#include "BusList.h"

#include <algorithm>

namespace bus_list
{
bool worthListing (const std::vector<BusFacts>& buses)
{
    const auto inputs =
        std::count_if (buses.begin(), buses.end(), [] (const BusFacts& b) { return b.input; });
    const auto outputs = (std::ptrdiff_t)buses.size() - inputs;
    return inputs > 1 || outputs > 1;
}

const char* kindOf (const std::vector<BusFacts>& buses, size_t index)
{
    const auto input = buses[index].input;

    for (size_t i = 0; i < index; ++i)
        if (buses[i].input == input)
            return input ? "sidechain" : "auxiliary";

    return "main";
}

juce::var toWire (const std::vector<BusFacts>& buses)
{
    juce::Array<juce::var> list;

    for (const auto& bus : buses)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("name", bus.name);
        object->setProperty ("input", bus.input);
        object->setProperty ("channels", bus.channels);
        // The var takes over the object through its reference count, so the unique_ptr must let go
        // or the object would be deleted twice.
        list.add (juce::var (object.release()));
    }

    return list;
}

std::vector<BusFacts> fromWire (const juce::var& wire)
{
    std::vector<BusFacts> buses;

    if (const auto* list = wire.getArray())
        for (const auto& entry : *list)
        {
            // Counts the buses kept so far, so skipped non-object entries don't use up the limit.
            if ((int)buses.size() == maxBuses)
                break;

            if (!entry.isObject())
                continue;

            buses.push_back ({entry["name"].toString().substring (0, 128), (bool)entry["input"],
                              juce::jlimit (0, 64, (int)entry["channels"])});
        }

    return buses;
}
} // namespace bus_list
