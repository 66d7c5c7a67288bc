/*
 * Picks the instruction set for the vector loops by asking the processor at run time, with
 * isTuneKernelSupported() as the one test behind both the default choice and the list of usable
 * kernels.
 */
#include "TuneKernel.h"

namespace quorval::tune
{

bool isTuneKernelSupported (TuneKernel kernel) noexcept
{
    if (kernel == TuneKernel::portable)
        return true;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
    // Fills in the processor data that the queries below read, which matters if a static
    // initialiser gets here first.
    __builtin_cpu_init();

    if (kernel == TuneKernel::avx2)
        return __builtin_cpu_supports ("avx") && __builtin_cpu_supports ("avx2");

    // The AVX-512 functions in TuneShifter.cpp are compiled for all four of these extensions, so
    // one missing rules the kernel out.
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw") &&
           __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl");
#else
    // Windows x64 GCC does not align the stack beyond 16 bytes, so 32- and
    // 64-byte vectors it spills there could fault: only the baseline runs.
    return false;
#endif
}

TuneKernel bestTuneKernel() noexcept
{
    // Tried from the widest down. A static local is initialised once, even when several threads
    // make the first call together.
    static const TuneKernel best = isTuneKernelSupported (TuneKernel::avx512) ? TuneKernel::avx512
                                   : isTuneKernelSupported (TuneKernel::avx2) ? TuneKernel::avx2
                                                                              : TuneKernel::portable;
    return best;
}

std::vector<TuneKernel> supportedTuneKernels()
{
    std::vector<TuneKernel> kernels;
    for (auto kernel : {TuneKernel::portable, TuneKernel::avx2, TuneKernel::avx512})
        if (isTuneKernelSupported (kernel))
            kernels.push_back (kernel);
    return kernels;
}

const char* tuneKernelName (TuneKernel kernel) noexcept
{
    switch (kernel)
    {
    case TuneKernel::avx2:
        return "avx2";
    case TuneKernel::avx512:
        return "avx512";
    case TuneKernel::portable:
        break;
    }
#if defined(__x86_64__) || defined(_M_X64)
    return "sse2";
#else
    return "portable";
#endif
}

} // namespace quorval::tune
