// audio.process: block checks, the chain in slot order, bypass, preparation
// on rate and channel changes, mono blocks, and the largest block.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>
#include <ProbeLayout.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace enginetest;
namespace fixtures = quorval::fixtures;
namespace probe = quorval::fixtures::probe;

namespace
{
// Sends interleaved float blocks through insert chains of the engine and compares the samples that
// come back. Tests place fixtures by track and slot, change them through callOnBridge and push
// audio with processOnBridge, while deliberately bad blocks go through processBlockOnBridge so
// that the error itself can be examined. The probe fixture overwrites the start of its output with
// counters and the setup it was given, which probeHeader collects. Those counters carry over from
// one block to the next, so the order of the blocks within a test is part of what it checks.
class EngineRealtime : public EngineTest
{
protected:
    // Runs one block through the probe's track and returns channel 0's header.
    std::vector<float> probeHeader (int channels, double sampleRate, int frames = 16)
    {
        std::vector<float> block ((size_t)(frames * channels), 0.5f);
        const auto out = processOnBridge (*engine, "probe", block, channels, sampleRate);
        std::vector<float> header;

        // Samples are interleaved, so channel 0 of frame i sits at i * channels: with stereo,
        // header entry 3 comes from out[6]. The frames bound keeps a block shorter than the header
        // from being read past its end.
        for (int i = 0; i < probe::headerLength && i < frames; ++i)
            header.push_back (out[(size_t)(i * channels)]);

        return header;
    }
};

// Builds a repeatable ramp from -0.3 up to about 0.676 that starts over after 977 samples.
// Neighbouring samples differ, so a shifted or swapped sample shows up in a comparison.
std::vector<float> makeBlock (int frames, int channels)
{
    std::vector<float> block;

    for (int i = 0; i < frames * channels; ++i)
        block.push_back (0.001f * (float)(i % 977) - 0.3f);

    return block;
}

// Compares bytes rather than values, because == would accept 0.0f in place of -0.0f. The size
// check comes first so that memcmp never reads past the shorter vector.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

TEST_F (EngineRealtime, RejectsBadBlocksBeforeTouchingAnyPlugin)
{
    create ("probe", 0, fixtures::probeName);

    // 1024 floats are 4096 bytes, right for 512 stereo frames but double the 2048 that 512 mono
    // frames need.
    const auto stereo512 = encodeFloats (std::vector<float> (1024, 0.0f));
    // One float short of 4096 bytes. 4092 also divides by 3, so the text is well-formed base64
    // without padding and just the decoded size is wrong.
    const auto bytes4092 = juce::Base64::toBase64 (juce::MemoryBlock (4092, true).getData(), 4092);
    // One stereo frame: 8 bytes, encoded as 12 characters with one padding sign.
    const auto valid = encodeFloats ({0.0f, 0.0f});

    // The words are the bridge's (tests/bridge/AudioCommandsTests.cpp).
    struct Case
    {
        const char* trackId;
        juce::String audio;
        int channels;
        int samples;
        double sampleRate;
        BlockStatus status;
        std::size_t receivedBytes = 0, expectedBytes = 0;
    };

    const auto invalid = BlockStatus::invalidBlock;
    const auto base64 = BlockStatus::invalidBase64;
    const auto size = BlockStatus::wrongSize;
    // The rows also fix which check wins. With 3 channels or 4097 samples the 8 bytes of audio
    // have the wrong size too, yet invalidBlock is expected, so the ranges are judged before the
    // size. Broken base64 is likewise reported as such and not as a wrong size.
    const Case cases[] = {
        {"probe", valid, 3, 1, 44100.0, invalid},
        {"probe", valid, 0, 1, 44100.0, invalid},
        {"probe", valid, 2, 0, 44100.0, invalid},
        {"probe", valid, 2, 4097, 44100.0, invalid},
        {"", valid, 2, 1, 44100.0, invalid},
        {"probe", valid, 2, 1, std::numeric_limits<double>::quiet_NaN(), invalid},
        {"probe", valid, 2, 1, 1.0e12, invalid},
        {"probe", valid + "\n", 2, 1, 44100.0, base64},
        {"probe", valid.dropLastCharacters (1), 2, 1, 44100.0, base64},
        {"probe", "AAAA AAAAAAA", 2, 1, 44100.0, base64},
        {"probe", bytes4092, 2, 512, 44100.0, size, 4092, 4096},
        {"probe", "", 2, 512, 44100.0, size, 0, 4096},
        {"probe", stereo512, 1, 512, 44100.0, size, 4096, 2048},
    };

    for (const auto& c : cases)
    {
        BlockRequest request;
        request.trackId = c.trackId;
        request.audio = c.audio;
        request.channels = c.channels;
        request.samples = c.samples;
        request.sampleRate = c.sampleRate;
        const auto result = processBlockOnBridge (*engine, request);
        // Fatal, because the lines below read error(), which needs a failed result.
        ASSERT_FALSE (result.ok()) << c.channels << " x " << c.samples;
        EXPECT_EQ (result.error().status, c.status) << c.channels << " x " << c.samples;

        if (c.status == BlockStatus::wrongSize)
        {
            EXPECT_EQ (result.error().receivedBytes, c.receivedBytes);
            EXPECT_EQ (result.error().expectedBytes, c.expectedBytes);
        }
    }

    // The probe has processed nothing yet.
    EXPECT_EQ (probeHeader (2, 44100.0)[probe::processCount], 1.0f);
}

TEST_F (EngineRealtime, AnEmptyOrFullyBypassedChainReturnsTheSameFloats)
{
    // Values are passed as they are: signed zero, denormals, infinities.
    auto block = makeBlock (64, 2);
    block[0] = -0.0f;
    block[1] = std::numeric_limits<float>::denorm_min();
    block[2] = std::numeric_limits<float>::infinity();
    // Far outside the range -1 to 1, so any clipping on the way would change it.
    block[3] = 12345.678f;

    EXPECT_TRUE (sameBits (processOnBridge (*engine, "empty", block, 2), block));

    create ("t1", 0, fixtures::doublerName);
    create ("t1", 4, fixtures::offsetName);
    callOnBridge ([&] { return engine->setInsertBypassed ("t1", 0, true); });
    callOnBridge ([&] { return engine->setInsertBypassed ("t1", 4, true); });
    EXPECT_TRUE (sameBits (processOnBridge (*engine, "t1", block, 2), block));
}

TEST_F (EngineRealtime, SlotsRunInOrderAndBypassedSlotsAreSkipped)
{
    // Doubler in slot 5 created first, Offset (+0.25) in slot 1: slot 1 runs
    // first, so out = (in + 0.25) * 2, not in * 2 + 0.25.
    create ("t1", 5, fixtures::doublerName);
    create ("t1", 1, fixtures::offsetName);
    ASSERT_TRUE (isOk (callOnBridge ([&] { return engine->setInsertParameter ("t1", 1, "Offset", 0.25); })));

    const std::vector<float> in{0.5f, -0.5f, 0.0f, 1.0f};
    // Traced for the second sample: (-0.5 + 0.25) * 2 = -0.5. The wrong order would turn the first
    // sample into 1.25 instead of 1.5. These values are exact in binary, which is why plain
    // equality works.
    EXPECT_EQ (processOnBridge (*engine, "t1", in, 2), (std::vector<float>{1.5f, -0.5f, 0.5f, 2.5f}));

    callOnBridge ([&] { return engine->setInsertBypassed ("t1", 1, true); });
    EXPECT_EQ (processOnBridge (*engine, "t1", in, 2), (std::vector<float>{1.0f, -1.0f, 0.0f, 2.0f}));

    // Another track's chain is its own.
    EXPECT_EQ (processOnBridge (*engine, "t2", in, 2), in);
}

TEST_F (EngineRealtime, PreparesAgainOnlyForARateStepOverHalfAHertzOrAChannelChange)
{
    create ("probe", 0, fixtures::probeName);

    auto header = probeHeader (2, 44100.0);
    // Taken as a baseline, since the count after the first block is known just to be at least 1.
    // The later checks are relative to it.
    const auto prepared = header[probe::prepareCount];
    EXPECT_GE (prepared, 1.0f);
    EXPECT_FLOAT_EQ (header[probe::sampleRateKHz], 44.1f);
    // The probe was prepared for 4096 samples although this block has 16 frames, which is what
    // lets the 4096-frame block below run without another preparation.
    EXPECT_EQ (header[probe::maximumBlockSize], 4096.0f);
    EXPECT_EQ (header[probe::inputChannels], 2.0f);
    EXPECT_EQ (header[probe::bufferChannels], 2.0f);

    // 0.4 Hz above the prepared rate, so under the half hertz that triggers a new preparation.
    header = probeHeader (2, 44100.4);
    EXPECT_EQ (header[probe::prepareCount], prepared);

    header = probeHeader (2, 48000.0);
    EXPECT_EQ (header[probe::prepareCount], prepared + 1.0f);
    EXPECT_FLOAT_EQ (header[probe::sampleRateKHz], 48.0f);

    header = probeHeader (2, 48000.4);
    EXPECT_EQ (header[probe::prepareCount], prepared + 1.0f);

    // A block of another length needs no preparation.
    header = probeHeader (2, 48000.0, 4096);
    EXPECT_EQ (header[probe::prepareCount], prepared + 1.0f);

    // Mono after stereo: prepared again, really mono.
    header = probeHeader (1, 48000.0);
    EXPECT_EQ (header[probe::prepareCount], prepared + 2.0f);
    EXPECT_EQ (header[probe::inputChannels], 1.0f);
    EXPECT_EQ (header[probe::outputChannels], 1.0f);
    EXPECT_EQ (header[probe::bufferChannels], 1.0f);

    // And stereo again.
    header = probeHeader (2, 48000.0);
    EXPECT_EQ (header[probe::prepareCount], prepared + 3.0f);
    EXPECT_EQ (header[probe::inputChannels], 2.0f);

    // A rate of 0 means the device's rate: 44100 Hz with no device.
    header = probeHeader (2, 0.0);
    // The rate falls from 48000 to 44100 Hz while the channels stay at two, so the rate alone
    // accounts for this fourth extra preparation.
    EXPECT_EQ (header[probe::prepareCount], prepared + 4.0f);
    EXPECT_FLOAT_EQ (header[probe::sampleRateKHz], 44.1f);
}

TEST_F (EngineRealtime, MonoBlocksPassThroughAMonoCapableChain)
{
    create ("t1", 0, fixtures::doublerName);
    const std::vector<float> in{0.25f, -0.125f, 0.5f};
    EXPECT_EQ (processOnBridge (*engine, "t1", in, 1), (std::vector<float>{0.5f, -0.25f, 1.0f}));
}

TEST_F (EngineRealtime, AcceptsTheLargestStereoBlock)
{
    create ("t1", 0, fixtures::gainName);
    ASSERT_TRUE (isOk (callOnBridge ([&] { return engine->setInsertParameter ("t1", 0, "Gain", 1.0); })));

    const auto block = makeBlock (4096, 2);
    const auto audio = encodeFloats (block);
    // 4096 stereo frames are 32768 bytes, which is 10922 groups of three with 2 bytes left over.
    // The integer division gives 10922 * 4 = 43688, and the padded last group adds 4, making 43692
    // characters.
    EXPECT_EQ (audio.length(), 32768 / 3 * 4 + 4);

    const auto out = processOnBridge (*engine, "t1", block, 2);
    // Fatal, so that the loop below cannot index past a shorter result.
    ASSERT_EQ (out.size(), block.size());

    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], block[i] * 2.0f) << i;
}
