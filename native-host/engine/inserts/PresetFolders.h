#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/*  The folders VST3 preset files live in: under each root, one folder per
    vendor and in it one per plug-in (<root>/<Vendor>/<Plugin>/), with
    subfolders as categories. Files are named by their path relative to that
    plug-in folder (PresetIds.h); a path that resolves, through links or
    otherwise, to a place outside it is never listed nor opened.
*/
namespace preset_folders
{
// The system's roots, the user's first: on Linux ~/.vst3/presets,
// /usr/share/vst3/presets, /usr/local/share/vst3/presets; on Windows the
// user's Documents\VST3 Presets, %APPDATA%\VST3 Presets and
// %PROGRAMDATA%\VST3 Presets.
juce::Array<juce::File> systemRoots();

struct FoundFile
{
    // With "/" between folders.
    juce::String relativePath;
    juce::String name;
    // The subfolders' path, empty for a file right in the plug-in's folder.
    juce::String category;
};

// Every .vstpreset file of the plug-in, sorted by path; a path found under
// two roots is listed once, from the first.
std::vector<FoundFile> list (const juce::Array<juce::File>& roots, const juce::String& vendor,
                             const juce::String& plugin);

// The file a safe relative path names under the first root that has it, or
// nullopt.
std::optional<juce::File> resolve (const juce::Array<juce::File>& roots, const juce::String& vendor,
                                   const juce::String& plugin, const juce::String& relativePath);

// Largest preset file read: far above any real one, small enough to cross
// to a worker.
constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;
} // namespace preset_folders
