#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/*  What the host (or an insert worker) and an LV2 UI process say to each
    other over their socket. Only the standard library: the UI program
    builds it without JUCE.

    Every message is a 4-byte little-endian length, then that many bytes:
    the kind (1 byte), two 32-bit little-endian numbers a and b, a text of
    a 32-bit length and the bytes after it, the rest being data.

      kind        from  a       b         text     data
      port        host  index   -         symbol   -
      start       host  -       -         -        -
      portEvent   host  port    protocol  -        the value or the atom
      show        host  -       -         -        -
      portWrite   UI    port    protocol  -        the value or the atom
      uridQuery   UI    urid    -         uri      -
      uridAnswer  host  urid    -         uri      -

    The host sends every port's index and symbol, the control values, then
    start; the UI process makes the plug-in's UI then and shows its window.
    A protocol is 0 for a float control value, otherwise the URID of the
    transfer (atom:eventTransfer). URIDs are the host's: the UI process maps
    and unmaps through uridQuery (urid 0 asks for the URI's id, an empty
    URI for the id's URI) and the host's uridAnswer (0 or empty: none).
    Closing the window ends the UI process; closing the socket ends it too.
*/
namespace lv2uiprotocol
{
enum class Kind : std::uint8_t
{
    port = 1,
    start,
    portEvent,
    show,
    portWrite,
    uridQuery,
    uridAnswer
};

struct Message
{
    Kind kind = Kind::start;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::string text;
    std::string data;
};

// A length and the body's fixed part: kind, a, b, text length.
constexpr std::size_t headerBytes = 4;
constexpr std::size_t fixedBodyBytes = 1 + 4 + 4 + 4;
// Larger than any control value or UI message; a peer that announces more
// is broken.
constexpr std::size_t maxBodyBytes = 1u << 20;

std::string encode (const Message& message);

Message portMessage (std::uint32_t index, const std::string& symbol);
Message controlMessage (Kind kind, std::uint32_t port, float value);
Message atomMessage (Kind kind, std::uint32_t port, std::uint32_t protocol, const void* atom,
                     std::size_t bytes);

// Gathers the bytes of a stream and hands out the messages in it.
class Reader
{
public:
    enum class Result
    {
        message,  // one was taken out
        needMore, // none complete yet
        malformed // the stream is broken: nothing more comes out of it
    };

    void append (const void* bytes, std::size_t count);
    Result next (Message& message);

    // Bytes received and not yet taken out as messages.
    std::size_t pending() const { return buffer.size() - offset; }

private:
    std::string buffer;
    std::size_t offset = 0;
    bool broken = false;
};
} // namespace lv2uiprotocol
