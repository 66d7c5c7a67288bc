// audio.process and audio.processTracks at the dispatcher: every refusal's
// exact words, and replies written straight from the blocks' results that are
// byte for byte what the reply writer makes of the objects these replies
// were built as before.
#include "AudioReplies.h"
#include "EngineSupport.h"
#include "NativeBridgeServer.h"
#include "PcmCodec.h"
#include "PluginHostEngine.h"
#include "ReplyJson.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// A reply holds either finished JSON text or an object. The object goes through the reply writer
// here, so tests compare plain text whichever form a command returns.
std::string json (const bridge::commands::Reply& reply)
{
    return reply.isJson() ? reply.getJson() : bridge::writeReplyJson (reply.getObject());
}

juce::var parse (const std::string& text)
{
    // The byte count is passed along with the pointer, so the conversion does not depend on a
    // terminating zero.
    return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int)text.size()));
}

// The reply objects as the engine built them before it spoke C++.
juce::var referenceBlock (const BlockOutcome& block)
{
    using engine_support::makeError;
    using engine_support::makeResult;

    // A failed block becomes an error object alone, with no audio or size fields. Its words come
    // from describeBlockError, so the comparison covers how the text is written and escaped, not
    // the wording itself.
    if (!block.ok())
        return makeError (bridge::commands::describeBlockError (block.error()));

    const auto& out = block.value();
    // Four bytes per 32-bit float sample: 2 channels of 96 samples need 768 bytes. The size is
    // computed in size_t, and interleave gets only a pointer, so the vector must already be this
    // large.
    std::vector<std::uint8_t> bytes ((size_t)out.channels * (size_t)out.samples * 4);
    pcm::interleave (out.buffer.getArrayOfReadPointers(), out.channels, out.samples, bytes.data());
    auto reply = makeResult ({{"ok", true},
                              {"audio", juce::String (pcm::encodeBase64 (bytes.data(), bytes.size()))},
                              {"channels", out.channels},
                              {"samples", out.samples}});

    // The optional fields appear only when the block has them. A JUCE object keeps its properties
    // in the order they are set, and the tests compare bytes, so midi, faults and latencySamples
    // must be added in this order.
    if (out.hasMidi)
        reply.getDynamicObject()->setProperty ("midi", midi_events::toJson (out.midi));

    if (!out.faults.empty())
    {
        juce::Array<juce::var> faults;

        for (const auto& fault : out.faults)
            faults.add (makeResult ({{"slot", fault.slot}, {"error", fault.text}}));

        reply.getDynamicObject()->setProperty ("faults", faults);
    }

    // Tests for presence, not for a non-zero value: a latency of 0 is still written, while an
    // unset one leaves the field out.
    if (out.latencySamples.has_value())
        reply.getDynamicObject()->setProperty ("latencySamples", *out.latencySamples);

    return reply;
}

// Builds a successful block with reproducible samples and no MIDI, faults or latency; tests add
// those to the returned copy as they need them.
BlockOutput makeOutput (int channels, int samples)
{
    BlockOutput out;
    out.channels = channels;
    out.samples = samples;
    out.buffer.setSize (channels, samples);

    // Values that test the encoding: signs, zeros, denormals, infinities.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            // The remainder runs from 0 to 22, so the values lie between -4.0 and about 4.14.
            // Channel 0 starts at -4.0 and channel 1 at -2.89 (remainder 3), so swapped channels
            // would change the encoded bytes.
            auto value = 0.37f * (float)((i * 7 + c * 3) % 23) - 4.0f;

            // The first match wins: sample 1 is negative zero, 2 the smallest denormal and 3
            // negative infinity, while sample 154 fits the first two conditions and becomes
            // negative zero. A block needs at least four samples to hold all three kinds.
            if (i % 17 == 1)
                value = -0.0f;
            else if (i % 19 == 2)
                value = std::numeric_limits<float>::denorm_min();
            else if (i % 29 == 3)
                value = -std::numeric_limits<float>::infinity();

            out.buffer.setSample (c, i, value);
        }

    return out;
}

// Calls the server's command handler directly, with no socket or client between. GoogleTest builds
// a new fixture for each test, so no engine state passes from one test to the next.
class AudioCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the server is constructed; the final 1 replaces any value inherited from the
        // environment.
        setenv ("QUORVAL_NATIVE_HOST_TOKEN", "audio-commands-test-token-0123456789", 1);
        server = std::make_unique<NativeBridgeServer> (engine, 0); // never started
    }

    std::string run (const char* command, const std::string& payload)
    {
        return json (server->handleCommand (command, parse (payload)));
    }

    // Declared before the server, which is constructed with it, so that the engine is destroyed
    // after the server.
    PluginHostEngine engine;
    std::unique_ptr<NativeBridgeServer> server;
};
} // namespace

TEST_F (AudioCommands, EveryRefusalHasItsExactWords)
{
    // Eight zero bytes are exactly one stereo frame: 2 channels x 1 sample x 4 bytes. The
    // temporary vector lives until the end of the statement, long enough for the encoder to read
    // it.
    const auto stereo1 = pcm::encodeBase64 (std::vector<std::uint8_t> (8).data(), 8);
    // One float short of the 4096 bytes that 2 channels of 512 samples take, so the refusal has to
    // quote both the received and the expected size.
    const auto bytes4092 = pcm::encodeBase64 (std::vector<std::uint8_t> (4092).data(), 4092);

    struct Case
    {
        const char* command;
        std::string payload;
        const char* error;
    };

    // Each payload is refused as a whole, so the error sits at the top level of the reply. 17
    // channels and 4097 samples are each one more than the largest block built in the reply tests,
    // 16 x 4096.
    const Case cases[] = {
        {"audio.process", R"({"trackId":"t","channels":17,"samples":1})", "Invalid realtime audio block."},
        {"audio.process", R"({"channels":2,"samples":1})", "Invalid realtime audio block."},
        {"audio.process", R"({"trackId":"t","channels":2,"samples":4097})", "Invalid realtime audio block."},
        {"audio.process", R"({"trackId":"t","channels":2,"samples":1,"sampleRate":1e12})",
         "Invalid realtime audio block."},
        {"audio.process", R"({"trackId":"t","channels":2,"samples":1,"audio":"AAAA AAAAAAA"})",
         "Invalid realtime PCM base64."},
        {"audio.process", R"({"trackId":"t","channels":2,"samples":512,"audio":")" + bytes4092 + "\"}",
         "Invalid realtime PCM payload (received 4092 bytes, expected 4096)."},
        {"audio.process", R"({"trackId":"t","channels":2,"samples":1,"midi":7})",
         "Invalid MIDI: \"midi\" must be an array of events."},
        {"audio.process",
         R"({"trackId":"t","channels":2,"samples":1,"parameters":[{"slot":2,"parameter":"0","frame":0,"value":0.5}]})",
         "Invalid parameter change 0: slot 2 holds no insert."},
        {"audio.processTracks",
         R"({"samples":1,"tracks":[{"trackId":"a","channels":2,"samples":1,"audio":")" + stereo1 +
             R"("},{"trackId":"a","channels":2,"samples":1}]})",
         "Track \"a\" appears more than once: a track takes one block per request."},
        {"audio.processTracks",
         R"({"samples":1,"tracks":[{"trackId":"a","sidechain":{"slot":9,"fromTrack":"b"}},{"trackId":"b"}]})",
         "Invalid \"sidechain\" of track \"a\": use {\"slot\": 0 to 7, \"fromTrack\": another track of this "
         "request}."},
        {"audio.processTracks",
         R"({"samples":1,"tracks":[{"trackId":"a","sidechain":{"slot":1,"fromTrack":"kick"}}]})",
         "Track \"a\" takes its side-chain from \"kick\", which is not in this request."},
        {"audio.processTracks",
         R"({"samples":1,"tracks":[{"trackId":"a","sidechain":{"slot":1,"fromTrack":"b"}},)"
         R"({"trackId":"b","sidechain":{"slot":0,"fromTrack":"a"}}]})",
         "The side-chain of track \"a\" comes back to it: a track cannot feed itself, directly or through "
         "others."},
    };

    // A feed to an empty slot fails its entry alone.
    const auto fed =
        parse (run ("audio.processTracks",
                    R"({"samples":1,"tracks":[{"trackId":"a","sidechain":{"slot":4,"fromTrack":"b"}},)"
                    R"({"trackId":"b"}]})"));
    // Slot 4 is within the allowed 0 to 7 but empty, so the error lands in the track's own entry
    // and track b is still processed. Slot 9 in the table is out of range and refuses the whole
    // request.
    EXPECT_EQ (fed["tracks"][0]["error"].toString(), "Invalid \"sidechain\": slot 4 holds no insert.");
    EXPECT_TRUE ((bool)fed["tracks"][1]["ok"]);

    for (const auto& c : cases)
    {
        const auto reply = parse (run (c.command, c.payload));
        EXPECT_FALSE ((bool)reply["ok"]) << c.payload;
        EXPECT_EQ (reply["error"].toString(), juce::String (c.error)) << c.payload;
    }

    // Too many tracks: the limit in the words.
    std::string many = R"({"samples":1,"tracks":[)";

    // The <= makes one track more than the limit: with 256 allowed, t0 to t256 are 257. The names
    // all differ, so the refusal for a repeated track cannot answer instead.
    for (int i = 0; i <= PluginHostEngine::maxTracksPerBatch; ++i)
        many += (i > 0 ? "," : "") + std::string (R"({"trackId":"t)") + std::to_string (i) +
                R"(","channels":2,"samples":1})";

    EXPECT_EQ (parse (run ("audio.processTracks", many + "]}"))["error"].toString(),
               "Too many tracks: audio.processTracks takes at most 256.");

    // A bad entry answers for its own track only.
    const auto batch = parse (run (
        "audio.processTracks", R"({"samples":1,"tracks":[{"trackId":"a","channels":2,"samples":1,"audio":")" +
                                   stereo1 + R"("},{"trackId":"b","channels":17,"samples":1}]})"));
    // The batch itself succeeds although its second entry fails, so a caller has to check the ok
    // of each entry too.
    ASSERT_TRUE ((bool)batch["ok"]) << juce::JSON::toString (batch);
    EXPECT_TRUE ((bool)batch["tracks"][0]["ok"]);
    EXPECT_EQ (batch["tracks"][1]["error"].toString(), "Invalid realtime audio block.");
}

TEST_F (AudioCommands, ProcessedBlocksComeBackAsTheyWentIn)
{
    // No inserts on the track: the samples return untouched, as the reply
    // writer would have written the same object.
    const auto block = makeOutput (2, 96);
    std::vector<std::uint8_t> bytes (96 * 2 * 4);
    pcm::interleave (block.buffer.getArrayOfReadPointers(), 2, 96, bytes.data());
    const auto audio = pcm::encodeBase64 (bytes.data(), bytes.size());
    const auto reply =
        run ("audio.process", R"({"trackId":"t","channels":2,"samples":96,"audio":")" + audio + "\"}");
    // The reference has no midi, faults or latencySamples, so the reply must leave those fields
    // out as well as return the same samples.
    EXPECT_EQ (reply, bridge::writeReplyJson (referenceBlock (block)));
}

// Gives hand-built outcomes straight to the append functions, without an engine, and compares the
// text with the slower route through reply objects. A field added to one route must be added to
// the other, in the same place.
TEST (AudioReplies, BytesAreTheReplyWritersForTheSameObjects)
{
    using Outcomes = std::vector<BlockOutcome>;

    auto withMidi = makeOutput (2, 128);
    withMidi.hasMidi = true;
    const std::uint8_t noteOn[] = {0x90, 60, 100}, noteOff[] = {0x80, 60, 0};
    // Frames 0 and 127 are the first and last of this 128-sample block.
    withMidi.midi.add (0, noteOn, 3);
    withMidi.midi.add (127, noteOff, 3);

    auto withFaults = makeOutput (1, 7);
    // Quotes, accented letters and a newline in fault texts show that the direct writer escapes
    // and encodes them as the reply writer does.
    withFaults.faults = {{3, "The plug-in stopped: QV \"Gain\" crashed."},
                         {5, juce::String::fromUTF8 ("Stopped: \xc3\xa9t\xc3\xa9\n")}};

    auto aligned = makeOutput (2, 5);
    aligned.latencySamples = 100;
    auto everything = makeOutput (2, 3);
    everything.hasMidi = true;
    everything.midi.add (1, noteOn, 3);
    everything.faults = {{0, "x"}};
    everything.latencySamples = 0;

    BlockError badParameter (BlockStatus::invalidParameters);
    block_parameters::Change change;
    change.index = 4;
    change.slot = 1;
    change.parameter = "Gain";
    badParameter.change = change;
    badParameter.changeFault = ChangeFault::noParameter;

    // The sizes cover each base64 ending: 1 x 1 is 4 bytes and ends in two padding characters, 2 x
    // 1 is 8 bytes and ends in one, 3 x 97 is 1164 bytes and needs none. The batches below pick
    // blocks[3], the plain 2 x 128 block, by position, so keep the order.
    const std::vector<BlockOutcome> blocks = {
        makeOutput (1, 1),
        makeOutput (1, 4096),
        makeOutput (2, 1),
        makeOutput (2, 128),
        makeOutput (2, 4096),
        makeOutput (3, 97),
        makeOutput (16, 4096),
        withMidi,
        withFaults,
        aligned,
        everything,
        BlockError (BlockStatus::invalidBlock),
        BlockError (BlockStatus::pluginFailed, "The command failed: fixture \"failure\"."),
        badParameter,
    };

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        std::string written;
        bridge::commands::appendBlockReply (written, blocks[i]);
        EXPECT_EQ (written, bridge::writeReplyJson (referenceBlock (blocks[i]))) << "block " << i;
    }

    // Batches: none, one, all of the above together; refused.
    const std::vector<Outcomes> batches = {{}, {blocks[3]}, blocks};

    for (const auto& tracks : batches)
    {
        juce::Array<juce::var> entries;

        for (const auto& track : tracks)
            entries.add (referenceBlock (track));

        std::string written;
        // Failed blocks in the last batch become entries with their own error, while the batch
        // still reports ok.
        bridge::commands::appendBatchReply (written, BatchOutcome (tracks));
        EXPECT_EQ (written,
                   bridge::writeReplyJson (engine_support::makeResult ({{"ok", true}, {"tracks", entries}})))
            << tracks.size() << " tracks";
    }

    auto missingSource = BatchError (BatchStatus::sidechainSourceMissing, 256, "a");
    missingSource.sourceTrack = "k\"ick";

    // The track names hold a quote, a newline and a backslash, which must be escaped wherever the
    // error text repeats them.
    for (const auto& error : {BatchError (BatchStatus::tooManyTracks, 256),
                              BatchError (BatchStatus::trackNamedTwice, 256, "a\"b"),
                              BatchError (BatchStatus::invalidSidechain, 256, "\n"), missingSource,
                              BatchError (BatchStatus::sidechainCycle, 256, "b\\")})
    {
        std::string written;
        bridge::commands::appendBatchReply (written, BatchOutcome (error));
        EXPECT_EQ (written, bridge::writeReplyJson (
                                engine_support::makeError (bridge::commands::describeBatchError (error))));
    }
}

TEST (AudioReplies, Base64FromTheSamplesIsTheInterleavedBytesBase64)
{
    // Every length around the encoder's chunks and base64's groups of three.
    for (const auto channels : {1, 2, 3, 4, 8, 16})
        for (const auto samples : {1, 2, 3, 4, 95, 96, 97, 191, 192, 193, 4096})
        {
            const auto block = makeOutput (channels, samples);
            std::vector<std::uint8_t> bytes ((size_t)channels * (size_t)samples * 4);
            pcm::interleave (block.buffer.getArrayOfReadPointers(), channels, samples, bytes.data());
            // The encoder gets only a pointer, so the string must have its full length beforehand:
            // 4 bytes make 8 characters. The question mark is not a base64 character, so any
            // position left unwritten fails the comparison.
            std::string direct (pcm::encodedSize (bytes.size()), '?');
            pcm::encodeInterleavedBase64 (block.buffer.getArrayOfReadPointers(), channels, samples,
                                          direct.data());
            EXPECT_EQ (direct, pcm::encodeBase64 (bytes.data(), bytes.size()))
                << channels << " x " << samples;
        }
}
