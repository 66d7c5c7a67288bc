/*
 * Builds and reads the text that passes between the host and its scanner: bundle arguments going
 * in, marker lines coming back. The make functions and parseLine are two halves of one grammar, so
 * a change to a keyword or its word count on one side needs the same change on the other. Paths
 * and descriptions travel as base64, which contains no spaces, so parseLine can split at spaces.
 * No state is kept, and malformed input gives nullopt or an empty string.
 */
#include "ScanProtocol.h"

namespace scan_protocol
{
namespace
{
const juce::String marker ("QVSCAN ");
// No bundle path starts so: they are absolute (a slash, or a drive letter and
// a colon).
const juce::String lv2FolderPrefix ("lv2-folder:");

juce::String toBase64 (const juce::String& text)
{
    return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

std::optional<juce::String> fromBase64 (const juce::String& text)
{
    juce::MemoryOutputStream decoded;

    if (text.isEmpty() || !juce::Base64::convertFromBase64 (decoded, text))
        return std::nullopt;

    // Base64 that does not decode to UTF-8 text was not made by us.
    if (!juce::CharPointer_UTF8::isValidString (static_cast<const char*> (decoded.getData()),
                                                (int)decoded.getDataSize()))
        return std::nullopt;

    return decoded.toUTF8();
}

std::optional<int> parseIndex (const juce::String& text)
{
    // Nine digits at most: 999999999 fits an int, while ten digits may not. A sign fails the digit
    // test, so "-1" is refused.
    if (text.isEmpty() || text.length() > 9 || !text.containsOnly ("0123456789"))
        return std::nullopt;

    return text.getIntValue();
}
} // namespace

juce::String encodeBundleArgument (const juce::String& bundlePath)
{
    return toBase64 (bundlePath);
}

juce::String decodeBundleArgument (const juce::String& argument)
{
    return fromBase64 (argument).value_or (juce::String());
}

juce::String makeLv2FolderItem (const juce::String& folder)
{
    return lv2FolderPrefix + folder;
}

juce::String getLv2Folder (const juce::String& item)
{
    return item.startsWith (lv2FolderPrefix) ? item.substring (lv2FolderPrefix.length()) : juce::String();
}

juce::String makeReadyLine()
{
    return marker + "ready";
}

juce::String makeBeginLine (int bundle)
{
    return marker + "begin " + juce::String (bundle);
}

juce::String makePluginLine (int bundle, const juce::PluginDescription& description)
{
    // decodeDescription accepts at most two '<', and an XML header would use up one of them.
    const auto xml =
        description.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return marker + "plugin " + juce::String (bundle) + " " + toBase64 (xml);
}

juce::String makeDoneLine (int bundle)
{
    return marker + "done " + juce::String (bundle);
}

std::optional<Line> parseLine (const juce::String& text)
{
    // The last marker counts: "noiseQVSCAN done 3" is read as "done 3", even when a plug-in
    // printed text without a line break before it.
    const auto start = text.lastIndexOf (marker);

    if (start < 0)
        return std::nullopt;

    auto words = juce::StringArray::fromTokens (text.substring (start + marker.length()), " ", "");
    Line line;

    if (words[0] == "ready" && words.size() == 1)
        return line;

    // StringArray returns an empty string past its end, so a lone "begin" gives parseIndex empty
    // text and is refused.
    const auto index = parseIndex (words[1]);

    if (!index.has_value())
        return std::nullopt;

    line.bundle = *index;

    if (words[0] == "begin" && words.size() == 2)
        line.kind = LineKind::begin;
    else if (words[0] == "done" && words.size() == 2)
        line.kind = LineKind::done;
    else if (words[0] == "plugin" && words.size() == 3)
    {
        line.kind = LineKind::plugin;
        line.payload = words[2];
    }
    else
        return std::nullopt;

    return line;
}

std::optional<juce::PluginDescription> decodeDescription (const juce::String& payload)
{
    // Checked before decoding, so an oversized payload costs no base64 or XML work.
    if (payload.length() > maxDescriptionChars)
        return std::nullopt;

    const auto xmlText = fromBase64 (payload);

    // One element with attributes: an opening tag and at most a closing one.
    // Attribute values escape '<', so any other '<' is another element.
    if (!xmlText.has_value() || xmlText->indexOfChar ('<') < 0 ||
        xmlText->length() - xmlText->removeCharacters ("<").length() > 2)
        return std::nullopt;

    const auto xml = juce::parseXML (*xmlText);
    juce::PluginDescription description;

    if (xml == nullptr || !description.loadFromXml (*xml))
        return std::nullopt;

    return description;
}

// Returns 0 when first is past the end. With room for 20 characters and two 9-byte paths, each
// takes 12 base64 characters and a space: 13 fits, 26 does not, so the result is 1.
int countBundlesForOneScanner (const juce::StringArray& bundles, int first, int maxBundles,
                               int maxArgumentChars)
{
    int count = 0;
    int chars = 0;

    for (int i = first; i < bundles.size() && count < maxBundles; ++i)
    {
        // One separating space per argument.
        chars += encodeBundleArgument (bundles[i]).length() + 1;

        // The first bundle is taken however long it is; otherwise a caller advancing by the result
        // would never get past it.
        if (count > 0 && chars > maxArgumentChars)
            break;

        ++count;
    }

    return count;
}
} // namespace scan_protocol
