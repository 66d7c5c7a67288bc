/*
 * Packs messages into length-prefixed frames and cuts them out of a byte stream again. The
 * builders fill a Message, encode lays it out, and Reader collects bytes with append until next
 * finds a whole frame. A caller repeats next until it returns no message, since one append may
 * bring several frames or part of one. The offsets in encode and next mirror each other and must
 * change together.
 */
#include "Lv2UiProtocol.h"

#include <cstring>

namespace lv2uiprotocol
{
namespace
{
void putNumber (std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((char)((value >> (8 * i)) & 0xffu));
}

// Needs four readable bytes. The unsigned char cast keeps a byte above 0x7f from sign-extending
// over the higher bits.
std::uint32_t getNumber (const char* in)
{
    std::uint32_t value = 0;

    for (int i = 0; i < 4; ++i)
        value |= (std::uint32_t) (unsigned char)in[i] << (8 * i);

    return value;
}

bool isKnownKind (unsigned kind)
{
    return kind >= (unsigned)Kind::port && kind <= (unsigned)Kind::uridAnswer;
}
} // namespace

std::string encode (const Message& message)
{
    std::string out;
    // A port message with the symbol gain has a body of 13 + 4 = 17 bytes and takes 21 in all.
    const auto body = fixedBodyBytes + message.text.size() + message.data.size();
    out.reserve (headerBytes + body);
    putNumber (out, (std::uint32_t)body);
    out.push_back ((char)message.kind);
    putNumber (out, message.a);
    putNumber (out, message.b);
    putNumber (out, (std::uint32_t)message.text.size());
    out += message.text;
    out += message.data;
    return out;
}

Message portMessage (std::uint32_t index, const std::string& symbol)
{
    Message message;
    message.kind = Kind::port;
    message.a = index;
    message.text = symbol;
    return message;
}

Message controlMessage (Kind kind, std::uint32_t port, float value)
{
    return atomMessage (kind, port, 0, &value, sizeof (value));
}

Message atomMessage (Kind kind, std::uint32_t port, std::uint32_t protocol, const void* atom,
                     std::size_t bytes)
{
    Message message;
    message.kind = kind;
    message.a = port;
    message.b = protocol;
    message.data.assign (static_cast<const char*> (atom), bytes);
    return message;
}

void Reader::append (const void* bytes, std::size_t count)
{
    // What was taken out goes before the buffer grows.
    if (offset > 0 && offset == buffer.size())
    {
        buffer.clear();
        offset = 0;
    }
    else if (offset > 64 * 1024)
    {
        // Erasing moves the unread rest forward, so it waits for 64 KiB of used bytes rather than
        // running on every append.
        buffer.erase (0, offset);
        offset = 0;
    }

    buffer.append (static_cast<const char*> (bytes), count);
}

Reader::Result Reader::next (Message& message)
{
    if (broken)
        return Result::malformed;

    if (pending() < headerBytes)
        return Result::needMore;

    const auto* start = buffer.data() + offset;
    const auto body = getNumber (start);

    // Checked before waiting for the body, so a bad length fails at once, and body -
    // fixedBodyBytes below cannot wrap.
    if (body < fixedBodyBytes || body > maxBodyBytes)
    {
        broken = true;
        return Result::malformed;
    }

    if (pending() < headerBytes + body)
        return Result::needMore;

    const auto* fields = start + headerBytes;
    const auto kind = (unsigned char)fields[0];
    const auto textBytes = getNumber (fields + 9);

    if (!isKnownKind (kind) || textBytes > body - fixedBodyBytes)
    {
        broken = true;
        return Result::malformed;
    }

    message.kind = (Kind)kind;
    message.a = getNumber (fields + 1);
    message.b = getNumber (fields + 5);
    message.text.assign (fields + fixedBodyBytes, textBytes);
    message.data.assign (fields + fixedBodyBytes + textBytes, body - fixedBodyBytes - textBytes);
    offset += headerBytes + body;
    return Result::message;
}
} // namespace lv2uiprotocol
