/*
 * Makes the current thread treat denormal floats as zero for the lifetime of a scope, then
 * restores the saved control register; without SSE, both ends do nothing.
 */
#include "TuneDsp.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define QUORVAL_TUNE_HAS_SSE 1
#else
#define QUORVAL_TUNE_HAS_SSE 0
#endif

namespace quorval::tune
{

//==============================================================================
ScopedFlushDenormals::ScopedFlushDenormals() noexcept
{
#if QUORVAL_TUNE_HAS_SSE
    previousMode = _mm_getcsr();
    _mm_setcsr (previousMode | 0x8040u); // FTZ | DAZ
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals() noexcept
{
#if QUORVAL_TUNE_HAS_SSE
    _mm_setcsr (previousMode);
#endif
}

} // namespace quorval::tune
