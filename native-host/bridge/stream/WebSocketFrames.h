#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/*  WebSocket framing (RFC 6455) as pure functions over bytes: the reader
    takes what a client sends, in pieces of any size, and gives whole
    messages and control frames, or the close code the session must end
    with; the writer gives the server's (unmasked) frames.
*/
namespace stream
{
enum class Opcode : std::uint8_t
{
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xa
};

// Close codes the server sends (RFC 6455, 7.4.1).
namespace closecode
{
constexpr int normal = 1000;
constexpr int goingAway = 1001;
constexpr int protocolError = 1002;
constexpr int noStatus = 1005; // received only: a close frame without a code
constexpr int invalidData = 1007;
constexpr int policyViolation = 1008;
constexpr int tooBig = 1009;
constexpr int internalError = 1011;
} // namespace closecode

// Control frames carry at most this much (RFC 6455, 5.5).
constexpr std::size_t maxControlPayload = 125;

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isStrictUtf8 (const char* data, std::size_t size) noexcept;

// A close code a peer may send (1000-1003, 1007-1014, 3000-4999).
bool isValidCloseCode (int code) noexcept;

struct FrameEvent
{
    enum class Kind
    {
        none, // more bytes are needed
        text,
        binary,
        ping,
        pong,
        close, // the peer's close: code (noStatus when it gave none) and reason
        fail   // the session must be closed with code; reason says why
    };

    Kind kind = Kind::none;
    std::string payload; // the message, the ping's or pong's data, the close reason
    int code = 0;
};

class FrameReader
{
public:
    // Messages (all their fragments together) larger than maxMessageBytes
    // fail with tooBig as soon as a frame's header says so.
    explicit FrameReader (std::size_t maxMessageBytes) : maxMessage (maxMessageBytes) {}

    void append (const char* data, std::size_t size);

    // The next whole message or control frame among the bytes so far. After
    // a fail, every call gives the same fail.
    FrameEvent next();

    // Bytes received and not yet given out as part of an event.
    std::size_t bufferedBytes() const noexcept { return buffer.size() - readPosition + message.size(); }

private:
    FrameEvent failWith (int code, std::string reason);

    const std::size_t maxMessage;
    std::string buffer;
    std::size_t readPosition = 0;
    std::string message; // the fragments of a message so far
    bool inMessage = false;
    Opcode messageOpcode = Opcode::text;
    bool failed = false;
    FrameEvent failure;
};

// One whole (FIN) server frame, unmasked.
std::string writeFrame (Opcode opcode, const void* data, std::size_t size);
std::string writeFrame (Opcode opcode, std::string_view payload);

// A close frame with a code and a reason (cut to fit a control frame, at a
// character boundary).
std::string writeCloseFrame (int code, std::string_view reason);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string acceptKey (std::string_view clientKey);
} // namespace stream
