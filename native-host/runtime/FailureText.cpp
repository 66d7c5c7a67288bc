/*
 * Rethrows a stored exception, which must not be null, to turn its message into one sentence.
 */
#include "FailureText.h"

juce::String describeFailure (const std::exception_ptr& failure)
{
    juce::String what;

    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::exception& e)
    {
        // Drops final full stops: "Disk full." would otherwise end in two.
        what = juce::String::fromUTF8 (e.what()).trim().trimCharactersAtEnd (".");
    }
    catch (...)
    {
    }

    return what.isEmpty() ? juce::String ("The command failed.") : "The command failed: " + what + ".";
}
