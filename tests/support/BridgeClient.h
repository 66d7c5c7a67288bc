#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// A deliberately simple HTTP client for the bridge: raw bytes over a real
// loopback socket, so tests control every byte and every write.
namespace testing_support
{
struct HttpReply
{
    bool connected = false;   // the connection was accepted
    juce::MemoryBlock raw;    // everything the server sent
    int status = 0;           // from the status line, 0 if none
    juce::String statusLine;  // "HTTP/1.1 200 OK"
    juce::String headerBlock; // status line and headers, without the blank line
    juce::String body;        // bytes after the blank line, as UTF-8
    juce::var json;           // body parsed as JSON

    juce::String error() const { return json.getProperty ("error", {}).toString(); }
    bool ok() const { return (bool)json.getProperty ("ok", false); }
};

// Sends the pieces with a pause between them, then reads until the server
// closes the connection (or timeoutMs passes).
HttpReply sendRaw (int port, const std::vector<juce::MemoryBlock>& pieces, int pauseBetweenPiecesMs = 0,
                   int timeoutMs = 15000);
HttpReply sendRaw (int port, const juce::String& request, int timeoutMs = 15000);

// A complete request with the given token and body.
juce::String buildRequest (const juce::String& token, const juce::String& body);

// POST /v1/command with {"command": command, "payload": payload}.
HttpReply postCommand (int port, const juce::String& token, const juce::String& command,
                       const juce::var& payload = juce::var (new juce::DynamicObject()),
                       int timeoutMs = 60000);

HttpReply parseReply (const juce::MemoryBlock& raw);

// Everything the peer sends until it closes the connection, an error occurs
// or timeoutMs passes.
juce::MemoryBlock readUntilClosed (juce::StreamingSocket& socket, int timeoutMs);

// A JSON object built from name/value pairs, in order.
juce::var object (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties);

// Names of an object's properties in order.
juce::StringArray propertyNames (const juce::var& object);

// Base64 of interleaved little-endian floats, and back.
juce::String encodePcm (const std::vector<float>& samples);
std::vector<float> decodePcm (const juce::String& base64);
} // namespace testing_support
