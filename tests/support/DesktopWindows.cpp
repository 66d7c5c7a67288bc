#include "DesktopWindows.h"

namespace testing_support
{
juce::String runCommand (const juce::StringArray& args, int timeoutMs)
{
    juce::ChildProcess process;

    if (!process.start (args, juce::ChildProcess::wantStdOut))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    return output;
}

juce::StringArray findWindows (const juce::String& title)
{
    auto ids = juce::StringArray::fromLines (
        runCommand ({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).trim());
    ids.removeEmptyStrings();
    return ids;
}

bool waitForWindow (const juce::String& title, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (!findWindows (title).isEmpty())
            return true;

        juce::Thread::sleep (100);
    }

    return false;
}

Geometry windowGeometry (const juce::String& id)
{
    const auto info = runCommand ({"xwininfo", "-id", id});
    const auto value = [&] (const char* key)
    {
        return info.fromFirstOccurrenceOf (key, false, false)
            .upToFirstOccurrenceOf ("\n", false, false)
            .trim()
            .getIntValue();
    };
    return {value ("Absolute upper-left X:"), value ("Absolute upper-left Y:"), value ("Width:"),
            value ("Height:")};
}
} // namespace testing_support
