/*
 * Turns the raw bytes of an HTTP request into a Judgement, and a reply into the bytes of an HTTP
 * response. judgeReadRequest decides how much of the buffer counts, judgeRequest checks the route
 * and then the token, and judgeBody parses the JSON and picks out the command, id and payload. The
 * functions keep no state between calls, so each one searches for the header terminator again
 * instead of relying on an earlier result. The body starts four bytes after that terminator.
 */
#include "BridgeRequest.h"

#include "JsonText.h"

#include "ByteScan.h"
#include "ReplyJson.h"
#include "RequestJson.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bridge
{
// Folds only A to Z on both sides and leaves other bytes as they are, so the result does not
// depend on the locale. Both pointers must have size readable bytes.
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

    // Takes eight bytes at a time while none is zero or above 0x7F. A word that fails is not
    // counted; the byte loop below then finds the exact place inside it, and also handles a tail
    // of fewer than eight bytes.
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

    // The result is the offset of the first CR, so the header block passed on as that many bytes
    // lacks the line break of its last line. The header parsers therefore accept the end of the
    // block as the end of a line.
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

        // The cap is one above INT_MAX, so the magnitude of INT_MIN still fits. Text of 2147483648
        // or more gives INT_MAX, and with a minus sign INT_MIN. Capping at every digit keeps the
        // multiplication from overflowing however long the text is.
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

        // Only a full CR LF ends the value, or the end of the block when this is the last header.
        // A CR alone stays in the text, where it stops the number.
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

    // Added as long long, so a declared INT_MAX cannot overflow. With the terminator at 100 and 20
    // bytes declared, the total is 100 + 4 + 20 = 124; with -200 declared it would be -96, which
    // becomes -1.
    const auto total =
        (long long)terminator + 4 + (long long)findDeclaredContentLength (data, (size_t)terminator);
    return total < 0 ? -1 : total;
}

bool isCommandRoute (const char* data, size_t size) noexcept
{
    static constexpr char route[] = "POST /v1/command ";
    constexpr size_t routeLength = sizeof (route) - 1;

    // The space at the end of the route makes the path match as a whole, so a longer path or one
    // with a query is not this route. The comparison is case-sensitive.
    return size >= routeLength && std::memcmp (data, route, routeLength) == 0 &&
           findHeaderTerminator (data, size) >= 0;
}

bool constantTimeEquals (const char* a, const char* b, size_t size) noexcept
{
    unsigned char difference = 0;

    // Collects the differing bits of every byte pair and has no early exit, which would reveal the
    // position of the first mismatch. Both buffers must hold size bytes.
    for (size_t i = 0; i < size; ++i)
        difference |= (unsigned char)(a[i] ^ b[i]);

    return difference == 0;
}

bool isAuthorized (const char* headerData, size_t headerSize, const juce::String& token)
{
    // Without this, an empty expected token would match after any bearer prefix, because comparing
    // zero bytes succeeds.
    if (token.isEmpty())
        return false;

    static constexpr char prefix[] = "authorization: bearer ";
    constexpr size_t prefixLength = sizeof (prefix) - 1;

    const std::string header (headerData, headerSize);
    const std::string expected = token.toStdString();

    bool found = false;

    // Every header line that starts with the prefix is checked, and each
    // check of the token takes the same time, so the reply time says nothing
    // about how much of the token was right. Only the start of a line counts:
    // the same words inside another header's value carry no token.
    for (size_t i = 0; i + prefixLength <= header.size(); ++i)
    {
        // Looking back two bytes needs i to be at least 2, which also keeps the request line
        // itself from counting as a header.
        const bool startsLine = i >= 2 && header[i - 2] == '\r' && header[i - 1] == '\n';

        if (!startsLine || !asciiEqualsIgnoreCase (header.data() + i, prefix, prefixLength))
            continue;

        const auto tokenStart = i + prefixLength;

        // The length test keeps the comparison inside the header. The comparison stands to the
        // left of the or, so it still runs after an earlier line has matched; swapping the two
        // would skip it.
        if (tokenStart + expected.size() <= header.size())
            found =
                constantTimeEquals (header.data() + tokenStart, expected.data(), expected.size()) || found;
    }

    return found;
}

bool asksToContinue (const char* header, size_t size) noexcept
{
    static constexpr char name[] = "expect:";
    static constexpr char expectation[] = "100-continue";
    constexpr size_t nameLength = sizeof (name) - 1, expectationLength = sizeof (expectation) - 1;

    // Starts at 2 for the look back at the preceding CR LF, so the request line is never taken for
    // a header.
    for (size_t i = 2; i + nameLength <= size; ++i)
    {
        if (header[i - 2] != '\r' || header[i - 1] != '\n' ||
            !asciiEqualsIgnoreCase (header + i, name, nameLength))
            continue;

        auto start = i + nameLength, end = start;

        while (end < size && header[end] != '\r')
            ++end;

        while (start < end && (header[start] == ' ' || header[start] == '\t'))
            ++start;

        while (end > start && (header[end - 1] == ' ' || header[end - 1] == '\t'))
            --end;

        // The lengths must agree after trimming, so a value that lists further expectations does
        // not match.
        if (end - start == expectationLength &&
            asciiEqualsIgnoreCase (header + start, expectation, expectationLength))
            return true;
    }

    return false;
}

juce::var parseRequestBody (const char* data, size_t size)
{
    return parseRequestJson (data, size).value;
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
    // The var holds a counted reference to the new object, so nothing has to delete it.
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

    // isCommandRoute has already required a terminator, so the cast cannot meet -1.
    const auto terminator = (size_t)findHeaderTerminator (data, size);

    // Only the bytes before the terminator are passed, so an authorization line inside the body
    // carries no token.
    if (!isAuthorized (data, terminator, token))
    {
        judgement.status = 401;
        judgement.reply = makeErrorObject ("Quorval native-host authorization failed.");
        return judgement;
    }

    return judgeBody (data + terminator + 4, size - terminator - 4);
}

Judgement judgeBody (const char* body, size_t bodySize)
{
    Judgement judgement;

    // Bodies that are not UTF-8, or nest deeper than any command needs (the
    // parser is recursive), are refused before parsing.
    const bool parseable = bodySize == 0 || (isValidUtf8 (body, bodySize) &&
                                             jsonNestingDepth (body, bodySize) <= maxJsonNesting);
    const auto read = parseable ? parseRequestJson (body, bodySize) : RequestJson();
    const auto& parsed = read.value;
    // Copied before the refusal below, so a 400 reports it too.
    judgement.addedManyNames = read.addedManyNames;

    if (!parsed.isObject())
    {
        judgement.status = 400;
        judgement.reply = makeErrorObject (read.problem == RequestJson::Problem::numberOutOfRange
                                               ? numberOutOfRangeText (read.literal)
                                               : juce::String ("Invalid JSON request."));
        return judgement;
    }

    judgement.status = 200;

    if (auto* object = parsed.getDynamicObject())
    {
        judgement.command = object->getProperty ("command").toString();
        judgement.id = object->getProperty ("id");
        // Only a missing payload becomes an empty object. One that is present is passed on as it
        // is, even when it is null or not an object.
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

static bool isJsonSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t requestByteLimit (const char* data, size_t size, const juce::String& token)
{
    const auto terminator = findHeaderTerminator (data, size);

    // Until the header block is complete the smaller limit holds, so the answer can grow as more
    // bytes arrive and has to be asked for again.
    if (terminator < 0 || !isCommandRoute (data, size) || !isAuthorized (data, (size_t)terminator, token))
        return maxRequestBytes;

    return maxBatchRequestBytes;
}

// Walks the members of the top-level object and stops at the first "command" whose value is a
// string; one with another kind of value is passed over. Names nested deeper do not count. Escapes
// are not decoded, so a command or key spelled with them does not compare equal to its plain form.
juce::String peekCommand (const char* body, size_t size)
{
    size_t i = 0;
    const auto skipSpace = [&]
    {
        while (i < size && isJsonSpace (body[i]))
            ++i;
    };

    // Past a string starting at i (its opening quote); false when cut off.
    const auto skipString = [&]
    {
        for (++i; i < size; ++i)
        {
            // Steps over the escaped byte together with the loop's own increment, so an escaped
            // quote does not end the string. A backslash as the last byte moves i past size, which
            // ends the loop and returns false.
            if (body[i] == '\\')
                ++i;
            else if (body[i] == '"')
            {
                ++i;
                return true;
            }
        }

        return false;
    };

    skipSpace();

    if (i >= size || body[i] != '{')
        return {};

    ++i;

    for (;;)
    {
        skipSpace();

        if (i >= size || body[i] != '"')
            return {};

        const auto keyStart = i + 1;

        if (!skipString())
            return {};

        // skipString leaves i one past the closing quote, so the key is the bytes from keyStart up
        // to, but not including, i - 1.
        const auto keyEnd = i - 1;
        skipSpace();

        if (i >= size || body[i] != ':')
            return {};

        ++i;
        skipSpace();

        if (i >= size)
            return {};

        const auto valueStart = i;

        if (body[i] == '"')
        {
            if (!skipString())
                return {};

            // The length leaves out both quotes. For a two-letter value whose opening quote is at
            // 10, i is now 14, and 14 - 1 - 10 - 1 = 2.
            if (keyEnd - keyStart == 7 && std::memcmp (body + keyStart, "command", 7) == 0)
                return juce::String::fromUTF8 (body + valueStart + 1, (int)(i - 1 - valueStart - 1));
        }
        else
        {
            // A number, literal, object or array: to the comma or brace that
            // ends it at this level.
            int depth = 0;

            while (i < size)
            {
                const auto c = body[i];

                if (c == '"')
                {
                    if (!skipString())
                        return {};

                    // i is already past the string, so the increment below must not run. Brackets
                    // and commas inside strings thus never change the depth or end the value.
                    continue;
                }

                if (c == '{' || c == '[')
                    ++depth;
                else if (c == '}' || c == ']')
                {
                    if (depth == 0)
                        break;

                    --depth;
                }
                else if (c == ',' && depth == 0)
                    break;

                ++i;
            }
        }

        skipSpace();

        // The closing brace, the end of the bytes and malformed text all end the search here
        // without a command.
        if (i >= size || body[i] != ',')
            return {};

        ++i;
    }
}

juce::String batchTooLargeText()
{
    return "The request is larger than audio.processTracks takes (" +
           juce::String ((juce::int64)maxBatchRequestBytes) + " bytes with its header).";
}

// Applies the size rule that needs the command's name. At 3 MiB, an authorized audio.processTracks
// that arrived whole goes to judgeRequest in full, while another command is judged on its first 2
// MiB.
Judgement judgeReadRequest (const char* data, size_t size, bool complete, const juce::String& token)
{
    if (size <= maxRequestBytes)
        return judgeRequest (data, size, token);

    if (requestByteLimit (data, size, token) == maxBatchRequestBytes)
    {
        const auto terminator = (size_t)findHeaderTerminator (data, size);

        // The body may be incomplete here, so the name is peeked at and not parsed. It is found
        // only if it lies within the bytes that arrived.
        if (peekCommand (data + terminator + 4, size - terminator - 4) == "audio.processTracks")
        {
            if (complete)
                return judgeRequest (data, size, token);

            Judgement judgement;
            judgement.status = 400;
            judgement.reply = makeErrorObject (batchTooLargeText());
            return judgement;
        }
    }

    return judgeRequest (data, maxRequestBytes, token);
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

namespace
{
// Room before the body for the header block, which is put in front of it
// once the body's length is known.
constexpr size_t headerRoom = 256;

// text: headerRoom bytes, then the body.
juce::MemoryBlock finishHttpResponse (int status, std::string& text)
{
    // The text must already start with headerRoom bytes, or this subtraction wraps around.
    const auto bodyBytes = text.size() - headerRoom;

    const auto header = "HTTP/1.1 " + statusText (status).toStdString() +
                        "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
                        "Content-Length: " +
                        std::to_string (bodyBytes) + "\r\nConnection: close\r\n\r\n";

    // Places the header so that it ends where the body begins, and the response is copied from
    // there without the unused spaces. A 200 with a 1000-byte body has a 132-byte header, so it
    // starts at 256 - 132 = 124. A header longer than headerRoom would wrap this value, so raise
    // the constant when adding header lines.
    const auto start = headerRoom - header.size();
    std::memcpy (text.data() + start, header.data(), header.size());
    return juce::MemoryBlock (text.data() + start, text.size() - start);
}
} // namespace

juce::MemoryBlock buildHttpResponse (int status, const juce::var& reply)
{
    std::string text (headerRoom, ' ');
    appendReplyJson (text, reply);
    return finishHttpResponse (status, text);
}

juce::MemoryBlock buildHttpResponse (int status, std::string json)
{
    // Moves the body once to give it the same layout that the other overload builds from the
    // start.
    json.insert (0, headerRoom, ' ');
    return finishHttpResponse (status, json);
}
} // namespace bridge
