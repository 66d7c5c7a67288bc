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

// The host's first step, while it has one thread: moves the variable's value
// out of the process environment into the host's memory, where
// loadAccessToken and getEnvironmentToken still find it. Scanners, insert
// workers and whatever a plug-in starts inherit the environment, and with
// the token any of them could drive the bridge.
void takeTokenFromEnvironment();

// QUORVAL_NATIVE_HOST_TOKEN as the host started with it (trimmed), or empty.
juce::String getEnvironmentToken();
} // namespace bridge
