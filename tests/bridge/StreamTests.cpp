/*
 * Checks the stream protocol piece by piece, without sockets, threads or an engine: the handshake
 * hash, the WebSocket frame reader and writer, the audio block format, the session that ties them
 * together, and the rules for browser origins. clientFrame plays the client by building masked
 * bytes; FrameReader turns such bytes into events, and StreamSession turns them into requests. A
 * session test then answers by passing a finished frame and the request's sequence to complete,
 * and takes what may leave from takeOutput. Each test builds its own objects, so they share no
 * state.
 */
#include "AudioFrame.h"
#include "BrowserAccess.h"
#include "ReplyJson.h"
#include "Sha1.h"
#include "StreamHandshake.h"
#include "StreamSession.h"
#include "WebSocketFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace stream;

namespace
{
std::string hex (const Sha1Digest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;

    for (auto byte : digest)
    {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }

    return out;
}

// A client's frame: masked unless told otherwise.
std::string clientFrame (int firstByte, const std::string& payload, bool masked = true)
{
    std::string frame (1, (char)firstByte);
    const auto n = payload.size();
    // The mask bit is the top bit of the length byte, so it is joined to each of the three length
    // forms: a payload of 5 needs one byte, 300 is 126 then 0x01 0x2c, and 70000 is 127 then eight
    // bytes ending in 0x01 0x11 0x70.
    const char maskBit = masked ? (char)0x80 : 0;

    if (n < 126)
        frame += (char)(maskBit | (char)n);
    else if (n < 65536)
    {
        frame += (char)(maskBit | 126);
        frame += (char)(n >> 8);
        frame += (char)(n & 0xff);
    }
    else
    {
        frame += (char)(maskBit | 127);

        for (int i = 7; i >= 0; --i)
            frame += (char)(((unsigned long long)n >> (8 * i)) & 0xff);
    }

    if (!masked)
        return frame + payload;

    const char key[4] = {0x37, (char)0xfa, 0x21, 0x3d};
    frame.append (key, 4);

    for (size_t i = 0; i < n; ++i)
        frame += (char)(payload[i] ^ key[i & 3]);

    return frame;
}

// Feeds the bytes in pieces and takes out every finished event after each one, as when a socket
// delivers them bit by bit. It returns at the first fail because a failed reader goes on giving
// fail, and the inner loop would not end.
std::vector<FrameEvent> readAll (FrameReader& reader, const std::string& bytes, size_t piece)
{
    std::vector<FrameEvent> events;

    for (size_t i = 0; i < bytes.size(); i += piece)
    {
        reader.append (bytes.data() + i, std::min (piece, bytes.size() - i));

        for (auto e = reader.next(); e.kind != FrameEvent::Kind::none; e = reader.next())
        {
            events.push_back (e);

            if (e.kind == FrameEvent::Kind::fail)
                return events;
        }
    }

    return events;
}
} // namespace

TEST (Sha1, GivesTheFips180Vectors)
{
    const std::string million (1000000, 'a');
    // The lengths around 55 come from the padding: one marker byte and an 8-byte length follow the
    // text, so 55 + 9 = 64 fills one block and 56 needs a second; 119 and 120 do the same one
    // block later.
    const struct
    {
        std::string text, digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrst"
         "nopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // Around the 56- and 64-byte edges of the padding (one or two tail blocks).
        {std::string (55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string (56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string (63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string (64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string (65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string (119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {std::string (120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (hex (sha1 (c.text.data(), c.text.size())), c.digest) << c.text.size() << " bytes";
}

TEST (WebSocketHandshake, AcceptKeyOfTheRfcExample)
{
    // The key and answer are RFC 6455's example. The answer is the base64 of a SHA-1 digest, so
    // this fails too when sha1 is wrong.
    EXPECT_EQ (acceptKey ("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST (WebSocketFrames, StrictUtf8)
{
    // The case with a zero byte gives its length, as a plain literal would end there. The last
    // case is whole characters followed by a lone lead byte, so only reaching the end of the text
    // shows the fault.
    const struct
    {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"\xf0\x9f\x8e\xb5", true},
        {std::string ("a\0b", 3), true},
        {"\xc0\xaf", false},         // overlong
        {"\xe0\x80\xaf", false},     // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"\xc3", false},             // cut short
        {"\xc3\x28", false},         // no continuation
        {"\xff", false},
        {"\xce\xba\xe1\xbd\xb9\xcf", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (isStrictUtf8 (c.text.data(), c.text.size()), c.valid) << c.text;
}

TEST (WebSocketFrames, MessagesArriveWholeInPiecesOfAnySize)
{
    const std::string big (70000, 'b'), medium (300, 'm');
    // Nine frames make seven events, since frag, ment and ed are one text. The sizes cover the
    // three length forms. The close payload is 0x03 0xe8 = 1000 and a reason; its literal is in
    // two parts because the b of bye would be read as another hex digit of the escape.
    const auto bytes = clientFrame (0x81, "{\"command\":\"host.hello\"}") + clientFrame (0x82, big) +
                       clientFrame (0x01, "frag") + clientFrame (0x89, "ping!") + clientFrame (0x00, "ment") +
                       clientFrame (0x80, "ed") + clientFrame (0x82, medium) + clientFrame (0x8a, "") +
                       clientFrame (0x88, std::string ("\x03\xe8"
                                                       "bye",
                                                       5));

    for (size_t piece : {1u, 3u, 7u, 1000u, 1u << 20})
    {
        FrameReader reader (1 << 20);
        const auto events = readAll (reader, bytes, piece);
        ASSERT_EQ (events.size(), 7u) << piece;
        EXPECT_EQ (events[0].kind, FrameEvent::Kind::text);
        EXPECT_EQ (events[0].payload, "{\"command\":\"host.hello\"}");
        EXPECT_EQ (events[1].kind, FrameEvent::Kind::binary);
        EXPECT_EQ (events[1].payload, big);
        EXPECT_EQ (events[2].kind, FrameEvent::Kind::ping); // between the fragments
        EXPECT_EQ (events[2].payload, "ping!");
        EXPECT_EQ (events[3].kind, FrameEvent::Kind::text);
        EXPECT_EQ (events[3].payload, "fragmented");
        EXPECT_EQ (events[4].payload, medium);
        EXPECT_EQ (events[5].kind, FrameEvent::Kind::pong);
        EXPECT_EQ (events[6].kind, FrameEvent::Kind::close);
        EXPECT_EQ (events[6].code, 1000);
        EXPECT_EQ (events[6].payload, "bye");
    }
}

TEST (WebSocketFrames, FaultsCloseWithTheRfcCodes)
{
    // An empty frame is 2 header bytes and 4 of mask, so inserting at 2 puts the eight length
    // bytes before the mask. The value is 0x01000001 = 16777217 with no payload behind it.
    // hugeLength is built the same way but has the top bit of the length set, which is a broken
    // rule and not just a size.
    std::string tooLong = clientFrame (0x82, "");
    tooLong[1] = (char)(0x80 | 127);
    tooLong.insert (2, std::string ("\x00\x00\x00\x00\x01\x00\x00\x01", 8));
    std::string hugeLength = clientFrame (0x82, "");
    hugeLength[1] = (char)(0x80 | 127);
    hugeLength.insert (2, std::string ("\x80\x00\x00\x00\x00\x00\x00\x00", 8));

    // The bytes 0x03 0xed are 1005 and 0x03 0xe7 are 999. In the UTF-8 case 0xc3 may well end a
    // fragment, and the fault is that "(" cannot continue it. The two fragments are 600 bytes
    // each, both under the limit of 1000, and fail by their sum, 1200.
    const struct
    {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"unmasked", clientFrame (0x81, "{}", false), closecode::protocolError},
        {"reserved bit", clientFrame (0xc1, "{}"), closecode::protocolError},
        {"opcode 3", clientFrame (0x83, "x"), closecode::protocolError},
        {"opcode 11", clientFrame (0x8b, "x"), closecode::protocolError},
        {"fragmented ping", clientFrame (0x09, "x"), closecode::protocolError},
        {"ping of 126 bytes", clientFrame (0x89, std::string (126, 'p')), closecode::protocolError},
        {"continuation first", clientFrame (0x80, "x"), closecode::protocolError},
        {"text inside a text", clientFrame (0x01, "a") + clientFrame (0x81, "b"), closecode::protocolError},
        {"text not UTF-8", clientFrame (0x81, "\xc3\x28"), closecode::invalidData},
        {"UTF-8 cut between fragments and never ended", clientFrame (0x01, "\xc3") + clientFrame (0x80, "("),
         closecode::invalidData},
        {"close of one byte", clientFrame (0x88, "\x03"), closecode::protocolError},
        {"close code 1005", clientFrame (0x88, "\x03\xed"), closecode::protocolError},
        {"close code 999", clientFrame (0x88, "\x03\xe7"), closecode::protocolError},
        {"close reason not UTF-8", clientFrame (0x88, "\x03\xe8\xff"), closecode::invalidData},
        {"message over the limit", tooLong, closecode::tooBig},
        {"fragments over the limit",
         clientFrame (0x02, std::string (600, 'a')) + clientFrame (0x80, std::string (600, 'a')),
         closecode::tooBig},
        {"length with the top bit", hugeLength, closecode::protocolError},
    };

    for (const auto& c : cases)
    {
        FrameReader reader (1000);
        const auto events = readAll (reader, c.bytes, 1);
        ASSERT_FALSE (events.empty()) << c.name;
        EXPECT_EQ (events.back().kind, FrameEvent::Kind::fail) << c.name;
        EXPECT_EQ (events.back().code, c.code) << c.name;
        // It stays failed: nothing after a fault is read.
        reader.append ("\x81\x80\0\0\0\0", 6);
        EXPECT_EQ (reader.next().kind, FrameEvent::Kind::fail) << c.name;
    }
}

TEST (WebSocketFrames, TooBigIsKnownFromTheHeaderAlone)
{
    FrameReader reader (1000);
    // The first 8 bytes are the whole header: 2, then 2 of length, then 4 of mask. No payload byte
    // is given, so the limit of 1000 has to be applied to the announced 1001.
    auto header = clientFrame (0x82, std::string (1001, 'x')).substr (0, 8);
    reader.append (header.data(), header.size());
    EXPECT_EQ (reader.next().code, closecode::tooBig);
}

TEST (WebSocketFrames, ServerFramesUseTheShortestLength)
{
    // A server's frame has no mask, so it is the head and the payload and nothing else. The sizes
    // sit on both sides of each change: 125 fits the second byte, 126 needs two more, 65536 needs
    // eight.
    const struct
    {
        size_t size;
        std::string head;
    } cases[] = {
        {0, std::string ("\x82\x00", 2)},
        {125, "\x82\x7d"},
        {126, std::string ("\x82\x7e\x00\x7e", 4)},
        {65535, "\x82\x7e\xff\xff"},
        {65536, std::string ("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };

    for (const auto& c : cases)
    {
        const std::string payload (c.size, 'z');
        const auto frame = writeFrame (Opcode::binary, payload);
        EXPECT_EQ (frame.substr (0, c.head.size()), c.head) << c.size;
        EXPECT_EQ (frame.size(), c.head.size() + c.size) << c.size;
    }

    // A reason too long for a control frame is cut at a character boundary.
    std::string reason;

    for (int i = 0; i < 100; ++i)
        reason += "\xc3\xa9";

    const auto close = writeCloseFrame (1002, reason);
    EXPECT_EQ ((unsigned char)close[1], 124u); // 2 + 122 bytes, not 123 (half an é)
    EXPECT_TRUE (isStrictUtf8 (close.data() + 4, close.size() - 4));
}

TEST (AudioFrame, RoundTripsAndChecksLengths)
{
    AudioFrame frame;
    frame.requestId = 0x01020304;
    frame.trackId = "vocal";
    frame.channels = 2;
    frame.frames = 3;
    frame.sampleRate = 48000.0;
    frame.firstJson = "[{\"frame\":0,\"data\":[144,60,100]}]";
    const float pcm[6] = {0.0f, 1.0f, -1.0f, 0.5f, 0.25f, -0.125f};
    const auto message = encodeAudioFrame (frame, pcm, sizeof (pcm));

    // 40 bytes of header, 5 of track id and 33 of JSON make 78; two bytes of padding bring the PCM
    // to offset 80, and its 24 bytes end at 104.
    EXPECT_EQ (message.size() % 4, 0u);
    EXPECT_EQ (message.substr (0, 8), std::string ("QVAB\x01\x00\x28\x00", 8));
    const auto decoded = decodeAudioFrame (message);
    ASSERT_TRUE (decoded.frame.has_value()) << decoded.error;
    EXPECT_EQ (decoded.frame->requestId, 0x01020304u);
    EXPECT_EQ (decoded.frame->trackId, "vocal");
    EXPECT_EQ (decoded.frame->frames, 3u);
    EXPECT_EQ (decoded.frame->sampleRate, 48000.0);
    EXPECT_EQ (decoded.frame->firstJson, frame.firstJson);
    EXPECT_TRUE (decoded.frame->secondJson.empty());
    ASSERT_EQ (decoded.frame->pcm.size(), sizeof (pcm));
    EXPECT_EQ (std::memcmp (decoded.frame->pcm.data(), pcm, sizeof (pcm)), 0);

    // The cases after the first each change one thing in the good message. 3 frames of 2 channels
    // are 24 bytes of PCM, so one float less gives 20 and one byte more 25. Cut at 44, the message
    // ends inside the track id, which runs from 40 to 45.
    const struct
    {
        const char* name;
        std::string bytes;
        const char* error;
    } bad[] = {
        {"empty", "", "Invalid audio frame: it must start with the 40-byte \"QVAB\" header."},
        {"other magic", "QVAC" + message.substr (4),
         "Invalid audio frame: it must start with the 40-byte \"QVAB\" header."},
        {"version 2", message.substr (0, 4) + std::string ("\x02\x00", 2) + message.substr (6),
         "Invalid audio frame: version 1 with a 40-byte header is the one known."},
        {"a float short", message.substr (0, message.size() - 4),
         "Invalid audio frame: 20 bytes of PCM, expected 24."},
        {"a byte over", message + "x", "Invalid audio frame: 25 bytes of PCM, expected 24."},
        {"sections past the end", message.substr (0, 44),
         "Invalid audio frame: the track id and JSON lengths run past the message."},
    };

    for (const auto& c : bad)
    {
        const auto result = decodeAudioFrame (c.bytes);
        EXPECT_FALSE (result.frame.has_value()) << c.name;
        EXPECT_EQ (result.error, c.error) << c.name;
    }

    // Lengths that wrap a 32-bit sum are refused, not read.
    auto wrapping = message;
    // Bytes 20 to 27 are the two JSON lengths, now 0xffffffff each. Added to 40 + 5 in 32 bits
    // they would come round to 43, which looks as if it fits the 104-byte message.
    for (int i = 20; i < 28; ++i)
        wrapping[(size_t)i] = (char)0xff;
    EXPECT_FALSE (decodeAudioFrame (wrapping).frame.has_value());
}

TEST (AudioFrame, TheReferenceExample)
{
    // docs/protocol.md's worked example: request 7, track "vox", mono, two
    // frames (1.0, -0.5) at 48 kHz.
    AudioFrame frame;
    frame.requestId = 7;
    frame.trackId = "vox";
    frame.channels = 1;
    frame.frames = 2;
    frame.sampleRate = 48000.0;
    const float pcm[2] = {1.0f, -0.5f};
    const auto message = encodeAudioFrame (frame, pcm, sizeof (pcm));
    const auto hexOf = [&]
    {
        std::string out;
        char byte[4];

        for (auto c : message)
        {
            std::snprintf (byte, sizeof (byte), "%02x", (unsigned char)c);
            out += byte;
        }

        return out;
    }();

    // 40 bytes of header, 3 of track id, 1 of padding and 8 of PCM are 52 bytes. The numbers are
    // little-endian: request 7 is 07000000, and 1.0 is 0000803f. Unlike the round trip, this also
    // fails if encoder and decoder change together.
    EXPECT_EQ (hexOf, "51564142010028000700000001000300020000000000000000000000000000000000000000"
                      "70e740766f78000000803f000000bf");
}

TEST (StreamSession, RepliesLeaveInTheOrderTheirMessagesCame)
{
    StreamSession session;
    std::string bytes;

    for (int i = 0; i < 4; ++i)
        bytes += clientFrame (0x81, "{\"id\": " + std::to_string (i) + ", \"command\": \"transport.sync\"}");

    bytes += clientFrame (0x81, "{\"command\": "); // bad JSON: answered at once, in its turn
    bytes += clientFrame (0x89, "p");
    // Five text messages give four requests: the broken one gets its answer from the session
    // itself and only takes its turn in the queue.
    const auto requests = session.receive (bytes.data(), bytes.size());
    ASSERT_EQ (requests.size(), 4u);
    EXPECT_EQ (session.takeOutput(), writeFrame (Opcode::pong, "p")); // control frames need no turn

    const auto reply = [&] (int i) {
        return StreamSession::replyFrame (requests[(size_t)i],
                                          bridge::makeErrorObject ("r" + juce::String (i)));
    };

    // Each request carries the sequence it arrived with, and complete files the finished frame
    // under it; the frames may come in any order, as here 2, 1, 0.
    session.complete (requests[2].sequence, reply (2));
    session.complete (requests[1].sequence, reply (1));
    EXPECT_TRUE (session.takeOutput().empty()); // waiting for the first

    session.complete (requests[0].sequence, reply (0));
    EXPECT_EQ (session.takeOutput(), reply (0) + reply (1) + reply (2));

    // The answer to the broken message was ready from the start, but had to wait behind request 3;
    // takeOutput empties the output, so it is kept for two checks.
    session.complete (requests[3].sequence, reply (3));
    const auto last = session.takeOutput();
    EXPECT_EQ (last.substr (0, reply (3).size()), reply (3));
    EXPECT_NE (last.find ("Invalid JSON request."), std::string::npos);

    // The id comes first, whatever its type.
    EXPECT_NE (reply (3).find ("{\r\n  \"id\": 3,\r\n  \"ok\": false"), std::string::npos);
}

TEST (StreamSession, ACloseWaitsForTheRepliesBeforeIt)
{
    StreamSession session;
    const auto bytes =
        clientFrame (0x81, "{\"command\": \"transport.sync\"}") + clientFrame (0x88, "\x0f\xa0");
    const auto requests = session.receive (bytes.data(), bytes.size());
    ASSERT_EQ (requests.size(), 1u);
    // 0x0f 0xa0 is close code 4000. The client's close ends the input at once, yet the session is
    // not finished while a reply is owed.
    EXPECT_FALSE (session.wantsInput());
    EXPECT_FALSE (session.isFinished());
    EXPECT_TRUE (session.takeOutput().empty());

    const auto reply = StreamSession::replyFrame (requests[0], bridge::makeErrorObject ("x"));
    session.complete (requests[0].sequence, reply);
    EXPECT_EQ (session.takeOutput(), reply + writeCloseFrame (4000, ""));
    EXPECT_TRUE (session.isFinished());
}

TEST (StreamSession, AFaultClosesAtOnceAndLaterRepliesAreDropped)
{
    StreamSession session;
    const auto bytes =
        clientFrame (0x81, "{\"command\": \"transport.sync\"}") + clientFrame (0x81, "{}", false);
    const auto requests = session.receive (bytes.data(), bytes.size());
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (session.takeOutput(),
               writeCloseFrame (closecode::protocolError, "A client's frames must be masked."));
    // Whoever runs the request cannot know that the session has closed, so a late complete has to
    // be accepted, and it adds no output.
    session.complete (requests[0].sequence, "late");
    EXPECT_TRUE (session.takeOutput().empty());
    EXPECT_TRUE (session.isFinished());
}

TEST (StreamSession, AnAudioBlockBecomesAudioProcessAndComesBackBinary)
{
    AudioFrame frame;
    frame.requestId = 9;
    frame.trackId = "t";
    frame.channels = 1;
    frame.frames = 2;
    frame.sampleRate = 44100.0;
    frame.secondJson = "{\"bpm\": 120}";
    const float pcm[2] = {0.5f, -0.5f};
    StreamSession session;
    const auto bytes = clientFrame (0x82, encodeAudioFrame (frame, pcm, sizeof (pcm)));
    const auto requests = session.receive (bytes.data(), bytes.size());
    ASSERT_EQ (requests.size(), 1u);
    // The frame becomes an ordinary audio.process command: frames goes to samples, PCM to base64,
    // and the second JSON section to transport. The first section is empty, so there is no midi
    // key at all.
    const auto& payload = requests[0].judgement.payload;
    EXPECT_EQ (requests[0].judgement.command, "audio.process");
    EXPECT_EQ (payload["trackId"].toString(), "t");
    EXPECT_EQ ((int)payload["samples"], 2);
    EXPECT_EQ ((int)payload["channels"], 1);
    // The eight bytes are 0000003f and 000000bf, the two floats in little-endian order; eight
    // bytes make 12 base64 characters, one of them padding.
    EXPECT_EQ (payload["audio"].toString(), "AAAAPwAAAL8=");
    EXPECT_EQ ((int)payload["transport"]["bpm"], 120);
    EXPECT_FALSE (payload.hasProperty ("midi"));

    // The processed block goes back as it is, its MIDI and faults as
    // audio.process writes them.
    BlockOutput result;
    result.channels = 1;
    result.samples = 2;
    result.buffer.setSize (1, 2);
    result.buffer.setSample (0, 0, 1.0f);
    result.buffer.setSample (0, 1, -1.0f);
    // On the way back the sections mean something else: the first is for MIDI, empty here, and the
    // second for faults.
    result.faults.push_back ({1, "stopped"});
    const auto out = StreamSession::audioReplyFrame (requests[0], BlockOutcome (result));
    ASSERT_EQ ((unsigned char)out[0], 0x82u);
    // Cutting 2 bytes works because the body is under 126: 40 of header, 1 of track id, 54 of
    // JSON, 1 of padding and 8 of PCM are 104.
    const auto body = out.substr (2); // the decoded frame points into it
    const auto decoded = decodeAudioFrame (body);
    ASSERT_TRUE (decoded.frame.has_value()) << decoded.error;
    EXPECT_EQ (decoded.frame->requestId, 9u);
    EXPECT_EQ (decoded.frame->trackId, "t");
    EXPECT_EQ (decoded.frame->channels, 1u);
    EXPECT_EQ (decoded.frame->frames, 2u);
    EXPECT_TRUE (decoded.frame->firstJson.empty());
    EXPECT_EQ (decoded.frame->secondJson,
               "[\r\n  {\r\n    \"slot\": 1,\r\n    \"error\": \"stopped\"\r\n  }\r\n]");
    const float expected[2] = {1.0f, -1.0f};
    ASSERT_EQ (decoded.frame->pcm.size(), sizeof (expected));
    EXPECT_EQ (std::memcmp (decoded.frame->pcm.data(), expected, sizeof (expected)), 0);

    // An engine error goes back as text with the request's id.
    const auto error =
        StreamSession::audioReplyFrame (requests[0], BlockOutcome (BlockError (BlockStatus::invalidBlock)));
    EXPECT_EQ (error, writeFrame (Opcode::text, "{\r\n  \"id\": 9,\r\n  \"ok\": false,\r\n  \"error\": "
                                                "\"Invalid realtime audio block.\"\r\n}"));
}

// A reply the command wrote as bytes gets the id put in front of them; the
// frame must be the one the reply object itself would have given.
TEST (StreamSession, ATextReplyWrittenAsBytesGetsTheSameIdFirst)
{
    auto* nested = new juce::DynamicObject();
    nested->setProperty ("a", juce::Array<juce::var>{1, "two"});
    const auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> keys)
    {
        auto* o = new juce::DynamicObject();

        for (const auto& [name, value] : keys)
            o->setProperty (name, value);

        return juce::var (o);
    };
    // The empty object is an edge of its own: there the id is the only key and no comma may follow
    // it. The last one has an escaped quote and nested values, which must come through untouched.
    const std::vector<juce::var> replies{
        object ({}), object ({{"ok", true}}),
        object ({{"ok", false}, {"error", "x\"y"}, {"list", juce::var (nested)}})};
    const std::vector<juce::var> ids{juce::var(), 7, "seven", object ({{"k", 1}}), juce::var (2.5)};

    for (const auto& id : ids)
        for (const auto& reply : replies)
        {
            StreamRequest request;
            request.judgement.id = id;
            const auto fromObject = StreamSession::replyFrame (request, reply);
            const auto fromBytes = StreamSession::replyFrame (
                request, bridge::commands::Reply::fromJson (bridge::writeReplyJson (reply)));
            EXPECT_EQ (fromBytes, fromObject)
                << juce::JSON::toString (id) << " " << juce::JSON::toString (reply);
        }
}

TEST (BrowserAccess, OriginListsAndVerdicts)
{
    // Commas and spaces both separate. Upper case and the trailing slash are dropped, so
    // App.Example/ and app.example become one entry; null, file, ftp and an address with a path
    // are left out.
    EXPECT_EQ (bridge::parseOriginList ("https://App.Example/, http://localhost:8000 null file:// "
                                        "http://x.example/path ftp://y.example,https://app.example"),
               (std::vector<std::string>{"https://app.example", "http://localhost:8000"}));

    const std::vector<std::string> listed{"http://localhost:8000"};
    const struct
    {
        const char* name;
        std::string header;
        bridge::BrowserVerdict verdict;
    } cases[] = {
        {"no origin", "POST /v1/command HTTP/1.1\r\nHost: evil.example", bridge::BrowserVerdict::notBrowser},
        {"listed", "POST / HTTP/1.1\r\nHost: 127.0.0.1:32145\r\nOrigin: http://localhost:8000",
         bridge::BrowserVerdict::allowed},
        {"listed, other case", "POST / HTTP/1.1\r\nhost: LOCALHOST:32145\r\norigin: HTTP://LOCALHOST:8000",
         bridge::BrowserVerdict::allowed},
        {"unlisted", "POST / HTTP/1.1\r\nHost: 127.0.0.1:32145\r\nOrigin: http://localhost:8001",
         bridge::BrowserVerdict::unlistedOrigin},
        {"rebinding name", "POST / HTTP/1.1\r\nHost: evil.example:32145\r\nOrigin: http://localhost:8000",
         bridge::BrowserVerdict::wrongHost},
        {"no port", "POST / HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:8000",
         bridge::BrowserVerdict::wrongHost},
        {"no host", "POST / HTTP/1.1\r\nOrigin: http://localhost:8000", bridge::BrowserVerdict::wrongHost},
        {"origin in the request line only", "POST /Origin: HTTP/1.1\r\nHost: x",
         bridge::BrowserVerdict::notBrowser},
    };

    for (const auto& c : cases)
        EXPECT_EQ (bridge::judgeBrowser (c.header.data(), c.header.size(), listed, 32145), c.verdict)
            << c.name;
}

TEST (StreamSession, MessagesPastTheInFlightLimitWaitForRoom)
{
    StreamSession session;
    std::string bytes;

    for (int i = 0; i < StreamSession::maxInFlight + 10; ++i)
        bytes += clientFrame (0x81, "{\"command\": \"transport.sync\"}");

    // All messages arrive in one call; the 10 over the limit stay in the session, which asks for
    // no more input until there is room.
    const auto first = session.receive (bytes.data(), bytes.size());
    ASSERT_EQ (first.size(), (size_t)StreamSession::maxInFlight);
    EXPECT_FALSE (session.wantsInput());
    EXPECT_TRUE (session.receive (nullptr, 0).empty());

    // complete alone makes the room, with no takeOutput in between. Four of the ten held messages
    // follow and six go on waiting.
    for (int i = 0; i < 4; ++i)
        session.complete (first[(size_t)i].sequence, "r");

    const auto more = session.receive (nullptr, 0);
    ASSERT_EQ (more.size(), 4u);
    EXPECT_EQ (more[0].sequence, first.back().sequence + 1);
}
