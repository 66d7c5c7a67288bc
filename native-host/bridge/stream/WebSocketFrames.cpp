/*
 * Splits a client's byte stream into WebSocket events and writes the server's frames. FrameReader
 * collects bytes with append, and next is called repeatedly to take out one event at a time; it
 * joins fragments into whole messages and returns control frames as they come, even between
 * fragments. The first protocol error puts the reader in a failed state that it does not leave.
 * The writing functions keep no state, and acceptKey computes the handshake's answer to the
 * client's key.
 */
#include "WebSocketFrames.h"

#include "PcmCodec.h"
#include "Sha1.h"

#include <algorithm>

namespace stream
{
bool isStrictUtf8 (const char* data, std::size_t size) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (data);
    std::size_t i = 0;

    while (i < size)
    {
        const auto c = s[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        // lowest is the smallest code point that needs this length; a smaller result means an
        // overlong encoding, such as e0 80 80 for zero. For e2 82 ac, code goes from 0x2 to 0x82
        // to 0x20ac, which is above 0x800 and accepted.
        std::size_t length = 0;
        std::uint32_t lowest = 0, code = 0;

        if (c >= 0xc2 && c <= 0xdf)
            length = 2, lowest = 0x80, code = c & 0x1fu;
        else if (c >= 0xe0 && c <= 0xef)
            length = 3, lowest = 0x800, code = c & 0x0fu;
        else if (c >= 0xf0 && c <= 0xf4)
            length = 4, lowest = 0x10000, code = c & 0x07u;
        else
            return false;

        if (size - i < length)
            return false;

        for (std::size_t k = 1; k < length; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (s[i + k] & 0x3fu);
        }

        // Also refuses the surrogates, and values above 0x10ffff, which a lead byte of f4 can
        // still reach.
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}

bool isValidCloseCode (int code) noexcept
{
    // Leaves out 1004 to 1006 and 1015, which are reserved and must not appear in a frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

void FrameReader::append (const char* data, std::size_t size)
{
    if (failed || size == 0)
        return;

    // What was given out goes first, so the buffer holds at most a frame
    // plus what arrived behind it.
    if (readPosition > 0 && (readPosition == buffer.size() || readPosition >= 65536))
    {
        buffer.erase (0, readPosition);
        readPosition = 0;
    }

    buffer.append (data, size);
}

FrameEvent FrameReader::failWith (int code, std::string reason)
{
    // The failure is kept, so each later call to next returns the same event and append ignores
    // new bytes. Any partly received message is dropped.
    failed = true;
    failure = {};
    failure.kind = FrameEvent::Kind::fail;
    failure.code = code;
    failure.payload = std::move (reason);
    buffer.clear();
    message.clear();
    readPosition = 0;
    return failure;
}

FrameEvent FrameReader::next()
{
    for (;;)
    {
        if (failed)
            return failure;

        const auto* p = reinterpret_cast<const unsigned char*> (buffer.data()) + readPosition;
        const auto available = buffer.size() - readPosition;

        // Nothing is consumed until a whole frame is there. Each early return leaves readPosition
        // alone, and the next call reads the same header again.
        if (available < 2)
            return {};

        const bool fin = (p[0] & 0x80) != 0;
        const auto opcode = (Opcode)(p[0] & 0x0f);
        const bool masked = (p[1] & 0x80) != 0;
        std::uint64_t length = p[1] & 0x7fu;
        std::size_t headerBytes = 2;

        if ((p[0] & 0x70) != 0)
            return failWith (closecode::protocolError, "Reserved bits set without an extension.");

        const bool control = (p[0] & 0x08) != 0;

        if (opcode != Opcode::continuation && opcode != Opcode::text && opcode != Opcode::binary &&
            opcode != Opcode::close && opcode != Opcode::ping && opcode != Opcode::pong)
            return failWith (closecode::protocolError, "Unknown opcode.");

        if (!masked)
            return failWith (closecode::protocolError, "A client's frames must be masked.");

        // This also refuses the length markers 126 and 127, so control frames never reach the
        // extended lengths below.
        if (control && (!fin || length > maxControlPayload))
            return failWith (closecode::protocolError,
                             "A control frame must be whole and at most 125 bytes.");

        if (length == 126)
        {
            if (available < 4)
                return {};

            // Big-endian: the bytes 01 2c give 300.
            length = (std::uint64_t)p[2] << 8 | p[3];
            headerBytes = 4;
        }
        else if (length == 127)
        {
            if (available < 10)
                return {};

            length = 0;

            for (int i = 0; i < 8; ++i)
                length = length << 8 | p[2 + i];

            if ((length >> 63) != 0)
                return failWith (closecode::protocolError, "Frame length out of range.");

            headerBytes = 10;
        }

        if (!control)
        {
            if (opcode == Opcode::continuation && !inMessage)
                return failWith (closecode::protocolError, "A continuation frame without a message.");

            if (opcode != Opcode::continuation && inMessage)
                return failWith (closecode::protocolError, "A new message before the last one ended.");

            // Checked from the header, before the payload has arrived, so an oversized message is
            // not buffered first. Testing length alone first keeps the sum from overflowing.
            if (length > maxMessage || message.size() + length > maxMessage)
                return failWith (closecode::tooBig, "Message too big.");
        }

        headerBytes += 4; // the mask

        // Subtracting instead of adding length to headerBytes avoids an overflow with huge
        // lengths.
        if (available < headerBytes || available - headerBytes < length)
            return {};

        const auto* mask = p + headerBytes - 4;
        std::string payload (reinterpret_cast<const char*> (p + headerBytes), (std::size_t)length);

        // The mask starts again at its first byte in each frame, so a fragment has to be unmasked
        // before it is joined to the others.
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = (char)(payload[i] ^ (char)mask[i & 3]);

        readPosition += headerBytes + (std::size_t)length;

        // Returned without touching message or inMessage, so a ping between two fragments does not
        // disturb the message being built.
        if (control)
        {
            FrameEvent event;
            event.payload = std::move (payload);

            if (opcode == Opcode::ping)
                event.kind = FrameEvent::Kind::ping;
            else if (opcode == Opcode::pong)
                event.kind = FrameEvent::Kind::pong;
            else
            {
                event.kind = FrameEvent::Kind::close;

                if (event.payload.empty())
                    event.code = closecode::noStatus;
                else if (event.payload.size() == 1)
                    return failWith (closecode::protocolError, "A close frame's code takes two bytes.");
                else
                {
                    // The code is big-endian: 03 e8 is 1000. The rest of the payload is the
                    // reason.
                    event.code = (unsigned char)event.payload[0] << 8 | (unsigned char)event.payload[1];
                    event.payload.erase (0, 2);

                    if (!isValidCloseCode (event.code))
                        return failWith (closecode::protocolError, "Invalid close code.");

                    if (!isStrictUtf8 (event.payload.data(), event.payload.size()))
                        return failWith (closecode::invalidData, "A close reason must be UTF-8.");
                }
            }

            return event;
        }

        if (opcode != Opcode::continuation)
        {
            inMessage = true;
            messageOpcode = opcode;
            message = std::move (payload);
        }
        else
        {
            message += payload;
        }

        if (!fin)
            continue;

        inMessage = false;
        FrameEvent event;
        event.kind = messageOpcode == Opcode::text ? FrameEvent::Kind::text : FrameEvent::Kind::binary;
        event.payload = std::move (message);
        // A moved-from string has no defined content, so it is emptied before the next message.
        message.clear();

        // Checked on the joined message, because a character may be split between two fragments.
        if (event.kind == FrameEvent::Kind::text &&
            !isStrictUtf8 (event.payload.data(), event.payload.size()))
            return failWith (closecode::invalidData, "A text message must be UTF-8.");

        return event;
    }
}

std::string writeFrame (Opcode opcode, const void* data, std::size_t size)
{
    std::string frame;
    // Ten is the longest header: two bytes and an eight-byte length.
    frame.reserve (size + 10);
    // 0x80 marks a final frame; replies are never fragmented. The mask bit stays clear in the
    // length byte, as a server's frames must be unmasked.
    frame.push_back ((char)(0x80 | (int)opcode));

    if (size < 126)
    {
        frame.push_back ((char)size);
    }
    else if (size <= 0xffff)
    {
        frame.push_back ((char)126);
        frame.push_back ((char)(size >> 8));
        frame.push_back ((char)(size & 0xff));
    }
    else
    {
        frame.push_back ((char)127);

        for (int i = 7; i >= 0; --i)
            frame.push_back ((char)(((std::uint64_t)size >> (8 * i)) & 0xff));
    }

    frame.append (static_cast<const char*> (data), size);
    return frame;
}

std::string writeFrame (Opcode opcode, std::string_view payload)
{
    return writeFrame (opcode, payload.data(), payload.size());
}

std::string writeCloseFrame (int code, std::string_view reason)
{
    std::string payload;
    payload.push_back ((char)((code >> 8) & 0xff));
    payload.push_back ((char)(code & 0xff));
    // Two bytes of the control payload go to the code, which leaves 123 for the reason; a longer
    // one is cut.
    auto length = std::min (reason.size(), maxControlPayload - 2);

    // Never half a character.
    while (length > 0 && length < reason.size() && ((unsigned char)reason[length] & 0xc0) == 0x80)
        --length;

    payload.append (reason.data(), length);
    return writeFrame (Opcode::close, payload);
}

std::string acceptKey (std::string_view clientKey)
{
    // The key goes in as text, not decoded, followed by the constant the WebSocket protocol
    // prescribes. The 20-byte digest gives 28 base64 characters.
    std::string text (clientKey);
    text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    const auto digest = sha1 (text.data(), text.size());
    return pcm::encodeBase64 (digest.data(), digest.size());
}
} // namespace stream
