/*
 * Corrects the pitch of audio in place, one block at a time. prepare sizes and clears the ring;
 * each processBlock then stores the input, estimates a note from channel 0, snaps it to a scale,
 * turns the distance into a smoothed speed ratio and rereads the ring through two crossfaded taps.
 * The free functions keep no state, so what carries over between blocks lives in Processor.
 * prepare has to come first, because H is 0 until then and ring positions are taken modulo H.
 */
#pragma once

// A deliberately plain, loop-for-loop version of Quorval Tune's signal path:
// one history ring of exactly 120 ms, the block written whole before
// shifting, every sum in the obvious order. The optimised code must give the
// same bits for every block that fits this ring.

#include <algorithm>
#include <cmath>
#include <vector>

namespace reference
{

// Slides the window over itself and takes the lag with the highest normalised correlation as the
// period. Returns a fractional MIDI note, or -1 when the window is empty, too quiet or too
// irregular. At 44100 Hz a lag of 100 means 441 Hz, so about 69.04.
inline float detectPitch (const float* w, int L, double sampleRate)
{
    if (L <= 0)
        return -1.0f;

    float energy = 0.0f;
    for (int i = 0; i < L; i += 2)
        energy += w[i] * w[i];

    if (energy < 0.0002f)
        return -1.0f;

    const int minLag = std::max (1, (int)(sampleRate / 1000.0));
    // Capping the lag at half the window leaves at least half of it to compare. At 44100 Hz with L
    // = 512 the lags run from 44 to 256, so the lowest pitch found is about 172 Hz.
    const int maxLag = std::min ((int)(sampleRate / 70.0), L / 2);

    if (minLag > maxLag)
        return -1.0f;

    float best = 0.0f;
    int bestLag = 0;

    for (int lag = minLag; lag <= maxLag; lag += 2)
    {
        float xy = 0.0f, xx = 0.0f, yy = 0.0f;

        for (int i = 0; i < L - lag; i += 2)
        {
            xy += w[i] * w[i + lag];
            xx += w[i] * w[i];
            yy += w[i + lag] * w[i + lag];
        }

        const float r = xy / std::sqrt (yy * xx + 1.0e-12f);

        if (r > best)
        {
            best = r;
            bestLag = lag;
        }
    }

    if (best < 0.48f || bestLag == 0)
        return -1.0f;

    return (float)(12.0 * std::log2 ((sampleRate / bestLag) / 440.0) + 69.0);
}

// Picks the allowed note nearest to the input; on a tie the lower one stays, since only a smaller
// distance replaces it. With key 0 and scale 1, 61.4 goes to 62, because 61 is masked out and 60
// is farther away.
inline float quantiseToScale (float note, int key, int scale)
{
    static const int masks[6][12] = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1},
        {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0}, {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1},
        {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0},
    };

    float best = std::round (note);
    float bestDistance = 99.0f;
    scale = std::clamp (scale, 0, 5);

    for (int m = 0; m <= 127; ++m)
    {
        // Adding 120 keeps the dividend from going negative for keys 0 to 11, so p is the semitone
        // above the key.
        const int p = (m - key + 120) % 12;
        if (masks[scale][p] == 1 && std::abs (note - (float)m) < bestDistance)
        {
            best = (float)m;
            bestDistance = std::abs (note - (float)m);
        }
    }

    return best;
}

struct Settings
{
    int key = 0, scale = 0;
    float retune = 35.0f, humanize = 25.0f, vibrato = 20.0f, amount = 100.0f, mix = 100.0f;
};

struct Processor
{
    double currentSampleRate = 44100.0;
    std::vector<float> inputHistory[2];
    int H = 0;
    int historyWritePos = 0;
    float smoothedRatio = 1.0f;
    float vibratoPhase = 0.0f;
    float tapPhaseA = 0.0f, tapPhaseB = 0.5f;

    // With this set, a tap fetches the sample it means from a record of all
    // input instead of from the 120 ms ring, which long blocks overwrite
    // before they read it. The arithmetic stays that of the ring.
    bool readsAllHistory = false;
    std::vector<float> allInput[2];
    long long blockStart = 0;

    void prepare (double rate)
    {
        currentSampleRate = rate;
        H = (int)std::lround (0.12 * rate);
        for (auto& c : inputHistory)
            c.assign ((size_t)H, 0.0f);
        historyWritePos = 0;
        smoothedRatio = 1.0f;
        vibratoPhase = 0.0f;
        for (auto& c : allInput)
            c.clear();
        blockStart = 0;
    }

    // Each tap's delay is phase * W + 160 samples, and inc changes it by 1 - ratio per sample, so
    // the tap reads at ratio times normal speed. The phases are references and come back advanced.
    void shiftChannel (float ratio, float& phaseA, float& phaseB, int channel, int n, float* out) const
    {
        const auto& s = inputHistory[(size_t)std::min (channel, 1)];
        const float W = (float)(currentSampleRate * 0.045);
        const float inc = (1.0f - ratio) / W;

        for (int i = 0; i < n; ++i)
        {
            const float pos = (float)(historyWritePos + i);

            auto tap = [&] (float phase)
            {
                float d = pos - (phase * W + 160.0f);
                while (d < 0.0f)
                    d += (float)H;
                const int j = ((int)d) % H;

                if (readsAllHistory)
                {
                    const auto& all = allInput[(size_t)std::min (channel, 1)];
                    const int delay = ((historyWritePos + i - j) % H + H) % H;
                    const long long t = blockStart + i - delay;
                    auto at = [&] (long long k) { return k >= 0 ? all[(size_t)k] : 0.0f; };
                    return at (t) + (d - std::floor (d)) * (at (t + 1) - at (t));
                }

                return s[(size_t)j] + (d - std::floor (d)) * (s[(size_t)((j + 1) % H)] - s[(size_t)j]);
            };

            const float tapA = tap (phaseA);
            const float tapB = tap (phaseB);
            // The gain is a triangle that reaches 0 where the phase wraps, which hides the jump of
            // W samples in the read position. Half a cycle apart, the two gains add up to 1.
            const float gA = 1.0f - std::abs (2.0f * phaseA - 1.0f);
            const float gB = 1.0f - std::abs (2.0f * phaseB - 1.0f);
            out[i] = (tapB * gB + gA * tapA) / std::max (gA + gB, 0.2f);

            phaseA = phaseA + inc;
            phaseB = phaseB + inc;
            phaseA = phaseA - std::floor (phaseA);
            phaseB = phaseB - std::floor (phaseB);
        }
    }

    // Returns the note the block publishes.
    float processBlock (float* const* channels, int C, int n, const Settings& p)
    {
        if (n == 0)
            return -2.0f; // nothing published

        std::vector<std::vector<float>> dryCopy;
        for (int c = 0; c < C; ++c)
            dryCopy.emplace_back (channels[c], channels[c] + n);

        for (int c = 0; c < C; ++c)
            for (int i = 0; i < n; ++i)
                inputHistory[(size_t)std::min (c, 1)][(size_t)((historyWritePos + i) % H)] = channels[c][i];

        for (int c = 0; c < std::min (C, 2); ++c)
            allInput[c].insert (allInput[c].end(), channels[c], channels[c] + n);

        const int L = std::min (std::max (512, 4 * n), H / 2);
        std::vector<float> window ((size_t)L);
        for (int l = 0; l < L; ++l)
            window[(size_t)l] = inputHistory[0][(size_t)(((historyWritePos + n - L + l) % H + H) % H)];

        const float note = detectPitch (window.data(), L, currentSampleRate);

        float ratio = 1.0f;
        if (note > 0.0f)
        {
            // For note 61.4, target 62, amount 100 and humanize 25 the shift is 0.6 * 0.82 = 0.492
            // semitones before the wobble.
            const float target = quantiseToScale (note, p.key, p.scale);
            const float correction = (target - note) * p.amount / 100.0f;
            const float relaxed = (1.0f - 0.72f * p.humanize / 100.0f) * correction;
            const float wobble = std::sin (vibratoPhase) * (p.vibrato / 100.0f) * 8.0f;
            ratio = std::pow (2.0f, (wobble + relaxed) / 12.0f);
        }

        const float v = (float)(n * 32.67256359733385 / currentSampleRate);
        vibratoPhase = std::fmod (v + vibratoPhase, 6.2831855f);

        // The share of the gap closed depends on the block length, with retune as a time constant
        // in milliseconds: 512 samples at 44100 Hz and retune 35 give about 0.28.
        const float k = 1.0f - std::exp ((float)(-n / (p.retune * currentSampleRate * 0.001)));
        smoothedRatio = smoothedRatio + (ratio - smoothedRatio) * k;

        const float startA = tapPhaseA, startB = tapPhaseB;
        shiftChannel (smoothedRatio, tapPhaseA, tapPhaseB, 0, n, channels[0]);

        if (C > 1)
        {
            // Channel 1 starts from the phases channel 0 had, so both channels read with the same
            // delays.
            float a = startA, b = startB;
            shiftChannel (smoothedRatio, a, b, 1, n, channels[1]);
        }

        const float m = p.mix / 100.0f;
        for (int c = 0; c < C; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] = m * channels[c][i] + (1.0f - m) * dryCopy[(size_t)c][(size_t)i];

        // Moves on only now, because the taps count from the start of this block.
        historyWritePos = (historyWritePos + n) % H;
        blockStart += n;
        return note;
    }
};

} // namespace reference
