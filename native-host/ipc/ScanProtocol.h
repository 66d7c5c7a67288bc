#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/*  What the host and its plug-in scanner say to each other.

    The host starts the scanner as
        <scanner> <host process id> <bundle> <bundle> ...
    with each bundle path as base64 of its UTF-8 text (no quoting, spaces or
    code-page trouble on any platform). The scanner answers on its standard
    output, one line per step, every line starting with the marker:
        QVSCAN ready                   started, nothing loaded yet
        QVSCAN begin <n>               about to load bundle n (0-based)
        QVSCAN plugin <n> <base64>     one description from bundle n, as
                                       PluginDescription::createXml text
        QVSCAN done <n>                bundle n finished
    A bundle that began but never finished took the scanner down with it; a
    plugin line whose description cannot be read counts as the bundle failing
    too.
    A bundle argument may instead name a folder of LV2 bundles
    (makeLv2FolderItem): LV2 plug-ins are described by the Turtle files of
    all the bundles in a folder together, so the folder is the unit the
    scanner reads, reports on and may fail on.
    Anything a plug-in prints on the same stream is ignored: only text from the
    marker onwards counts.
*/
namespace scan_protocol
{
enum class LineKind
{
    ready,
    begin,
    plugin,
    done
};

struct Line
{
    LineKind kind = LineKind::ready;
    int bundle = -1;
    juce::String payload;
};

juce::String encodeBundleArgument (const juce::String& bundlePath);
// Empty when the argument is not one encodeBundleArgument made.
juce::String decodeBundleArgument (const juce::String& argument);

// The scanner's item for a folder of LV2 bundles, and back: the folder, or
// empty for an item that is a VST3 bundle's path.
juce::String makeLv2FolderItem (const juce::String& folder);
juce::String getLv2Folder (const juce::String& item);

juce::String makeReadyLine();
juce::String makeBeginLine (int bundle);
juce::String makePluginLine (int bundle, const juce::PluginDescription& description);
juce::String makeDoneLine (int bundle);

// Reads one line (without its line break); nothing when it carries no marker
// or is malformed.
std::optional<Line> parseLine (const juce::String& text);

// The description a plugin line carries, every field as the scanner had it.
// nullopt for anything else: a payload over maxDescriptionChars, or XML that
// is more than the one element a description is (checked before the XML is
// parsed: the parser is recursive and the text comes from a process that
// runs plug-in code).
std::optional<juce::PluginDescription> decodeDescription (const juce::String& payload);
constexpr int maxDescriptionChars = 1 << 16;

// How many of bundles[first...] one scanner takes: at least one, at most
// maxBundles, and no more than fit in maxArgumentChars of encoded arguments.
int countBundlesForOneScanner (const juce::StringArray& bundles, int first, int maxBundles,
                               int maxArgumentChars);
} // namespace scan_protocol
