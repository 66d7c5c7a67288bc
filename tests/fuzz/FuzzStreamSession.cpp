// Raw bytes from a stream client, in pieces -> the session's requests and
// what it sends back; the same bytes as an audio message and as an upgrade
// request.
#include "AudioFrame.h"
#include "FuzzCheck.h"
#include "StreamHandshake.h"
#include "StreamSession.h"
#include "WebSocketFrames.h"

#include <algorithm>
#include <string>

namespace fuzz
{
namespace
{
// Every byte the server sends is part of a whole, unmasked, final frame,
// and nothing follows a close. Gives the number of frames.
int checkServerFrames (const std::string& out, bool& closed)
{
    const auto* p = reinterpret_cast<const unsigned char*> (out.data());
    size_t at = 0;
    int frames = 0;

    while (at < out.size())
    {
        FUZZ_CHECK (!closed, "nothing after a close");
        FUZZ_CHECK (out.size() - at >= 2, "a whole frame header");
        FUZZ_CHECK ((p[at] & 0xf0) == 0x80, "final, no reserved bits");
        const auto opcode = p[at] & 0x0f;
        FUZZ_CHECK (opcode == 0x1 || opcode == 0x2 || opcode == 0x8 || opcode == 0xa, "known opcode");
        FUZZ_CHECK ((p[at + 1] & 0x80) == 0, "unmasked");
        size_t length = p[at + 1] & 0x7fu, header = 2;

        if (length == 126)
        {
            FUZZ_CHECK (out.size() - at >= 4, "a whole frame header");
            length = (size_t)p[at + 2] << 8 | p[at + 3];
            header = 4;
        }
        else if (length == 127)
        {
            FUZZ_CHECK (out.size() - at >= 10, "a whole frame header");
            length = 0;

            for (int i = 0; i < 8; ++i)
                length = length << 8 | p[at + 2 + (size_t)i];

            header = 10;
        }

        FUZZ_CHECK (out.size() - at - header >= length, "a whole frame");

        if (opcode == 0x1)
            FUZZ_CHECK (stream::isStrictUtf8 (out.data() + at + header, length), "text frames are UTF-8");

        if (opcode >= 0x8)
            FUZZ_CHECK (length <= 125, "control frames are short");

        closed = closed || opcode == 0x8;
        at += header + length;
        ++frames;
    }

    return frames;
}
} // namespace

int streamSession (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    // The first byte picks the size of the pieces the rest arrives in.
    const size_t piece = (size_t)data[0] + 1;
    const auto* bytes = reinterpret_cast<const char*> (data + 1);
    const auto length = size - 1;

    stream::StreamSession session;
    std::vector<stream::StreamRequest> requests;
    bool closed = false;

    for (size_t at = 0; at < length; at += piece)
    {
        for (auto& request : session.receive (bytes + at, std::min (piece, length - at)))
        {
            FUZZ_CHECK (requests.empty() || request.sequence > requests.back().sequence, "sequences rise");
            FUZZ_CHECK (request.judgement.status == 200, "only judged commands run");
            FUZZ_CHECK (!request.audio.has_value() || request.judgement.command == "audio.process",
                        "audio blocks are audio.process");
            requests.push_back (std::move (request));
        }

        checkServerFrames (session.takeOutput(), closed);
    }

    // Replies finish in reverse and still leave as whole frames.
    for (auto r = requests.rbegin(); r != requests.rend(); ++r)
        session.complete (r->sequence, stream::StreamSession::replyFrame (*r, bridge::makeErrorObject ("x")));

    checkServerFrames (session.takeOutput(), closed);

    // The same bytes as an audio message: a frame that decodes encodes to
    // one that decodes the same.
    const auto decoded = stream::decodeAudioFrame (std::string_view (bytes, length));
    FUZZ_CHECK (decoded.frame.has_value() != !decoded.error.empty(), "a frame or an error");

    if (decoded.frame.has_value())
    {
        const auto& f = *decoded.frame;
        const auto again = stream::encodeAudioFrame (f, f.pcm.data(), f.pcm.size());
        const auto second = stream::decodeAudioFrame (again);
        FUZZ_CHECK (second.frame.has_value(), "re-encoded frame decodes");
        FUZZ_CHECK (second.frame->trackId == f.trackId && second.frame->pcm == f.pcm &&
                        second.frame->firstJson == f.firstJson && second.frame->secondJson == f.secondJson,
                    "same sections");
    }

    // And as an upgrade request's header block.
    const auto handshake =
        stream::judgeHandshake (bytes, length, "fuzz-Token_1-long", bridge::BrowserVerdict::notBrowser);
    const auto status = handshake.status;
    FUZZ_CHECK (status == 101 || status == 400 || status == 401 || status == 426, "known status");
    FUZZ_CHECK (handshake.accepted == (status == 101), "accepted is 101");
    FUZZ_CHECK (handshake.response.find ("fuzz-Token_1-long") == std::string::npos,
                "the token is never echoed");
    return 0;
}
} // namespace fuzz

QUORVAL_FUZZ_ENTRY (fuzz::streamSession)
