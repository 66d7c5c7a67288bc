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
    EXPECT_FALSE (readBool (p, "n", true));
    EXPECT_EQ (readDouble (p, "n", 3.0), 0.0);
    EXPECT_TRUE (readBool (p, "b", false));
    EXPECT_EQ (readDouble (p, "d", 0.0), 2.5);
    EXPECT_EQ (readInt (p, "d", 0), 2);
    EXPECT_EQ (readInt (p, "big", 0), std::numeric_limits<int>::max());
    EXPECT_EQ (readInt (p, "nan", 4), 0);
    EXPECT_EQ (readInt (p, "neg", 0), -7);

    EXPECT_EQ (readInt (p, "missing", 2), 2);
    EXPECT_EQ (readString (p, "missing"), "");
    EXPECT_TRUE (readBool (p, "missing", true));
    EXPECT_EQ (readDouble (p, "missing", 44100.0), 44100.0);
}

TEST (PayloadReaders, NonObjectPayloadsGiveDefaults)
{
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
    EXPECT_EQ (juce::JSON::toString (o, true), "{\"ok\": true, \"z\": 1, \"a\": \"x\"}");
}
