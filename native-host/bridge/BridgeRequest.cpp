#include "BridgeRequest.h"

#include "JsonText.h"

#include "ByteScan.h"
#include "ReplyJson.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace bridge
{
static bool asciiEqualsIgnoreCase (const char* a, const char* b, size_t size) noexcept
{
    for (size_t i = 0; i < size; ++i)
    {
        auto x = a[i], y = b[i];

        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (char)(y - 'A' + 'a');
        if (x != y)
            return false;
    }

    return true;
}

size_t asciiPrefixLength (const char* data, size_t size) noexcept
{
    size_t i = 0;

    for (; i + 8 <= size; i += 8)
    {
        const auto word = bytescan::loadWord (data + i);

        if (bytescan::hasHighBit (word) || bytescan::hasByteBelow (word, 1))
            break;
    }

    while (i < size && data[i] != 0 && (unsigned char)data[i] < 0x80)
        ++i;

    return i;
}

bool isValidUtf8 (const char* data, size_t size)
{
    // ASCII is valid as it is; the first byte that is not goes to the
    // framework's own check with everything after it.
    const auto ascii = asciiPrefixLength (data, size);
    return ascii == size || juce::CharPointer_UTF8::isValidString (data + ascii, (int)(size - ascii));
}

long findHeaderTerminator (const char* data, size_t size) noexcept
{
    if (size < 4)
        return -1;

    for (size_t i = 0; i + 4 <= size; ++i)
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
            return (long)i;

    return -1;
}

int parseIntLikeAtoi (const std::string& text) noexcept
{
    const char* p = text.c_str();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    long long value = 0;

    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + (long long)(*p - '0');

        if (value > (long long)INT_MAX + 1)
            value = (long long)INT_MAX + 1; // saturate; more digits change nothing

        ++p;
    }

    if (negative)
        return value > INT_MAX ? INT_MIN : (int)-value;

    return value > INT_MAX ? INT_MAX : (int)value;
}

int findDeclaredContentLength (const char* header, size_t size)
{
    static constexpr char name[] = "content-length:";
    constexpr size_t nameLength = sizeof (name) - 1;

    for (size_t i = 0; i + nameLength <= size; ++i)
    {
        if (!asciiEqualsIgnoreCase (header + i, name, nameLength))
            continue;

        const auto valueStart = i + nameLength;
        auto valueEnd = valueStart;

        while (valueEnd < size &&
               !(header[valueEnd] == '\r' && valueEnd + 1 < size && header[valueEnd + 1] == '\n'))
            ++valueEnd;

        return parseIntLikeAtoi (std::string (header + valueStart, valueEnd - valueStart));
    }

    return 0;
}

long long expectedRequestLength (const char* data, size_t size)
{
    const auto terminator = findHeaderTerminator (data, size);

    if (terminator < 0)
        return -1;

    const auto total =
        (long long)terminator + 4 + (long long)findDeclaredContentLength (data, (size_t)terminator);
    return total < 0 ? -1 : total;
}

bool isCommandRoute (const char* data, size_t size) noexcept
{
    static constexpr char route[] = "POST /v1/command ";
    constexpr size_t routeLength = sizeof (route) - 1;

    return size >= routeLength && std::memcmp (data, route, routeLength) == 0 &&
           findHeaderTerminator (data, size) >= 0;
}

bool constantTimeEquals (const char* a, const char* b, size_t size) noexcept
{
    unsigned char difference = 0;

    for (size_t i = 0; i < size; ++i)
        difference |= (unsigned char)(a[i] ^ b[i]);

    return difference == 0;
}

bool isAuthorized (const char* headerData, size_t headerSize, const juce::String& token)
{
    if (token.isEmpty())
        return false;

    static constexpr char prefix[] = "authorization: bearer ";
    constexpr size_t prefixLength = sizeof (prefix) - 1;

    const std::string header (headerData, headerSize);
    const std::string expected = token.toStdString();

    bool found = false;

    // Every place where the prefix matches is checked, and each check of the
    // token takes the same time, so the reply time says nothing about how much
    // of the token was right.
    for (size_t i = 0; i + prefixLength <= header.size(); ++i)
    {
        if (!asciiEqualsIgnoreCase (header.data() + i, prefix, prefixLength))
            continue;

        const auto tokenStart = i + prefixLength;

        if (tokenStart + expected.size() <= header.size())
            found =
                constantTimeEquals (header.data() + tokenStart, expected.data(), expected.size()) || found;
    }

    return found;
}

std::string widenHugeIntegers (const char* data, size_t size)
{
    std::string out;
    out.reserve (size + 8);
    json_text::StringLiteralTracker strings;
    size_t i = 0;

    while (i < size)
    {
        const auto c = data[i];

        if (strings.isInString (c))
        {
            out += c;
            ++i;
            continue;
        }

        // A number token starts with a digit that does not continue a word
        // (such as the digits of "1e5" after the "e").
        const bool startsNumber =
            c >= '0' && c <= '9' &&
            (i == 0 ||
             !((data[i - 1] >= '0' && data[i - 1] <= '9') || data[i - 1] == '.' || data[i - 1] == 'e' ||
               data[i - 1] == 'E' || data[i - 1] == '+' || (data[i - 1] >= 'a' && data[i - 1] <= 'z') ||
               (data[i - 1] >= 'A' && data[i - 1] <= 'Z')));

        if (!startsNumber)
        {
            out += c;
            ++i;
            continue;
        }

        auto end = i;

        while (end < size && data[end] >= '0' && data[end] <= '9')
            ++end;

        out.append (data + i, end - i);

        // The framework reads integer literals into 64 bits without an overflow
        // check, so 2^64 would arrive as 0; as a decimal it keeps its size.
        const bool isFraction = end < size && (data[end] == '.' || data[end] == 'e' || data[end] == 'E');

        if (end - i >= 19 && !isFraction)
            out += ".0";

        i = end;
    }

    return out;
}

namespace
{
// A block's "audio" text is the bulk of an audio.process request, and the
// framework's JSON parser copies it one character at a time. When the body
// has no escapes at all and exactly one "audio" key, that key's long string
// is cut out before parsing and put back into the payload afterwards; the
// result is the same value the parser gives for the whole body.
struct AudioCut
{
    size_t start = 0, end = 0; // the string's content, without quotes
};

bool isJsonSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool findSoleAudioString (const char* data, size_t size, AudioCut& cut)
{
    if (std::memchr (data, '\\', size) != nullptr)
        return false;

    int audioKeys = 0;
    bool found = false;
    size_t i = 0;

    while (i < size)
    {
        if (data[i] != '"')
        {
            ++i;
            continue;
        }

        const auto* close = static_cast<const char*> (std::memchr (data + i + 1, '"', size - i - 1));

        if (close == nullptr)
            return false;

        const auto textStart = i + 1;
        const auto textEnd = (size_t)(close - data);
        auto next = textEnd + 1;

        while (next < size && isJsonSpace (data[next]))
            ++next;

        const bool isKey = next < size && data[next] == ':';

        if (isKey && textEnd - textStart == 5 && std::memcmp (data + textStart, "audio", 5) == 0)
        {
            ++audioKeys;
            auto value = next + 1;

            while (value < size && isJsonSpace (data[value]))
                ++value;

            if (value < size && data[value] == '"')
            {
                const auto* valueClose =
                    static_cast<const char*> (std::memchr (data + value + 1, '"', size - value - 1));

                if (valueClose == nullptr)
                    return false;

                cut.start = value + 1;
                cut.end = (size_t)(valueClose - data);
                found = true;
                i = cut.end + 1;
                continue;
            }
        }

        i = textEnd + 1;
    }

    return audioKeys == 1 && found && cut.end - cut.start >= 256;
}

// The text between two pointers as the parser would give it: ASCII without
// NUL (the block's base64) is copied whole, anything else goes through the
// decoder.
juce::String makeText (const char* start, const char* end)
{
    if (asciiPrefixLength (start, (size_t)(end - start)) != (size_t)(end - start))
        return juce::String::fromUTF8 (start, (int)(end - start));

    return juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (end));
}
} // namespace

juce::var parseRequestBody (const char* data, size_t size)
{
    const auto parseAll = [] (const char* text, size_t length)
    {
        const auto widened = widenHugeIntegers (text, length);
        return juce::JSON::parse (juce::String::fromUTF8 (widened.data(), (int)widened.size()));
    };

    AudioCut cut;

    if (!findSoleAudioString (data, size, cut))
        return parseAll (data, size);

    std::string rest (data, cut.start);
    rest.append (data + cut.end, size - cut.end);
    auto parsed = parseAll (rest.data(), rest.size());

    // Only the payload's own "audio" is put back; anywhere else, parse it all.
    if (auto* object = parsed.getDynamicObject())
        if (auto* payload = object->getProperty ("payload").getDynamicObject())
            if (payload->hasProperty ("audio") && payload->getProperty ("audio").isString() &&
                payload->getProperty ("audio").toString().isEmpty())
            {
                payload->setProperty ("audio", makeText (data + cut.start, data + cut.end));
                return parsed;
            }

    return parseAll (data, size);
}

juce::String serialiseReply (const juce::var& reply)
{
    const auto text = writeReplyJson (reply);
    return juce::String (juce::CharPointer_UTF8 (text.data()),
                         juce::CharPointer_UTF8 (text.data() + text.size()));
}

juce::var makeErrorObject (const juce::String& message)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", false);
    object->setProperty ("error", message);
    return juce::var (object);
}

Judgement judgeRequest (const char* data, size_t size, const juce::String& token)
{
    Judgement judgement;

    if (!isCommandRoute (data, size))
    {
        judgement.status = 404;
        judgement.reply = makeErrorObject ("Use POST /v1/command.");
        return judgement;
    }

    const auto terminator = (size_t)findHeaderTerminator (data, size);

    if (!isAuthorized (data, terminator, token))
    {
        judgement.status = 401;
        judgement.reply = makeErrorObject ("Quorval native-host authorization failed.");
        return judgement;
    }

    const auto* body = data + terminator + 4;
    const auto bodySize = size - terminator - 4;

    // Bodies that are not UTF-8, or nest deeper than any command needs (the
    // parser is recursive), are refused before parsing.
    const bool parseable = bodySize == 0 || (isValidUtf8 (body, bodySize) &&
                                             jsonNestingDepth (body, bodySize) <= maxJsonNesting);
    const auto parsed = parseable ? parseRequestBody (body, bodySize) : juce::var();

    if (!parsed.isObject())
    {
        judgement.status = 400;
        judgement.reply = makeErrorObject ("Invalid JSON request.");
        return judgement;
    }

    judgement.status = 200;

    if (auto* object = parsed.getDynamicObject())
    {
        judgement.command = object->getProperty ("command").toString();
        judgement.payload = object->hasProperty ("payload") ? object->getProperty ("payload")
                                                            : juce::var (new juce::DynamicObject());
    }
    else
    {
        // A top-level array has neither a command nor a payload.
        judgement.payload = juce::var (new juce::DynamicObject());
    }

    return judgement;
}

juce::String statusText (int status)
{
    switch (status)
    {
    case 200:
        return "200 OK";
    case 400:
        return "400 Bad Request";
    case 401:
        return "401 Unauthorized";
    default:
        return "404 Not Found";
    }
}

juce::MemoryBlock buildHttpResponse (int status, const juce::var& reply)
{
    // The body is written once, after room for the header block; the header,
    // whose length depends on the body's, is then put in front of it.
    constexpr size_t headerRoom = 256;
    std::string text (headerRoom, ' ');
    appendReplyJson (text, reply);
    const auto bodyBytes = text.size() - headerRoom;

    const auto header = "HTTP/1.1 " + statusText (status).toStdString() +
                        "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
                        "Content-Length: " +
                        std::to_string (bodyBytes) + "\r\nConnection: close\r\n\r\n";

    const auto start = headerRoom - header.size();
    std::memcpy (text.data() + start, header.data(), header.size());
    return juce::MemoryBlock (text.data() + start, text.size() - start);
}
} // namespace bridge
