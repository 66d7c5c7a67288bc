#pragma once

#include <vector>

// Delays one track's channels by a whole number of samples, block after
// block, so that tracks of smaller latency come out aligned with the largest.
class AlignmentDelay
{
public:
    // Delays the channels in place by `delay` samples. A delay or channel
    // count other than the last block's starts again from silence: the
    // samples held for the old alignment belong to no block of the new one.
    void process (float* const* channels, int channelCount, int samples, int delay);

    int getDelay() const noexcept { return delay; }

private:
    int delay = 0;
    int channelCount = 0;
    int position = 0;
    // Per channel, the last `delay` samples, oldest at `position`.
    std::vector<std::vector<float>> held;
};
