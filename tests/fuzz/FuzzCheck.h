// Shared by the fuzz targets: a failed check prints what broke and aborts, so
// libFuzzer records the input and the corpus replay test fails on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf (stderr, "Fuzz check failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, what,         \
                          #condition);                                                                       \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// Each target is a plain function; the libFuzzer build wraps one of them in
// LLVMFuzzerTestOneInput, the corpus replay calls them all by name.
namespace fuzz
{
int requestJudge (const std::uint8_t* data, std::size_t size);
int pcmBlock (const std::uint8_t* data, std::size_t size);
int stateText (const std::uint8_t* data, std::size_t size);
int dispatcher (const std::uint8_t* data, std::size_t size);
int vstPreset (const std::uint8_t* data, std::size_t size);
int streamSession (const std::uint8_t* data, std::size_t size);
} // namespace fuzz

#if QUORVAL_LIBFUZZER
#define QUORVAL_FUZZ_ENTRY(function)                                                                         \
    extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)                       \
    {                                                                                                        \
        return function (data, size);                                                                        \
    }
#else
#define QUORVAL_FUZZ_ENTRY(function)
#endif
