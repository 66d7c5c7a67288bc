// A JSON body behind a valid request line and token -> the judge -> the
// server's dispatcher with a stand-in engine -> the HTTP response. The reply
// must always be an object led by a boolean "ok" that survives being written
// and read back as JSON.
#include "BridgeRequest.h"
#include "FuzzCheck.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <cstdlib>

namespace fuzz
{
int dispatcher (const std::uint8_t* data, std::size_t size)
{
    static const juce::String token ("fuzz-dispatch-token");
    static PluginHostEngine engine;
    static const bool tokenSet = setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1) == 0;
    static NativeBridgeServer server (engine, 0); // never started: no socket, no thread
    FUZZ_CHECK (tokenSet, "token in the environment");

    juce::MemoryOutputStream request;
    request << "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " << token
            << "\r\nContent-Length: " << (int)size << "\r\n\r\n";
    request.write (data, size);

    const auto judgement =
        bridge::judgeRequest (static_cast<const char*> (request.getData()), request.getDataSize(), token);
    FUZZ_CHECK (judgement.status == 200 || judgement.status == 400, "authorized requests are 200 or 400");

    if (judgement.status != 200)
        return 0;

    const auto before = engine.calls;
    const auto written = server.handleCommand (judgement.command, judgement.payload);
    // Bytes a command wrote itself are read back to be checked as objects.
    const auto reply = written.isJson() ? juce::JSON::parse (juce::String::fromUTF8 (
                                              written.getJson().data(), (int)written.getJson().size()))
                                        : written.getObject();

    auto* object = reply.getDynamicObject();
    FUZZ_CHECK (object != nullptr, "the reply is an object");
    FUZZ_CHECK (object->getProperties().size() >= 1, "the reply has properties");
    FUZZ_CHECK (object->getProperties().getName (0).toString() == "ok", "ok comes first");
    FUZZ_CHECK (object->getProperties().getValueAt (0).isBool(), "ok is a boolean");
    FUZZ_CHECK (engine.calls - before <= 2, "one command, at most one engine call plus the list");

    if (!(bool)object->getProperty ("ok") && object->hasProperty ("error"))
        FUZZ_CHECK (object->getProperty ("error").isString(), "error is text");

    const auto response = written.isJson() ? bridge::buildHttpResponse (judgement.status, written.getJson())
                                           : bridge::buildHttpResponse (judgement.status, reply);
    const auto* r = static_cast<const char*> (response.getData());
    const auto headerEnd = bridge::findHeaderTerminator (r, response.getSize());
    FUZZ_CHECK (headerEnd > 0, "response has a header block");
    const auto bodySize = response.getSize() - (size_t)headerEnd - 4;
    FUZZ_CHECK ((size_t)bridge::findDeclaredContentLength (r, (size_t)headerEnd) == bodySize,
                "Content-Length is exact");

    const auto parsedBack = juce::JSON::parse (juce::String::fromUTF8 (r + headerEnd + 4, (int)bodySize));
    FUZZ_CHECK (parsedBack.isObject(), "the reply reads back as a JSON object");
    FUZZ_CHECK (parsedBack["ok"] == object->getProperty ("ok"), "ok survives the round trip");

    // JUCE writes characters beyond U+FFFF as a \uD8xx\uDCxx pair but reads
    // such a pair back as two separate code units, so only texts without
    // them can be compared after the round trip.
    const auto error = object->getProperty ("error").toString();
    bool beyondBasicPlane = false;
    for (auto p = error.getCharPointer(); !p.isEmpty();)
        if (p.getAndAdvance() > 0xffff)
            beyondBasicPlane = true;

    if (!beyondBasicPlane)
        FUZZ_CHECK (parsedBack["error"].toString() == error, "the error text survives the round trip");

    return 0;
}
} // namespace fuzz

QUORVAL_FUZZ_ENTRY (fuzz::dispatcher)
