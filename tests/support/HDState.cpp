/*
 * Builds a hydrodynamic state that is ready for the solver, starting from a caller-supplied depth
 * initialiser. The flood-and-dry classification is applied before eta is derived and before the
 * solver work arrays are set up.
 */
#include "support/HDState.h"

#include "mesh/MeshData.h"

namespace tavrintest {

FloodDryState FloodDryStateOf(HDModule& hd) { return FloodDryStateHD(hd); }

void InitSolverState(HDModule& hd, MeshData& mesh, const SolutionMethodHD& sm, const FloodDrySettings& floodDry,
                     const std::function<void(std::int32_t e, double& d, double& h)>& init) {
  hd = HDModule{};
  hd.mode = 2;
  const std::int32_t ne = mesh.elements.numElements;
  hd.numElements = ne;
  for (auto* a : {&hd.eta, &hd.d, &hd.h, &hd.p, &hd.q, &hd.u, &hd.v, &hd.volumeCorrection, &hd.sigma})
    a->assign(ne + 1, 0.0);
  hd.cosLat.assign(ne + 1, 1.0);
  hd.wet.assign(ne + 1, kWet);
  hd.wetOld.assign(ne + 1, kWet);
  for (std::int32_t e = 1; e <= ne; ++e) init(e, hd.d[e], hd.h[e]);
  hd.solution = sm;
  hd.floodDry = floodDry;
  FloodDryState st = FloodDryStateOf(hd);
  ClassifyFloodDryInitial(hd.floodDry, st);
  // Eta is computed after the classification, so it reflects any depths the classification
  // changed.
  for (std::int32_t e = 1; e <= ne; ++e) hd.eta[e] = hd.h[e] - hd.d[e];
  SetupSolverHD(hd, mesh);
}

}  // namespace tavrintest
