#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// Turning argv into a subcommand, its arguments and the options. Pure: no
// environment, no files.
namespace quorval
{
constexpr int defaultPort = 32145;
constexpr int defaultBlockFrames = 512;
constexpr int maxBlockFrames = 4096;

struct Options
{
    bool json = false;
    bool help = false;
    bool version = false;     // --version
    bool noTail = false;      // render --no-tail: keep IN's length
    bool keepLatency = false; // render --keep-latency: keep the chain's delay at OUT's start
    int port = defaultPort;
    juce::String tokenFile; // --token-file; empty when not given
    int blockFrames = defaultBlockFrames;
    std::optional<double> sampleRate;                 // --rate; the file's rate when absent
    juce::String plotFile;                            // --plot
    juce::String key, scale;                          // --key / --scale for the plot's note lines
    juce::String midiFile;                            // render --midi: a MIDI file plays the track
    juce::String automationFile;                      // render --automation: parameter changes
    std::optional<double> bpm;                        // render --bpm: a tempo for the chain
    std::optional<std::pair<int, int>> timeSignature; // render --time-signature N/D
    std::optional<double> tailSeconds;                // render --tail: replaces the chain's tail
    juce::String format;                              // insert add --format: VST3 or LV2; empty for any
    // insert add: "process" (a worker of its own) unless --in-process or
    // --isolation none; isolationGiven catches the two contradicting.
    juce::String isolation = "process";
    bool isolationGiven = false;
};

enum class Subcommand
{
    none,
    hello,
    scan,
    plugins,
    devices,
    device,
    insertAdd,
    insertRemove,
    insertBypass,
    insertUnbypass,
    params,
    set,
    stateSave,
    stateLoad,
    presets,
    presetLoad,
    presetExport,
    presetImport,
    editor,
    sync,
    raw,
    render,
    inserts,
    help
};

struct Invocation
{
    Subcommand subcommand = Subcommand::none;
    juce::StringArray arguments; // the subcommand's own arguments, in order
    Options options;
    juce::String error; // a usage error, one line; empty when the line is fine
};

// args excludes the program name. Options may stand anywhere; "--" ends them.
Invocation parseCommandLine (const juce::StringArray& args);

// The help text listing every subcommand and option.
juce::String usageText();

// "quorval help COMMAND": the command's usage line and what it does; empty
// when the words name no command.
juce::String commandHelpText (const juce::StringArray& commandWords);

// "quorval 0.3.0 (Quorval Native Host bridge client)"
juce::String versionText();

constexpr const char* clientVersion = "0.3.0";

// A whole-text decimal integer ("12", "-3"); nothing else.
std::optional<int> parseInteger (const juce::String& text);
// A whole-text decimal number ("0.25", "-1e-3", "7"); nothing else.
std::optional<double> parseNumber (const juce::String& text);
} // namespace quorval
