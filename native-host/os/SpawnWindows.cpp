// The Windows side of starting child processes (see Spawn.h).
#if defined(_WIN32)
// Before anything that brings in windows.h.
#include <winsock2.h>
#endif

#include "Spawn.h"

#if JUCE_WINDOWS
#include <windows.h>

#include <string>

namespace os
{
namespace
{
HANDLE toHandle (const FileHandle& handle)
{
    return static_cast<HANDLE> (handle.get());
}

// Wraps one argument in quotes so that the child's runtime splits the command line back into the
// same strings, even for an empty argument or one with spaces.
std::wstring quoteArgument (const juce::String& argument)
{
    // The command-line rules of the C runtime: backslashes double only
    // before a quote.
    std::wstring quoted = L"\"";
    int backslashes = 0;

    const std::wstring text (argument.toWideCharPointer());

    for (auto c : text)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }

        // The count of pending backslashes is settled once the next character is known. For a\"b
        // the quote follows one backslash, so 1 * 2 + 1 = 3 are written before it; in C:\dir the d
        // follows one, which stays single.
        quoted.append ((size_t)(c == L'"' ? backslashes * 2 + 1 : backslashes), L'\\');
        backslashes = 0;
        quoted += c;
    }

    quoted.append ((size_t)(backslashes * 2), L'\\');
    quoted += L'"';
    return quoted;
}

// This process's environment without the variables named (an empty block
// when none are named: the child then gets the environment as it is).
std::wstring environmentWithout (const juce::StringArray& names)
{
    std::wstring block;

    if (names.isEmpty())
        return block;

    auto* strings = ::GetEnvironmentStringsW();

    if (strings == nullptr)
        return block;

    // The block is a run of null-terminated strings ended by an empty one, so each step skips a
    // string and its terminator.
    for (const wchar_t* entry = strings; *entry != 0; entry += std::wcslen (entry) + 1)
    {
        const juce::String text (entry);
        bool dropped = false;

        // The = is part of the match, so dropping PATH leaves PATHEXT alone. Case is ignored, as
        // Windows does for variable names.
        for (const auto& name : names)
            dropped = dropped || text.startsWithIgnoreCase (name + "=");

        if (!dropped)
            block.append (entry, std::wcslen (entry) + 1);
    }

    ::FreeEnvironmentStringsW (strings);
    // The empty string that ends the block. It also keeps the block non-empty when every variable
    // was dropped, so spawn still passes it on.
    block += L'\0';
    return block;
}
} // namespace

// Without a handle (never started, moved from or released) this counts as ended, so kill does
// nothing then.
bool ChildProcess::hasEnded()
{
    return !handle || ::WaitForSingleObject (toHandle (handle), 0) == WAIT_OBJECT_0;
}

void ChildProcess::kill()
{
    if (!hasEnded())
        ::TerminateProcess (toHandle (handle), 1);
}

Spawned spawn (const SpawnOptions& options)
{
    Spawned spawned;
    std::vector<HANDLE> inherited;

    for (const auto& given : options.inherit)
        inherited.push_back (static_cast<HANDLE> (given.handle));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof (startup);
    // These close when spawn returns, on every path. If the host kept its write end, readPipe
    // would never see the end of the output.
    FileHandle outputWrite, errorsWrite;

    if (options.pipeOutput)
    {
        HANDLE readEnd = nullptr, writeEnd = nullptr;

        if (!::CreatePipe (&readEnd, &writeEnd, nullptr, 0))
            return spawned;

        // Neither end is inheritable as created; only the write end is made so below.
        spawned.output.reset (readEnd);
        outputWrite.reset (writeEnd);
        ::SetHandleInformation (writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        inherited.push_back (writeEnd);
        startup.StartupInfo.hStdOutput = writeEnd;
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    }

    if (options.discardErrors)
    {
        SECURITY_ATTRIBUTES inheritable{sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE};
        errorsWrite.reset (::CreateFileW (L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, OPEN_EXISTING, 0, nullptr));

        if (errorsWrite)
        {
            inherited.push_back (toHandle (errorsWrite));
            startup.StartupInfo.hStdError = toHandle (errorsWrite);
            startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        }
    }

    // Only the handles listed reach the child, whatever else of this process
    // is inheritable at the moment (another thread may be starting a child
    // of its own).
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList (nullptr, 1, 0, &listSize);
    std::vector<char> listBytes (listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (listBytes.data());

    if (!::InitializeProcThreadAttributeList (list, 1, 0, &listSize))
        return spawned;

    // The attribute list keeps a pointer to this array, not a copy, so inherited must not change
    // or go away until the process is created.
    const bool inherits = !inherited.empty();

    if (inherits)
        ::UpdateProcThreadAttribute (list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof (HANDLE), nullptr, nullptr);

    startup.lpAttributeList = list;

    // CreateProcessW may write into the command line, so it needs a mutable buffer of its own.
    std::wstring commandLine = quoteArgument (options.executable.getFullPathName());

    for (const auto& argument : options.arguments)
        commandLine += L" " + quoteArgument (argument);

    auto environment = environmentWithout (options.environmentToDrop);
    PROCESS_INFORMATION process{};
    const auto started = ::CreateProcessW (
        options.executable.getFullPathName().toWideCharPointer(), commandLine.data(), nullptr, nullptr,
        inherits ? TRUE : FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
        environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &process);
    ::DeleteProcThreadAttributeList (list);

    if (!started)
    {
        spawned.output.reset();
        return spawned;
    }

    ::CloseHandle (process.hThread);
    spawned.process = ChildProcess ((int)process.dwProcessId, FileHandle (process.hProcess));
    return spawned;
}

// ReadFile waits for bytes and fails once the last write end is closed, which gives the 0 here.
int readPipe (const FileHandle& pipe, void* destination, int maxBytes)
{
    DWORD got = 0;

    if (!pipe || maxBytes <= 0 || !::ReadFile (toHandle (pipe), destination, (DWORD)maxBytes, &got, nullptr))
        return 0;

    return (int)got;
}
} // namespace os
#endif
