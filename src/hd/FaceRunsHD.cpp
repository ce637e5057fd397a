// Runs of two-sided faces whose elements are all wet, first order with the Roe solver: the
// branch-free face kernel over the run as one SIMD loop. With the baseline instruction set the
// loop stays scalar but free of branches (selects instead of jumps). An AVX-512 clone of this
// function (target_clones) ran the face loop 3.5 times as fast but did not give the scalar
// kernel's bits, so it is not used.
//
// The vectoriser needs two flags for this file (set in the build): no errno from sqrt (the
// engine never reads errno from the maths library) and no trapping floating point (so that both
// candidates of a select may be computed). Neither changes a computed value.

#include "hd/SolverHD.h"

void CalcFluxInternalWetRunHD2D(
    const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o, const std::int32_t* faces,
    std::int32_t first, std::int32_t last, const FaceArraysHD2D& out) {
#pragma omp simd
  for (std::int32_t k = first; k < last; ++k) CalcFluxInternalWetHD2D(m, s, o, faces[k], out);
}
