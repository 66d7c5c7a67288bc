/*
 * Lists a plug-in's preset files across several roots and turns a relative path back into a file.
 * Both list and resolve first refuse vendor and plug-in names that are not one plain folder name,
 * then build the plug-in's folder under each root in the order given. Containment is judged on
 * canonical paths, so a link that leads out of the folder is left out by both. An earlier root
 * wins over a later one in both functions, and nothing is kept between calls.
 */
#include "PresetFolders.h"

#include "PresetIds.h"

#include <filesystem>
#include <set>

namespace preset_folders
{
namespace
{
namespace fs = std::filesystem;

fs::path toPath (const juce::File& file)
{
#if JUCE_WINDOWS
    // On Windows a narrow string would be read in the system's code page, so the wide form is
    // needed to keep other characters in the path.
    return fs::path (file.getFullPathName().toWideCharPointer());
#else
    return fs::path (file.getFullPathName().toStdString());
#endif
}

// Where a path really is, links followed; empty when it does not exist.
fs::path realPath (const fs::path& path)
{
    // With an error_code, canonical reports a missing path here instead of throwing.
    std::error_code error;
    auto real = fs::canonical (path, error);
    return error ? fs::path() : real;
}

bool isInside (const fs::path& real, const fs::path& folder)
{
    if (real.empty() || folder.empty())
        return false;

    // Compares whole path parts, so it needs canonical input. For the folder /p/Synth, /p/Synth2/a
    // gives ../Synth2/a and is refused, though a plain prefix test would take it. The folder
    // itself gives "." and counts as inside.
    const auto relative = real.lexically_relative (folder);
    return !relative.empty() && *relative.begin() != "..";
}

juce::File pluginFolder (const juce::File& root, const juce::String& vendor, const juce::String& plugin)
{
    return root.getChildFile (vendor).getChildFile (plugin);
}

// A vendor or plug-in name that would climb out of the root names no folder.
bool isPlainName (const juce::String& name)
{
    // A safe relative path may have several parts but a name only one, hence the extra slash test.
    return presetids::isSafeRelativePath (name.toStdString()) && !name.containsChar ('/');
}
} // namespace

juce::Array<juce::File> systemRoots()
{
    juce::Array<juce::File> roots;
#if JUCE_WINDOWS
    roots.add (
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("VST3 Presets"));
    roots.add (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                   .getChildFile ("VST3 Presets"));
    roots.add (juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                   .getChildFile ("VST3 Presets"));
#else
    roots.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/presets"));
    roots.add (juce::File ("/usr/share/vst3/presets"));
    roots.add (juce::File ("/usr/local/share/vst3/presets"));
#endif
    return roots;
}

std::vector<FoundFile> list (const juce::Array<juce::File>& roots, const juce::String& vendor,
                             const juce::String& plugin)
{
    std::vector<FoundFile> found;
    std::set<juce::String> seen;

    if (!isPlainName (vendor) || !isPlainName (plugin))
        return found;

    for (const auto& root : roots)
    {
        const auto folder = pluginFolder (root, vendor, plugin);
        const auto realFolder = realPath (toPath (folder));

        if (realFolder.empty())
            continue;

        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, true, "*.vstpreset", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            // One separator on both platforms keeps the ids, the duplicate check and the category
            // split below the same.
            const auto relative = file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');

            // The insert must stay last: a file refused by the earlier tests then leaves no mark
            // in seen, and a good file of the same path under a later root is still listed.
            if (!presetids::parse (presetids::fileId (relative.toStdString())).has_value() ||
                !isInside (realPath (toPath (file)), realFolder) || !seen.insert (relative).second)
                continue;

            // "Bass/Deep/Sub.vstpreset" gives the name "Sub" and the category "Bass/Deep".
            const auto slash = relative.lastIndexOfChar ('/');
            found.push_back ({relative, file.getFileNameWithoutExtension(),
                              slash < 0 ? juce::String() : relative.substring (0, slash)});
        }
    }

    // Natural order puts "Pad 2" before "Pad 10".
    std::sort (found.begin(), found.end(),
               [] (const FoundFile& a, const FoundFile& b)
               { return a.relativePath.compareNatural (b.relativePath) < 0; });
    return found;
}

std::optional<juce::File> resolve (const juce::Array<juce::File>& roots, const juce::String& vendor,
                                   const juce::String& plugin, const juce::String& relativePath)
{
    if (!isPlainName (vendor) || !isPlainName (plugin) ||
        !presetids::isSafeRelativePath (relativePath.toStdString()))
        return std::nullopt;

    for (const auto& root : roots)
    {
        const auto folder = pluginFolder (root, vendor, plugin);
        const auto file = folder.getChildFile (relativePath);

        // A file that fails here does not end the search; the next root may still hold a usable
        // one.
        if (file.existsAsFile() && isInside (realPath (toPath (file)), realPath (toPath (folder))))
            return file;
    }

    return std::nullopt;
}
} // namespace preset_folders
