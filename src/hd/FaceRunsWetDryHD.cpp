// Flooding and drying type 2, first order: the branch-free face kernel over a run of two-sided
// faces as one SIMD loop, compiled for AVX-512 where the CPU has it and for the baseline
// otherwise; the loader picks the clone once. Compiled with the flags of FaceRunsHD.cpp (no
// errno from sqrt, no trapping floating point, no fused multiply-add), so every lane gives the
// bits of the scalar kernel.

#include "hd/StageHD2D.h"

__attribute__((target_clones("avx512f", "default"))) void CalcFluxInternalWetDryRunHD2D(
    const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o, const std::int32_t* faces,
    std::int32_t first, std::int32_t last, const FaceArraysHD2D& out) {
#pragma omp simd
  for (std::int32_t k = first; k < last; ++k) CalcFluxInternalWetDryFirstHD2D(m, s, o, faces[k], out);
}
