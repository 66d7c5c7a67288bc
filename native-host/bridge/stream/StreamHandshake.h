#pragma once

#include "BrowserAccess.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

/*  The opening of a stream session: "GET /v1/stream" asking for a WebSocket
    upgrade. Programs send the token in the Authorization header; browsers,
    which cannot set that header on a WebSocket, offer the subprotocols
    "quorval.v1" and "quorval.token.<token>", and the server answers
    "quorval.v1". The token never goes in the URL, which ends up in logs and
    histories.
*/
namespace stream
{
constexpr char subprotocol[] = "quorval.v1";
constexpr char tokenSubprotocolPrefix[] = "quorval.token.";

// The request line is "GET /v1/stream " and the header block is complete.
bool isStreamRoute (const char* data, std::size_t size) noexcept;

struct Handshake
{
    bool accepted = false;
    int status = 400;     // 101 when accepted
    std::string response; // the whole HTTP response to send
};

// Judges an upgrade request's header block (request line included), in
// this order: the page's origin and Host when it comes from a browser (403),
// the token (401), then the upgrade's own headers (400, or 426 for another
// protocol version).
Handshake judgeHandshake (const char* header, std::size_t size, const juce::String& token,
                          bridge::BrowserVerdict browser);

// True when a subprotocol offer (Sec-WebSocket-Protocol's values) carries the
// token as "quorval.token.<token>"; compared in constant time.
bool offersToken (const std::vector<std::string>& offers, const juce::String& token);
} // namespace stream
