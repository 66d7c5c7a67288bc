#if defined(_WIN32)
// Before anything that brings in windows.h.
#include <winsock2.h>
#endif

#include "Handles.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace os
{
void FileTraits::close (Native h) noexcept
{
#if JUCE_WINDOWS
    ::CloseHandle (h);
#else
    ::close (h);
#endif
}
} // namespace os
