/*
 * Sets up, configures and runs the advection-dispersion solver on the CPU. SetupAD sizes the
 * per-element and per-face arrays, derives the dispersion geometry, the signed faces, the
 * plain-element flags and the mesh view. InitSolutionMethodAD reads the scheme options.
 * HostLoopsAD lets the shared passes of AdvanceAD2D.h run as host loops over the solver's own
 * vectors. AdvanceAD and the stage functions step the components, and CalcBudgetAD totals one
 * component's mass accounts over all processes.
 */
#include "transport/ADSolver.h"
#include "transport/AdvanceAD2D.h"

#include "platform/ExchangeHooks.h"

#include <cmath>
#include <limits>
#include <utility>
#include <new>

#include "base/Log.h"
#include "base/Termination.h"
#include "hd/PhysicalConstants.h"
#include "platform/Device.h"
#include "platform/ExchangeHooks.h"
#include "setup/SetupFile.h"

namespace {

template <class T>
void Size(std::vector<T>& v, std::int64_t n, T value) {
  // `assign` replaces the whole contents, so a vector that is sized again loses its old values.
  v.assign(static_cast<std::size_t>(n), value);
}

}  // namespace

void SetupAD(ADSolver& ad, MeshData& mesh, std::int32_t nc, const FaceMetricHD& metric, bool dispersion) {
  const FaceTable& fc = mesh.faces;
  const ElementTable& el = mesh.elements;
  ad.nc = nc;
  ad.numElements = el.numElements;
  ad.numFaces = fc.numFaces;
  ad.numInternal = el.numInternal > 0 ? el.numInternal : el.numElements;
  // Element arrays keep slot 0 unused because elements are numbered from 1. For example, 100
  // elements and 2 components give 202 doubles, and the last index is 100*2+1 = 201.
  const std::int64_t ne = (static_cast<std::int64_t>(ad.numElements) + 1) * nc;
  const std::int64_t nf = (static_cast<std::int64_t>(ad.numFaces) + 1) * nc;
  try {
    for (auto* v : {&ad.m, &ad.c, &ad.cNext, &ad.m0, &ad.dmdt, &ad.sourceMass, &ad.decayedMass, &ad.clippedMass})
      Size(*v, ne, 0.0);
    Size(ad.faceFlux, nf, 0.0);
    if (dispersion) Size(ad.disp, ne, 0.0);
    // These limits of ±kOpenLimitAD count as open; AdvancePassesAD turns them into infinities
    // before any clipping.
    Size(ad.cMin, nc, -kOpenLimitAD);
    Size(ad.cMax, nc, kOpenLimitAD);
    Size(ad.decayRate, nc, 0.0);
    Size(ad.decayFactor, nc, 1.0);
    Size(ad.sourceC, nc, 0.0);
    const std::int64_t nf1 = ad.numFaces + 1;
    for (auto* v : {&ad.invNormalDistance, &ad.tx, &ad.ty, &ad.boundaryDistance, &ad.faceLength})
      Size(*v, nf1, 0.0);
    // Indexed by the same position j as el.faceList, so each element-face entry lines up with its
    // face.
    Size(ad.signedFace, static_cast<std::int64_t>(el.faceList.size()), 0);
    Size(ad.neighbour, static_cast<std::int64_t>(el.faceList.size()), 0);
    Size(ad.plain, static_cast<std::int64_t>(ad.numElements) + 1, std::uint8_t{0});
  } catch (const std::bad_alloc&) {
    FatalError("SetupAD: Out of memory");
  }
  // Dispersion geometry: the centroid-to-centroid vector (boundary faces: centroid to face
  // centre) split into its part across the face, in metres, and its part along the face, in
  // mesh coordinates.
  const bool longLat = mesh.IsLongLat();
  const double radius = EarthRadius();
  for (std::int32_t f = 1; f <= ad.numFaces; ++f) {
    const std::int32_t L = fc.left[f], R = fc.right[f];
    // A boundary face (R <= 0) has no element on the far side, so the face centre stands in for
    // it.
    const double xE = R > 0 ? el.xc[R] : fc.xc[f], yE = R > 0 ? el.yc[R] : fc.yc[f];
    double dx = (longLat ? WrapNear(xE, el.xc[L]) : xE) - el.xc[L], dy = yE - el.yc[L];
    // The projection on the mesh normal is removed, which leaves tx, ty as the part of the offset
    // along the face, in mesh coordinates.
    const double along = dx * fc.nx[f] + dy * fc.ny[f];
    ad.tx[f] = dx - along * fc.nx[f];
    ad.ty[f] = dy - along * fc.ny[f];
    double mx = dx, my = dy;
    if (longLat) {
      // The east-west difference is scaled by the radius times the cosine of the mean latitude of
      // the two points; std::cos takes the latitudes directly.
      mx = radius * std::cos(0.5 * (yE + el.yc[L])) * dx;
      my = radius * dy;
    }
    const double nx = metric.nx != nullptr ? metric.nx[f] : fc.nx[f];
    const double ny = metric.ny != nullptr ? metric.ny[f] : fc.ny[f];
    double dn = std::fabs(mx * nx + my * ny);
    const double dist = std::hypot(mx, my);
    // The negated tests also catch NaN. A normal distance below 0.1% of the full distance falls
    // back to the full distance: dist = 100 and dn = 0.05 give dn = 100. A zero distance gives 1.
    if (!(dn > 1e-3 * dist) || !(dn > 0.0)) dn = dist > 0.0 ? dist : 1.0;
    ad.invNormalDistance[f] = 1.0 / dn;
    ad.boundaryDistance[f] = dist > 0.0 ? dist : 1.0;
    ad.faceLength[f] = metric.length != nullptr ? metric.length[f] : fc.length[f];
  }
  for (std::int32_t e = 1; e <= ad.numElements; ++e)
    for (std::int32_t j = el.faceStart[e]; j < el.faceStart[e + 1]; ++j) {
      const std::int32_t f = el.faceList[j];
      const bool isLeft = fc.left[f] == e;
      // Positive when e is the face's left element, negative otherwise. The neighbour is the
      // element on the other side, which is not positive on a boundary face.
      ad.signedFace[static_cast<std::size_t>(j)] = isLeft ? f : -f;
      ad.neighbour[static_cast<std::size_t>(j)] = isLeft ? fc.right[f] : fc.left[f];
    }
  // The plain elements: the more common of three and four faces, none on the boundary.
  std::int64_t triangles = 0, quads = 0;
  for (std::int32_t e = 1; e <= ad.numElements; ++e) {
    const std::int32_t count = el.faceStart[e + 1] - el.faceStart[e];
    triangles += count == 3 ? 1 : 0;
    quads += count == 4 ? 1 : 0;
  }
  // Ties go to triangles; a mesh with neither shape also gets 3.
  ad.plainFaces = triangles >= quads ? 3 : 4;
  for (std::int32_t e = 1; e <= ad.numElements; ++e) {
    bool inside = el.faceStart[e + 1] - el.faceStart[e] == ad.plainFaces;
    for (std::int32_t j = el.faceStart[e]; j < el.faceStart[e + 1]; ++j)
      inside = inside && ad.neighbour[static_cast<std::size_t>(j)] > 0;
    ad.plain[static_cast<std::size_t>(e)] = inside ? 1 : 0;
  }
  // The view keeps raw pointers into the mesh tables and into this solver's vectors. Those vectors
  // must not be resized or reassigned afterwards, or the pointers dangle.
  MeshViewAD2D& v = ad.view;
  v.nc = nc;
  v.left = fc.left.data();
  v.right = fc.right.data();
  v.faceStart = el.faceStart.data();
  v.faceList = el.faceList.data();
  v.signedFace = ad.signedFace.data();
  v.neighbour = ad.neighbour.data();
  v.xc = el.xc.data();
  v.yc = el.yc.data();
  v.fx = fc.xc.data();
  v.fy = fc.yc.data();
  // These two coordinate arrays are optional; an empty table is passed as a null pointer.
  v.fxr = fc.xr.empty() ? nullptr : fc.xr.data();
  v.fyr = fc.yr.empty() ? nullptr : fc.yr.data();
  v.lengthScale = el.lengthScale.data();
  v.length = ad.faceLength.data();
  v.invNormalDistance = ad.invNormalDistance.data();
  v.tx = ad.tx.data();
  v.ty = ad.ty.data();
  v.boundaryDistance = ad.boundaryDistance.data();
  // Every face gets type 0 here, so no open slots exist yet: slotFace is {0}, numSlots is 0 and
  // the boundary arrays hold nc entries.
  SetupBoundaryFacesAD(ad, mesh, [](std::int32_t, std::int32_t) { return 0; });
}

void InitSolutionMethodAD(ADSolution& sm, MeshData& mesh, GradientWorkspace& work, double hMinDefault) {
  // These defaults are set before reading because the later reads fall back to the current values.
  sm.gradientMethod = 1;
  sm.gradientLimiter = 0;
  sm.faceValueLimiter = 2;
  sm.boundaryCorrection = 1;
  sm.reconstruction = 1;
  SkfReadOption("scheme_of_time_integration", sm.timeScheme, {1, 2, 3}, 1);
  SkfReadOption("scheme_of_space_discretization_horizontal", sm.spaceScheme, {1, 2}, 1);
  // Read after the horizontal scheme, whose value becomes the default here.
  SkfReadInt("scheme_of_space_discretization_vertical", sm.verticalScheme, sm.spaceScheme);
  SkfReadInt("gradient_calculation", sm.gradientMethod, sm.gradientMethod);
  SkfReadInt("gradient_limiter", sm.gradientLimiter, sm.gradientLimiter);
  SkfReadOption("face_value_limiter", sm.faceValueLimiter, {0, 1, 2, 3}, sm.faceValueLimiter);
  SkfReadOption("boundary_correction", sm.boundaryCorrection, {1, 2}, sm.boundaryCorrection);
  SkfReadDouble("h_min", sm.hMin, hMinDefault);
  SkfReadInt("maximum_number_of_iterations", sm.maxIterations, 10);
  // The negated test rejects NaN and infinite values as well as negative depths.
  if (!std::isfinite(sm.hMin) || sm.hMin < 0.0)
    FatalError("SOLUTION_TECHNIQUE: h_min must be a depth of at least 0 m, not " + FormatNumber(sm.hMin));
  if (sm.maxIterations < 1)
    FatalError("SOLUTION_TECHNIQUE: maximum_number_of_iterations must be at least 1, not " +
               std::to_string(sm.maxIterations));
  // Only second-order space schemes need gradients. A MeshError raised while preparing them ends
  // the run.
  if (sm.spaceScheme >= 2) {
    try {
      PrepareGradient(mesh, sm.gradientMethod, sm.gradientLimiter, sm.boundaryCorrection, work);
    } catch (const MeshError& e) {
      FatalError(e.what());
    }
  }
}

namespace {

// The CPU's loop policy of the passes (AdvanceAD2D.h): the loops on the CPU threads over the
// solver's own arrays, the reductions by Reduce, the gradients by the mesh's gradient methods.
struct HostLoopsAD : HostLoops {
  // Both pointers come from aggregate initialisation {{}, &ad, &mesh} and only live for the call
  // that builds the policy.
  ADSolver* ad;
  const MeshData* mesh;
  template <class Acc, class Body, class Keep, class RateOf>
  WorstAD Worst(std::int32_t first, std::int32_t last, const Acc& init, Body&& body, Keep keep, RateOf rateOf) const {
    // Reduce folds the elements with body and keep; rateOf turns the folded accumulator into the
    // WorstAD.
    return rateOf(Reduce(first, last, init, body, keep));
  }
  void ExchangeHalo(double* array, std::int32_t perElement) const { ExchangeElementHalo(array, perElement); }
  // The host loops read the solver's vectors directly, so these uploads have nothing to copy.
  void Upload(double*, const double*, std::int32_t) const {}
  void BoundaryValues(const ArraysAD&, const double*) const {}
  double Read(const double* array, std::int32_t i) const { return array[i]; }
  std::int32_t WorstElement(const WorstAD& w) const { return w.e; }
  void Gradients(const ArraysAD& a, const FaceFluxViewHD& flow) const {
    const std::int32_t nc = ad->nc;
    const ADSolution& sm = ad->method;
    double *phi = ad->phi.data(), *gxs = ad->gxs.data(), *gys = ad->gys.data();
    double *gx = a.gx, *gy = a.gy;
    const double* c = a.c;
    // Kept stencils: all components in one pass over the stencil, in place.
    const bool together = CalcGradientComponents2D(*mesh, sm.gradientMethod, sm.gradientLimiter,
                                                   sm.boundaryCorrection, flow.wet, nullptr, c, nc, gx, gy,
                                                   ad->gradients);
    // When the multi-component call returns false, each component k is handled alone. It is
    // gathered into phi, given a scalar gradient and scattered back. For example, with nc = 2 and
    // k = 1, element 5 reads c[11].
    for (std::int32_t k = 0; k < nc && !together; ++k) {
      ForEach(1, ad->numElements, [&](std::int32_t e) { phi[e] = c[static_cast<std::int64_t>(e) * nc + k]; });
      CalcGradientScalar2D(*mesh, sm.gradientMethod, sm.gradientLimiter, sm.boundaryCorrection, flow.wet, nullptr,
                           phi, gxs, gys, ad->gradients);
      ForEach(1, ad->numElements, [&](std::int32_t e) {
        gx[static_cast<std::int64_t>(e) * nc + k] = gxs[e];
        gy[static_cast<std::int64_t>(e) * nc + k] = gys[e];
      });
    }
  }
};

// After the passes: the solver's vectors follow the buffers the passes swapped.
void TakeBuffersAD(ADSolver& ad, const ArraysAD& a) {
  // The passes may have swapped the pointers in `a`. A vector swap exchanges the buffers without
  // copying, so ad.c again holds the current values.
  if (a.c != ad.c.data()) std::swap(ad.c, ad.cNext);
  if (a.m != ad.m.data()) std::swap(ad.m, ad.m0);
}

}  // namespace

std::int32_t CalcNSubstepsAD(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow) {
  // A temporary HostLoopsAD and HostArraysAD run the shared counting pass over the host arrays.
  return CountSubstepsAD(HostLoopsAD{{}, &ad, &mesh}, ad, HostArraysAD(ad), &mesh, flow);
}

void CalcDerivativeADFV2D(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow, double theta) {
  const bool second = ad.method.spaceScheme >= 2;
  // This runs before HostArraysAD so the gradient arrays are already sized when their data
  // pointers are taken.
  PrepareSecondOrderAD(ad);
  const ArraysAD a = HostArraysAD(ad);
  const StateViewAD2D s = StateViewOfAD(ad, a, flow, theta);
  const MeshViewAD2D v = a.view;
  double* flux = ad.faceFlux.data();
  const double* sourceC = ad.useSourceC ? ad.sourceC.data() : nullptr;
  double* dmdt = ad.dmdt.data();
  // For first order without dispersion, only the open-slot faces are computed here; each element's
  // upwind kernel handles its own interior faces.
  if (!second && s.disp == nullptr) {
    // First-order advection alone: each element sums its own face fluxes; the open boundary
    // faces still store theirs for the budget.
    const std::int32_t* slotFace = ad.slotFace.data();
    ForEach(1, ad.numSlots, [&](std::int32_t slot) { CalcFaceFluxAD2D(v, s, slotFace[slot], flux); });
    ForEach(1, ad.numInternal, [&](std::int32_t e) {
      CalcDerivativeUpwindAD2D(v, s, flow.area, InflowAD(flow, e), sourceC, e, dmdt);
    });
    return;
  }
  // All other cases compute every face flux first, then each element gathers from faceFlux.
  CalcFaceFluxesOfAD(HostLoopsAD{{}, &ad, &mesh}, ad, a, flow, theta);
  ForEach(1, ad.numInternal, [&](std::int32_t e) {
    CalcDerivativeElementAD2D(v, flux, s.c, flow.area, InflowAD(flow, e), sourceC, e, dmdt);
  });
}

void CalcConcentrationADFV2D(ADSolver& ad, const FaceFluxViewHD& flow, double tau, double theta) {
  const std::int32_t nc = ad.nc;
  const double hMin = ad.method.hMin;
  for (std::int32_t k = 0; k < nc; ++k)
    ad.decayFactor[static_cast<std::size_t>(k)] = std::exp(-ad.decayRate[static_cast<std::size_t>(k)] * tau);
  double *m = ad.m.data(), *c = ad.c.data(), *decayed = ad.decayedMass.data(), *clipped = ad.clippedMass.data();
  const double *cMin = ad.cMin.data(), *cMax = ad.cMax.data(), *rate = ad.decayRate.data();
  const double* factor = ad.decayFactor.data();
  ForEach(1, ad.numInternal, [&](std::int32_t e) {
    // The depth is interpolated linearly in time: hStart 2, hEnd 3 and theta 0.5 give 2.5.
    const double h = flow.hStart[e] + theta * (flow.hEnd[e] - flow.hStart[e]);
    const std::int64_t i = static_cast<std::int64_t>(e) * nc;
    // The same c + i is both input and output, so concentrations are updated in place.
    UpdateConcentrationElementAD2D(nc, h, flow.area[e], hMin, factor, rate, cMin, cMax, m + i, c + i, c + i,
                                   decayed + i, clipped + i);
  });
}

std::int32_t AdvanceAD(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow) {
  // With a device installed, the host arrays stay stale until the device's fetch is called.
  if (ad.device) return ad.device.advance(flow);
  PrepareSecondOrderAD(ad);
  ArraysAD a = HostArraysAD(ad);
  const std::int32_t n = AdvancePassesAD(HostLoopsAD{{}, &ad, &mesh}, ad, a, &mesh, flow);
  // This must follow the passes, because they leave their swaps only in `a`.
  TakeBuffersAD(ad, a);
  return n;
}
void InitAmountsAD(ADSolver& ad, const double* h) {
  const std::int32_t nc = ad.nc;
  double *m = ad.m.data(), *c = ad.c.data();
  ForEach(1, ad.numElements, [&](std::int32_t e) {
    // Covers halo elements too, with h indexed by element like the solver arrays.
    for (std::int32_t k = 0; k < nc; ++k) m[static_cast<std::int64_t>(e) * nc + k] = h[e] * c[static_cast<std::int64_t>(e) * nc + k];
  });
}

BudgetAD CalcBudgetAD(const ADSolver& ad, const double* area, std::int32_t k) {
  const std::int32_t nc = ad.nc;
  BudgetAD b;
  // For example, nc = 3, k = 1 and e = 4 give index 13.
  auto at = [&](std::int32_t e) { return static_cast<std::size_t>(e) * nc + k; };
  // Only the amount is per unit area and needs the area; the other accumulators already hold mass.
  b.mass = SumOver(1, ad.numInternal, [&](std::int32_t e) { return ad.m[at(e)] * area[e]; });
  b.source = SumOver(1, ad.numInternal, [&](std::int32_t e) { return ad.sourceMass[at(e)]; });
  b.decayed = SumOver(1, ad.numInternal, [&](std::int32_t e) { return ad.decayedMass[at(e)]; });
  b.clipped = SumOver(1, ad.numInternal, [&](std::int32_t e) { return ad.clippedMass[at(e)]; });
  for (std::int32_t s = 1; s <= ad.numSlots; ++s) {
    // An open face whose left element is a halo belongs to another process, so skipping it counts
    // each face once in the global sum.
    if (ad.view.left[ad.slotFace[static_cast<std::size_t>(s)]] > ad.numInternal) continue;  // a halo's face
    b.inflow += ad.boundaryIn[at(s)];
    b.outflow += ad.boundaryOut[at(s)];
  }
  // Sub-domains: totals over all processes (every process reaches the budget at the same step).
  for (double* v : {&b.mass, &b.source, &b.decayed, &b.clipped, &b.inflow, &b.outflow}) *v = GlobalSum(*v);
  return b;
}
