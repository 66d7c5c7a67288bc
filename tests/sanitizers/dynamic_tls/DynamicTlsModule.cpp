// Loaded at run time by dynamic_tls_leak_check. Its one thread-local
// variable lives in a block the dynamic linker allocates for each thread on
// first use, at whatever address the allocator gives it.
#include <cstdint>
#include <cstdlib>

namespace
{
thread_local void* kept = nullptr;
}

extern "C" __attribute__ ((visibility ("default"))) std::uintptr_t threadStorageAddress()
{
    return reinterpret_cast<std::uintptr_t> (&kept);
}

// The only pointer to this allocation stays in the thread's block.
extern "C" __attribute__ ((visibility ("default"))) void keepAllocationInThreadStorage()
{
    kept = std::malloc (100);
}
