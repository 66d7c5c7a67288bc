/*
 * Decides whether an HTTP request may become a WebSocket session, and writes the response either
 * way. isStreamRoute picks out the requests meant for the stream; judgeHandshake then runs its
 * checks in a fixed order and returns at the first that fails, with the status and the full error
 * response filled in. The token is accepted from the Authorization check or from the offered
 * subprotocols, which are collected once and used again when choosing the answer. Nothing is kept
 * between calls.
 */
#include "StreamHandshake.h"

#include "BridgeRequest.h"
#include "PcmCodec.h"
#include "WebSocketFrames.h"

#include <algorithm>
#include <cstring>

namespace stream
{
namespace
{
// Every entry of every Sec-WebSocket-Protocol line, trimmed.
std::vector<std::string> offeredSubprotocols (const char* header, std::size_t size)
{
    // Offers from repeated header lines end up in one list, and blank entries are dropped: "a, ,b"
    // gives "a" and "b". An empty list therefore means that nothing was offered.
    std::vector<std::string> entries;

    for (const auto& line : bridge::findHeaderValues (header, size, "Sec-WebSocket-Protocol"))
    {
        juce::StringArray parts;
        parts.addTokens (juce::String (line), ",", {});

        for (const auto& part : parts)
            if (part.trim().isNotEmpty())
                entries.push_back (part.trim().toStdString());
    }

    return entries;
}

bool lastTokenIs (const std::string& value, const char* token)
{
    return bridge::headerListContains (value, token);
}
} // namespace

bool isStreamRoute (const char* data, std::size_t size) noexcept
{
    // The trailing space ends the path, so "/v1/streams" and "/v1/stream?x=1" do not match. sizeof
    // counts the terminating null, hence the minus one.
    static constexpr char route[] = "GET /v1/stream ";
    constexpr auto length = sizeof (route) - 1;
    return size >= length && std::memcmp (data, route, length) == 0 &&
           bridge::findHeaderTerminator (data, size) >= 0;
}

bool offersToken (const std::vector<std::string>& offers, const juce::String& token)
{
    // Without this, an offer of the bare prefix would match an empty token.
    if (token.isEmpty())
        return false;

    const auto wanted = std::string (tokenSubprotocolPrefix) + token.toStdString();
    bool found = false;

    // The comparison stands before "|| found" so that it still runs after a match; swapped, the
    // loop would skip the later offers and its timing would depend on where the match was. Only
    // offers of the right length are compared: token "abc" needs 17 characters.
    for (const auto& offer : offers)
        if (offer.size() == wanted.size())
            found = bridge::constantTimeEquals (offer.data(), wanted.data(), wanted.size()) || found;

    return found;
}

Handshake judgeHandshake (const char* header, std::size_t size, const juce::String& token,
                          bridge::BrowserVerdict browser)
{
    Handshake result;

    if (browser == bridge::BrowserVerdict::wrongHost || browser == bridge::BrowserVerdict::unlistedOrigin)
    {
        result.status = 403;
        result.response =
            bridge::buildErrorResponse (403, browser == bridge::BrowserVerdict::wrongHost
                                                 ? "A page must address the bridge as 127.0.0.1 or localhost."
                                                 : "This page's origin is not allowed to use the bridge.");
        return result;
    }

    const auto offers = offeredSubprotocols (header, size);
    const bool offersOurs =
        std::find (offers.begin(), offers.end(), std::string (subprotocol)) != offers.end();

    // A token offered as a subprotocol counts only beside the stream's own subprotocol. Offered
    // alone it gives 401, even when it is right.
    if (!bridge::isAuthorized (header, size, token) && !(offersOurs && offersToken (offers, token)))
    {
        result.status = 401;
        result.response = bridge::buildErrorResponse (401, "Quorval native-host authorization failed.");
        return result;
    }

    // A missing header becomes an empty string, which then fails its own check below, so absent
    // and wrong values get the same answer.
    const auto upgrade = bridge::findHeaderValue (header, size, "Upgrade").value_or ("");
    const auto connection = bridge::findHeaderValue (header, size, "Connection").value_or ("");
    const auto version = bridge::findHeaderValue (header, size, "Sec-WebSocket-Version").value_or ("");
    const auto key = bridge::findHeaderValue (header, size, "Sec-WebSocket-Key").value_or ("");
    // The version is taken from the end of the first line. If there is no line break, find gives
    // npos and substr keeps the whole text.
    const auto requestLine =
        std::string_view (header, size).substr (0, std::string_view (header, size).find ("\r\n"));
    const bool http11 = requestLine.size() >= 8 && requestLine.substr (requestLine.size() - 8) == "HTTP/1.1";

    if (!http11 || !lastTokenIs (upgrade, "websocket") || !lastTokenIs (connection, "upgrade"))
    {
        result.status = 400;
        result.response = bridge::buildErrorResponse (
            400, "GET /v1/stream opens a WebSocket session: send \"Upgrade: websocket\" over HTTP/1.1.");
        return result;
    }

    if (version != "13")
    {
        result.status = 426;
        result.response = bridge::buildErrorResponse (426, "WebSocket version 13 is the one spoken here.",
                                                      "Sec-WebSocket-Version: 13\r\n");
        return result;
    }

    // Decoded only to check that it holds 16 bytes; the accept value is made from the key's text
    // as it was sent.
    const auto decodedKey = pcm::decodeBase64 (key);

    if (!decodedKey.has_value() || decodedKey->size() != 16)
    {
        result.status = 400;
        result.response = bridge::buildErrorResponse (400, "Invalid Sec-WebSocket-Key.");
        return result;
    }

    // A browser that offered subprotocols needs one of them answered.
    if (!offers.empty() && !offersOurs)
    {
        result.status = 400;
        result.response = bridge::buildErrorResponse (400, "The stream's subprotocol is \"quorval.v1\".");
        return result;
    }

    result.accepted = true;
    result.status = 101;
    result.response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " +
                      acceptKey (key) + "\r\n";

    // Only the fixed name is echoed, never the offer that carries the token. A client that offered
    // nothing gets no such line.
    if (offersOurs)
        result.response += std::string ("Sec-WebSocket-Protocol: ") + subprotocol + "\r\n";

    result.response += "\r\n";
    return result;
}
} // namespace stream
