/*
 * Checks where the bridge's access token comes from: an environment variable first, then a text
 * file whose folder depends on other variables. The tests change the real process environment
 * through ScopedEnvironment and keep their files in a temporary folder. The variables must be set
 * before the bridge function is called, and they get their old values back when the guard goes out
 * of scope.
 */
#include "AccessToken.h"
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace
{
// Sets (or unsets, for nullptr) environment variables for one test and puts
// the old values back afterwards.
class ScopedEnvironment
{
public:
    // Only the first change of a name saves the old value. LinuxFolderFallbacks sets LOCALAPPDATA
    // twice, and without this check the value from the first call would be restored in place of
    // the real one.
    void set (const char* name, const char* value)
    {
        if (saved.count (name) == 0)
        {
            const char* old = std::getenv (name);
            // An empty optional means that the variable did not exist, which is kept apart from
            // one that exists but is empty.
            saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        }

        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved)
        {
            if (value)
                setenv (name.c_str(), value->c_str(), 1);
            else
                unsetenv (name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

juce::File tokenFileIn (const juce::File& base)
{
    return base.getChildFile ("Quorval Studios").getChildFile ("native-host-token.txt");
}

void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Writes the bytes ff fe and then two bytes per character, low byte first, so "t" becomes 74 00.
// The cast to short keeps 16 bits, enough for the ASCII texts used here.
juce::MemoryBlock utf16WithBom (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char)0xff);
    out.writeByte ((char)0xfe);
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        out.writeShort ((short)*p);
    return out.getMemoryBlock();
}
} // namespace

TEST (AccessToken, Sources)
{
    testing_support::TempFolder temp;
    const auto base = temp.get();
    const auto file = tokenFileIn (base);

    struct Case
    {
        const char* name;
        const char* variable;              // nullptr: unset
        std::function<void()> prepareFile; // may be empty
        juce::String expected;
    };

    // The lambdas only describe the files; they run later in the loop, once the folder has been
    // emptied for their case.
    const Case cases[] = {
        {"variable beats file", "from-variable", [&] { file.replaceWithText ("from-file"); },
         "from-variable"},
        {"variable trimmed", "  padded\t\n", nullptr, "padded"},
        {"white-space variable falls back to the file", "   ", [&] { file.replaceWithText ("from-file"); },
         "from-file"},
        {"file with CR LF", nullptr, [&] { file.replaceWithText ("tok-crlf\r\n"); }, "tok-crlf"},
        {"file with LF", nullptr, [&] { file.replaceWithText ("tok-lf\n"); }, "tok-lf"},
        {"UTF-16 file with byte-order mark", nullptr,
         [&] { writeBytes (file, utf16WithBom ("tok-utf16\r\n")); }, "tok-utf16"},
        {"white-space file", nullptr, [&] { file.replaceWithText (" \r\n "); }, ""},
        {"folder instead of a file", nullptr, [&] { file.createDirectory(); }, ""},
        {"nothing at all", nullptr, nullptr, ""},
    };

    for (const auto& c : cases)
    {
        // Emptied for each case, since one leaves a folder under the token file's name and the
        // last one expects no file at all.
        base.getChildFile ("Quorval Studios").deleteRecursively();
        base.getChildFile ("Quorval Studios").createDirectory();

        // Declared inside the loop, so the old values are back before the next case saves them
        // again.
        ScopedEnvironment env;
        env.set ("LOCALAPPDATA", base.getFullPathName().toRawUTF8());
        env.set ("QUORVAL_NATIVE_HOST_TOKEN", c.variable);

        if (c.prepareFile)
            c.prepareFile();

        EXPECT_EQ (bridge::loadAccessToken(), c.expected) << c.name;
    }
}

// Removes one source at a time: XDG_DATA_HOME is used ahead of HOME, then HOME with .local/share,
// and at the end LOCALAPPDATA wins over HOME.
TEST (AccessToken, LinuxFolderFallbacks)
{
    testing_support::TempFolder temp;
    ScopedEnvironment env;
    env.set ("QUORVAL_NATIVE_HOST_TOKEN", nullptr);
    env.set ("LOCALAPPDATA", nullptr);

    const auto xdg = temp.get().getChildFile ("xdg");
    const auto home = temp.get().getChildFile ("home");

    env.set ("XDG_DATA_HOME", xdg.getFullPathName().toRawUTF8());
    env.set ("HOME", home.getFullPathName().toRawUTF8());
    // The file does not exist yet: getTokenFile names the place without needing anything there.
    EXPECT_EQ (bridge::getTokenFile(), tokenFileIn (xdg));

    tokenFileIn (xdg).getParentDirectory().createDirectory();
    tokenFileIn (xdg).replaceWithText ("xdg-token\n");
    EXPECT_EQ (bridge::loadAccessToken(), "xdg-token");

    env.set ("XDG_DATA_HOME", nullptr);
    EXPECT_EQ (bridge::getTokenFile(), tokenFileIn (home.getChildFile (".local/share")));

    env.set ("LOCALAPPDATA", temp.get().getChildFile ("local").getFullPathName().toRawUTF8());
    EXPECT_EQ (bridge::getTokenFile(), tokenFileIn (temp.get().getChildFile ("local")));
}
