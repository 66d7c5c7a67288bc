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
        channel.assign ((size_t)ringSize, 0.0f);

    analysisWindow.assign ((size_t)std::max (1, historyLength / 2), 0.0f);
    dryCopy.assign ((size_t)segmentLength, 0.0f);
    detector.prepare (historyLength / 2);

    historyWritePos = 0;
    ringWritePos = 0;
    smoothedRatio = 1.0f;
    vibratoPhase = 0.0f;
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
        const auto& ring = inputHistory[0];
        int j = ringWritePos - fromHistory;
        if (j < 0)
            j += ringSize;

        for (int l = 0; l < fromHistory; ++l)
        {
            window[l] = ring[(size_t)j];
            if (++j == ringSize)
                j = 0;
        }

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
    // at the start of the block, so identical channels stay identical.
    const float startPhaseA = tapPhaseA, startPhaseB = tapPhaseB;
    processChannel (0, smoothedRatio, tapPhaseA, tapPhaseB, channels[0], numSamples, settings.mix);

    if (numChannels > 1)
    {
        float phaseA = startPhaseA, phaseB = startPhaseB;
        processChannel (1, smoothedRatio, phaseA, phaseB, channels[1], numSamples, settings.mix);
    }

    // Channels beyond the second are neither kept nor shifted: only the mix applies.
    const float m = settings.mix / 100.0f;
    for (int c = 2; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[c][i] = m * channels[c][i] + (1.0f - m) * channels[c][i];

    historyWritePos = (int)(((long long)historyWritePos + numSamples) % historyLength);
    ringWritePos = (int)(((long long)ringWritePos + numSamples) % ringSize);
}

void TuneSignalPath::processChannel (int channel, float ratio, float& phaseA, float& phaseB, float* samples,
                                     int numSamples, float mixPercent) noexcept
{
    auto& ring = inputHistory[channel];

    ShiftSource source;
    source.ring = ring.data();
    source.ringSize = ringSize;
    source.ringBlockStart = ringWritePos;
    source.historyLength = historyLength;
    source.historyWritePos = historyWritePos;
    source.windowLength = windowLength;

    // Normally one stretch; a block longer than announced is written and
    // shifted a stretch at a time so no tap finds its samples overwritten.
    for (int first = 0; first < numSamples; first += segmentLength)
    {
        const int count = std::min (segmentLength, numSamples - first);
        float* block = samples + first;

        std::memcpy (dryCopy.data(), block, sizeof (float) * (size_t)count);

        int j = (int)(((long long)ringWritePos + first) % ringSize);
        for (int i = 0; i < count; ++i)
        {
            ring[(size_t)j] = block[i];
            if (++j == ringSize)
                j = 0;
        }

        shiftChannel (ratio, phaseA, phaseB, source, first, count, block);
        mixChannel (block, dryCopy.data(), count, mixPercent);
    }
}

} // namespace quorval::tune
