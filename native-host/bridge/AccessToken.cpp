/*
 * Finds the bridge's access token in the process environment or else in a per-user file, and words
 * the reason when what it finds cannot be used. takeTokenFromEnvironment fills one static that
 * getEnvironmentToken consults before the live environment. loadAccessToken and findTokenProblem
 * go through the same two sources in the same order, so the token judged is the one loaded, unless
 * the file changes between the two calls.
 */
#include "AccessToken.h"

#include "UserFiles.h"

#include <optional>
#include <string>

namespace bridge
{
namespace
{
constexpr const char* tokenVariable = "QUORVAL_NATIVE_HOST_TOKEN";

// Set once, before any other thread exists; read-only afterwards.
std::optional<std::string>& takenToken()
{
    static std::optional<std::string> token;
    return token;
}
} // namespace

void takeTokenFromEnvironment()
{
    // The first value taken stays, since a second take would look in an environment the variable
    // has already left.
    if (takenToken().has_value())
        return;

    takenToken() = os::takeEnvironmentVariable (tokenVariable);
}

juce::String getEnvironmentToken()
{
    // A held value, even an empty one, settles the answer. The live environment is read only when
    // no take has run or the take yielded nothing.
    if (const auto& taken = takenToken(); taken.has_value())
        return juce::String::fromUTF8 (taken->data(), (int)taken->size()).trim();

    return juce::SystemStats::getEnvironmentVariable (tokenVariable, {}).trim();
}

juce::File getTokenBaseFolder()
{
    return os::getLocalDataFolder();
}

juce::File getTokenFile()
{
    const auto base = getTokenBaseFolder();

    // Without a usable base folder there is no token file; a relative path
    // would depend on the working directory.
    if (base.getFullPathName().isEmpty() || !juce::File::isAbsolutePath (base.getFullPathName()))
        return {};

    return base.getChildFile ("Quorval Studios").getChildFile ("native-host-token.txt");
}

TokenFileRead readTokenFile (const juce::File& file)
{
    TokenFileRead read;

    // getTokenFile returns an empty File when there is no usable base folder. That counts as an
    // absent file, not as a refused one.
    if (file == juce::File())
        return read;

    // A token is short; a file far larger than any is not one.
    auto guarded = os::readGuardedFile (file, 65536);
    read.exists = guarded.exists;

    using Problem = os::GuardedRead::Problem;

    switch (guarded.problem)
    {
    case Problem::none:
        // As the framework reads files: UTF-16 too.
        read.text =
            juce::String::createStringFromData (guarded.bytes.data(), (int)guarded.bytes.size()).trim();
        break;
    case Problem::symbolicLink:
        read.problem = "it is a symbolic link";
        break;
    case Problem::cannotOpen:
        read.problem = "it cannot be opened";
        break;
    case Problem::notRegularFile:
        read.problem = "it is not a regular file";
        break;
    case Problem::othersMayWrite:
        read.problem = "other users may write it";
        break;
    case Problem::othersMayWriteFolder:
        read.problem = "other users may write its folder";
        break;
    case Problem::cannotRead:
        read.problem = "it cannot be read as a token";
        break;
    }

    return read;
}

juce::String loadAccessToken()
{
    const auto fromEnvironment = getEnvironmentToken();

    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;

    const auto read = readTokenFile (getTokenFile());
    // A refused file gives an empty token, just as an absent one does; findTokenProblem tells the
    // two apart.
    return read.problem.isEmpty() ? read.text : juce::String();
}

juce::String findTokenProblem()
{
    const auto tooShort = [] (const juce::String& where) {
        return "the token " + where + " is shorter than " + juce::String (minimumTokenLength) + " characters";
    };

    // An environment token ends the search even when it is too short: with 15 characters it is
    // reported, and the file is not tried instead.
    if (const auto fromEnvironment = getEnvironmentToken(); fromEnvironment.isNotEmpty())
        return fromEnvironment.length() < minimumTokenLength ? tooShort ("in QUORVAL_NATIVE_HOST_TOKEN")
                                                             : juce::String();

    const auto file = getTokenFile();
    const auto read = readTokenFile (file);

    if (read.problem.isNotEmpty())
        return "the token file " + file.getFullPathName() + " is refused: " + read.problem;

    if (read.text.isNotEmpty() && read.text.length() < minimumTokenLength)
        return tooShort ("in the file " + file.getFullPathName());

    return {};
}
} // namespace bridge
