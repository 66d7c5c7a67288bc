/*
 * Turns a detected note into the playback ratio that pulls it toward the nearest scale note, with
 * vibrato added after the correction is scaled. The other helpers carry state between blocks: the
 * caller keeps the vibrato phase and uses the coefficient to ease its ratio toward this target.
 */
#include "TuneDsp.h"

#include <algorithm>
#include <cmath>

namespace quorval::tune
{

//==============================================================================
const int scaleMasks[6][12] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, // Chromatic
    {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}, // Major
    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0}, // Minor
    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1}, // Harmonic Minor
    {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0}, // Major Pentatonic
    {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0}, // Minor Pentatonic
};

float quantiseToScale (float note, int key, int scale) noexcept
{
    float best = std::round (note);
    float bestDistance = 99.0f;
    const int row = std::clamp (scale, 0, 5);

    // Keep the pitch class non-negative for any key the host might send; it
    // then steps with m, without a division per note.
    int pitchClass = (((-key + 120) % 12) + 12) % 12;

    for (int m = 0; m <= 127; ++m, pitchClass = pitchClass == 11 ? 0 : pitchClass + 1)
    {
        const float distance = std::abs (note - (float)m);

        // The strict comparison lets the lower note win a tie: 61 with key 0 and scale 1 is
        // equally far from 60 and 62, and gives 60.
        if (scaleMasks[row][pitchClass] == 1 && distance < bestDistance)
        {
            best = (float)m;
            bestDistance = distance;
        }
    }

    return best;
}

float computeTargetRatio (float note, int key, int scale, float amount, float humanize, float vibrato,
                          float vibratoPhase) noexcept
{
    // Written as a negation so that NaN also yields the neutral ratio.
    if (!(note > 0.0f))
        return 1.0f;

    const float target = quantiseToScale (note, key, scale);
    const float correction = (target - note) * amount / 100.0f;
    const float relaxed = (1.0f - humanizeWeight * humanize / 100.0f) * correction;
    const float wobble = std::sin (vibratoPhase) * (vibrato / 100.0f) * vibratoDepthSemitones;
    return std::pow (2.0f, (wobble + relaxed) / 12.0f);
}

float advanceVibratoPhase (float vibratoPhase, int numSamples, double sampleRate) noexcept
{
    const auto v = (float)((double)numSamples * vibratoRadiansPerSecond / sampleRate);
    // Wrapping keeps the phase small, so float precision doesn't degrade over long runs.
    return std::fmod (v + vibratoPhase, vibratoPhaseWrap);
}

float retuneCoefficient (int numSamples, float retuneMs, double sampleRate) noexcept
{
    // Depends on block duration, so splitting a block leaves the total glide unchanged: 10 ms at a
    // retune of 10 gives about 0.63. Zero retune gives minus infinity, hence a coefficient of 1
    // and an immediate jump.
    const auto exponent = (float)(-(double)numSamples / ((double)retuneMs * sampleRate * 0.001));
    return 1.0f - std::exp (exponent);
}

} // namespace quorval::tune
