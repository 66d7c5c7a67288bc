/*
 * Finds the access token and, when there is none, says why in one line. A token file named by the
 * user is final: if it is missing or blank, the host's own lookup is not tried.
 */
#include "ClientToken.h"

#include "AccessToken.h"

namespace quorval
{
TokenLookup findAccessToken (const juce::String& tokenFileOption)
{
    TokenLookup lookup;

    if (tokenFileOption.isNotEmpty())
    {
        // A relative name is resolved against the working directory; an absolute path is used as
        // it is.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (tokenFileOption);

        if (!file.existsAsFile())
            lookup.problem = "the token file " + file.getFullPathName() + " does not exist";
        else if ((lookup.token = file.loadFileAsString().trim()).isEmpty())
            lookup.problem = "the token file " + file.getFullPathName() + " is empty";

        return lookup;
    }

    lookup.token = bridge::loadAccessToken();

    if (lookup.token.isEmpty())
    {
        const auto file = bridge::getTokenFile();
        lookup.problem =
            "no access token: set QUORVAL_NATIVE_HOST_TOKEN" +
            (file == juce::File() ? juce::String() : " or put the token in " + file.getFullPathName()) +
            " (or use --token-file)";
    }

    return lookup;
}
} // namespace quorval
