#include "TuneSignalPath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorval::tune
{

namespace
{
// Blocks beyond this are never given history room up front; they are
// shifted in stretches instead, so a wild announcement cannot exhaust memory.
constexpr int largestSizedBlock = 1 << 18;
} // namespace

void TuneSignalPath::prepare (double sampleRate, int maximumBlockSize)
{
    const int newHistoryLength = historyLengthFor (sampleRate);

    if (newHistoryLength < 2)
    {
        historyLength = 0;
        return;
    }

    currentSampleRate = sampleRate;
    historyLength = newHistoryLength;
    windowLength = shifterWindowLength (sampleRate);

    // A tap reads up to W + 160 samples (plus one for interpolation) behind the
    // sample it produces; a stretch written before shifting must leave that intact.
    const int reach = (int)std::ceil (windowLength) + (int)minimumTapDelay + 2;
    const int largestBlock = std::clamp (maximumBlockSize, 1, largestSizedBlock);
    ringSize = std::max (historyLength, largestBlock + reach);
    segmentLength = ringSize - reach;

    for (auto& channel : inputHistory)
        channel.assign ((size_t)ringSize + 1, 0.0f);

    analysisWindow.assign ((size_t)std::max (1, historyLength / 2), 0.0f);
    dryCopy.assign ((size_t)TapPlan::capacity, 0.0f);
    detector.prepare (historyLength / 2);

    historyWritePos = 0;
    ringWritePos = 0;
    smoothedRatio = 1.0f;
    vibratoPhase = 0.0f;

    ShiftSource geometry;
    geometry.ringSize = ringSize;
    geometry.historyLength = historyLength;
    geometry.windowLength = windowLength;
    tapsCanBePlanned = canPlanTaps (geometry);
}

float TuneSignalPath::detect (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (!isPrepared() || numChannels <= 0 || numSamples <= 0)
        return -1.0f;

    // The newest L samples of channel 0 once this block is in the history:
    // the tail of the history followed by the block (or the block's own end).
    const int length = analysisWindowLength (numSamples, historyLength);
    const float* input = channels[0];
    float* window = analysisWindow.data();

    if (numSamples >= length)
    {
        std::memcpy (window, input + (numSamples - length), sizeof (float) * (size_t)length);
    }
    else
    {
        const int fromHistory = length - numSamples;
        const float* ring = inputHistory[0].data();
        const int start =
            ringWritePos >= fromHistory ? ringWritePos - fromHistory : ringWritePos - fromHistory + ringSize;
        const int untilEnd = std::min (fromHistory, ringSize - start);

        std::memcpy (window, ring + start, sizeof (float) * (size_t)untilEnd);
        std::memcpy (window + untilEnd, ring, sizeof (float) * (size_t)(fromHistory - untilEnd));

        std::memcpy (window + fromHistory, input, sizeof (float) * (size_t)numSamples);
    }

    return detector.detect (window, length, currentSampleRate);
}

void TuneSignalPath::render (float note, float* const* channels, int numChannels, int numSamples,
                             const TuneSettings& settings) noexcept
{
    if (!isPrepared() || numChannels <= 0 || numSamples <= 0)
        return;

    const float ratio = note > 0.0f ? computeTargetRatio (note, settings.key, settings.scale, settings.amount,
                                                          settings.humanize, settings.vibrato, vibratoPhase)
                                    : 1.0f;

    vibratoPhase = advanceVibratoPhase (vibratoPhase, numSamples, currentSampleRate);

    const float k = retuneCoefficient (numSamples, settings.retune, currentSampleRate);
    smoothedRatio = smoothedRatio + (ratio - smoothedRatio) * k;

    // Both channels read the history at the same positions, from the phases
    // at the start of the block, so identical channels stay identical; the
    // taps' positions are worked out once for both. Normally one stretch; a
    // block longer than announced is written and shifted a stretch at a time
    // so no tap finds its samples overwritten.
    const int numShifted = std::min (numChannels, 2);

    for (int first = 0; first < numSamples; first += segmentLength)
    {
        const int count = std::min (segmentLength, numSamples - first);

        for (int c = 0; c < numShifted; ++c)
            writeHistory (c, channels[c], first, count);

        for (int done = 0; done < count; done += TapPlan::capacity)
            shiftStretch (channels, numShifted, first + done, std::min (TapPlan::capacity, count - done),
                          settings.mix);
    }

    // Channels beyond the second are neither kept nor shifted: only the mix applies.
    const float m = settings.mix / 100.0f;
    for (int c = 2; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[c][i] = m * channels[c][i] + (1.0f - m) * channels[c][i];

    historyWritePos = (int)(((long long)historyWritePos + numSamples) % historyLength);
    ringWritePos = (int)(((long long)ringWritePos + numSamples) % ringSize);
}

void TuneSignalPath::writeHistory (int channel, const float* samples, int firstSample,
                                   int numSamples) noexcept
{
    float* ring = inputHistory[channel].data();
    const int start = (int)(((long long)ringWritePos + firstSample) % ringSize);
    const int untilEnd = std::min (numSamples, ringSize - start);

    std::memcpy (ring + start, samples + firstSample, sizeof (float) * (size_t)untilEnd);
    std::memcpy (ring, samples + firstSample + untilEnd, sizeof (float) * (size_t)(numSamples - untilEnd));
    ring[ringSize] = ring[0];
}

void TuneSignalPath::shiftStretch (float* const* channels, int numShifted, int firstSample, int numSamples,
                                   float mixPercent) noexcept
{
    ShiftSource source;
    source.ringSize = ringSize;
    source.ringBlockStart = ringWritePos;
    source.historyLength = historyLength;
    source.historyWritePos = historyWritePos;
    source.windowLength = windowLength;

    if (tapsCanBePlanned)
    {
        planTaps (kernel, smoothedRatio, tapPhaseA, tapPhaseB, source, firstSample, numSamples, plan);

        for (int c = 0; c < numShifted; ++c)
            shiftAndMix (kernel, plan, inputHistory[c].data(), mixPercent, channels[c] + firstSample);
        return;
    }

    // Rates too low for the plan's one-step wraps: sample by sample.
    const float startA = tapPhaseA, startB = tapPhaseB;

    for (int c = 0; c < numShifted; ++c)
    {
        float* block = channels[c] + firstSample;
        std::memcpy (dryCopy.data(), block, sizeof (float) * (size_t)numSamples);

        source.ring = inputHistory[c].data();
        tapPhaseA = startA;
        tapPhaseB = startB;
        shiftChannel (smoothedRatio, tapPhaseA, tapPhaseB, source, firstSample, numSamples, block);
        mixChannel (block, dryCopy.data(), numSamples, mixPercent);
    }
}

} // namespace quorval::tune
