// The reply writer must give exactly the framework's multi-line JSON: every
// client reads these bytes, and the bridge promises they never change.
#include "BridgeRequest.h"
#include "ReplyJson.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
// Builds a JSON object from a braced list of name and value pairs. The properties keep the order
// of the list, and that order shows in the written text. A name given twice keeps one property
// with the later value.
juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // Nothing owns the new object until the return line wraps it in a var, which counts references
    // and deletes it with the last one.
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        object->setProperty (name, value);

    return juce::var (object);
}

// Raw bytes as a String, kept as they are even when they are not UTF-8.
juce::String rawText (const char* bytes)
{
    // The length comes from strlen, so a zero byte would end the text early. The pointer type
    // marks the bytes as UTF-8; a plain char pointer would be taken as ASCII.
    return juce::String (juce::CharPointer_UTF8 (bytes),
                         juce::CharPointer_UTF8 (bytes + std::strlen (bytes)));
}
} // namespace

TEST (ReplyJson, SameBytesAsTheFrameworkWriter)
{
    // One array with an int, a string, a double, a void value and an object that holds an empty
    // array, so separators and indents are tested between unlike elements.
    juce::Array<juce::var> mixed;
    mixed.add (1, "two", 3.5, juce::var(), objectOf ({{"x", juce::Array<juce::var>()}}));

    // The block reply carries 8 x 700 = 5600 characters of text in one string. The int64 is -(2^53
    // + 1), which a double can't hold, so a writer that went through double would print another
    // number.
    const struct
    {
        const char* name;
        juce::var value;
    } cases[] = {
        {"sync reply", objectOf ({{"ok", true}, {"synchronized", true}})},
        {"error reply", bridge::makeErrorObject ("Use POST /v1/command.")},
        {"block reply", objectOf ({{"ok", true},
                                   {"audio", juce::String::repeatedString ("AbC+/9==", 700)},
                                   {"channels", 2},
                                   {"samples", 512}})},
        {"empty object", objectOf ({})},
        {"empty array", juce::var (juce::Array<juce::var>())},
        {"nested", objectOf ({{"plugins", mixed}, {"inner", objectOf ({{"a", objectOf ({{"b", 1}})}})}})},
        {"numbers", objectOf ({{"double", 0.1},
                               {"rate", 44100.0},
                               {"huge", 1.0e300},
                               {"tiny", -2.5e-12},
                               {"nan", std::numeric_limits<double>::quiet_NaN()},
                               {"inf", std::numeric_limits<double>::infinity()},
                               {"int64", (juce::int64)-9007199254740993LL},
                               {"int", -7}})},
        {"void and undefined", objectOf ({{"void", juce::var()}, {"undefined", juce::var::undefined()}})},
        {"escapes", objectOf ({{"text", "quote \" backslash \\ tab \t cr \r lf \n bell \a bs \b ff \f"}})},
        {"control and DEL", objectOf ({{"text", rawText ("\x01\x1f\x7f end")}})},
        {"non-ASCII",
         objectOf ({{"name", juce::String (juce::CharPointer_UTF8 ("Pr\xc3\xa9sence \xe2\x82\xac"))}})},
        {"beyond 16 bits",
         objectOf ({{"name", juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5 note"))}})},
        {"not UTF-8",
         objectOf ({{"a", rawText ("x\x80y")}, {"b", rawText ("x\x81y")}, {"c", rawText ("x\xc3")}})},
        {"odd property name", objectOf ({{"na\"me\xc3\xa9", 1}})},
        {"bare string", juce::var ("just text")},
        {"bare number", juce::var (42)},
    };

    // The expected text is worked out on the spot: false asks for the multi-line layout and 15 is
    // the limit on decimal places. The name tells which case failed.
    for (const auto& c : cases)
        EXPECT_EQ (bridge::writeReplyJson (c.value), juce::JSON::toString (c.value, false, 15).toStdString())
            << c.name;
}

TEST (ReplyJson, ResponseCarriesTheBodyAndItsExactLength)
{
    const auto reply =
        objectOf ({{"ok", true}, {"name", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9"))}});
    const auto body = juce::JSON::toString (reply, false, 15);

    for (const int status : {200, 400, 401, 404})
    {
        const auto response = bridge::buildHttpResponse (status, reply);
        // The whole head is spelled out, so a changed header order or a lost blank line fails too.
        // The length counts the body's UTF-8 bytes, not its characters.
        const auto expected = "HTTP/1.1 " + bridge::statusText (status) +
                              "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: "
                              "no-store\r\nContent-Length: " +
                              juce::String ((int)body.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n\r\n" +
                              body;
        // The string is built from pointer and size, so surplus bytes after the body, even zeros,
        // would make the comparison fail.
        EXPECT_EQ (std::string (static_cast<const char*> (response.getData()), response.getSize()),
                   expected.toStdString())
            << status;
    }
}
