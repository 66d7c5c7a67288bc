#pragma once

#include "BridgeConnection.h"
#include "CommandLine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

namespace quorval
{
// Where the client writes: the reply or the human text on out, one-line
// errors on err. interactive: out is a terminal (progress bar instead of
// progress lines).
struct Console
{
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool interactive = false;

    void print (const juce::String& text) const;
    void printLine (const juce::String& text) const;
    void error (const juce::String& text) const; // "quorval: " + text, one line
    // "quorval: " + the first line, then the others as they are: lists
    // whose entries hold spaces (plug-in ids) read best one to a line.
    void errorLines (const juce::String& text) const;
};

// Set by the signal handler (the signal number); a render stops at the next
// block boundary or while waiting for a reply.
extern std::atomic<int> interruptSignal;

// Runs one parsed command line and returns the exit status.
int runInvocation (const Invocation& invocation, const Console& console);

// Plug-in lookup for "insert add". An exact id always wins. Otherwise the
// candidates are the entries named wanted (ignoring case), or, when none is,
// those whose name contains it; format ("VST3", "LV2"; empty for any) keeps
// only that format. Of several candidates the only VST3 one is chosen: every
// system's host offers VST3, and its hosting keeps parameter changes that
// JUCE's LV2 hosting loses. Pure; on failure error holds the reason, one
// candidate a line as "id (format, path)".
struct PluginChoice
{
    juce::String id, name;
    juce::String error;
};
PluginChoice choosePlugin (const juce::var& plugins, const juce::String& wanted,
                           const juce::String& format = {});

// "Scan done: 12 plug-ins in the host's catalogue (9 VST3, 3 LV2)." Counted
// by each entry's format; a format with none is left out.
juce::String scanSummary (const juce::var& plugins);

// How "set" sends VALUE: a number from 0 to 1 is a normalised value; any
// other text ("-18 dB", "D", "440") goes to the plug-in as its shown value.
std::optional<double> normalisedValue (const juce::String& valueText);

// The index of a parameter as the host resolves it: all digits → that index;
// otherwise the first name equal ignoring case; -1 when nothing matches.
int findParameterIndex (const juce::var& parameters, const juce::String& wanted);

// The preset id "preset load" sends for PRESET: an id of the list as it is,
// else the id of the one preset whose name is exactly PRESET; PRESET itself
// when nothing matches (the host then answers "Preset not found."). Several
// presets of that name: empty, and error names their ids.
juce::String findPresetId (const juce::var& presets, const juce::String& wanted, juce::String& error);

// The table of an insert.preset.list reply's "presets".
juce::String formatPresetTable (const juce::var& presets);

// The normalised value of step i of a parameter with n steps.
double stepValue (int index, int steps);

// The aligned tables of plugin.list, insert.parameter.list and device.list
// replies.
juce::String formatPluginTable (const juce::var& plugins);
juce::String formatParameterTable (const juce::var& parameters);
juce::String formatDeviceTable (const juce::var& devices);
juce::String formatHostInfo (const juce::var& hello);
// The table of an insert.list reply's "inserts".
juce::String formatInsertTable (const juce::var& inserts);

// What the client adds after a host's error text so the user sees what is
// valid; the host's text stays first and unchanged.
constexpr int slotCount = 8;
juce::String slotRangeHint(); // "Slots are 0 to 7."
// "Track t has inserts in slots 0 and 3." / "Track t has no inserts."
juce::String occupiedSlotsHint (const juce::var& inserts, const juce::String& track);
// "Its parameters: Gain, Mix, Bypass."
juce::String parameterNamesHint (const juce::var& parameters);
// "Scale takes Chromatic, Major or Minor."
juce::String stepValuesHint (const juce::String& name, const juce::StringArray& values);

// The tail a render appends: the sum of the reported tails of the track's
// inserts that are not bypassed, in seconds; -1 when one of them reports an
// endless tail.
double chainTailSeconds (const juce::var& inserts);
} // namespace quorval
