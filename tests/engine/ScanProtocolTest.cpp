// The host/scanner line protocol: bundle arguments, line parsing, the
// description round trip, and how bundles are split between scanners.
#include "ScanProtocol.h"

#include <gtest/gtest.h>

using namespace scan_protocol;

// Puts the text protocol between host and scanner through what it must carry and what it must
// refuse, without starting a process. Paths and descriptions go out through the encoders and back
// through the decoders, so the two sides are held to each other and not to a fixed byte form. A
// refused bundle argument comes back as an empty string, a refused line or description as an empty
// optional. The last test covers the arithmetic that cuts a bundle list into pieces for one
// scanner.
TEST (ScanProtocol, BundleArgumentsSurviveAnyPathAndRejectForeignText)
{
    for (const auto& path :
         {juce::String ("/usr/lib/vst3/Plain.vst3"), juce::String ("/home/a b/My \"quoted\" plug-in.vst3"),
          juce::String::fromUTF8 ("C:\\Users\\Zo\xc3\xab\\VST3\\\xe9\x9f\xb3.vst3"),
          juce::String ("/tmp/--option looking.vst3")})
    {
        const auto argument = encodeBundleArgument (path);
        // With no blanks, quotes or backslashes in it, the argument needs no quoting on a command
        // line.
        EXPECT_FALSE (argument.containsAnyOf (" \"'\\\t\n")) << argument;
        EXPECT_EQ (decodeBundleArgument (argument), path);
    }

    // Not base64, or base64 of bytes that are no UTF-8 text.
    for (const auto& foreign : {juce::String(), juce::String ("not base64!"), juce::String ("/usr/lib/vst3"),
                                juce::Base64::toBase64 ("\xff\xfe", 2)})
        EXPECT_EQ (decodeBundleArgument (foreign), juce::String()) << foreign;
}

TEST (ScanProtocol, LinesAreReadFromTheMarkerOnAndMalformedOnesRefused)
{
    struct Case
    {
        const char* text;
        bool valid;
        LineKind kind;
        // -1 for a ready line, which belongs to no bundle.
        int bundle;
        // Still encoded: parseLine hands it on as it stands, and decodeDescription unpacks it.
        const char* payload;
    };

    // The number has to be whole, not negative and within range, so "1x" is not read as 1 and
    // 99999999999 does not wrap round. Words too few or too many also refuse a line, as in "begin"
    // and "done 1 2". In the refused rows the kind, bundle and payload are filler.
    const Case cases[] = {
        {"QVSCAN ready", true, LineKind::ready, -1, ""},
        {"QVSCAN begin 0", true, LineKind::begin, 0, ""},
        {"QVSCAN done 31", true, LineKind::done, 31, ""},
        {"QVSCAN plugin 2 QUJD", true, LineKind::plugin, 2, "QUJD"},
        // A plug-in's own output in front of ours.
        {"loading...QVSCAN begin 4", true, LineKind::begin, 4, ""},
        {"", false, LineKind::ready, 0, ""},
        {"hello from a plug-in", false, LineKind::ready, 0, ""},
        {"QVSCAN", false, LineKind::ready, 0, ""},
        {"QVSCAN ready now", false, LineKind::ready, 0, ""},
        {"QVSCAN begin", false, LineKind::ready, 0, ""},
        {"QVSCAN begin -1", false, LineKind::ready, 0, ""},
        {"QVSCAN begin 1x", false, LineKind::ready, 0, ""},
        {"QVSCAN begin 99999999999", false, LineKind::ready, 0, ""},
        {"QVSCAN done 1 2", false, LineKind::ready, 0, ""},
        {"QVSCAN plugin 1", false, LineKind::ready, 0, ""},
        {"QVSCAN finish 1", false, LineKind::ready, 0, ""},
    };

    for (const auto& c : cases)
    {
        const auto line = parseLine (c.text);
        // Stops the test on a mismatch, because reading through an empty optional below would be
        // undefined.
        ASSERT_EQ (line.has_value(), c.valid) << c.text;

        if (!c.valid)
            continue;

        EXPECT_EQ (line->kind, c.kind) << c.text;
        EXPECT_EQ (line->bundle, c.bundle) << c.text;
        EXPECT_EQ (line->payload, juce::String (c.payload)) << c.text;
    }

    // What the scanner writes reads back as itself.
    EXPECT_EQ (parseLine (makeReadyLine())->kind, LineKind::ready);
    EXPECT_EQ (parseLine (makeBeginLine (7))->bundle, 7);
    EXPECT_EQ (parseLine (makeDoneLine (12))->kind, LineKind::done);
}

TEST (ScanProtocol, DescriptionsCrossWithEveryField)
{
    // Each field is given something other than its default, so one that is left out on the way
    // shows. The pairs differ as well: 3 inputs against 5 outputs, and two times 333 ms apart,
    // which rounding to seconds would make equal.
    juce::PluginDescription d;
    // Quotes, angle brackets and the ampersand would break the XML if they were not escaped.
    d.name = juce::String::fromUTF8 ("Na\"me <&> \xe2\x99\xaa");
    // A line break inside a field must not end the protocol line, so it has to be hidden by the
    // payload's encoding.
    d.descriptiveName = "A longer\nname";
    d.pluginFormatName = "VST3";
    d.category = "Fx|Pitch Shift";
    d.manufacturerName = "Maker & Sons";
    d.version = "1.2.3";
    d.fileOrIdentifier = juce::String::fromUTF8 ("/home/z\xc3\xab/.vst3/Odd \"one\".vst3");
    d.lastFileModTime = juce::Time (1700000000123);
    d.lastInfoUpdateTime = juce::Time (1700000000456);
    d.deprecatedUid = -123456;
    // Has the top bit set and so becomes the negative int -559038737; the id must keep its sign
    // and all 32 bits.
    d.uniqueId = (int)0xdeadbeef;
    d.isInstrument = true;
    d.numInputChannels = 3;
    d.numOutputChannels = 5;
    d.hasSharedContainer = true;
    d.hasARAExtension = true;

    const auto line = parseLine (makePluginLine (4, d));
    ASSERT_TRUE (line.has_value());
    EXPECT_EQ (line->kind, LineKind::plugin);
    EXPECT_EQ (line->bundle, 4);

    const auto back = decodeDescription (line->payload);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->name, d.name);
    EXPECT_EQ (back->descriptiveName, d.descriptiveName);
    EXPECT_EQ (back->pluginFormatName, d.pluginFormatName);
    EXPECT_EQ (back->category, d.category);
    EXPECT_EQ (back->manufacturerName, d.manufacturerName);
    EXPECT_EQ (back->version, d.version);
    EXPECT_EQ (back->fileOrIdentifier, d.fileOrIdentifier);
    EXPECT_EQ (back->lastFileModTime, d.lastFileModTime);
    EXPECT_EQ (back->lastInfoUpdateTime, d.lastInfoUpdateTime);
    EXPECT_EQ (back->deprecatedUid, d.deprecatedUid);
    EXPECT_EQ (back->uniqueId, d.uniqueId);
    EXPECT_EQ (back->isInstrument, d.isInstrument);
    EXPECT_EQ (back->numInputChannels, d.numInputChannels);
    EXPECT_EQ (back->numOutputChannels, d.numOutputChannels);
    EXPECT_EQ (back->hasSharedContainer, d.hasSharedContainer);
    EXPECT_EQ (back->hasARAExtension, d.hasARAExtension);
    // JUCE builds this string from several of the fields, and equality means that both
    // descriptions identify the same plug-in.
    EXPECT_EQ (back->createIdentifierString(), d.createIdentifierString());

    // Refusal is tried at different depths: text that is not base64, well-formed XML with the
    // wrong tag, and base64 of something that is not XML.
    for (const auto& bad : {juce::String(), juce::String ("%%%"), juce::Base64::toBase64 ("<NOTPLUGIN/>"),
                            juce::Base64::toBase64 ("not xml at all")})
        EXPECT_FALSE (decodeDescription (bad).has_value()) << bad;
}

TEST (ScanProtocol, BundlesAreSplitByCountAndArgumentLength)
{
    juce::StringArray bundles;

    // One digit per name keeps all paths at 9 bytes, which encode to 12 characters without
    // padding.
    for (int i = 0; i < 10; ++i)
        bundles.add ("/p/" + juce::String (i) + ".vst3"); // 12 characters encoded, 13 with the space

    struct Case
    {
        // first is the index where the next scanner's share begins, and maxChars counts the space
        // that goes with each argument.
        int first, maxBundles, maxChars, expected;
    };

    // At 38 characters only two bundles fit, since 2 * 13 = 26 and 3 * 13 = 39. The limit of 5
    // still gives 1, because a caller that moves on by the result would never get past that bundle
    // if it were 0.
    const Case cases[] = {
        {0, 32, 100000, 10}, // all fit
        {0, 4, 100000, 4},   // count limit
        {8, 32, 100000, 2},  // the rest
        {10, 32, 100000, 0}, // nothing left
        {0, 32, 39, 3},      // 3 × 13 characters fit exactly
        {0, 32, 38, 2},      // one character short of three
        {0, 32, 5, 1},       // a bundle too long alone still goes, alone
    };

    for (const auto& c : cases)
        EXPECT_EQ (countBundlesForOneScanner (bundles, c.first, c.maxBundles, c.maxChars), c.expected)
            << c.first << " " << c.maxBundles << " " << c.maxChars;
}
