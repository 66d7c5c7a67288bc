#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// One audio bus of a plug-in as prepared (pure).
struct BusFacts
{
    juce::String name;
    bool input = true;
    // 0 for a bus that is off.
    int channels = 0;

    bool operator== (const BusFacts& other) const
    {
        return name == other.name && input == other.input && channels == other.channels;
    }
};

namespace bus_list
{
// Whether insert.list shows the buses: only when the plug-in has more than
// one main bus each way, where inputChannels and outputChannels say it all.
bool worthListing (const std::vector<BusFacts>& buses);

// "main" for the first bus of its direction; past it, "sidechain" for an
// input and "auxiliary" for an output.
const char* kindOf (const std::vector<BusFacts>& buses, size_t index);

// The buses as a worker sends them, and back. What comes back is kept sane
// whatever the worker sent: at most maxBuses buses of 0 to 64 channels,
// names of at most 128 characters; anything but an array is no buses.
juce::var toWire (const std::vector<BusFacts>& buses);
std::vector<BusFacts> fromWire (const juce::var& wire);

constexpr int maxBuses = 32;
} // namespace bus_list
