#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// render --automation FILE: parameter changes at times of the input, one a
// line as "SECONDS SLOT VALUE PARAMETER" (PARAMETER an index or a name, the
// rest of the line, spaces and all); blank lines and lines starting with #
// are skipped. Pure.
namespace quorval
{
struct AutomationPoint
{
    long long frame = 0;
    int slot = 0;
    double value = 0.0;
    juce::String parameter;
};

// The points, sorted by frame (lines of one frame keep their order), at
// sampleRate; or an error naming the first bad line ("line 3: ...").
std::vector<AutomationPoint> readAutomation (const juce::String& text, double sampleRate,
                                             juce::String& error);

// The "parameters" array of the block [start, start + frames), frames
// relative to its start; void when no point falls in it. next: the first
// point not yet sent, moved on past the block's.
juce::var parametersForBlock (const std::vector<AutomationPoint>& points, size_t& next, long long start,
                              int frames);
} // namespace quorval
