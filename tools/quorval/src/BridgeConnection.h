#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// One command per connection to the host's bridge on 127.0.0.1, as the host
// expects: POST /v1/command with the bearer token, read to the end, close.
namespace quorval
{
struct BridgeReply
{
    enum class Outcome
    {
        replied, // a 200 reply holding a JSON object (which may say "ok": false)
        noHost,  // nothing accepted the connection
        refused, // the host answered with a status other than 200
        broken,  // the connection broke, timed out, or the reply was not a JSON object
        aborted  // the caller's abort check said stop
    };

    Outcome outcome = Outcome::broken;
    int httpStatus = 0;
    juce::String body; // the reply body as received
    juce::var json;    // the body parsed
    juce::String detail;

    bool isOk() const { return outcome == Outcome::replied && (bool)json.getProperty ("ok", false); }
};

// What the host sent, split at the blank line. Pure.
struct HttpResponse
{
    bool hasHeader = false;
    int status = 0;
    long long declaredLength = -1; // Content-Length, -1 when absent
    juce::String body;
};
HttpResponse parseHttpResponse (const char* data, size_t size);

// The request bytes for one command body. Pure.
juce::String buildHttpRequest (const juce::String& token, const juce::String& jsonBody);

// {"command": ..., "payload": ...} on one line. Pure.
juce::String buildCommandBody (const juce::String& command, const juce::var& payload);

// One line that tells a user what went wrong (for anything but a reply that
// says "ok": true).
juce::String describeFailure (const BridgeReply& reply, int port);

class BridgeConnection
{
public:
    BridgeConnection (int port, juce::String token);

    BridgeReply send (const juce::String& command, const juce::var& payload, int timeoutMs = 60000) const;
    BridgeReply sendBody (const juce::String& jsonBody, int timeoutMs = 60000) const;

    // One audio.process round trip for a render, without the general JSON
    // handling of the big "audio" text: the reply's other properties land in
    // json as usual, the decoded block in processed (channels x frames
    // interleaved floats, only when the reply says "ok": true).
    BridgeReply sendAudioBlock (const juce::String& trackId, double sampleRate, int channels, int frames,
                                const float* interleaved, std::vector<float>& processed,
                                int timeoutMs = 60000, const std::string& extraKeys = {}) const;

    // Checked while waiting; a true result ends the exchange with "aborted".
    std::function<bool()> shouldAbort;

    int getPort() const { return port; }

private:
    struct RawExchange
    {
        BridgeReply::Outcome outcome = BridgeReply::Outcome::broken;
        std::string received;
        juce::String detail;
    };

    // Connects, sends the bytes, reads until the host closes.
    RawExchange exchange (const std::string& request, int timeoutMs) const;
    // Status line and headers of a received reply; false (with reply filled
    // in) when they are not usable.
    bool judgeHeader (const RawExchange& raw, BridgeReply& reply, size_t& bodyStart) const;

    int port;
    juce::String token;
};
} // namespace quorval
