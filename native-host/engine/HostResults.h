#pragma once

#include "Outcome.h"

#include <juce_core/juce_core.h>

#include <vector>

/*  What host info, the device operations and the catalogue give back: plain
    data on juce_core alone, so that the bridge's command files write their
    replies from it without the engine's frameworks behind them.
*/

// One plug-in the catalogue lists.
struct CatalogueEntry
{
    juce::String id; // the description's identifier string, what insert.create names
    juce::String name;
    juce::String manufacturer;
    juce::String format;
    juce::String path;
    juce::String category; // may be empty
    bool isInstrument = false;
};

// A VST3 bundle or LV2 folder whose reading crashed or hung the scanner.
struct ScanFailure
{
    juce::String file;
    juce::String error;
};

struct ScanReport
{
    // The whole catalogue after the scan, in its order.
    std::vector<CatalogueEntry> plugins;
    // In the order they were met; empty for a clean scan.
    std::vector<ScanFailure> failed;
};

struct HostInfo
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    int pluginCount = 0;
    juce::String deviceName; // empty while no device is open
};

struct DeviceList
{
    juce::StringArray outputs; // the current device type's output devices
};

struct SelectedDevice
{
    juce::String name;
};

enum class DeviceStatus
{
    notFound, // no device type to look the name up in
    refused,  // the framework would not open it; detail says why
};

struct DeviceError
{
    DeviceStatus status;
    juce::String detail;
    juce::String name; // the device asked for
};

using DeviceSelection = Outcome<SelectedDevice, DeviceError>;
