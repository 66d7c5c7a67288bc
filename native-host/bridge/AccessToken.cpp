#include "AccessToken.h"

#include <cstdlib>
#include <optional>
#include <string>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;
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
    if (takenToken().has_value())
        return;

    const auto* value = std::getenv (tokenVariable);
    takenToken() = value != nullptr ? std::string (value) : std::string();

#if !JUCE_WINDOWS
    // Every entry of the variable, in the block the process started with (or
    // wherever the entry lives now), loses its value byte by byte.
    const auto nameLength = std::strlen (tokenVariable);

    for (auto** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp (*entry, tokenVariable, nameLength) == 0 && (*entry)[nameLength] == '=')
            std::memset (*entry + nameLength + 1, 0, std::strlen (*entry + nameLength + 1));
#endif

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

TokenFileRead readTokenFile (const juce::File& file)
{
    TokenFileRead read;

    if (file == juce::File())
        return read;

#if JUCE_WINDOWS
    read.exists = file.existsAsFile();
    if (read.exists)
        read.text = file.loadFileAsString().trim();
    return read;
#else
    const auto path = file.getFullPathName().toStdString();
    const auto fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return read;

        read.exists = true;
        read.problem = errno == ELOOP ? "it is a symbolic link" : juce::String ("it cannot be opened");
        return read;
    }

    read.exists = true;
    struct stat status
    {
    }, folder{};
    const auto folderPath = file.getParentDirectory().getFullPathName().toStdString();

    if (::fstat (fd, &status) != 0 || !S_ISREG (status.st_mode))
        read.problem = "it is not a regular file";
    else if ((status.st_mode & S_IWOTH) != 0)
        read.problem = "other users may write it";
    else if (::stat (folderPath.c_str(), &folder) != 0 || (folder.st_mode & S_IWOTH) != 0)
        read.problem = "other users may write its folder";
    else
    {
        // A token is short; a file far larger than any is not one.
        std::string bytes;
        char chunk[4096];
        ssize_t n = 0;

        while (bytes.size() <= 65536 && (n = ::read (fd, chunk, sizeof (chunk))) > 0)
            bytes.append (chunk, (size_t)n);

        if (n < 0 || bytes.size() > 65536)
            read.problem = "it cannot be read as a token";
        else
            read.text = juce::String::createStringFromData (bytes.data(), (int)bytes.size())
                            .trim(); // as the framework reads files: UTF-16 too
    }

    ::close (fd);
    return read;
#endif
}

juce::String loadAccessToken()
{
    const auto fromEnvironment = getEnvironmentToken();

    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;

    const auto read = readTokenFile (getTokenFile());
    return read.problem.isEmpty() ? read.text : juce::String();
}

juce::String findTokenProblem()
{
    const auto tooShort = [] (const juce::String& where) {
        return "the token " + where + " is shorter than " + juce::String (minimumTokenLength) + " characters";
    };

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
