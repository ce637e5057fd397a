// The transport of the device checks over the in-memory channel of GpuCheckMeshHD.h, built
// without the engine's mesh readers and set-up: two components (a front across the dam line, and
// a smooth field that decays), walls all round, first order with one stage or second order with
// two stages, a least-squares stencil of the face neighbours and dispersion. gpu_check steps it
// beside the flow on a device backend and compares the device's bits with the emulated device's.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "parallel/GpuCheckMeshHD.h"
#include "parallel/GpuStepAD.h"

// Holds the transport solver, the host record that steps it and the gradient stencil. The host
// record points at `ad`, and both views point into these vectors and the model's, so none of them
// may be moved or resized after MakeCheckTransportAD.
struct CheckTransportAD {
  ADSolver ad;
  GpuStepHostAD host;
  // The kept stencil of the gradients: the face neighbours, least-squares weights.
  std::vector<std::int32_t> start, elem, face, subs;
  std::vector<double> wx, wy;
};

// Fills `t` from the model `c`, which must outlive `t` because the views keep pointers into its
// arrays; `second` chooses second order with two stages, limiter, dispersion and stencil
// gradients.
inline void MakeCheckTransportAD(CheckTransportAD& t, CheckModelHD& c, bool second) {
  ADSolver& ad = t.ad;
  const std::int32_t nc = 2;
  ad.nc = nc;
  ad.numElements = ad.numInternal = c.ne;
  ad.numFaces = c.nf;
  ad.method.timeScheme = second ? 2 : 1;
  ad.method.spaceScheme = second ? 2 : 1;
  ad.method.gradientMethod = 4;
  ad.method.gradientLimiter = second ? 3 : 0;
  ad.method.cflSubsteps = 0.02;  // a few sub-steps per step of the flow, their count changing
  // Per-element arrays keep slot 0 unused and store component k of element e at e*nc+k; for
  // example ne = 4 gives (4+1)*2 = 10 doubles.
  const std::size_t ne = (static_cast<std::size_t>(c.ne) + 1) * nc, nf = (static_cast<std::size_t>(c.nf) + 1) * nc;
  for (auto* v : {&ad.m, &ad.c, &ad.cNext, &ad.m0, &ad.dmdt, &ad.sourceMass, &ad.decayedMass, &ad.clippedMass})
    v->assign(ne, 0.0);
  ad.faceFlux.assign(nf, 0.0);
  if (second) ad.disp.assign(ne, 0.5);
  ad.cMin.assign(nc, -1e30), ad.cMax.assign(nc, 1e30);
  ad.decayRate = {0.0, 1e-3};
  ad.decayFactor.assign(nc, 1.0), ad.sourceC.assign(nc, 0.0);
  // Component 0 is 1 left of the midpoint between the first and last element centroids and 0 right
  // of it. Component 1 lies between 0 and 2. The amounts are depth times concentration.
  const double half = 0.5 * (c.xc[1] + c.xc[c.ne]);
  for (std::int32_t e = 1; e <= c.ne; ++e) {
    ad.c[static_cast<std::size_t>(e) * nc] = c.xc[e] < half ? 1.0 : 0.0;
    ad.c[static_cast<std::size_t>(e) * nc + 1] = 1.0 + std::sin(0.01 * c.xc[e]) * std::cos(0.013 * c.yc[e]);
    for (std::int32_t k = 0; k < nc; ++k)
      ad.m[static_cast<std::size_t>(e) * nc + k] = c.h[e] * ad.c[static_cast<std::size_t>(e) * nc + k];
  }
  // Dispersion geometry, element-faces and plain elements (as the set-up builds them).
  for (auto* v : {&ad.invNormalDistance, &ad.tx, &ad.ty, &ad.boundaryDistance, &ad.faceLength})
    v->assign(static_cast<std::size_t>(c.nf) + 1, 0.0);
  for (std::int32_t f = 1; f <= c.nf; ++f) {
    const std::int32_t L = c.left[f], R = c.right[f];
    // A wall face (R == 0) measures to its own midpoint instead of to a neighbour centroid.
    const double dx = (R > 0 ? c.xc[R] : c.faceXc[f]) - c.xc[L], dy = (R > 0 ? c.yc[R] : c.faceYc[f]) - c.yc[L];
    // `along` is the centre-to-centre offset projected on the face normal; tx and ty keep the
    // tangential remainder of that offset.
    const double along = dx * c.nx[f] + dy * c.ny[f];
    ad.tx[f] = dx - along * c.nx[f], ad.ty[f] = dy - along * c.ny[f];
    ad.invNormalDistance[f] = 1.0 / std::fabs(along);
    ad.boundaryDistance[f] = std::hypot(dx, dy);
    ad.faceLength[f] = c.length[f];
  }
  ad.signedFace.assign(c.elementFaceList.size(), 0), ad.neighbour.assign(c.elementFaceList.size(), 0);
  ad.plain.assign(static_cast<std::size_t>(c.ne) + 1, 0);
  ad.plainFaces = 3;
  // `start` has ne+2 entries so that start[ne+1] can close the last element's range.
  t.start.assign(static_cast<std::size_t>(c.ne) + 2, 0), t.subs.assign(static_cast<std::size_t>(c.ne) + 1, 0);
  t.elem.assign(1, 0), t.face.assign(1, 0), t.wx.assign(1, 0.0), t.wy.assign(1, 0.0);
  for (std::int32_t e = 1; e <= c.ne; ++e) {
    bool inside = true;
    t.start[static_cast<std::size_t>(e)] = static_cast<std::int32_t>(t.elem.size());
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    // The signed face is +f when e is the face's left element and -f otherwise. Any wall neighbour
    // (n == 0) marks the element as not plain and adds no stencil entry.
    for (std::int32_t j = c.elementFaceStart[e]; j < c.elementFaceStart[e + 1]; ++j) {
      const std::int32_t f = c.elementFaceList[j];
      const bool isLeft = c.left[f] == e;
      const std::int32_t n = isLeft ? c.right[f] : c.left[f];
      ad.signedFace[static_cast<std::size_t>(j)] = isLeft ? f : -f;
      ad.neighbour[static_cast<std::size_t>(j)] = n;
      inside = inside && n > 0;
      if (n <= 0) continue;
      const double dx = c.xc[n] - c.xc[e], dy = c.yc[n] - c.yc[e];
      sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
      t.elem.push_back(n), t.face.push_back(f), t.wx.push_back(dx), t.wy.push_back(dy);
    }
    ad.plain[static_cast<std::size_t>(e)] = inside ? 1 : 0;
    // The weights are the inverse of the 2x2 normal matrix [sxx sxy; sxy syy] applied to each
    // offset, so the x gradient is the sum of wx times the neighbour difference. For example,
    // neighbours at (1,0) and (0,1) give det 1, wx = (1,0) and wy = (0,1). When det <= 0 every
    // weight is 0.
    const double det = sxx * syy - sxy * sxy;
    for (std::size_t j = static_cast<std::size_t>(t.start[static_cast<std::size_t>(e)]); j < t.elem.size(); ++j) {
      const double dx = t.wx[j], dy = t.wy[j];
      t.wx[j] = det > 0.0 ? (syy * dx - sxy * dy) / det : 0.0;
      t.wy[j] = det > 0.0 ? (sxx * dy - sxy * dx) / det : 0.0;
    }
  }
  t.start[static_cast<std::size_t>(c.ne) + 1] = static_cast<std::int32_t>(t.elem.size());
  // Walls all round: no open boundary slot.
  ad.slotFace.assign(1, 0), ad.boundarySlot.assign(static_cast<std::size_t>(c.nf) + 1, 0);
  // Every component is given the inside type; with no boundary slots, no face takes boundary
  // values.
  ad.boundaryType.assign(nc, kBoundaryADInside);
  for (auto* v : {&ad.boundaryValue, &ad.boundaryIn, &ad.boundaryOut}) v->assign(nc, 0.0);
  // The view borrows the model's geometry and the solver's own dispersion arrays filled above.
  MeshViewAD2D& v = ad.view;
  v.nc = nc;
  v.left = c.left.data(), v.right = c.right.data();
  v.faceStart = c.elementFaceStart.data(), v.faceList = c.elementFaceList.data();
  v.signedFace = ad.signedFace.data(), v.neighbour = ad.neighbour.data();
  v.xc = c.xc.data(), v.yc = c.yc.data(), v.fx = c.faceXc.data(), v.fy = c.faceYc.data();
  v.lengthScale = c.lengthScale.data(), v.length = ad.faceLength.data();
  v.invNormalDistance = ad.invNormalDistance.data(), v.tx = ad.tx.data(), v.ty = ad.ty.data();
  v.boundaryDistance = ad.boundaryDistance.data();
  // Runs only after the view and every solver array have been set, for either order.
  PrepareSecondOrderAD(ad);

  GpuStepHostAD& s = t.host;
  s.ad = &ad;
  // Depth at the start uses h0 in second order and hStart in first, the same per-order choice that
  // PrepareCheckStepHD makes.
  s.flow = FaceFluxViewHD{c.ne, c.nf, c.mass.data(), second ? c.h0.data() : c.hStart.data(), c.h.data(),
                          c.wet.data(), c.area.data(), nullptr, nullptr, 0.0};
  s.stencilGradients = second;
  s.limitBJ = second;
  s.grad = GradientMeshView2D{c.ne, c.nn, c.elementFaceStart.data(), c.elementFaceList.data(), c.left.data(),
                              c.right.data(), c.faceNodeStart.data(), c.faceNodeList.data(), c.xc.data(),
                              c.yc.data(), c.area.data(), c.faceXc.data(), c.faceYc.data(), c.nx.data(),
                              c.ny.data(), c.length.data(), c.nodeX.data(), c.nodeY.data(),
                              c.nodeElemStart.data(), c.nodeElemList.data(), false};
  s.stencil = GradientStencilView2D{t.start.data(), t.elem.data(), t.face.data(), t.subs.data(), t.wx.data(),
                                    t.wy.data(), false};
  // Sized one more than boundaryValue, so with two components it has 3 slots.
  s.boundaryIncoming.assign(ad.boundaryValue.size() + 1, 0.0);
  std::vector<HostArrayGpu>& a = s.arrays;
  // Vectors that are still empty, such as disp in first order, are not listed in `arrays`.
  auto add = [&](const auto& x, const char* name) {
    if (!x.empty()) a.push_back({x.data(), x.size() * sizeof(x[0]), name});
  };
  add(ad.m, "AmountAD"), add(ad.m0, "AmountStartAD"), add(ad.c, "ConcentrationAD"), add(ad.cNext, "ConcentrationNextAD");
  add(ad.dmdt, "DerivativeAD"), add(ad.gx, "GradientXAD"), add(ad.gy, "GradientYAD"), add(ad.disp, "DispersionAD");
  add(ad.faceFlux, "FaceFluxAD"), add(ad.cMin, "MinimumAD"), add(ad.cMax, "MaximumAD");
  add(ad.decayRate, "DecayRateAD"), add(ad.decayFactor, "DecayFactorAD"), add(ad.sourceC, "SourceConcentrationAD");
  add(ad.sourceMass, "SourceMassAD"), add(ad.decayedMass, "DecayedMassAD"), add(ad.clippedMass, "ClippedMassAD");
  add(ad.slotFace, "SlotFaceAD"), add(ad.boundarySlot, "BoundarySlotAD"), add(ad.boundaryType, "BoundaryTypeAD");
  add(ad.boundaryValue, "BoundaryValueAD"), add(ad.boundaryIn, "BoundaryInAD"), add(ad.boundaryOut, "BoundaryOutAD");
  add(ad.plain, "PlainAD"), add(ad.faceShare, "FaceShareAD"), add(ad.signedFace, "SignedFaceAD");
  add(ad.neighbour, "NeighbourAD"), add(ad.invNormalDistance, "InvNormalDistanceAD"), add(ad.tx, "TangentXAD");
  add(ad.ty, "TangentYAD"), add(ad.boundaryDistance, "BoundaryDistanceAD"), add(ad.faceLength, "FaceLengthAD");
  add(t.start, "StencilStart"), add(t.elem, "StencilElement"), add(t.face, "StencilFace");
  add(t.subs, "StencilSubstitutes"), add(t.wx, "StencilWeightX"), add(t.wy, "StencilWeightY");
  add(s.boundaryIncoming, "BoundaryIncomingAD");
}
