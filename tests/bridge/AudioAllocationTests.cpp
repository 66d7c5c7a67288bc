// A batch allocates nothing per track once its tracks' blocks keep their
// sizes: the engine reuses the last batch's buffers and the reply is written
// straight from them. Every malloc in this program is counted (below); a batch of 64 tracks may cost only a
// few more allocations than one of 8 (a request's own lists and reply text are the same for both; a pool
// thread that runs its first track may still make its own decoding buffer), far fewer than one per track.
#include "AudioReplies.h"
#include "PcmCodec.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace
{
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void noteAllocation() noexcept
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// The sanitizers bring their own allocator; there the test is skipped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool allocationsCounted = false;
#else
constexpr bool allocationsCounted = true;

// glibc's own allocator under every malloc of the process: operator new and
// the framework's buffers (which call malloc directly) alike.
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* p, std::size_t size);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
}
#endif

namespace
{
std::vector<BlockRequest> makeBatch (int tracks)
{
    std::vector<float> samples (128 * 2, 0.25f);
    std::vector<std::uint8_t> bytes (samples.size() * 4);
    const float* channels[] = {samples.data(), samples.data() + 128};
    pcm::interleave (channels, 2, 128, bytes.data());
    const juce::String audio (pcm::encodeBase64 (bytes.data(), bytes.size()));
    std::vector<BlockRequest> requests;

    for (int t = 0; t < tracks; ++t)
    {
        BlockRequest request;
        request.trackId = "t" + juce::String (t);
        request.audio = audio;
        request.samples = 128;
        request.sampleRate = 48000.0;
        requests.push_back (request);
    }

    return requests;
}

// The fewest allocations of a few batches (another thread of the process may
// allocate while one runs), each with the previous batch's results given back.
int fewestAllocations (PluginHostEngine& engine, const std::vector<BlockRequest>& requests, bool compensate)
{
    std::vector<BlockOutcome> results;
    int fewest = 1 << 30;

    for (int run = 0; run < 8; ++run)
    {
        allocations = 0;
        counting = true;
        auto outcome = engine.processAudioBlocks (requests, compensate, std::move (results));
        std::string json;
        bridge::commands::appendBatchReply (json, outcome);
        counting = false;

        EXPECT_TRUE (outcome.ok());
        EXPECT_GT (json.size(), requests.size() * 1368);

        // The first runs warm up: threads start, buffers and delays are made.
        if (run >= 3)
            fewest = std::min (fewest, allocations.load());

        results = std::move (outcome).value();
    }

    return fewest;
}
} // namespace

TEST (AudioAllocations, ABatchAllocatesNothingPerTrackOnceItsBuffersExist)
{
    if (!allocationsCounted)
        GTEST_SKIP() << "a sanitizer's allocator is in place";

    PluginHostEngine engine;

    for (const auto compensate : {false, true})
    {
        const auto few = fewestAllocations (engine, makeBatch (8), compensate);
        const auto many = fewestAllocations (engine, makeBatch (64), compensate);
        EXPECT_LT (many - few, (64 - 8) / 4) << "8 tracks: " << few << ", 64 tracks: " << many
                                             << (compensate ? " (compensating latency)" : "");
    }
}
