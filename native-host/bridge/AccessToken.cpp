#include "AccessToken.h"

namespace bridge
{
juce::File getTokenBaseFolder()
{
    const auto localAppData = juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {});

#if JUCE_WINDOWS
    return juce::File (localAppData);
#else
    if (localAppData.isNotEmpty())
        return juce::File (localAppData);

    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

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
    const auto fromEnvironment =
        juce::SystemStats::getEnvironmentVariable ("QUORVAL_NATIVE_HOST_TOKEN", {}).trim();

    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;

    const auto file = getTokenFile();

    if (file != juce::File() && file.existsAsFile())
        return file.loadFileAsString().trim();

    return {};
}
} // namespace bridge
