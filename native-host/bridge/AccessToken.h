#pragma once

#include <juce_core/juce_core.h>

// Where the bridge's access token comes from. The host only reads it; it never
// creates, changes or writes the token (scripts/run-host.sh creates one
// readable by its user only).
namespace bridge
{
// The folder that holds "Quorval Studios" on this platform: LOCALAPPDATA on
// Windows; on Linux LOCALAPPDATA when set, else XDG_DATA_HOME, else
// ~/.local/share.
juce::File getTokenBaseFolder();

// <base>/Quorval Studios/native-host-token.txt
juce::File getTokenFile();

// Shortest token the host starts its bridge with.
constexpr int minimumTokenLength = 16;

// The token file read safely: it must be a regular file itself (not a link,
// FIFO, device or folder), that no other user may write, in a folder no other
// user may write; it is opened without following links and without blocking.
// `problem` says why a file that exists is refused (empty when it is read or
// absent). On Windows the file is read as it is.
struct TokenFileRead
{
    bool exists = false;
    juce::String text;    // trimmed
    juce::String problem; // set when the file exists but is refused
};

TokenFileRead readTokenFile (const juce::File& file);

// The environment variable QUORVAL_NATIVE_HOST_TOKEN (trimmed) when it is not
// empty, else the token file's content (trimmed) when it is a file that
// readTokenFile accepts, else empty.
juce::String loadAccessToken();

// Why the host must not start its bridge with the token it finds, or empty:
// a token shorter than minimumTokenLength, or a token file refused by
// readTokenFile. No token at all is no problem here: the bridge then starts
// and refuses every request.
juce::String findTokenProblem();

// The host's first step, while it has one thread: moves the variable's value
// out of the process environment into the host's memory, where
// loadAccessToken and getEnvironmentToken still find it. Scanners, insert
// workers and whatever a plug-in starts inherit the environment, and with
// the token any of them could drive the bridge. The value is also wiped from
// the environment block the process started with, which other processes of
// the user can read (/proc/<pid>/environ) long after unsetenv.
void takeTokenFromEnvironment();

// QUORVAL_NATIVE_HOST_TOKEN as the host started with it (trimmed), or empty.
juce::String getEnvironmentToken();
} // namespace bridge
