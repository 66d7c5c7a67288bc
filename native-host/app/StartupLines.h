#pragma once

#include <juce_core/juce_core.h>

// The lines the host writes to standard error at start-up and when it quits,
// whether or not a display shows its window and alerts. They never carry the
// access token itself.
namespace startup_lines
{
inline constexpr const char* portInUseText =
    "Port 32145 is already in use. Close the other native host and try again.";

// Where the token came from, as the bridge reads it at start-up.
enum class TokenSource
{
    environment,
    file,
    none
};

struct TokenOrigin
{
    TokenSource source = TokenSource::none;
    juce::File file; // the token file that was read, or the one that would be
};

// Looks at the same places, in the same order, as the bridge's token loading.
TokenOrigin findTokenOrigin();

juce::String bridgeLine (bool listening, int port);
juce::String audioLine (const juce::String& error, const juce::String& deviceName, double sampleRate,
                        int blockSize);
juce::String tokenLine (const TokenOrigin& origin);
// When the token cannot be used (see bridge::findTokenProblem): the token
// line, the bridge line that follows it, and the alert's text.
juce::String tokenRefusedLine (const juce::String& problem);
juce::String bridgeNotStartedLine();
juce::String tokenRefusedAlert (const juce::String& problem);
juce::String displayLine (bool hasDisplay);
juce::String quitLine (const juce::String& reason);

// Writes "Quorval Native Host: " + text and a line break to standard error.
void print (const juce::String& text);
} // namespace startup_lines
