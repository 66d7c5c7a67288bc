#pragma once

// Small fixed-width vectors for the signal path's kernels (GCC and Clang
// vector extensions). The helpers take and return vectors; they are always
// inlined into kernels built for the matching instruction set, so no call
// crosses the ABI difference the compiler warns about.

#include <cstring>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace quorval::tune::vectors
{

typedef float Floats4 __attribute__ ((vector_size (4 * sizeof (float))));
typedef float Floats8 __attribute__ ((vector_size (8 * sizeof (float))));
typedef float Floats16 __attribute__ ((vector_size (16 * sizeof (float))));
typedef int Ints4 __attribute__ ((vector_size (4 * sizeof (int))));
typedef int Ints8 __attribute__ ((vector_size (8 * sizeof (int))));
typedef int Ints16 __attribute__ ((vector_size (16 * sizeof (int))));

template <typename Vector> constexpr int lanesOf() noexcept
{
    return (int)(sizeof (Vector) / sizeof (float));
}

// Every lane x. Subtracting a zero vector from the scalar is exact for every
// value (-0 - +0 is -0) and compiles to one broadcast. It is a macro: GCC
// turns a helper function that builds a vector from a scalar into one
// insertion per lane once it is inlined into a kernel for a wider set.
#define QUORVAL_SPLAT(Vector, x) ((x)-Vector{})

// 0, 1, 2, ... one per lane, read with load<Ints> (laneNumbers).
alignas (64) constexpr int laneNumbers[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

template <typename Vector, typename Scalar>
__attribute__ ((always_inline)) inline Vector load (const Scalar* p) noexcept
{
    Vector v;
    std::memcpy (&v, p, sizeof (Vector));
    return v;
}

template <typename Vector, typename Scalar>
__attribute__ ((always_inline)) inline void store (Scalar* p, Vector v) noexcept
{
    std::memcpy (p, &v, sizeof (Vector));
}

} // namespace quorval::tune::vectors
