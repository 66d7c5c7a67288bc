#include "DesktopWindows.h"

#include <algorithm>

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

juce::StringArray findWindows (const juce::String& title, int pid)
{
    juce::StringArray search{"xdotool", "search", "--onlyvisible"};

    if (pid > 0)
        search.addArray ({"--all", "--pid", juce::String (pid)});

    search.addArray ({"--name", "^" + title + "$"});

    // Tests running at the same time make and destroy windows on the same X
    // server. A window that goes while xdotool walks the tree ends its search
    // with an X error (BadWindow) and a partial list, so a search that
    // printed anything but window ids is made again.
    for (int attempt = 0;; ++attempt)
    {
        juce::ChildProcess process;

        if (!process.start (search, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return {};

        auto lines = juce::StringArray::fromLines (process.readAllProcessOutput().trim());
        process.waitForProcessToFinish (10000);
        lines.removeEmptyStrings();
        const auto clean =
            std::all_of (lines.begin(), lines.end(),
                         [] (const juce::String& line) { return line.containsOnly ("0123456789"); });

        if (clean || attempt == 4)
        {
            juce::StringArray ids;

            for (const auto& line : lines)
                if (line.containsOnly ("0123456789"))
                    ids.add (line);

            return ids;
        }

        juce::Thread::sleep (50);
    }
}

bool waitForWindow (const juce::String& title, int timeoutMs, int pid)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (!findWindows (title, pid).isEmpty())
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

juce::String pictureOfWindow (const juce::String& id)
{
    // Windows of other tests share the X server and may lie over this one;
    // raised first, what the screen shows in its place is its own. (Asked
    // for the window itself, import waits for an event another toolkit's
    // window may never send.)
    runCommand ({"xdotool", "windowraise", id});
    const auto area = windowGeometry (id);
    const auto crop = juce::String (area.width) + "x" + juce::String (area.height) + "+" +
                      juce::String (area.x) + "+" + juce::String (area.y);
    return runCommand ({"import", "-window", "root", "-crop", crop, "-format", "%#", "info:-"}).trim();
}
} // namespace testing_support
