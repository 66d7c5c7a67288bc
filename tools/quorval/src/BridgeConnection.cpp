#include "BridgeConnection.h"

namespace quorval
{
HttpResponse parseHttpResponse (const char* data, size_t size)
{
    HttpResponse response;
    const std::string_view bytes (data, size);
    const auto split = bytes.find ("\r\n\r\n");

    if (split == std::string_view::npos)
        return response;

    response.hasHeader = true;
    const auto header = juce::String::fromUTF8 (data, (int)split);
    const auto statusLine = header.upToFirstOccurrenceOf ("\r\n", false, false);

    if (statusLine.startsWith ("HTTP/"))
        response.status = statusLine.fromFirstOccurrenceOf (" ", false, false).getIntValue();

    const auto at = header.indexOfIgnoreCase ("\r\nContent-Length:");
    if (at >= 0)
        response.declaredLength =
            header.substring (at + 17).upToFirstOccurrenceOf ("\r\n", false, false).trim().getLargeIntValue();

    response.body = juce::String::fromUTF8 (data + split + 4, (int)(size - split - 4));
    return response;
}

juce::String buildHttpRequest (const juce::String& token, const juce::String& jsonBody)
{
    juce::String request;
    request.preallocateBytes ((size_t)jsonBody.getNumBytesAsUTF8() + 200);
    request << "POST /v1/command HTTP/1.1\r\n"
            << "Host: 127.0.0.1\r\n"
            << "Authorization: Bearer " << token << "\r\n"
            << "Content-Type: application/json\r\n"
            << "Content-Length: " << (int)jsonBody.getNumBytesAsUTF8() << "\r\n"
            << "Connection: close\r\n\r\n"
            << jsonBody;
    return request;
}

juce::String buildCommandBody (const juce::String& command, const juce::var& payload)
{
    auto* object = new juce::DynamicObject();
    juce::var body (object);
    object->setProperty ("command", command);
    object->setProperty ("payload", payload.isObject() ? payload : juce::var (new juce::DynamicObject()));
    return juce::JSON::toString (body, true);
}

juce::String describeFailure (const BridgeReply& reply, int port)
{
    switch (reply.outcome)
    {
    case BridgeReply::Outcome::noHost:
        return "no Quorval Native Host is listening on 127.0.0.1:" + juce::String (port);

    case BridgeReply::Outcome::refused:
    {
        auto text = "the host refused the request (HTTP " + juce::String (reply.httpStatus);
        const auto error = reply.json.getProperty ("error", {}).toString();
        if (error.isNotEmpty())
            text << ": " << error;
        text << ")";
        if (reply.httpStatus == 401)
            text << "; check QUORVAL_NATIVE_HOST_TOKEN or --token-file";
        return text;
    }

    case BridgeReply::Outcome::broken:
        return "no usable reply from the host on 127.0.0.1:" + juce::String (port) + " (" + reply.detail +
               ")";

    case BridgeReply::Outcome::aborted:
        return "interrupted";

    case BridgeReply::Outcome::replied:
        break;
    }

    const auto error = reply.json.getProperty ("error", {}).toString();
    return error.isNotEmpty() ? error : juce::String ("the host answered \"ok\": false");
}

BridgeConnection::BridgeConnection (int p, juce::String t) : port (p), token (std::move (t)) {}

BridgeReply BridgeConnection::send (const juce::String& command, const juce::var& payload,
                                    int timeoutMs) const
{
    return sendBody (buildCommandBody (command, payload), timeoutMs);
}

BridgeReply BridgeConnection::sendBody (const juce::String& jsonBody, int timeoutMs) const
{
    BridgeReply reply;
    juce::StreamingSocket socket;

    if (!socket.connect ("127.0.0.1", port, 3000))
    {
        reply.outcome = BridgeReply::Outcome::noHost;
        return reply;
    }

    const auto request = buildHttpRequest (token, jsonBody);
    const auto requestBytes = (int)request.getNumBytesAsUTF8();

    if (socket.write (request.toRawUTF8(), requestBytes) != requestBytes)
    {
        reply.detail = "the request could not be sent";
        return reply;
    }

    juce::MemoryBlock received;
    char chunk[65536];
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (shouldAbort && shouldAbort())
        {
            reply.outcome = BridgeReply::Outcome::aborted;
            return reply;
        }

        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            reply.detail = "no reply within " + juce::String (timeoutMs / 1000) + " s";
            return reply;
        }

        const auto ready = socket.waitUntilReady (true, 100);

        if (ready < 0)
            break;
        if (ready == 0)
            continue;

        const auto n = socket.read (chunk, (int)sizeof (chunk), false);

        if (n <= 0)
            break; // the host closed the connection: the reply is complete

        received.append (chunk, (size_t)n);
    }

    socket.close();

    const auto response =
        parseHttpResponse (static_cast<const char*> (received.getData()), received.getSize());

    if (!response.hasHeader || response.status == 0)
    {
        reply.detail = received.isEmpty() ? "the connection closed without a reply" : "not an HTTP reply";
        return reply;
    }

    if (response.declaredLength >= 0 &&
        (long long)response.body.getNumBytesAsUTF8() < response.declaredLength)
    {
        reply.detail = "the reply was cut short";
        return reply;
    }

    reply.httpStatus = response.status;
    reply.body = response.body;
    reply.json = juce::JSON::parse (response.body);

    if (response.status != 200)
    {
        reply.outcome = BridgeReply::Outcome::refused;
        return reply;
    }

    if (!reply.json.isObject() || reply.json.isArray())
    {
        reply.detail = "the reply is not a JSON object";
        return reply;
    }

    reply.outcome = BridgeReply::Outcome::replied;
    return reply;
}
} // namespace quorval
