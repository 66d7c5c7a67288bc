#pragma once

#include <juce_core/juce_core.h>

namespace quorval
{
struct TokenLookup
{
    juce::String token;   // empty when none was found
    juce::String problem; // why there is none, one line
};

// --token-file when given; otherwise the host's own lookup (the variable
// QUORVAL_NATIVE_HOST_TOKEN, else the host's token file), so client and host
// always agree on where the token lives.
TokenLookup findAccessToken (const juce::String& tokenFileOption);
} // namespace quorval
