// dynamic_tls_leak_check <module> keep|leak
//
// Starts threads until one of them gets its block of the module's dynamic
// thread-local storage 16 bytes past a page boundary: there the address
// sanitizer runtime of this toolchain guesses the block's extent from a
// header that is not there. That thread keeps an allocation referenced only
// from its block and stays alive, so the exit-time leak check has to scan
// the block. "leak" also drops a 77-byte allocation, which must be reported.
#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace
{
using AddressFunction = std::uintptr_t (*)();
using KeepFunction = void (*)();

constexpr std::uintptr_t pageSize = 4096;
constexpr std::uintptr_t misreadOffset = 16;
constexpr int maxThreads = 4000;

enum class Verdict
{
    pending,
    elsewhere,
    kept
};

std::mutex lock;
std::condition_variable changed;
Verdict verdict = Verdict::pending;

void report (Verdict v)
{
    const std::lock_guard<std::mutex> hold (lock);
    verdict = v;
    changed.notify_all();
}

void* volatile dropped = nullptr;
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 || (std::strcmp (argv[2], "keep") != 0 && std::strcmp (argv[2], "leak") != 0))
    {
        std::fprintf (stderr, "usage: dynamic_tls_leak_check <module> keep|leak\n");
        return 2;
    }

    auto* module = ::dlopen (argv[1], RTLD_NOW);

    if (module == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], ::dlerror());
        return 2;
    }

    const auto addressOf = reinterpret_cast<AddressFunction> (::dlsym (module, "threadStorageAddress"));
    const auto keep = reinterpret_cast<KeepFunction> (::dlsym (module, "keepAllocationInThreadStorage"));

    if (addressOf == nullptr || keep == nullptr)
    {
        std::fprintf (stderr, "the module lacks its functions\n");
        return 2;
    }

    for (int n = 1; n <= maxThreads; ++n)
    {
        std::uintptr_t address = 0;
        std::thread probe (
            [&]
            {
                address = addressOf();

                if (address % pageSize != misreadOffset)
                {
                    report (Verdict::elsewhere);
                    return;
                }

                keep();
                report (Verdict::kept);

                for (;;) // alive until the process exits, waiting on nothing exit() destroys
                    ::pause();
            });

        std::unique_lock<std::mutex> hold (lock);
        changed.wait (hold, [] { return verdict != Verdict::pending; });

        if (verdict == Verdict::elsewhere)
        {
            verdict = Verdict::pending;
            hold.unlock();
            probe.join();
            continue;
        }

        hold.unlock();
        probe.detach();
        std::printf ("dynamic TLS block at %#llx (thread %d)\n", (unsigned long long)address, n);
        std::fflush (stdout);

        if (std::strcmp (argv[2], "leak") == 0)
        {
            dropped = std::malloc (77);
            dropped = nullptr;
        }

        return 0;
    }

    std::printf ("no block 16 bytes past a page boundary in %d threads\n", maxThreads);
    return 3;
}
