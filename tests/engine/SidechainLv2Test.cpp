// A Debian side-chain compressor (LSP's, LV2) hears another track of the
// batch on its side-chain ports, in process and isolated: a loud side-chain
// turns a quiet track down, a silent one leaves it be. Skips where
// lsp-plugins-lv2 is not installed.
#include "EngineTestSupport.h"
#include "FixtureInfo.h"

#include <cmath>

using namespace enginetest;

namespace
{
// Puts the compressor on two tracks that carry the same quiet tone, while two more tracks in the
// batch only feed the side-chains, one at full scale and one silent. The outputs are compared with
// each other, so the check does not rest on the compressor's absolute gain. SetUp fills the
// catalogue, the test finds the plug-in's id in it, and inserts are created and set before the
// first batch. The whole sequence runs once for each isolation mode.
constexpr const char* compressorUri = "http://lsp-plug.in/plugins/lv2/sc_compressor_stereo";

class SidechainLv2 : public ::testing::Test
{
protected:
    // Both executables are set before the scan. The search path holds just the fixture folder, so
    // the compressor's id turns up only if the scan also lists installed LV2 plug-ins.
    void SetUp() override
    {
        internWindowManagerAtoms();
        plugins = std::make_unique<PluginFolder> (std::vector<const char*>{quorval::fixtures::gainName});
        engine = std::make_unique<PluginHostEngine>();
        engine->setScannerExecutable (getScannerExecutable());
        engine->setWorkerExecutable (juce::File (QUORVAL_INSERT_WORKER));
        juce::FileSearchPath path;
        path.add (plugins->folder);
        catalogue = callOnBridgeTyped ([&] { return engine->scanPlugins (path).plugins; });
    }

    void TearDown() override
    {
        // The engine goes first, so the folder it scanned outlives it.
        engine.reset();
        plugins.reset();
    }

    std::unique_ptr<PluginFolder> plugins;
    std::unique_ptr<PluginHostEngine> engine;
    std::vector<CatalogueEntry> catalogue;
};

// `start` is the absolute frame of the block, which keeps the sine continuous: block 1 starts at
// frame 1024, 4.69 cycles in. Restarting at phase 0 would put a click at each block edge.
// Amplitude 0 gives silence of the same length.
BlockRequest stereoEntry (const juce::String& track, float amplitude, int frames, int start)
{
    std::vector<float> block;

    for (int j = 0; j < frames; ++j)
    {
        const auto x =
            amplitude * (float)std::sin (juce::MathConstants<double>::twoPi * 220.0 * (start + j) / 48000.0);
        block.push_back (x);
        block.push_back (x);
    }

    BlockRequest request;
    request.trackId = track;
    request.channels = 2;
    request.samples = frames;
    request.sampleRate = 48000.0;
    request.audio = encodeFloats (block);
    return request;
}

// Sums in double and returns 0 for no samples instead of dividing by zero. An untouched 0.05 sine
// measures about 0.035.
double rms (const std::vector<float>& samples)
{
    double sum = 0.0;

    for (const auto x : samples)
        sum += (double)x * x;

    return samples.empty() ? 0.0 : std::sqrt (sum / (double)samples.size());
}

TEST_F (SidechainLv2, ALoudSidechainTurnsTheTrackDown)
{
    const auto id = findEntryId (catalogue, compressorUri);

    if (id.isEmpty())
        GTEST_SKIP() << "LSP's side-chain compressor is not installed (lsp-plugins-lv2)";

    for (const auto* isolation : {"none", "process"})
    {
        SCOPED_TRACE (isolation);
        // The mode is part of the track name because the first pass's inserts are not removed, and
        // both passes use slot 0.
        const juce::String loud = juce::String ("loud-") + isolation,
                           quiet = juce::String ("quiet-") + isolation;

        for (const auto& track : {loud, quiet})
        {
            ASSERT_TRUE (
                isOk (callOnBridge ([&] { return engine->createInsert (track, 0, id, isolation); })));
            // Sidechain type: External (the last of its three).
            ASSERT_TRUE (isOk (
                callOnBridge ([&] { return engine->setInsertParameter (track, 0, "Sidechain type", 1.0); })));
        }

        // 48 blocks of 1024 frames are 1.024 s, and blocks 24 to 47 are measured.
        constexpr int frames = 1024, blocks = 48;
        std::vector<float> loudOut, quietOut;

        for (int b = 0; b < blocks; ++b)
        {
            auto loudEntry = stereoEntry (loud, 0.05f, frames, b * frames);
            auto quietEntry = stereoEntry (quiet, 0.05f, frames, b * frames);
            loudEntry.sidechain = juce::JSON::parse (R"({"slot": 0, "fromTrack": "kick"})");
            quietEntry.sidechain = juce::JSON::parse (R"({"slot": 0, "fromTrack": "hush"})");
            // Replies are read by position below: 0 is the loud track, 1 the quiet one.
            const auto batch = processBatchOnBridge (
                *engine, {loudEntry, quietEntry, stereoEntry ("kick", 1.0f, frames, b * frames),
                          stereoEntry ("hush", 0.0f, frames, b * frames)});
            ASSERT_TRUE (batch.ok());

            for (size_t t = 0; t < 2; ++t)
                ASSERT_TRUE (batch.value()[t].ok()) << (int)batch.value()[t].error().status;

            // The second half, once the compressor has settled.
            if (b >= blocks / 2)
                for (auto [t, out] : {std::pair<size_t, std::vector<float>*> (0, &loudOut), {1, &quietOut}})
                {
                    const auto samples = decodeFloats (replyOf (batch.value()[t])["audio"].toString());
                    out->insert (out->end(), samples.begin(), samples.end());
                }
        }

        // The side-chain bus as listed: its two ports, on.
        const auto listedInserts = callOnBridge ([&] { return engine->listInserts (loud); });
        ASSERT_TRUE (listedInserts.ok() && !listedInserts.value().empty());
        const std::vector<BusFacts> buses{{"Input", true, 2}, {"Sidechain", true, 2}, {"Output", false, 2}};
        EXPECT_EQ (listedInserts.value()[0].buses, buses);

        EXPECT_GT (rms (quietOut), 0.01) << "the quiet side-chain left the track audible";
        // A factor of 0.6 is about 4.4 dB of extra reduction.
        EXPECT_LT (rms (loudOut), 0.6 * rms (quietOut))
            << "loud " << rms (loudOut) << ", quiet " << rms (quietOut);
    }
}
} // namespace
