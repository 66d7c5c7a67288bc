// The audio thread must not allocate, also when a host sends blocks larger
// than it announced. Every allocation in this test program goes through the
// counting operator new below while a block is processed.

#include "QuorvalTuneProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingAllocations = false;
std::atomic<int> allocationsWhileCounting{0};
} // namespace

void* operator new (std::size_t size)
{
    if (countingAllocations)
        ++allocationsWhileCounting;

    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

TEST (TuneAudioThread, ProcessingNeverAllocates)
{
    QuorvalTuneProcessor p;
    p.prepareToPlay (44100.0, 512);

    const auto voice = tunetest::makeVoice (44100.0, 44100, 233.0);
    juce::MidiBuffer midi;

    // Announced, smaller, larger than announced and far larger; then empty.
    for (int blockSize : {512, 64, 1, 4096, 20000, 0, 512})
    {
        std::vector<float> left ((size_t)std::max (1, blockSize)), right;
        std::copy_n (voice.begin(), blockSize, left.begin());
        right = left;
        float* channels[] = {left.data(), right.data()};
        juce::AudioBuffer<float> buffer (channels, 2, blockSize);

        allocationsWhileCounting = 0;
        countingAllocations = true;
        p.processBlock (buffer, midi);
        countingAllocations = false;

        EXPECT_EQ (allocationsWhileCounting.load(), 0) << "block of " << blockSize;
    }

    EXPECT_GT (p.detectedNote.load(), 0.0f);

    // The counter does see allocations.
    countingAllocations = true;
    auto* probe = new std::vector<float> (16);
    countingAllocations = false;
    delete probe;
    EXPECT_GT (allocationsWhileCounting.load(), 0);
}
