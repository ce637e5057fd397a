// Runs of two-sided faces whose elements are all wet, first order with the Roe solver: the
// branch-free face kernel over the run as one SIMD loop, compiled for AVX-512 where the CPU has
// it (8 faces per instruction) and for the baseline otherwise (scalar, but selects instead of
// jumps); the loader picks the clone once.
//
// Flags of this file (set in the build): no errno from sqrt (the engine never reads errno from
// the maths library), no trapping floating point (so that both candidates of a select may be
// computed) and no contraction of a * b + c into one fused operation (AVX-512 brings fused
// multiply-add; fused, the lanes would round differently from the scalar kernel). None of them
// changes a computed value: every lane gives the bits of the scalar kernel.

#include "hd/SolverHD.h"

__attribute__((target_clones("avx512f", "default"))) void CalcFluxInternalWetRunHD2D(
    const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o, const std::int32_t* faces,
    std::int32_t first, std::int32_t last, const FaceArraysHD2D& out) {
#pragma omp simd
  for (std::int32_t k = first; k < last; ++k) CalcFluxInternalWetHD2D(m, s, o, faces[k], out);
}
