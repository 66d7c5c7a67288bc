#pragma once

#include "Handles.h"

#include <juce_core/juce_core.h>

#include <vector>

/*  Starting a child process: one place per system (Spawn.cpp;
    SpawnWindows.cpp) for the insert workers, the plug-in scanner and any
    piped child. The caller says what the child gets. Every handle the host
    makes is kept from children, so of ours the child gets only those given
    here; one a plug-in opened without close-on-exec may still reach it (the
    insert worker closes those itself: closeInheritedDescriptors).

    On Linux the child is started with posix_spawn: a forked copy of this
    many-threaded host may call only async-signal-safe functions before exec
    (a lock another thread held at the fork is never given back in the copy),
    so nothing of ours runs in the child before its program does. That is
    also why a child that must end with the host ties itself to it once it
    runs (workerplatform::tieToParent). On Windows it is CreateProcessW with
    the handles to inherit listed one by one, and no console window.
*/
namespace os
{
struct SpawnOptions
{
    juce::File executable;
    // After the executable's own name, which the child sees first.
    juce::StringArray arguments;
    // Variables of this process's environment the child must not see.
    juce::StringArray environmentToDrop;

    // A handle of this process the child gets. On Linux it becomes the
    // child's descriptor `as` (3 or more); on Windows, where it must be
    // inheritable, the child gets it under its own value and `as` is not
    // used.
    struct Inherited
    {
        NativeFile handle;
        int as;
    };
    std::vector<Inherited> inherit;

    // The child's standard output into a pipe (Spawned::output); its
    // standard error to nowhere.
    bool pipeOutput = false;
    bool discardErrors = false;
};

/*  A started child: its process id and, on Windows, its process handle.
    Move-only; the handle closes with its owner, which neither waits for the
    process nor ends it. On Linux the process must be collected once ended
    (hasEnded does it, or the worker reaper once the id is released to it);
    after that its id may name someone else's process, so it is never
    signalled again.
*/
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess (int processId, FileHandle processHandle) noexcept
        : id (processId), handle (std::move (processHandle))
    {
    }

    ChildProcess (ChildProcess&& other) noexcept
        : id (std::exchange (other.id, -1)), handle (std::move (other.handle)),
          collected (std::exchange (other.collected, false))
    {
    }

    ChildProcess& operator= (ChildProcess&& other) noexcept
    {
        id = std::exchange (other.id, -1);
        handle = std::move (other.handle);
        collected = std::exchange (other.collected, false);
        return *this;
    }

    bool isValid() const noexcept { return id > 0; }
    int getId() const noexcept { return id; }

    // True once the process has ended, without waiting; on Linux it is then
    // collected (also when it was never ours to collect).
    bool hasEnded();

    // Ends the process at once (unless it is known to have ended).
    void kill();

    // For a caller that takes the process over by id (the worker reaper):
    // the id, and on Windows the process handle, given up here.
    int releaseId() noexcept
    {
        collected = false;
        return std::exchange (id, -1);
    }
    FileHandle releaseHandle() noexcept { return std::move (handle); }

private:
    int id = -1;
    FileHandle handle; // Windows: the process handle; elsewhere none
    bool collected = false;
};

struct Spawned
{
    ChildProcess process; // not valid when the child could not be started
    FileHandle output;    // the read end of the output pipe, with pipeOutput
};

Spawned spawn (const SpawnOptions& options);

// Waits for bytes on a pipe and reads what has arrived (at least one, at
// most maxBytes); 0 once every writer has closed it, or on an error.
int readPipe (const FileHandle& pipe, void* destination, int maxBytes);
} // namespace os
