#include "RenderTail.h"

#include <algorithm>
#include <cmath>

namespace quorval
{
TailPlan planTail (bool fromMidi, bool noTail, double tailOption, double chainTail)
{
    TailPlan plan;
    if (noTail)
        return plan;

    if (tailOption >= 0.0)
    {
        plan.seconds = tailOption;
        return plan;
    }

    if (chainTail > 0.0)
    {
        plan.seconds = chainTail;
        return plan;
    }

    // A cut-off note clicks; an effect's input, by contrast, has ended as
    // the user recorded it, so audio renders append only what is reported.
    // An endless tail is the same for both, as in the other clients: warned
    // about, nothing appended.
    plan.untilSilent = fromMidi && chainTail == 0.0;
    plan.endlessIgnored = chainTail < 0.0;
    return plan;
}

SilenceEnd::SilenceEnd (double sampleRate, double silenceSeconds, float level, double maxSeconds)
    : silenceFrames (std::max (1LL, (long long)std::llround (silenceSeconds * sampleRate))),
      limit (std::max (1LL, (long long)std::llround (maxSeconds * sampleRate))), threshold (level)
{
}

int SilenceEnd::feed (const float* const* channels, int numChannels, int frames)
{
    if (done)
        return 0;

    for (int i = 0; i < frames; ++i)
    {
        bool silent = true;
        for (int c = 0; c < numChannels && silent; ++c)
            silent = std::abs (channels[c][i]) < threshold;

        silentRun = silent ? silentRun + 1 : 0;
        ++seen;

        if (silentRun >= silenceFrames || seen >= limit)
        {
            done = true;
            return i + 1;
        }
    }

    return frames;
}
} // namespace quorval
