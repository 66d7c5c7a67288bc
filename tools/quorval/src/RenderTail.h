#pragma once

// What a render appends after its input: the chain's reported tail, the
// one --tail gives, or, after a MIDI song on a chain that reports none,
// whatever still sounds, until it has been silent for a moment. Plain C++.
namespace quorval
{
struct TailPlan
{
    double seconds = 0.0;        // appended as silence through the chain
    bool untilSilent = false;    // instead: go on until SilenceEnd says so
    bool endlessIgnored = false; // an insert reported an endless tail and nothing replaced it
};

// chainTail: chainTailSeconds of the track (-1 for endless). tailOption:
// --tail's seconds, or a negative number when not given.
TailPlan planTail (bool fromMidi, bool noTail, double tailOption, double chainTail);

// Finds where a song's sound ends: the output counts as silent below
// level (1e-4, -80 dBFS) on every channel, and it ends once it has been
// silent for silenceSeconds, or after maxSeconds in any case (a drone).
class SilenceEnd
{
public:
    explicit SilenceEnd (double sampleRate, double silenceSeconds = 0.1, float level = 1.0e-4f,
                         double maxSeconds = 30.0);

    // The next frames of output, non-interleaved. Returns how many of them
    // the file keeps: all of them while the end is not reached, then up to
    // the frame where it is (the silent run included).
    int feed (const float* const* channels, int numChannels, int frames);

    bool finished() const { return done; }
    // The most frames it can take in all.
    long long maxFrames() const { return limit; }

private:
    long long silenceFrames, limit;
    float threshold;
    long long seen = 0, silentRun = 0;
    bool done = false;
};
} // namespace quorval
