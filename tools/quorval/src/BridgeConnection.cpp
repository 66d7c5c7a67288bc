#include "BridgeConnection.h"

#include "BlockAudio.h"

#if !JUCE_WINDOWS
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace quorval
{
HttpResponse parseHttpResponse (const char* data, size_t size)
{
    HttpResponse response;
    const std::string_view bytes (data, size);
    const auto split = bytes.find ("\r\n\r\n");

    // Without a blank line the defaults go back: hasHeader false, status 0, declaredLength -1.
    if (split == std::string_view::npos)
        return response;

    response.hasHeader = true;
    const auto header = juce::String::fromUTF8 (data, (int)split);
    const auto statusLine = header.upToFirstOccurrenceOf ("\r\n", false, false);

    if (statusLine.startsWith ("HTTP/"))
        response.status = statusLine.fromFirstOccurrenceOf (" ", false, false).getIntValue();

    // The leading line break ties the match to the start of a header line, so the name inside
    // another header's value does not count. The 17 skips those two characters and the 15 of
    // "Content-Length:".
    const auto at = header.indexOfIgnoreCase ("\r\nContent-Length:");
    if (at >= 0)
        response.declaredLength =
            header.substring (at + 17).upToFirstOccurrenceOf ("\r\n", false, false).trim().getLargeIntValue();

    response.body = juce::String::fromUTF8 (data + split + 4, (int)(size - split - 4));
    return response;
}

// Content-Length counts UTF-8 bytes, not characters: a body with one "é" is a byte longer than its
// character count. "Connection: close" matters to exchange(), which takes the host's closing of
// the connection as the end of the reply.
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
    // The var on the next line takes a counted reference to the object and frees it, so there is
    // no delete here.
    auto* object = new juce::DynamicObject();
    juce::var body (object);
    object->setProperty ("command", command);
    object->setProperty ("payload", payload.isObject() ? payload : juce::var (new juce::DynamicObject()));
    return juce::JSON::toString (body, true);
}

// For a refused request the host's own "error" text is added when the body parsed as JSON and has
// one; otherwise only the HTTP status is shown. A reply that came through intact but is not ok
// falls out of the switch to the last two lines.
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

// Success here means only that reading came to an end. Whether the bytes form a complete reply is
// left to judgeHeader().
BridgeConnection::RawExchange BridgeConnection::exchange (const std::string& request, int timeoutMs) const
{
    RawExchange raw;
    // Taken before connecting, so time spent on connecting and sending uses up the same allowance
    // as the wait for the reply.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // Calling an empty std::function throws, so the callback is tested before it is called.
    const auto aborted = [this] { return shouldAbort && shouldAbort(); };

#if JUCE_WINDOWS
    juce::StreamingSocket socket;
    if (!socket.connect ("127.0.0.1", port, 3000))
    {
        raw.outcome = BridgeReply::Outcome::noHost;
        return raw;
    }

    if (socket.write (request.data(), (int)request.size()) != (int)request.size())
    {
        raw.detail = "the request could not be sent";
        return raw;
    }

    char chunk[65536];
    for (;;)
    {
        if (aborted())
        {
            raw.outcome = BridgeReply::Outcome::aborted;
            return raw;
        }
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            raw.detail = "no reply within " + juce::String (timeoutMs / 1000) + " s";
            return raw;
        }
        // Waits at most 100 ms at a time, which brings the loop back to the abort and deadline
        // checks about ten times a second while the host is silent.
        const auto ready = socket.waitUntilReady (true, 100);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const auto n = socket.read (chunk, (int)sizeof (chunk), false);
        if (n <= 0)
            break;
        raw.received.append (chunk, (size_t)n);
    }
#else
    // Plain sockets: a render makes thousands of these exchanges, and every
    // system call saved counts.
    struct Closer
    {
        // Closes the descriptor on each return path below; the test skips a socket that was never
        // opened.
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close (fd);
        }
    } socketFd{::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};

    if (socketFd.fd < 0)
    {
        raw.detail = "no socket";
        return raw;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t)port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    while (::connect (socketFd.fd, (const sockaddr*)&address, sizeof (address)) != 0)
    {
        if (errno == EINTR && !aborted())
            continue;
        raw.outcome = errno == EINTR ? BridgeReply::Outcome::aborted : BridgeReply::Outcome::noHost;
        return raw;
    }

    // send() may take only part of a large request, so the loop goes on from the first unsent
    // byte. MSG_NOSIGNAL turns a connection closed by the host into an error return instead of a
    // SIGPIPE, which would end the process by default.
    size_t sent = 0;
    while (sent < request.size())
    {
        const auto n = ::send (socketFd.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += (size_t)n;
        else if (n < 0 && errno == EINTR && !aborted())
            continue;
        else
        {
            raw.outcome = aborted() ? BridgeReply::Outcome::aborted : BridgeReply::Outcome::broken;
            raw.detail = "the request could not be sent";
            return raw;
        }
    }

    // Short receive time-outs, so an abort or the deadline is noticed.
    timeval slice{0, 100000};
    // With this limit of 100000 microseconds (0.1 s), a recv() that finds nothing returns EAGAIN
    // or EWOULDBLOCK, and the loop below treats that as a chance to check, not as an error.
    setsockopt (socketFd.fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof (slice));
    char chunk[65536];

    for (;;)
    {
        const auto n = ::recv (socketFd.fd, chunk, sizeof (chunk), 0);
        if (n > 0)
        {
            raw.received.append (chunk, (size_t)n);
            continue;
        }
        if (n == 0)
            break; // the host closed the connection: the reply is complete

        // A real socket error ends the reading but keeps what has arrived; judgeHeader() then
        // decides whether it is enough.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (aborted())
        {
            raw.outcome = BridgeReply::Outcome::aborted;
            return raw;
        }
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            raw.detail = "no reply within " + juce::String (timeoutMs / 1000) + " s";
            return raw;
        }
    }
#endif

    raw.outcome = BridgeReply::Outcome::replied;
    return raw;
}

// bodyStart is set only once a usable header has been found, so callers must not use it after a
// false result.
bool BridgeConnection::judgeHeader (const RawExchange& raw, BridgeReply& reply, size_t& bodyStart) const
{
    reply.outcome = raw.outcome;
    reply.detail = raw.detail;
    if (raw.outcome != BridgeReply::Outcome::replied)
        return false;

    reply.outcome = BridgeReply::Outcome::broken;
    // Only the header part is handed to the parser. The body may be a large audio block, and
    // converting it to a juce::String here would be wasted work.
    const auto split = raw.received.find ("\r\n\r\n");
    const auto response =
        parseHttpResponse (raw.received.data(), split == std::string::npos ? raw.received.size() : split + 4);

    if (!response.hasHeader || response.status == 0)
    {
        reply.detail = raw.received.empty() ? "the connection closed without a reply" : "not an HTTP reply";
        return false;
    }

    // hasHeader is true at this point, so split is a real position and the sum cannot wrap.
    bodyStart = split + 4;
    // With a 120-byte header and 400 bytes received, 280 bytes of body are there; a declared
    // length of 500 makes that a short reply. Without a Content-Length (-1) the check is skipped,
    // and surplus bytes are accepted.
    if (response.declaredLength >= 0 &&
        (long long)(raw.received.size() - bodyStart) < response.declaredLength)
    {
        reply.detail = "the reply was cut short";
        return false;
    }

    reply.httpStatus = response.status;
    reply.outcome = BridgeReply::Outcome::replied;
    return true;
}

BridgeReply BridgeConnection::sendBody (const juce::String& jsonBody, int timeoutMs) const
{
    const auto raw = exchange (buildHttpRequest (token, jsonBody).toStdString(), timeoutMs);
    BridgeReply reply;
    size_t bodyStart = 0;

    if (!judgeHeader (raw, reply, bodyStart))
        return reply;

    reply.body =
        juce::String::fromUTF8 (raw.received.data() + bodyStart, (int)(raw.received.size() - bodyStart));
    // Parsed before the status is looked at, so that describeFailure() can quote the "error" text
    // of a refused request.
    reply.json = juce::JSON::parse (reply.body);

    if (reply.httpStatus != 200)
    {
        reply.outcome = BridgeReply::Outcome::refused;
        return reply;
    }

    // An array is turned away explicitly, whatever isObject() says of it, because callers read
    // named properties.
    if (!reply.json.isObject() || reply.json.isArray())
    {
        reply.outcome = BridgeReply::Outcome::broken;
        reply.detail = "the reply is not a JSON object";
    }

    return reply;
}

// processed is replaced only when the reply is ok and its audio has the right size; on any other
// return it keeps its old contents. The request is assembled as a std::string, which spares the
// large body a trip through juce::String.
BridgeReply BridgeConnection::sendAudioBlock (const juce::String& trackId, double sampleRate, int channels,
                                              int frames, const float* interleaved,
                                              std::vector<float>& processed, int timeoutMs,
                                              const std::string& extraKeys) const
{
    const auto body = buildAudioProcessBody (trackId, sampleRate, channels, frames, interleaved, extraKeys);
    std::string request =
        "POST /v1/command HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toStdString() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (body.size()) +
        "\r\nConnection: close\r\n\r\n";
    request += body;

    const auto raw = exchange (request, timeoutMs);
    BridgeReply reply;
    size_t bodyStart = 0;

    if (!judgeHeader (raw, reply, bodyStart))
        return reply;

    const auto* replyBody = raw.received.data() + bodyStart;
    const auto replySize = raw.received.size() - bodyStart;
    const auto parts = reply.httpStatus == 200 ? splitAudioReply (replyBody, replySize) : AudioReplyParts{};

    // When the audio text was found, body and json hold only the small rest of the reply. The
    // audio itself stays in raw.received and is decoded from there further down.
    reply.body = parts.found ? juce::String::fromUTF8 (parts.rest.data(), (int)parts.rest.size())
                             : juce::String::fromUTF8 (replyBody, (int)replySize);
    reply.json = juce::JSON::parse (reply.body);

    if (reply.httpStatus != 200)
    {
        reply.outcome = BridgeReply::Outcome::refused;
        return reply;
    }

    if (!reply.json.isObject() || reply.json.isArray())
    {
        reply.outcome = BridgeReply::Outcome::broken;
        reply.detail = "the reply is not a JSON object";
        return reply;
    }

    if (reply.isOk())
    {
        // The size must match exactly: 2 channels of 512 frames need 1024 floats. A negative frame
        // count is taken as 0.
        const auto count = (size_t)channels * (size_t)juce::jmax (0, frames);
        auto samples = parts.found ? decodePcmBlock (replyBody + parts.audioStart, parts.audioLength, count)
                                   : std::optional<std::vector<float>>();
        // Also reached when an ok reply has no "audio" text at all, since samples is then empty.
        if (!samples)
        {
            reply.outcome = BridgeReply::Outcome::broken;
            reply.detail = "the reply's audio is not a block of " + juce::String (frames) + " frames";
            return reply;
        }
        processed = std::move (*samples);
    }

    return reply;
}
} // namespace quorval
