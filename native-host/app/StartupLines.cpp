/*
 * Turns start-up and quit facts into single lines of text and writes them to standard error. The
 * builders work from their arguments and return bare text; print() adds the program's prefix and
 * the newline. findTokenOrigin() is the one that looks at the environment and the token file, and
 * its result is meant for tokenLine().
 */
#include "StartupLines.h"

#include "AccessToken.h"

#include <cstdio>

namespace startup_lines
{
TokenOrigin findTokenOrigin()
{
    TokenOrigin origin;
    // Set before the source is known, so that tokenLine() can name the file to write even when no
    // token was found.
    origin.file = bridge::getTokenFile();

    // The environment wins and the file is then not read. A file that has a problem or is empty
    // doesn't count as a source.
    if (bridge::getEnvironmentToken().isNotEmpty())
        origin.source = TokenSource::environment;
    else if (const auto read = bridge::readTokenFile (origin.file);
             read.problem.isEmpty() && read.text.isNotEmpty())
        origin.source = TokenSource::file;

    return origin;
}

juce::String bridgeLine (bool listening, int port)
{
    if (!listening)
        return juce::String ("Quorval bridge: ") + portInUseText;

    return "Quorval bridge: listening on http://127.0.0.1:" + juce::String (port) + "/v1/command";
}

juce::String audioLine (const juce::String& error, const juce::String& deviceName, double sampleRate,
                        int blockSize)
{
    // An error makes the other arguments irrelevant; they are not looked at.
    if (error.isNotEmpty())
        return "Audio device: none opened. " + error;

    return "Audio device: " + deviceName + " (" + juce::String (sampleRate, 0) + " Hz, " +
           juce::String (blockSize) + " samples per block)";
}

juce::String tokenLine (const TokenOrigin& origin)
{
    switch (origin.source)
    {
    case TokenSource::environment:
        return "Access token: from the environment variable QUORVAL_NATIVE_HOST_TOKEN";
    case TokenSource::file:
        return "Access token: from the file " + origin.file.getFullPathName();
    case TokenSource::none:
        // Leaves the switch for the shared return below, which names the path only if there is
        // one.
        break;
    }

    return "Access token: none; set QUORVAL_NATIVE_HOST_TOKEN or write the token to " +
           (origin.file != juce::File() ? origin.file.getFullPathName() : juce::String ("the token file")) +
           ". Until then every request is refused.";
}

juce::String tokenRefusedLine (const juce::String& problem)
{
    return "Access token: refused, " + problem + ". Use a token of at least " +
           juce::String (bridge::minimumTokenLength) +
           " characters, in a file only you may write, in a folder only you may write.";
}

juce::String bridgeNotStartedLine()
{
    return "Quorval bridge: not started, the access token was refused.";
}

juce::String tokenRefusedAlert (const juce::String& problem)
{
    return "The bridge is not started: " + problem + ". Use a token of at least " +
           juce::String (bridge::minimumTokenLength) + " characters, then start the host again.";
}

juce::String displayLine (bool hasDisplay)
{
    return hasDisplay ? "Display: status window shown"
                      : "Display: none; running without windows (status and alerts go to standard error)";
}

juce::String quitLine (const juce::String& reason)
{
    return "Quitting: " + reason;
}

void print (const juce::String& text)
{
    // The named string keeps the buffer from toRawUTF8() alive during the write. The reason "asked
    // to quit" comes out as "Quorval Native Host: Quitting: asked to quit".
    const auto line = "Quorval Native Host: " + text + "\n";
    std::fputs (line.toRawUTF8(), stderr);
    std::fflush (stderr);
}
} // namespace startup_lines
