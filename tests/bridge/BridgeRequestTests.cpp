/*
 * Checks, without opening a socket, how the bytes of an HTTP request become a Judgement and how a
 * reply becomes bytes again. Two helpers build the request text and judge it against a token. The
 * checks follow the order in which a request is decided: route first (404), then token (401), then
 * body (400), and after that a command with its payload. The scans, the parser and the reply
 * writer are held against a plain loop or JUCE's own functions, so a faster path has to agree with
 * the slow one. The tests share no mutable state and can run in any order.
 */
#include "BridgeRequest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

using namespace bridge;

namespace
{
// Passes pointer and size rather than a C string, so a request may hold a zero byte or stop
// anywhere. The default token has mixed letter case, which lets a test tell a case-sensitive
// comparison from a loose one.
Judgement judge (const std::string& request, const juce::String& token = "s3cret-Token")
{
    return judgeRequest (request.data(), request.size(), token);
}

// Supplies the blank line that ends the header block, so the headers passed in must not end with a
// line break of their own. No Content-Length is added: judging takes whatever follows the blank
// line as the body, and the declared length matters only for knowing when to stop reading.
std::string post (const std::string& headers, const std::string& body)
{
    return "POST /v1/command HTTP/1.1\r\n" + headers + "\r\n\r\n" + body;
}
} // namespace

// Leading spaces and a sign are accepted, reading stops at the first character that is not a
// digit, and text without digits gives 0. Beyond the int range the result sticks at the nearest
// limit: 2147483648 gives INT_MAX instead of wrapping to a negative length.
TEST (ContentLength, ReadLikeAtoiButSaturating)
{
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},
        {"  17", 17},
        {"+5", 5},
        {"-3", -3},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseIntLikeAtoi (c.text), c.expected) << c.text;
}

// The first of two headers wins (3, not 50) and a missing one counts as 0. The spaces around the 9
// are skipped, and the number may end at a line break or at the end of the buffer, since most of
// these inputs stop without one.
TEST (ContentLength, FoundInAnyCaseAndReadToLineEnd)
{
    const struct
    {
        const char* header;
        int expected;
    } cases[] = {
        {"POST /v1/command HTTP/1.1\r\nContent-Length: 12", 12},
        {"POST /v1/command HTTP/1.1\r\ncontent-length:7\r\nX: 1", 7},
        {"POST /v1/command HTTP/1.1\r\nCONTENT-LENGTH:   9   \r\n", 9},
        {"POST /v1/command HTTP/1.1\r\nHost: x", 0},
        {"POST /v1/command HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 50", 3},
        {"POST /v1/command HTTP/1.1\r\nContent-Length: -20", -20},
    };

    for (const auto& c : cases)
    {
        const std::string header (c.header);
        EXPECT_EQ (findDeclaredContentLength (header.data(), header.size()), c.expected) << c.header;
    }
}

// The total is the size of the header block, blank line included, plus the declared body length.
// The value -1 means "not known yet", so a computed total below zero has to be folded into it.
TEST (ContentLength, ExpectedTotalUnknownUntilHeaderCompleteOrWhenNegative)
{
    const std::string partial = "POST /v1/command HTTP/1.1\r\nContent-Length: 5\r\n";
    // One line break after the last header is not the end of the block, since more headers could
    // follow.
    EXPECT_EQ (expectedRequestLength (partial.data(), partial.size()), -1);

    const std::string complete = partial + "\r\n";
    // The header block is 48 bytes long, so a declared 5 gives 53. The cast keeps the comparison
    // signed, as the function can return -1.
    EXPECT_EQ (expectedRequestLength (complete.data(), complete.size()), (long long)complete.size() + 5);

    // A small negative length completes with the header block; one that makes
    // the total negative leaves it unknown.
    const std::string smallNegative = "POST /v1/command HTTP/1.1\r\nContent-Length: -3\r\n\r\n";
    // Here 49 - 3 gives 46, fewer bytes than have already arrived, so a reader comparing sizes
    // sees the request as complete at once.
    EXPECT_EQ (expectedRequestLength (smallNegative.data(), smallNegative.size()),
               (long long)smallNegative.size() - 3);

    const std::string largeNegative = "POST /v1/command HTTP/1.1\r\nContent-Length: -5000\r\n\r\n";
    // The sum is 52 - 5000 = -4948, which is reported as plain -1, the same answer as for an
    // unfinished header block.
    EXPECT_EQ (expectedRequestLength (largeNegative.data(), largeNegative.size()), -1);
}

// Method and path must match exactly, letter case included; a longer path or a query string is a
// different route. A header block that never ends is also answered as a route failure, even when
// it carries the right token.
TEST (Judging, RouteComesFirstAndNeedsNoToken)
{
    const char* routes[] = {
        "GET /v1/command HTTP/1.1\r\n\r\n",
        "POST /v1/command/more HTTP/1.1\r\n\r\n",
        "POST /v1/command?x=1 HTTP/1.1\r\n\r\n",
        "post /v1/command HTTP/1.1\r\n\r\n",
        "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer s3cret-Token\r\n", // header block never ends
        "",
    };

    for (auto* r : routes)
    {
        auto j = judge (r);
        EXPECT_EQ (j.status, 404) << r;
        EXPECT_EQ (j.reply["error"].toString(), "Use POST /v1/command.");
        // Compares the whole reply on one line, which also fixes the order of the properties: "ok"
        // comes before "error".
        EXPECT_EQ (juce::JSON::toString (j.reply, true),
                   "{\"ok\": false, \"error\": \"Use POST /v1/command.\"}");
    }

    // The right header on a wrong path is still a route failure.
    EXPECT_EQ (judge ("POST /v2/command HTTP/1.1\r\nAuthorization: Bearer s3cret-Token\r\n\r\n{}").status,
               404);
}

// The header name and the word Bearer are compared without regard to case, the token with it. The
// match is a prefix match at the start of a header line with exactly one space on each side of
// Bearer, which is why text after the token passes and a shortened token does not.
TEST (Judging, TokenCheck)
{
    // A valid body, so that the token alone decides between 200 and 401.
    const std::string body = R"({"command":"transport.sync"})";
    const struct
    {
        // With an empty entry the helper puts the blank line right after the request line, so the
        // request has no headers at all.
        std::string headers;
        bool passes;
    } cases[] = {
        {"Authorization: Bearer s3cret-Token", true},
        {"authorization: bearer s3cret-Token", true},
        {"AUTHORIZATION: BEARER s3cret-Token", true},
        {"Authorization: Bearer s3cret-Token trailing text", true},
        {"Authorization: Bearer s3cret-Tokenmore", true}, // anything may follow on the line
        {"X: 1\r\nAuthorization: Bearer s3cret-Token", true},
        {"Authorization: Bearer S3CRET-TOKEN", false}, // the token itself is case-sensitive
        {"Authorization: Bearer wrong", false},
        {"Authorization: Bearer  s3cret-Token", false}, // two spaces
        {"Authorization:Bearer s3cret-Token", false},   // no space after the colon
        {"Authorization: Bearer s3cret-Toke", false},   // a prefix of the token
        {"Authorization: Basic s3cret-Token", false},
        // Only a header line of its own counts, never text inside another one.
        {"X-Note: Authorization: Bearer s3cret-Token", false},
        {"X-Authorization: Bearer s3cret-Token", false},
        {"Cookie: a=1; Authorization: Bearer s3cret-Token", false},
        {"X: 1\r\n Authorization: Bearer s3cret-Token", false}, // a folded continuation
        {"", false},
    };

    for (const auto& c : cases)
    {
        auto j = judge (post (c.headers, body));
        EXPECT_EQ (j.status, c.passes ? 200 : 401) << c.headers;

        if (!c.passes)
        {
            EXPECT_EQ (j.reply["error"].toString(), "Quorval native-host authorization failed.");
        }
    }

    // The token in the body does not count.
    EXPECT_EQ (judge (post ("X: 1", "Authorization: Bearer s3cret-Token")).status, 401);

    // Without a configured token nothing passes.
    EXPECT_EQ (judge (post ("Authorization: Bearer ", body), "").status, 401);
    // An empty token is a prefix of whatever follows "Bearer ", so a prefix match alone would
    // accept this request. The empty setting therefore has to be refused as a case of its own.
    EXPECT_EQ (judge (post ("Authorization: Bearer s3cret-Token", body), "").status, 401);
}

// The top-level value has to be a container. Command and payload are then read with defaults, so a
// body lacking either is still judged 200 and left to the dispatcher.
TEST (Judging, BodyMustBeAnObjectOrArray)
{
    const std::string auth = "Authorization: Bearer s3cret-Token";

    // The first two are valid JSON but plain values, and the fourth is an object whose closing
    // brace is missing. All of them get the same error text.
    const char* bad[] = {"42", "\"text\"", "", "{\"command\": \"host.hello\"", "nonsense", "   "};

    for (auto* b : bad)
    {
        auto j = judge (post (auth, b));
        EXPECT_EQ (j.status, 400) << b;
        EXPECT_EQ (j.reply["error"].toString(), "Invalid JSON request.");
    }

    // An array has no named members, so the command comes out empty and the payload falls back to
    // an empty object.
    auto array = judge (post (auth, "[]"));
    EXPECT_EQ (array.status, 200);
    EXPECT_EQ (array.command, "");
    EXPECT_TRUE (array.payload.isObject());

    // Reading ends with the brace that closes the first value; the bytes after it are not parsed.
    auto trailing = judge (post (auth, R"({"command":"host.hello"} and then some bytes)"));
    EXPECT_EQ (trailing.status, 200);
    EXPECT_EQ (trailing.command, "host.hello");

    auto noPayload = judge (post (auth, R"({"command":"x"})"));
    EXPECT_TRUE (noPayload.payload.isObject());
    // Stops the test here if there is no object, because the next line dereferences the pointer.
    ASSERT_NE (noPayload.payload.getDynamicObject(), nullptr);
    EXPECT_EQ (noPayload.payload.getDynamicObject()->getProperties().size(), 0);

    // Only a missing payload is replaced by an empty object. One that is present keeps its type,
    // so a command can receive a number here and must not assume an object.
    auto numberPayload = judge (post (auth, R"({"command":"x","payload":7})"));
    EXPECT_EQ (numberPayload.status, 200);
    EXPECT_EQ ((int)numberPayload.payload, 7);
}

TEST (Judging, HostileBodiesAreRefusedWithoutCrashing)
{
    const std::string auth = "Authorization: Bearer s3cret-Token";

    // Deep nesting would exhaust the stack of a recursive parser.
    EXPECT_EQ (judge (post (auth, std::string (100000, '['))).status, 400);
    // Balanced brackets 200 deep must still pass, so the nesting limit lies somewhere between 200
    // and the 100,000 above. Lowering it below 200 breaks this line.
    EXPECT_EQ (judge (post (auth, std::string (200, '[') + std::string (200, ']'))).status, 200);

    // Bytes that are not UTF-8.
    EXPECT_EQ (judge (post (auth, "{\"command\":\"\xff\xfe\"}")).status, 400);

    // Brackets inside strings don't count as nesting.
    const std::string quoted = "{\"command\":\"" + std::string (1000, '[') + "\"}";
    // Only the outer brace counts, giving 1 despite the 1000 brackets in the string.
    EXPECT_EQ (jsonNestingDepth (quoted.data(), quoted.size()), 1);
    EXPECT_EQ (judge (post (auth, quoted)).status, 200);
}

// The bytes must be decoded as UTF-8 exactly once, in the command as well as in nested payload
// values. Reading them as single-byte characters would turn the two bytes of one letter into two
// letters.
TEST (Judging, Utf8CommandArrivesUnchanged)
{
    auto j = judge (post ("Authorization: Bearer s3cret-Token",
                          "{\"command\":\"caf\xc3\xa9\",\"payload\":{\"name\":\"Ger\xc3\xa4t\"}}"));
    ASSERT_EQ (j.status, 200);
    EXPECT_EQ (j.command, juce::String::fromUTF8 ("caf\xc3\xa9"));
    EXPECT_EQ (j.payload["name"].toString(), juce::String::fromUTF8 ("Ger\xc3\xa4t"));
}

TEST (Response, ExactBytes)
{
    // The raw pointer needs no delete: the juce::var built from it below holds a counted reference
    // and frees the object with its last owner.
    auto* o = new juce::DynamicObject();
    o->setProperty ("ok", true);
    o->setProperty ("name", juce::String::fromUTF8 ("Ger\xc3\xa4t"));
    const auto response = buildHttpResponse (200, juce::var (o));
    // The block is not a C string, so its size has to be passed along.
    const std::string text (static_cast<const char*> (response.getData()), response.getSize());

    // JUCE 7 writes non-ASCII characters as \u escapes.
    const std::string body = "{\r\n  \"ok\": true,\r\n  \"name\": \"Ger\\u00e4t\"\r\n}";
    // The length counts the bytes of the body as sent. The escape takes six characters, which
    // makes 43 here; counting the text before escaping would give a client too small a number.
    EXPECT_EQ (
        text,
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Content-Length: " +
            std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body);

    // A status without a line of its own is given the 404 one, as 500 shows. A new status code
    // therefore needs its own entry in statusText before it can be sent.
    const struct
    {
        int status;
        const char* line;
    } statuses[] = {{200, "200 OK"},
                    {400, "400 Bad Request"},
                    {401, "401 Unauthorized"},
                    {404, "404 Not Found"},
                    {500, "404 Not Found"}};

    for (const auto& s : statuses)
        EXPECT_EQ (statusText (s.status), s.line);
}

// JSON has no notation for infinity, so the framework's writer puts null in its place. This
// records the behaviour that the refusal of out-of-range numbers further down relies on.
TEST (Response, NonFiniteNumbersBecomeNull)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("value", std::numeric_limits<double>::infinity());
    EXPECT_TRUE (juce::JSON::toString (juce::var (o), true).contains ("null"));
}

// The framework reads integer literals into 64 bits without an overflow
// check, so 2^64 would arrive as 0: a literal of 19 or more digits is read as
// the decimal it equals, and keeps its size.
TEST (Judging, HugeIntegerLiteralsKeepTheirSize)
{
    // Each input is paired with a spelling that the framework reads correctly. For 2^64 that is
    // the same digits with ".0" appended, which sends them through the decimal reader instead of
    // the integer one.
    const struct
    {
        const char* in;
        const char* sameAs; // as the framework's parser reads this
    } cases[] = {
        {R"({"slot":18446744073709551616})", R"({"slot":18446744073709551616.0})"},
        {R"({"slot":-36893488147419103232,"x":[1,2]})", R"({"slot":-36893488147419103232.0,"x":[1,2]})"},
        {R"({"slot":123456789012345678})", R"({"slot":123456789012345678})"},   // 18 digits fit
        {R"({"v":12345678901234567890.5})", R"({"v":12345678901234567890.5})"}, // already a decimal
        {R"({"s":"18446744073709551616"})", R"({"s":"18446744073709551616"})"}, // inside a string
        {R"({"s":"a\"18446744073709551616"})", R"({"s":"a\"18446744073709551616"})"},
    };

    for (const auto& c : cases)
    {
        const std::string in (c.in);
        // Both sides go through the same writer, so equal text means equal names, order and number
        // format.
        EXPECT_EQ (juce::JSON::toString (parseRequestBody (in.data(), in.size()), true),
                   juce::JSON::toString (juce::JSON::parse (c.sameAs), true))
            << c.in;
    }

    const auto j =
        judge (post ("Authorization: Bearer s3cret-Token",
                     R"({"command":"x","payload":{"slot":18446744073709551616,"n":-18446744073709551616}})"));
    ASSERT_EQ (j.status, 200);
    // The largest signed 64-bit integer is about 9.22e18, so no value held as such an integer
    // could pass this check or the negative one below.
    EXPECT_GT ((double)j.payload["slot"], 1.0e19);
    EXPECT_LT ((double)j.payload["n"], -1.0e19);
}

// A literal beyond the range of a double would reach the command as infinity
// and come back as null: it is refused, naming the literal.
TEST (Judging, NumbersOutOfRangeAreRefused)
{
    // The error quotes the literal as the client wrote it, sign and letter case included, and cuts
    // it to 40 characters: 400 nines come back as 40. Digits inside a string are not numbers and
    // pass.
    const struct
    {
        std::string payload;
        bool refused;
        std::string shown; // in the error text
    } cases[] = {
        {R"({"value":1e999})", true, "1e999"},
        {R"({"value":-1E+400})", true, "-1E+400"},
        {R"({"list":[0,[2.5e308]]})", true, "2.5e308"},
        {"{\"slot\":" + std::string (400, '9') + "}", true, std::string (40, '9')}, // shortened
        {R"({"value":1e300})", false, ""},  // (the framework's reader on Windows rounds 1.79e308 up)
        {R"({"value":1e-999})", false, ""}, // too small is zero, as before
        {R"({"value":"1e999"})", false, ""},
    };

    for (const auto& c : cases)
    {
        const auto j = judge (post ("Authorization: Bearer s3cret-Token",
                                    R"({"command":"parameter.set","payload":)" + c.payload + "}"));

        if (!c.refused)
        {
            // An accepted request has no error text to compare, so the rest of the loop is
            // skipped.
            EXPECT_EQ (j.status, 200) << c.payload;
            continue;
        }

        EXPECT_EQ (j.status, 400) << c.payload;
        EXPECT_EQ (j.reply["error"].toString(),
                   "Invalid JSON request: the number " + juce::String (c.shown) + " is out of range.");
    }
}

// The bridge's reader must give exactly the values the framework's parser
// gives (the dispatcher was written against those), long "audio" texts and a
// repeated key included.
TEST (RequestParsing, SameValuesAsTheFrameworkParser)
{
    // Long enough to count as a long "audio" text; the entry "short" below covers the other side.
    // The entries move the long text around (another parent, key order, repeated, cut off),
    // because a reader that treats it specially must still put it back in its exact place.
    const std::string audio (4096, 'A');
    const std::string bodies[] = {
        // A repeated key keeps its first place and its last value.
        R"({"command":"x","payload":{"a":1,"b":2,"a":3}})", R"({"command":"first","command":"second"})",
        R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k3":"again","k10":10})",
        // Numbers at the edges of int and int64, signs, decimals, exponents.
        R"({"n":[0,-0,2147483647,2147483648,-2147483648,-2147483649,999999999999999999,-999999999999999999]})",
        R"({"d":[0.5,-0.0,1e5,1E-5,2.5e+3,0.1,3.141592653589793238462643383279,1e308,4.9e-324]})",
        // Escapes, non-ASCII text, literals, nesting, white space, what follows.
        R"({"s":"tab\there \"q\" \\ \/ \u00e4\u20ac \ud83c\udfb5 \n","t":true,"f":false,"z":null})",
        "{\"s\":\"Ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x8e\xb5\"}",
        R"( { "a" : [ [ ] , { } , [ { "b" : [ 1 ] } ] ] } trailing)", R"([1,"two",{"three":3}])",
        R"({"command":"audio.process","payload":{"trackId":"t","samples":512,"audio":")" + audio + R"("}})",
        R"({"payload":{"audio" :  ")" + audio + R"(","channels":1},"command":"audio.process"})",
        R"({"command":"x","payload":{"nested":{"audio":")" + audio + R"("}}})",       // not the payload's
        R"({"command":"x","audio":")" + audio + R"(","payload":{"audio":""}})",       // top-level one
        R"({"command":"x","payload":{"audio":")" + audio + R"(","audio":"second"}})", // two keys
        R"({"command":"x","payload":{"note":"\"audio\":\"","audio":")" + audio + R"("}})", // escapes
        R"({"command":"x","payload":{"audio":"short"}})",
        R"({"command":"x","payload":{"list":["audio",")" + audio + R"("],"audio":")" + audio + R"("}})",
        R"({"command":"x","payload":{"audio":")" + audio + R"(")", // truncated
        // A batch: every track's own "audio", one absent, one a number.
        R"({"command":"audio.processTracks","payload":{"samples":1,"tracks":[{"trackId":"a","audio":")" +
            audio + R"("},{"trackId":"b"},{"trackId":"c","audio":7},{"trackId":"d","audio":")" + audio +
            R"(x"}]}})",
        R"({"command":"x","payload":{"tracks":[{"audio":")" + audio + R"(","audio":"y"},{"audio":")" + audio +
            R"("}]}})", // a repeated key inside a track
    };

    for (const auto& body : bodies)
    {
        // The framework's parser takes a decoded string, while the bridge's reader gets the raw
        // bytes, so this also checks that both decode them alike.
        const auto expected = juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int)body.size()));
        const auto actual = parseRequestBody (body.data(), body.size());
        // The truncated body runs through here too, so a failed parse has to look the same from
        // both. Only the first 80 characters are printed, since some bodies hold thousands.
        EXPECT_EQ (juce::JSON::toString (actual, true), juce::JSON::toString (expected, true))
            << body.substr (0, 80);
    }

    const std::string repeated = R"({"a":1,"b":2,"a":3})";
    const auto parsed = parseRequestBody (repeated.data(), repeated.size());
    ASSERT_TRUE (parsed.isObject());
    // A reference into the object owned by the parsed value, which must stay alive while it is
    // used. Looking at the set directly shows that the repeated key was merged: two entries, with
    // "a" still first but now holding 3.
    const auto& properties = parsed.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 2);
    EXPECT_EQ (properties.getName (0).toString(), "a");
    EXPECT_EQ ((int)properties.getValueAt (0), 3);
}

// The reply writer has to match the framework byte for byte, with a long audio text, a short one
// and none at all. One audio text ends in a quote that needs escaping, and one reply holds another
// text ahead of its audio that must come out as itself.
TEST (ReplyWriting, SameBytesAsTheFrameworkWriter)
{
    // Eight characters repeated 100 times give 800, including the "+", "/" and "=" found in Base64
    // text.
    const auto audio = juce::String::repeatedString ("AbC+/9==", 100);
    const juce::var replies[] = {
        makeErrorObject ("x"),
        juce::JSON::parse ("{\"ok\": true, \"audio\": \"" + audio + "\", \"channels\": 2, \"samples\": 100}"),
        juce::JSON::parse ("{\"ok\": true, \"audio\": \"short\"}"),
        juce::JSON::parse ("{\"ok\": true, \"audio\": \"" + audio + "\\\"\"}"),
        juce::JSON::parse (
            "{\"ok\": true, \"note\": \"quorval-audio-text-placeholder-5c0e9a\", \"audio\": \"" + audio +
            "\"}"),
    };

    // The arguments ask for the multi-line form with up to 15 decimal places; serialiseReply must
    // keep to the same layout.
    for (const auto& reply : replies)
        EXPECT_EQ (serialiseReply (reply), juce::JSON::toString (reply, false, 15));
}

// The word-at-a-time scans of request bodies against the plain definitions
// they stand for, with the interesting byte at every position of a word.
TEST (BodyScans, AgreeWithTheirPlainDefinitions)
{
    // Lengths of 0, 1, 7, 8 and 17 move the special bytes to both sides of an 8-byte boundary,
    // before and after.
    const std::string fills[] = {"", "a", "abcdefg", "abcdefgh", "abcdefghijklmnopq"};
    // These cover a complete two-byte character, a byte UTF-8 never uses, a zero byte, the last
    // ASCII value, a lone continuation byte and a three-byte character cut short. The zero byte is
    // built by count, because a literal "\0" would make an empty string.
    const std::string specials[] = {"",     "\xc3\xa9", "\xff",    std::string (1, '\0'),
                                    "\x7f", "\x80",     "\xe2\x82"};

    for (const auto& before : fills)
        for (const auto& special : specials)
            for (const auto& after : fills)
            {
                const auto text = before + special + after;
                const auto expectedPrefix = [&]
                {
                    size_t i = 0;
                    // The cast is needed because char may be signed: 0xc3 would then be negative
                    // and pass as less than 0x80. With "abcdefg" before it, the loop stops at 7.
                    while (i < text.size() && text[i] != 0 && (unsigned char)text[i] < 0x80)
                        ++i;
                    return i;
                }();

                EXPECT_EQ (bridge::asciiPrefixLength (text.data(), text.size()), expectedPrefix);
                EXPECT_EQ (bridge::isValidUtf8 (text.data(), text.size()),
                           juce::CharPointer_UTF8::isValidString (text.data(), (int)text.size()));
            }

    // Nesting: brackets inside strings never count, escapes are honoured
    // wherever they fall.
    const struct
    {
        // A quote after an even run of backslashes closes the string, and after an odd run it does
        // not. With two, the brackets that follow count (1 + 3 = 4); with three, the braces are
        // still text and the depth stays 1.
        std::string json;
        int depth;
    } nesting[] = {
        {R"({"a":"[[[[[[[[[[[[","b":[1]})", 2},
        {R"({"a":"\"[[[[","b":{"c":[]}})", 3},
        {R"({"a":"0123456789\\","b":[[[]]]})", 4},
        {R"({"a":"0123456789\\\"{{{{{{{","b":1})", 1},
        {R"(["x\"y", ["z"]])", 2},
        {R"({"open":"never closed [[[[)", 1},
        {"[\"" + std::string (5000, 'A') + "\",[[]]]", 3},
    };

    for (const auto& c : nesting)
        EXPECT_EQ (bridge::jsonNestingDepth (c.json.data(), c.json.size()), c.depth) << c.json;
}

// The larger limit is granted in two steps: the header block alone must show the right route and
// token, and once the bytes are in, the command must be the batch one. Otherwise a body over the
// usual limit is refused.
TEST (BatchLimit, OnlyAnAuthorizedBatchIsReadPastTheUsualLimit)
{
    const std::string auth = "Authorization: Bearer s3cret-Token";
    const auto over = [&] (const std::string& head, size_t bodyBytes, const std::string& headers)
    {
        // A body of the given size that starts as given and is valid JSON.
        auto body = head + std::string (bodyBytes - head.size() - 3, 'A') + "\"}}";
        // The filler is sized so that head, filler and the three closing characters add up to
        // exactly bodyBytes. The head must leave a string open two objects deep, and bodyBytes
        // must be at least three more than its length, or the unsigned subtraction wraps.
        return post (headers, body);
    };

    const auto batchHead = std::string (R"({"command":"audio.processTracks","payload":{"x":")");
    const auto otherHead = std::string (R"({"command":"audio.process","payload":{"audio":")");
    // Over the usual limit by 1000 bytes in the body alone, yet within the batch limit, so the
    // command and the token decide the outcome.
    const auto big = maxRequestBytes + 1000;

    // The limit follows the header block: unknown, wrong route or token.
    for (const auto& [request, limit] : std::vector<std::pair<std::string, size_t>>{
             {post (auth, "{}"), maxBatchRequestBytes},
             {"POST /v1/command HTTP/1.1\r\nAuthorization: Bear", maxRequestBytes},
             {post ("Authorization: Bearer wrong", "{}"), maxRequestBytes},
             {"GET /v1/command HTTP/1.1\r\n" + auth + "\r\n\r\n", maxRequestBytes}})
        EXPECT_EQ (requestByteLimit (request.data(), request.size(), "s3cret-Token"), limit) << request;

    struct Case
    {
        const char* what;
        std::string request;
        // Whether the reader got the whole request. The first two cases hold the same bytes and
        // differ only in this flag: a batch that was cut off gets its own error, not the general
        // JSON one.
        bool complete;
        int status;
        juce::String error; // empty: judged as a command
    };

    const Case cases[] = {
        {"a complete batch", over (batchHead, big, auth), true, 200, {}},
        {"a batch cut off at its limit", over (batchHead, big, auth), false, 400, batchTooLargeText()},
        {"another command, as before", over (otherHead, big, auth), true, 400, "Invalid JSON request."},
        {"a batch without the token", over (batchHead, big, "Authorization: Bearer wrong"), true, 401,
         "Quorval native-host authorization failed."},
        {"a small batch", post (auth, R"({"command":"audio.processTracks","payload":{}})"), true, 200, {}},
    };

    for (const auto& c : cases)
    {
        const auto j = judgeReadRequest (c.request.data(), c.request.size(), c.complete, "s3cret-Token");
        EXPECT_EQ (j.status, c.status) << c.what;

        if (c.error.isNotEmpty())
            EXPECT_EQ (j.reply["error"].toString(), c.error) << c.what;
        else
            EXPECT_EQ (j.command, "audio.processTracks") << c.what;
    }
}

// The command has to be found without parsing the whole body, which may be cut off. Only a string
// under a top-level "command" key counts: the one inside the payload is skipped, along with the
// brace in its text, and escaped quotes do not start a key. An empty result means none was found,
// so a body cut before its command looks the same as one without it.
TEST (BatchLimit, CommandPeekedFromTheFirstBytes)
{
    const std::pair<std::string, juce::String> cases[] = {
        {R"({"command":"audio.processTracks","payload":{"tracks":[{"audio":"AAA)", "audio.processTracks"},
        {R"( { "payload" : {"command":"inner","a":[1,{"b":"}"}]}, "n": -1.5e3, "t": true ,)"
         R"("command" : "late" })",
         "late"},
        {R"({"note":"say \"command\":\"x\"","command":"y"})", "y"},
        {R"({"payload":{"tracks":[{"audio":"AAAA)", {}}, // cut off before any command
        {R"({"command":7})", {}},
        {R"(["command","x"])", {}},
        {"", {}},
    };

    for (const auto& [body, command] : cases)
        EXPECT_EQ (peekCommand (body.data(), body.size()), command) << body;
}
