/*
 * Delays each channel through its own ring of `delay` samples, kept between calls, with one
 * position shared by all channels.
 */
#include "AlignmentDelay.h"

#include <cstddef>

void AlignmentDelay::process (float* const* channels, int channelsNow, int samples, int delayNow)
{
    if (delayNow != delay || channelsNow != channelCount)
    {
        delay = delayNow < 0 ? 0 : delayNow;
        channelCount = channelsNow;
        position = 0;
        held.assign ((std::size_t)channelCount, std::vector<float> ((std::size_t)delay, 0.0f));
    }

    if (delay == 0)
        return;

    const auto start = position;

    for (int channel = 0; channel < channelCount; ++channel)
    {
        auto* line = held[(std::size_t)channel].data();
        auto* data = channels[channel];
        auto at = start;

        for (int i = 0; i < samples; ++i)
        {
            // Reading before writing gives back the sample stored `delay` steps ago: with delay 2,
            // a fresh line turns 1, 2, 3 into 0, 0, 1.
            const auto out = line[at];
            line[at] = data[i];
            data[i] = out;

            if (++at == delay)
                at = 0;
        }

        position = at;
    }
}
