/*
 * Finds the token that requests are checked against, trying the environment before the token file.
 * takeTokenFromEnvironment has to run before other threads start, because the copy it keeps has no
 * lock. From then on getEnvironmentToken answers from that copy; before that it reads the live
 * variable.
 */
#include "AccessToken.h"

#include <cstdlib>
#include <optional>
#include <string>

#if JUCE_WINDOWS
#include <windows.h>
#endif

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
    // A second call would find the variable gone and replace the kept token with an empty one.
    if (takenToken().has_value())
        return;

    const auto* value = std::getenv (tokenVariable);
    // Copied before the variable is removed, as getenv's pointer may not stay valid. An unset
    // variable is kept as an empty string, so has_value still records that the taking is done.
    takenToken() = value != nullptr ? std::string (value) : std::string();

#if JUCE_WINDOWS
    ::SetEnvironmentVariableW (L"QUORVAL_NATIVE_HOST_TOKEN", nullptr);
    ::_putenv ("QUORVAL_NATIVE_HOST_TOKEN=");
#else
    ::unsetenv (tokenVariable);
#endif
}

juce::String getEnvironmentToken()
{
    if (const auto& taken = takenToken(); taken.has_value())
        return juce::String::fromUTF8 (taken->data(), (int)taken->size()).trim();

    return juce::SystemStats::getEnvironmentVariable (tokenVariable, {}).trim();
}

juce::File getTokenBaseFolder()
{
    const auto localAppData = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});

#if JUCE_WINDOWS
    return juce::File (localAppData);
#else
    if (localAppData.isNotEmpty())
        return juce::File (localAppData);

    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // A relative XDG_DATA_HOME is passed over in favour of HOME: with HOME=/home/user the result
    // is /home/user/.local/share.
    if (dataHome.isNotEmpty() && juce::File::isAbsolutePath (dataHome))
        return juce::File (dataHome);

    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", "~")).getChildFile (".local/share");
#endif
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

juce::String loadAccessToken()
{
    const auto fromEnvironment = getEnvironmentToken();

    // A variable holding only spaces is empty after trimming, so the file still gets its turn.
    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;

    const auto file = getTokenFile();

    if (file != juce::File() && file.existsAsFile())
        return file.loadFileAsString().trim();

    // isAuthorized refuses every request when given this empty token.
    return {};
}
} // namespace bridge
