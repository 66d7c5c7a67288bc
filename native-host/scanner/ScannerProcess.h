#pragma once

#include <cstdio>

// What the scanner does about its own process, per platform.
namespace scanner_process
{
// Ends this process when the host that started it goes away (Linux: the
// kernel kills it; Windows: a thread waiting on the host's process ends it).
// Ends it at once when the host is already gone.
void endWithParent (long parentProcessId);

// The stream the protocol lines go to. On Linux that is the original standard
// output, moved aside so that whatever a plug-in prints cannot reach the host;
// elsewhere it is standard output itself.
std::FILE* takeProtocolOutput();

// Closes every descriptor inherited from the host except the standard ones
// and the protocol output, so that the host's sockets and pipes never stay
// open in a scanner. Nothing to do where handles are not inherited by default.
void closeInheritedHandles (std::FILE* protocolOutput);

// Ends the process at once, without unloading any module (a module's
// teardown must not decide how the scan ends).
[[noreturn]] void endNow (int status);
} // namespace scanner_process
