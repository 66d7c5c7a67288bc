// Raw request bytes -> the judge's status and reply, and the HTTP response
// built from it.
#include "BridgeRequest.h"
#include "FuzzCheck.h"

#include <cstring>

namespace fuzz
{
int requestJudge (const std::uint8_t* data, std::size_t size)
{
    static const juce::String token ("fuzz-Token_1");
    const auto* bytes = reinterpret_cast<const char*> (data);

    const auto expected = bridge::expectedRequestLength (bytes, size);
    const auto terminator = bridge::findHeaderTerminator (bytes, size);
    FUZZ_CHECK (expected >= -1, "expected length is -1 or a length");
    FUZZ_CHECK ((terminator < 0) == (expected < 0) || expected == -1, "a known length needs a header block");

    if (expected >= 0)
        FUZZ_CHECK (expected >= 0 && expected <= (long long)terminator + 4 + 0x7fffffffLL, "length in range");

    const auto judgement = bridge::judgeRequest (bytes, size, token);
    const auto status = judgement.status;
    FUZZ_CHECK (status == 200 || status == 400 || status == 401 || status == 404, "known status");

    if (status != 200)
    {
        auto* object = judgement.reply.getDynamicObject();
        FUZZ_CHECK (object != nullptr, "error reply is an object");
        FUZZ_CHECK (object->getProperties().size() == 2, "error reply has ok and error");
        FUZZ_CHECK (object->getProperties().getName (0).toString() == "ok", "ok comes first");
        FUZZ_CHECK (!(bool)object->getProperty ("ok"), "error reply is not ok");
    }
    else
    {
        // Only a request on the route that carries the token gets this far.
        FUZZ_CHECK (size >= 17 && std::memcmp (bytes, "POST /v1/command ", 17) == 0, "route checked");
        FUZZ_CHECK (terminator >= 0, "header block complete");
        FUZZ_CHECK (bridge::isAuthorized (bytes, (size_t)terminator, token), "token checked");
        // The payload goes on as the body holds it, whatever JSON value it is.
        // Written back, it gives the framework's bytes exactly.
        FUZZ_CHECK (bridge::serialiseReply (judgement.payload) ==
                        juce::JSON::toString (judgement.payload, false, 15),
                    "reply writer matches the framework's");
    }

    // The response's Content-Length matches the body that follows it.
    const auto reply = status == 200 ? juce::var (new juce::DynamicObject()) : judgement.reply;
    const auto response = bridge::buildHttpResponse (status, reply);
    const auto* r = static_cast<const char*> (response.getData());
    const auto headerEnd = bridge::findHeaderTerminator (r, response.getSize());
    FUZZ_CHECK (headerEnd > 0, "response has a header block");
    const auto declared = bridge::findDeclaredContentLength (r, (size_t)headerEnd);
    FUZZ_CHECK ((size_t)declared == response.getSize() - (size_t)headerEnd - 4, "Content-Length is exact");
    return 0;
}
} // namespace fuzz

QUORVAL_FUZZ_ENTRY (fuzz::requestJudge)
