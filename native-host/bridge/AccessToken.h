#pragma once

#include <juce_core/juce_core.h>

// Where the bridge's access token comes from. The host only reads it; it never
// creates, changes or writes the token.
namespace bridge
{
// The folder that holds "Quorval Studios" on this platform: LOCALAPPDATA on
// Windows; on Linux LOCALAPPDATA when set, else XDG_DATA_HOME, else
// ~/.local/share.
juce::File getTokenBaseFolder();

// <base>/Quorval Studios/native-host-token.txt
juce::File getTokenFile();

// The environment variable QUORVAL_NATIVE_HOST_TOKEN (trimmed) when it is not
// empty, else the token file's content (trimmed) when it is a file, else empty.
juce::String loadAccessToken();
} // namespace bridge
