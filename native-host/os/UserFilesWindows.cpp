// The Windows side of the user's files and environment (see UserFiles.h).
#if defined(_WIN32)
// Before anything that brings in windows.h.
#include <winsock2.h>
#endif

#include "UserFiles.h"

#if JUCE_WINDOWS
#include <windows.h>

#include <cstdlib>

namespace os
{
juce::File getLocalDataFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("LOCALAPPDATA", {}));
}

GuardedRead readGuardedFile (const juce::File& file, std::size_t)
{
    GuardedRead read;
    read.exists = file.existsAsFile();

    if (juce::MemoryBlock data; read.exists && file.loadFileAsData (data))
        read.bytes.assign (static_cast<const char*> (data.getData()), data.getSize());

    return read;
}

std::string takeEnvironmentVariable (const char* name)
{
    const auto* value = std::getenv (name);
    std::string taken = value != nullptr ? std::string (value) : std::string();
    ::SetEnvironmentVariableW (juce::String (name).toWideCharPointer(), nullptr);
    ::_putenv ((juce::String (name) + "=").toRawUTF8());
    return taken;
}
} // namespace os
#endif
