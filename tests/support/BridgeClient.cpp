/*
 * Speaks just enough HTTP to test the bridge over a fresh loopback connection per request.
 * postCommand turns a command and payload into JSON with object, buildRequest puts the headers
 * before it, and sendRaw writes the bytes, collects the answer with readUntilClosed and hands it
 * to parseReply. No state is kept between calls. The PCM helpers are separate: they convert
 * samples to and from base64 text.
 */
#include "BridgeClient.h"

#include <cstring>

namespace testing_support
{
HttpReply parseReply (const juce::MemoryBlock& raw)
{
    HttpReply reply;
    reply.connected = true;
    reply.raw = raw;

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (raw.getData()), (int)raw.getSize());
    const auto split = text.indexOf ("\r\n\r\n");

    // Without a blank line the whole text counts as headers; status stays 0 and body and json stay
    // empty.
    if (split < 0)
    {
        reply.headerBlock = text;
        return reply;
    }

    reply.headerBlock = text.substring (0, split);
    reply.body = text.substring (split + 4);
    reply.statusLine = reply.headerBlock.upToFirstOccurrenceOf ("\r\n", false, false);
    // "HTTP/1.1 200 OK" leaves "200 OK" after the first space, and getIntValue stops at the
    // digits, giving 200.
    reply.status = reply.statusLine.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    reply.json = juce::JSON::parse (reply.body);
    return reply;
}

juce::MemoryBlock readUntilClosed (juce::StreamingSocket& socket, int timeoutMs)
{
    juce::MemoryBlock received;
    char buffer[65536];
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        // Waiting in slices of 100 ms lets the loop look at the deadline again even when the peer
        // sends nothing.
        const auto ready = socket.waitUntilReady (true, 100);

        if (ready < 0)
            break;
        if (ready == 0)
            continue;

        // The read is non-blocking, so a short answer is taken as it comes instead of waiting for
        // the buffer to fill.
        const auto n = socket.read (buffer, (int)sizeof (buffer), false);

        if (n <= 0)
            break;

        received.append (buffer, (size_t)n);
    }

    return received;
}

HttpReply sendRaw (int port, const std::vector<juce::MemoryBlock>& pieces, int pauseBetweenPiecesMs,
                   int timeoutMs)
{
    juce::StreamingSocket socket;

    // The default reply has connected false, which tells a refused connection from a server that
    // accepted and sent nothing.
    if (!socket.connect ("127.0.0.1", port, 3000))
        return {};

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        // An empty piece writes nothing but still has its pause, so it lengthens the gap between
        // its neighbours.
        if (i > 0 && pauseBetweenPiecesMs > 0)
            juce::Thread::sleep (pauseBetweenPiecesMs);

        if (pieces[i].getSize() > 0)
            socket.write (pieces[i].getData(), (int)pieces[i].getSize());
    }

    auto reply = parseReply (readUntilClosed (socket, timeoutMs));
    reply.connected = true;
    return reply;
}

HttpReply sendRaw (int port, const juce::String& request, int timeoutMs)
{
    juce::MemoryBlock block (request.toRawUTF8(), request.getNumBytesAsUTF8());
    return sendRaw (port, std::vector<juce::MemoryBlock>{block}, 0, timeoutMs);
}

juce::String buildRequest (const juce::String& token, const juce::String& body)
{
    // Content-Length counts UTF-8 bytes, not characters: a body holding one "é" adds 2.
    return "POST /v1/command HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           juce::String ((int)body.getNumBytesAsUTF8()) + "\r\n\r\n" + body;
}

HttpReply postCommand (int port, const juce::String& token, const juce::String& command,
                       const juce::var& payload, int timeoutMs)
{
    const auto body = juce::JSON::toString (object ({{"command", command}, {"payload", payload}}), true);
    return sendRaw (port, buildRequest (token, body), timeoutMs);
}

juce::var object (std::initializer_list<std::pair<juce::Identifier, juce::var>> properties)
{
    // The returned var holds a counted reference, so the object is freed with its last var.
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return juce::var (o);
}

juce::StringArray propertyNames (const juce::var& value)
{
    juce::StringArray names;

    if (auto* o = value.getDynamicObject())
        for (const auto& p : o->getProperties())
            names.add (p.name.toString());

    return names;
}

juce::String encodePcm (const std::vector<float>& samples)
{
    juce::MemoryBlock bytes (samples.size() * sizeof (float));

    for (size_t i = 0; i < samples.size(); ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &samples[i], sizeof (bits));
        // The bytes are little-endian on every machine: 1.0f, bits 0x3F800000, is stored as 00 00
        // 80 3F.
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (static_cast<char*> (bytes.getData()) + i * 4, &bits, 4);
    }

    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

std::vector<float> decodePcm (const juce::String& base64)
{
    juce::MemoryOutputStream out;

    if (!juce::Base64::convertFromBase64 (out, base64))
        return {};

    // The division drops an incomplete last sample: 10 bytes give 2 samples.
    std::vector<float> samples (out.getDataSize() / 4);

    for (size_t i = 0; i < samples.size(); ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, static_cast<const char*> (out.getData()) + i * 4, 4);
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (&samples[i], &bits, 4);
    }

    return samples;
}
} // namespace testing_support
