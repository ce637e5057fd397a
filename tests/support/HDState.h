// A hydrodynamic state for the solver tests and benchmarks, set up as the run's initial state
// would leave it, without a setup file.
#pragma once

#include <cstdint>
#include <functional>

#include "hd/HDModule.h"

namespace tavrintest {

// Sets up `hd` on `mesh`: still-water depth d and water depth h of every element from
// `init(e, d, h)`, solver options `sm`, flooding and drying `floodDry`, the initial flood-and-dry
// classification, eta = h - d, no velocity, and the solver's work arrays.
void InitSolverState(HDModule& hd, MeshData& mesh, const SolutionMethodHD& sm, const FloodDrySettings& floodDry,
                     const std::function<void(std::int32_t e, double& d, double& h)>& init);

// The flood-and-dry view of the state of `hd`.
FloodDryState FloodDryStateOf(HDModule& hd);

}  // namespace tavrintest
