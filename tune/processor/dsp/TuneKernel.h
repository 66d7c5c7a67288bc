#pragma once

// Which instruction set the signal path's vector loops run on. Every kernel
// gives the same bits as the plain loops; only the speed differs.

#include <vector>

namespace quorval::tune
{

enum class TuneKernel
{
    portable, // the x86-64 baseline (SSE2), or plain C++ elsewhere
    avx2,     // AVX and AVX2
    avx512,   // F, BW, DQ and VL
};

// The kernel the signal path uses unless told otherwise: the widest one this
// processor runs and this build allows.
TuneKernel bestTuneKernel() noexcept;

bool isTuneKernelSupported (TuneKernel kernel) noexcept;

// Every kernel isTuneKernelSupported() accepts, narrowest first.
std::vector<TuneKernel> supportedTuneKernels();

const char* tuneKernelName (TuneKernel kernel) noexcept;

} // namespace quorval::tune
