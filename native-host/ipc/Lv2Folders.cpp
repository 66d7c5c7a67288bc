/*
 * Works out which folders to search for LV2 bundles and sums up a folder's contents as text.
 * getFolders() reads LV2_PATH and HOME anew on each call, and the folders named in LV2_PATH
 * replace the defaults.
 */
#include "Lv2Folders.h"

#include <cstdlib>

namespace lv2_folders
{
namespace
{
// With home "/home/user/", "~/.lv2" becomes "/home/user/.lv2". A home of "/" is kept for "~"
// alone, where trimming would leave nothing. Forms such as "~name" stay as they are.
juce::String expandHome (const juce::String& folder, const juce::String& home)
{
    if (folder == "~")
        return home.length() > 1 ? home.trimCharactersAtEnd ("/") : home;

    if (folder.startsWith ("~/"))
        return home.trimCharactersAtEnd ("/") + folder.substring (1);

    return folder;
}

juce::String readEnvironment (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}
} // namespace

juce::StringArray parseSearchPath (const juce::String& lv2Path, const juce::String& home)
{
    juce::StringArray folders;

    for (const auto& entry : juce::StringArray::fromTokens (lv2Path, ":", ""))
        if (entry.isNotEmpty())
            folders.addIfNotAlreadyThere (expandHome (entry, home));

    return folders;
}

juce::StringArray getDefaultFolders (const juce::String& home)
{
    return {expandHome ("~/.lv2", home), "/usr/local/lib/lv2", "/usr/lib/lv2",
            "/usr/lib/x86_64-linux-gnu/lv2"};
}

juce::StringArray chooseFolders (const juce::String& lv2Path, const juce::String& home)
{
    // A path of colons only names no folder, so it falls back to the defaults like an unset one.
    const auto named = parseSearchPath (lv2Path, home);
    return named.isEmpty() ? getDefaultFolders (home) : named;
}

juce::StringArray getFolders()
{
    return chooseFolders (readEnvironment ("LV2_PATH"), readEnvironment ("HOME"));
}
// Both listings are sorted, so unchanged contents give the same text whatever order the file
// system lists them in. A .ttl file directly in a bundle changes the text when its name, size or
// time changes.
juce::String fingerprint (const juce::File& folder)
{
    auto bundles = folder.findChildFiles (juce::File::findDirectories, false);
    bundles.sort();
    juce::String text;

    for (const auto& bundle : bundles)
    {
        auto files = bundle.findChildFiles (juce::File::findFiles, false, "*.ttl");
        files.sort();
        text << bundle.getFileName() << "/\n";

        for (const auto& file : files)
            text << file.getFileName() << " " << file.getSize() << " "
                 << file.getLastModificationTime().toMilliseconds() << "\n";
    }

    return text;
}
} // namespace lv2_folders
