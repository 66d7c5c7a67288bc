#pragma once

#include "BusList.h"
#include "Outcome.h"
#include "ParameterInfo.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/*  What the insert operations give back: a value of plain data, or an
    InsertError saying why nothing happened. The bridge's insert commands
    alone turn them into replies and texts.
*/
enum class InsertStatus
{
    // insert.create
    invalidTrackOrSlot,
    unknownIsolation,     // detail: the isolation asked for
    isolationUnavailable, // no worker processes on this system
    pluginNotInCatalogue, // format: "LV2" or "VST3", by the id asked for
    pluginRefused,        // detail: the framework's or the plug-in's text, may be empty
                          // any command
    shuttingDown,
    insertNotFound,
    stopped, // detail: the plug-in's stopped text
             // parameters
    parameterNotFound,
    valueNotTaken, // detail: the value text; name: the parameter's name
                   // state
    invalidState,
    // presets
    presetNotFound,
    presetFileTooLarge,
    presetFileUnreadable,
    presetRefused, // detail: the plug-in's own text
    presetNeedsVst3,
    presetNotBase64,
    // editor.open
    noDisplay,
    noCustomEditor
};

struct InsertError
{
    InsertStatus status = InsertStatus::insertNotFound;
    juce::String detail;
    juce::String name;
    juce::String format;
};

template <typename Value> using InsertOutcome = Outcome<Value, InsertError>;

// The value of an operation that yields nothing but having happened.
struct InsertDone
{
};

struct CreatedInsert
{
    juce::String insertId;
    juce::String name;
    juce::String manufacturer;
};

// An empty slot is no error: nothing was removed.
struct RemovedInsert
{
    bool removed = false;
};

struct BypassedInsert
{
    bool bypassed = false;
};

// One insert as insert.list shows it.
struct ListedInsert
{
    juce::String trackId;
    int slot = 0;
    juce::String insertId;
    juce::String name;
    juce::String manufacturer;
    bool bypassed = false;
    // From the plug-in itself; 0 from a stopped one.
    int latencySamples = 0;
    // -1 for an endless tail, 0 for none.
    double tailSeconds = 0.0;
    bool acceptsMidi = false;
    bool producesMidi = false;
    int inputChannels = 0;
    int outputChannels = 0;
    // Every bus as prepared, only for a plug-in of more buses than a main
    // one each way (BusList.h); else empty.
    std::vector<BusFacts> buses;
    // Empty while the plug-in runs.
    juce::String stoppedText;
};

// A parameter set: the normalised value set and, when it was set by a shown
// value, the plug-in's text for it.
struct SetParameter
{
    double value = 0.0;
    std::optional<juce::String> display;
};

struct SavedState
{
    juce::MemoryBlock state;
};

struct PresetEntry
{
    enum class Kind
    {
        program,
        file
    };

    juce::String id;
    juce::String name;
    // Files only, and only when the file's folder gives one.
    juce::String category;
    Kind kind = Kind::program;
};

struct LoadedPreset
{
    juce::String name;
};

// A .vstpreset file's content.
struct ExportedPreset
{
    juce::MemoryBlock file;
};

struct OpenedEditor
{
    bool generic = false;
};
