// The framing of what the host and an LV2 UI process say to each other:
// messages survive any split of the stream, and a broken stream is told
// apart from one that has not all arrived yet.
#include "Lv2UiProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using lv2uiprotocol::Kind;
using lv2uiprotocol::Message;
using lv2uiprotocol::Reader;

namespace
{
// Covers values that careless framing would damage: an empty text, a negative zero, the largest
// 32-bit number, binary data with zero bytes, a text beside a number, and a message that sets
// nothing but its kind.
std::vector<Message> sampleMessages()
{
    // Laid out as a little-endian LV2 atom: size 8, type 7, then eight body bytes. The zeros
    // inside it would expose data treated as a C string.
    const unsigned char atom[] = {8, 0, 0, 0, 7, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 255};
    Message query;
    query.kind = Kind::uridQuery;
    query.text = "http://lv2plug.in/ns/ext/atom#eventTransfer";
    Message answer;
    answer.kind = Kind::uridAnswer;
    answer.a = 42;
    answer.text = query.text;
    Message start;
    start.kind = Kind::start;

    return {lv2uiprotocol::portMessage (4, "freq"),
            lv2uiprotocol::portMessage (0, ""),
            lv2uiprotocol::controlMessage (Kind::portEvent, 4, -0.0f),
            lv2uiprotocol::controlMessage (Kind::portWrite, 4294967295u, 1.0e30f),
            lv2uiprotocol::atomMessage (Kind::portWrite, 9, 42, atom, sizeof (atom)),
            query,
            answer,
            start};
}

bool same (const Message& a, const Message& b)
{
    // Data is compared as bytes, so the sample -0.0f must keep its sign bit, which a float
    // comparison with 0.0f would miss.
    return a.kind == b.kind && a.a == b.a && a.b == b.b && a.text == b.text && a.data == b.data;
}

std::string concatenated (const std::vector<Message>& messages)
{
    std::string stream;

    for (const auto& message : messages)
        stream += lv2uiprotocol::encode (message);

    return stream;
}
} // namespace

TEST (Lv2UiProtocol, MessagesComeBackWholeHoweverTheStreamIsCut)
{
    const auto messages = sampleMessages();
    const auto stream = concatenated (messages);

    // One byte at a time, in pieces of odd sizes, and all at once.
    for (const size_t piece : {size_t (1), size_t (3), size_t (17), stream.size()})
    {
        Reader reader;
        std::vector<Message> received;

        for (size_t at = 0; at < stream.size(); at += piece)
        {
            reader.append (stream.data() + at, std::min (piece, stream.size() - at));
            Message message;
            Reader::Result result;

            // One piece can complete several messages, and the whole stream as one piece completes
            // all eight, so the reader is drained after each append. The loop has to end in
            // needMore, since malformed here would mean a partial message was taken for a broken
            // one.
            while ((result = reader.next (message)) == Reader::Result::message)
                received.push_back (message);

            ASSERT_EQ (result, Reader::Result::needMore) << "piece " << piece;
        }

        ASSERT_EQ (received.size(), messages.size()) << "piece " << piece;

        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_TRUE (same (received[i], messages[i])) << "message " << i << ", piece " << piece;

        EXPECT_EQ (reader.pending(), 0u);
    }

    // A float value is its four bytes, little-endian, as the UI wrote them.
    const auto value = lv2uiprotocol::controlMessage (Kind::portWrite, 1, 0.5f);
    float decoded = 0.0f;
    ASSERT_EQ (value.data.size(), sizeof (float));
    std::memcpy (&decoded, value.data.data(), sizeof (float));
    EXPECT_EQ (decoded, 0.5f);
    // The length prefix leaves out its own four bytes: 13 fixed body bytes plus the 4 of the float
    // give 17, or 0x11. The fifth byte is the kind.
    EXPECT_EQ (lv2uiprotocol::encode (value).substr (0, 5), std::string ("\x11\x00\x00\x00\x05", 5));
}

TEST (Lv2UiProtocol, ABrokenStreamIsMalformedAndStaysSo)
{
    const auto good = lv2uiprotocol::encode (lv2uiprotocol::portMessage (1, "gain"));

    struct Row
    {
        const char* what;
        std::string bytes;
    };

    // Each string is built with an explicit length because its bytes contain zeros. The prefix is
    // little-endian: 01 00 10 00 is 1048577, refused from those four bytes alone, with no body to
    // wait for. In the last row the 14-byte body holds the kind, eight zeros, a four-byte text
    // length of 2 and only one byte of text.
    const std::vector<Row> rows = {
        {"a body shorter than its fixed part", std::string ("\x03\x00\x00\x00\x01\x00\x00", 7)},
        {"a length past the limit", std::string ("\x01\x00\x10\x00", 4)},
        {"an unknown kind", std::string ("\x0d\x00\x00\x00\x63", 5) + std::string (12, '\0')},
        {"kind zero", std::string ("\x0d\x00\x00\x00\x00", 5) + std::string (12, '\0')},
        {"a text longer than the body", std::string ("\x0e\x00\x00\x00\x01", 5) + std::string (8, '\0') +
                                            std::string ("\x02\x00\x00\x00x", 5)},
    };

    for (const auto& row : rows)
    {
        Reader reader;
        reader.append (row.bytes.data(), row.bytes.size());
        Message message;
        EXPECT_EQ (reader.next (message), Reader::Result::malformed) << row.what;

        // Good messages after it do not bring the stream back.
        reader.append (good.data(), good.size());
        EXPECT_EQ (reader.next (message), Reader::Result::malformed) << row.what;
    }

    // The largest body allowed is still taken.
    Message large;
    large.kind = Kind::portWrite;
    // The text is empty, so the fixed part and this data together come to exactly maxBodyBytes.
    large.data.assign (lv2uiprotocol::maxBodyBytes - lv2uiprotocol::fixedBodyBytes, 'x');
    const auto bytes = lv2uiprotocol::encode (large);
    Reader reader;
    reader.append (bytes.data(), bytes.size());
    Message message;
    ASSERT_EQ (reader.next (message), Reader::Result::message);
    EXPECT_EQ (message.data.size(), large.data.size());
}
