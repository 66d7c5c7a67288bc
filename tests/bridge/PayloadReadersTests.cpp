/*
 * Checks how request payloads become typed values, by parsing JSON text and comparing what the
 * readers return. Single values are read leniently: a key that is present is converted, whatever
 * its type, and the default is used only when the key is absent or the payload is not an object.
 * Batch payloads are strict at the top level, where one bad key refuses the whole request with a
 * message and no tracks. A batch entry's own omissions are filled with defaults or left empty.
 */
#include "PayloadReaders.h"

#include <gtest/gtest.h>

namespace
{
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}
} // namespace

TEST (PayloadReaders, PresentValuesConvertAbsentOnesTakeDefaults)
{
    const auto p =
        parse (R"({"slot":"5","trackId":12,"n":null,"b":true,"d":2.5,"big":1e30,"nan":"abc","neg":"-7"})");

    EXPECT_EQ (readInt (p, "slot", 0), 5);       // digits in a string
    EXPECT_EQ (readString (p, "trackId"), "12"); // an integer as text
    EXPECT_EQ (readInt (p, "n", 9), 0);          // null converts, no default
    EXPECT_EQ (readString (p, "n"), "");
    // Null becomes false even though the default is true: the key is there, so the default plays
    // no part.
    EXPECT_FALSE (readBool (p, "n", true));
    EXPECT_EQ (readDouble (p, "n", 3.0), 0.0);
    EXPECT_TRUE (readBool (p, "b", false));
    EXPECT_EQ (readDouble (p, "d", 0.0), 2.5);
    // The fraction is dropped: 2.5 reads as 2.
    EXPECT_EQ (readInt (p, "d", 0), 2);
    // 1e30 does not fit an int and is held at the largest one instead of wrapping.
    EXPECT_EQ (readInt (p, "big", 0), std::numeric_limits<int>::max());
    // Text without digits reads as 0, not as the default 4, because the key is present.
    EXPECT_EQ (readInt (p, "nan", 4), 0);
    EXPECT_EQ (readInt (p, "neg", 0), -7);

    EXPECT_EQ (readInt (p, "missing", 2), 2);
    EXPECT_EQ (readString (p, "missing"), "");
    EXPECT_TRUE (readBool (p, "missing", true));
    EXPECT_EQ (readDouble (p, "missing", 44100.0), 44100.0);
}

TEST (PayloadReaders, NonObjectPayloadsGiveDefaults)
{
    // A number, a string, an array and an empty var have no named properties, so each key counts
    // as absent.
    for (const auto& payload : {juce::var (7), juce::var ("text"), parse ("[1,2,3]"), juce::var()})
    {
        EXPECT_EQ (readInt (payload, "slot", 3), 3);
        EXPECT_EQ (readString (payload, "trackId"), "");
        EXPECT_TRUE (readBool (payload, "b", true));
        EXPECT_EQ (readDouble (payload, "x", 1.5), 1.5);
    }
}

TEST (PayloadReaders, MakeObjectKeepsOrder)
{
    const auto o = makeObject ({{"ok", true}, {"z", 1}, {"a", "x"}});
    // Properties come out in the order they were given, not sorted: "z" stays ahead of "a".
    EXPECT_EQ (juce::JSON::toString (o, true), "{\"ok\": true, \"z\": 1, \"a\": \"x\"}");
}

TEST (BatchPayload, TracksReadAsAudioProcessWithTheRequestsSamplesAndRate)
{
    const auto batch = readBatchPayload (parse (
        R"({"sampleRate":48000,"samples":128,"tracks":[
            {"trackId":"a","channels":1,"audio":"AAAA","samples":7,"sampleRate":9},
            {"trackId":"b","midi":[],"transport":{"playing":true}},
            {}]})"));

    ASSERT_TRUE (batch.error.isEmpty()) << batch.error;
    ASSERT_EQ (batch.tracks.size(), 3u);
    EXPECT_EQ (batch.tracks[0].trackId, "a");
    EXPECT_EQ (batch.tracks[0].channels, 1);
    // value_or makes a missing audio show up as "none" instead of reading an empty optional.
    EXPECT_EQ (batch.tracks[0].audio.value_or ("none"), "AAAA");
    // The request's block length and rate, whatever an entry says.
    EXPECT_EQ (batch.tracks[0].samples, 128);
    EXPECT_EQ (batch.tracks[0].sampleRate, 48000.0);
    EXPECT_FALSE (batch.tracks[0].midi.has_value());
    // An entry that names no channels is taken as stereo.
    EXPECT_EQ (batch.tracks[1].channels, 2);
    EXPECT_FALSE (batch.tracks[1].audio.has_value()); // silence
    // An empty "midi" array still counts as given, unlike entry 0, which has no such key.
    EXPECT_TRUE (batch.tracks[1].midi.has_value());
    EXPECT_TRUE (batch.tracks[1].transport.has_value());
    EXPECT_EQ (batch.tracks[2].trackId, ""); // left to the engine's per-track check

    // Without "sampleRate", 44100 as in audio.process; 0 asks for the device's.
    EXPECT_EQ (readBatchPayload (parse (R"({"samples":1,"tracks":[{}]})")).tracks[0].sampleRate, 44100.0);
    EXPECT_EQ (
        readBatchPayload (parse (R"({"samples":1,"sampleRate":0,"tracks":[{}]})")).tracks[0].sampleRate, 0.0);
}

TEST (BatchPayload, TopLevelKeysRefuseTheWholeRequest)
{
    const juce::String noTracks = "audio.processTracks needs \"tracks\": an array of track objects.";
    const juce::String badSamples =
        "audio.processTracks needs \"samples\": the frames of every track's block, 1 to 4096.";
    const juce::String badRate = "Invalid \"sampleRate\": use 1000 to 768000 Hz, or 0 for the device's rate.";

    // The numbers sit just outside their ranges: 0 and 4097 for samples, 999 and 768001 for the
    // rate. Unlike readInt, the batch refuses digits in a string, so "128" is an error. The last
    // two payloads lack both keys and report samples, which shows that samples is checked before
    // tracks.
    const std::pair<const char*, juce::String> cases[] = {
        {R"({"samples":128})", noTracks},
        {R"({"samples":128,"tracks":{}})", noTracks},
        {R"({"samples":128,"tracks":"a"})", noTracks},
        {R"({"samples":128,"tracks":[{"trackId":"a"},3]})", noTracks},
        {R"({"samples":128,"tracks":[[]]})", noTracks},
        {R"({"tracks":[]})", badSamples},
        {R"({"samples":"128","tracks":[]})", badSamples},
        {R"({"samples":0,"tracks":[]})", badSamples},
        {R"({"samples":4097,"tracks":[]})", badSamples},
        {R"({"samples":null,"tracks":[]})", badSamples},
        {R"({"samples":128,"sampleRate":"48000","tracks":[]})", badRate},
        {R"({"samples":128,"sampleRate":999,"tracks":[]})", badRate},
        {R"({"samples":128,"sampleRate":768001,"tracks":[]})", badRate},
        {"[]", badSamples},
        {"7", badSamples},
    };

    for (const auto& [payload, error] : cases)
    {
        const auto batch = readBatchPayload (parse (payload));
        EXPECT_EQ (batch.error, error) << payload;
        // Holds even where a good entry comes before the bad one, as in [{"trackId":"a"},3]: a
        // refused batch never hands over part of its tracks.
        EXPECT_TRUE (batch.tracks.empty()) << payload;
    }
}
