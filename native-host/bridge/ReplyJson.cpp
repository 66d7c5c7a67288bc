#include "ReplyJson.h"

#include "ByteScan.h"

#include <cstdio>
#include <cstring>
#include <typeinfo>

namespace bridge
{
namespace
{
constexpr int indentSize = 2;
constexpr const char* newLine = "\r\n";

bool isPlain (unsigned char c) noexcept
{
    return c >= 32 && c < 127 && c != '"' && c != '\\';
}

// Eight bytes tested at once. It must never accept a word holding a byte that isPlain refuses, or
// that byte would go out unescaped; refusing too much only costs speed, since the byte loop in
// writeString tries again.
bool isPlainWord (std::uint64_t word) noexcept
{
    using namespace bytescan;
    return !hasHighBit (word) && !hasByteBelow (word, 32) && !hasByte (word, 127) && !hasByte (word, '"') &&
           !hasByte (word, '\\');
}

void writeEscapedUnit (std::string& out, unsigned int unit)
{
    char text[8];
    std::snprintf (text, sizeof (text), "\\u%04x", unit & 0xffffu);
    out += text;
}

// One character the way the framework's writer treats it; false for the
// character 0, which ends the text there.
bool writeCharacter (std::string& out, juce::juce_wchar c)
{
    switch (c)
    {
    case 0:
        return false;
    case '\"':
        out += "\\\"";
        return true;
    case '\\':
        out += "\\\\";
        return true;
    case '\a':
        out += "\\a";
        return true;
    case '\b':
        out += "\\b";
        return true;
    case '\f':
        out += "\\f";
        return true;
    case '\t':
        out += "\\t";
        return true;
    case '\r':
        out += "\\r";
        return true;
    case '\n':
        out += "\\n";
        return true;
    default:
        break;
    }

    if (c >= 32 && c < 127)
    {
        out += (char)c;
        return true;
    }

    if (juce::CharPointer_UTF16::getBytesRequiredFor (c) > 2)
    {
        juce::CharPointer_UTF16::CharType units[2];
        juce::CharPointer_UTF16 utf16 (units);
        utf16.write (c);

        for (const auto unit : units)
            writeEscapedUnit (out, (unsigned short)unit);
    }
    else
    {
        writeEscapedUnit (out, (unsigned short)c);
    }

    return true;
}

void writeString (std::string& out, const juce::String& text)
{
    auto* p = text.getCharPointer().getAddress();
    const auto* const end = p + std::strlen (p); // the bytes as stored, not re-encoded

    for (;;)
    {
        const auto* run = p;

        // Plain bytes are copied as they are, a word at a time where possible.
        while (end - p >= 8 && isPlainWord (bytescan::loadWord (p)))
            p += 8;

        while (p < end && isPlain ((unsigned char)*p))
            ++p;

        out.append (run, (size_t)(p - run));

        // Everything else is decoded exactly as the framework decodes it; at
        // the end that is the terminator, which stops the text.
        juce::CharPointer_UTF8 character (p);

        if (!writeCharacter (out, character.getAndAdvance()))
            return;

        // Continues after all bytes of the decoded character, so the next run starts on a
        // character boundary.
        p = character.getAddress();
    }
}

void writeSpaces (std::string& out, int count)
{
    out.append ((size_t)count, ' ');
}

void write (std::string& out, const juce::var& value, int indent);

void writeArray (std::string& out, const juce::Array<juce::var>& array, int indent)
{
    out += '[';

    if (!array.isEmpty())
    {
        out += newLine;

        for (int i = 0; i < array.size(); ++i)
        {
            // Children sit one step deeper than the brackets: at indent 0 the elements get two
            // spaces and the closing bracket none.
            writeSpaces (out, indent + indentSize);
            write (out, array.getReference (i), indent + indentSize);

            if (i < array.size() - 1)
                out += ",";

            out += newLine;
        }

        writeSpaces (out, indent);
    }

    out += ']';
}

void writeObject (std::string& out, juce::DynamicObject& object, int indent)
{
    // A subclass may write itself differently: let it.
    if (typeid (object) != typeid (juce::DynamicObject))
    {
        juce::MemoryOutputStream stream;
        object.writeAsJSON (stream, indent, false, 15);
        out.append (static_cast<const char*> (stream.getData()), stream.getDataSize());
        return;
    }

    const auto& properties = object.getProperties();
    out += '{';
    // Written even when there are no properties, so an empty object spans two lines while an empty
    // array stays [].
    out += newLine;

    for (int i = 0; i < properties.size(); ++i)
    {
        writeSpaces (out, indent + indentSize);
        out += '"';
        writeString (out, properties.getName (i).toString());
        out += "\": ";
        write (out, properties.getValueAt (i), indent + indentSize);

        if (i < properties.size() - 1)
            out += ",";

        out += newLine;
    }

    writeSpaces (out, indent);
    out += '}';
}

// The same tests in the same order as the framework's writer.
void write (std::string& out, const juce::var& value, int indent)
{
    if (value.isString())
    {
        out += '"';
        writeString (out, value.toString());
        out += '"';
    }
    else if (value.isVoid())
    {
        out += "null";
    }
    else if (value.isUndefined())
    {
        out += "undefined";
    }
    else if (value.isBool())
    {
        out += (bool)value ? "true" : "false";
    }
    else if (value.isDouble())
    {
        // Rare in replies; the framework's own number form, whatever it is.
        const auto text = juce::JSON::toString (value, true, 15);
        out.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    else if (value.isArray())
    {
        // Reached before the object test, which is true for arrays as well.
        writeArray (out, *value.getArray(), indent);
    }
    else if (value.isObject())
    {
        if (auto* object = value.getDynamicObject())
            writeObject (out, *object, indent);
    }
    else
    {
        // Integers end up here and are written as their decimal digits, without quotes.
        const auto text = value.toString();
        out.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}
} // namespace

void appendReplyJson (std::string& out, const juce::var& reply, int indent)
{
    write (out, reply, indent);
}

void appendJsonText (std::string& out, const juce::String& text)
{
    writeString (out, text);
}

std::string writeReplyJson (const juce::var& reply)
{
    std::string out;
    appendReplyJson (out, reply);
    return out;
}
} // namespace bridge
