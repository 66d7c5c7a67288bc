#pragma once

#include <juce_core/juce_core.h>

/*  The folders the host reads LV2 plug-ins from, as every LV2 host reads
    them: the colon-separated folders of LV2_PATH when it is set and names at
    least one, else the usual places. Shared by the host's scan and by every
    process that creates LV2 instances, so that they all see the same
    plug-ins.
*/
namespace lv2_folders
{
// LV2_PATH's folders in order: empty entries dropped, a leading "~" taken as
// home, duplicates kept once. Empty when the text names no folder.
juce::StringArray parseSearchPath (const juce::String& lv2Path, const juce::String& home);

// ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2, /usr/lib/x86_64-linux-gnu/lv2.
juce::StringArray getDefaultFolders (const juce::String& home);

// parseSearchPath of lv2Path, or the defaults when that is empty.
juce::StringArray chooseFolders (const juce::String& lv2Path, const juce::String& home);

// chooseFolders from this process's LV2_PATH and HOME.
juce::StringArray getFolders();

// What a scan of the folder depends on: its bundles and, in each, the name,
// size and modification time of every Turtle file (the plug-ins' metadata).
// Equal texts mean a rescan would read the same plug-ins; reading them costs
// a directory listing per bundle, no parsing.
juce::String fingerprint (const juce::File& folder);
} // namespace lv2_folders
