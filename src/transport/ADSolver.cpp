#include "transport/ADSolver.h"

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

constexpr double kOpenLimit = 1e30;  // component limits that clip nothing

template <class T>
void Size(std::vector<T>& v, std::int64_t n, T value) {
  v.assign(static_cast<std::size_t>(n), value);
}

// Stage coefficients: m = a m0 + (1 - a) m + beta tau dm/dt; the stage's input represents
// time fraction thetaIn of the sub-step and its result thetaOut; weight is the share of the
// stage's derivative in the sub-step's result (for the budget).
struct StageAD {
  double a, beta, thetaIn, thetaOut, weight;
};
const StageAD kScheme1[] = {{1.0, 1.0, 0.0, 1.0, 1.0}};
const StageAD kScheme2[] = {{1.0, 0.5, 0.0, 0.5, 0.0}, {1.0, 1.0, 0.5, 1.0, 1.0}};
// Three-stage strong-stability-preserving scheme (Shu and Osher 1988).
const StageAD kScheme3[] = {{1.0, 1.0, 0.0, 1.0, 1.0 / 6.0},
                            {0.75, 0.25, 1.0, 0.5, 1.0 / 6.0},
                            {1.0 / 3.0, 2.0 / 3.0, 0.5, 1.0, 2.0 / 3.0}};

TAVRIN_DEVICE double Inflow(const FaceFluxViewHD& flow, std::int32_t e) {
  double rate = flow.massSource != nullptr ? flow.massSource[e] : 0.0;
  // (Most elements clip nothing: no division for them.)
  if (flow.clipped != nullptr && flow.clipped[e] != 0.0 && flow.dt > 0.0) rate += flow.clipped[e] / (flow.area[e] * flow.dt);
  return rate;
}

StateViewAD2D StateViewOf(const ADSolver& ad, const FaceFluxViewHD& flow, double theta) {
  const bool second = ad.method.spaceScheme >= 2;
  StateViewAD2D s;
  s.c = ad.c.data();
  s.gx = second ? ad.gx.data() : nullptr;
  s.gy = second ? ad.gy.data() : nullptr;
  s.disp = ad.disp.empty() ? nullptr : ad.disp.data();
  s.hStart = flow.hStart;
  s.hEnd = flow.hEnd;
  s.theta = theta;
  s.faceQ = flow.faceFlux;
  s.wet = flow.wet;
  s.boundarySlot = ad.boundarySlot.data();
  s.boundaryType = ad.boundaryType.data();
  s.boundaryValue = ad.boundaryValue.data();
  s.secondOrder = second ? 1 : 0;
  s.faceValueLimiter = ad.method.faceValueLimiter;
  return s;
}

// The largest outflow over volume of a pass, kept as the pair (no division per element).
struct WorstPairAD {
  double out, volume;
  std::int32_t e;
};
TAVRIN_DEVICE void KeepWorstPairAD(WorstPairAD& total, const WorstPairAD& part) {
  if (part.out * total.volume > total.out * part.volume) total = part;
}

// One one-stage upwind sub-step of every internal element (AdvanceUpwindElementAD2D), the plain
// kernel for NF faces and NC components on the plain elements that add no water when `lean`;
// the largest outflow over the smallest volume of the elements deeper than hMin.
template <int NF, int NC>
WorstPairAD AdvanceUpwindPassOfAD(const ADSolver& ad, const StateViewAD2D& sv, const double* flux,
                                  const SubStepViewAD2D& u, const FaceFluxViewHD& flow, bool lean) {
  const MeshViewAD2D v = ad.view;
  const std::uint8_t* plain = lean ? ad.plain.data() : nullptr;
  const double hMin = u.hMin;
  const double *source = flow.massSource, *clipped = flow.clipped;  // (no water added: plain)
  return Reduce(
      1, ad.numInternal, WorstPairAD{0.0, 1.0, 0},
      [=](std::int32_t e, WorstPairAD& w) TAVRIN_DEVICE_LAMBDA {
        // (The depths and area read before the element's stores, which may alias them.)
        const double h = device::Min(flow.hStart[e], flow.hEnd[e]);
        const double volume = flow.area[e] * h;
        const bool noWaterAdded = (source == nullptr || source[e] == 0.0) && (clipped == nullptr || clipped[e] == 0.0);
        const double out = NC > 0 && plain != nullptr && plain[e] != 0 && noWaterAdded
                               ? AdvanceUpwindPlainAD2D<NF, (NC > 0 ? NC : 1)>(v, sv, u, e)
                               : AdvanceUpwindElementAD2D(v, sv, flux, u, Inflow(flow, e), e);
        if (h > hMin && out * w.volume > w.out * volume) w = WorstPairAD{out, volume, e};
      },
      KeepWorstPairAD);
}

// AdvanceUpwindPassOfAD for the mesh's common face count and the number of components; the
// plain kernel only where no component decays and every limit is open.
WorstPairAD AdvanceUpwindPassAD(const ADSolver& ad, const StateViewAD2D& sv, const double* flux,
                                const SubStepViewAD2D& u, const FaceFluxViewHD& flow) {
  bool lean = true;
  for (std::int32_t k = 0; k < ad.nc; ++k)
    lean = lean && !(u.rate[k] > 0.0) && u.cMin[k] <= -kOpenLimit && u.cMax[k] >= kOpenLimit;
  const bool tri = ad.plainFaces == 3;
  switch (ad.nc) {
    case 1: return tri ? AdvanceUpwindPassOfAD<3, 1>(ad, sv, flux, u, flow, lean)
                       : AdvanceUpwindPassOfAD<4, 1>(ad, sv, flux, u, flow, lean);
    case 2: return tri ? AdvanceUpwindPassOfAD<3, 2>(ad, sv, flux, u, flow, lean)
                       : AdvanceUpwindPassOfAD<4, 2>(ad, sv, flux, u, flow, lean);
    case 3: return tri ? AdvanceUpwindPassOfAD<3, 3>(ad, sv, flux, u, flow, lean)
                       : AdvanceUpwindPassOfAD<4, 3>(ad, sv, flux, u, flow, lean);
    case 4: return tri ? AdvanceUpwindPassOfAD<3, 4>(ad, sv, flux, u, flow, lean)
                       : AdvanceUpwindPassOfAD<4, 4>(ad, sv, flux, u, flow, lean);
    default: return AdvanceUpwindPassOfAD<3, 0>(ad, sv, flux, u, flow, false);
  }
}

}  // namespace

void SetupAD(ADSolver& ad, MeshData& mesh, std::int32_t nc, const FaceMetricHD& metric, bool dispersion) {
  const FaceTable& fc = mesh.faces;
  const ElementTable& el = mesh.elements;
  ad.nc = nc;
  ad.numElements = el.numElements;
  ad.numFaces = fc.numFaces;
  ad.numInternal = el.numInternal > 0 ? el.numInternal : el.numElements;
  const std::int64_t ne = (static_cast<std::int64_t>(ad.numElements) + 1) * nc;
  const std::int64_t nf = (static_cast<std::int64_t>(ad.numFaces) + 1) * nc;
  try {
    for (auto* v : {&ad.m, &ad.c, &ad.cNext, &ad.m0, &ad.dmdt, &ad.sourceMass, &ad.decayedMass, &ad.clippedMass})
      Size(*v, ne, 0.0);
    Size(ad.faceFlux, nf, 0.0);
    if (dispersion) Size(ad.disp, ne, 0.0);
    Size(ad.cMin, nc, -kOpenLimit);
    Size(ad.cMax, nc, kOpenLimit);
    Size(ad.decayRate, nc, 0.0);
    Size(ad.decayFactor, nc, 1.0);
    Size(ad.sourceC, nc, 0.0);
    const std::int64_t nf1 = ad.numFaces + 1;
    for (auto* v : {&ad.invNormalDistance, &ad.tx, &ad.ty, &ad.boundaryDistance, &ad.faceLength})
      Size(*v, nf1, 0.0);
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
    const double xE = R > 0 ? el.xc[R] : fc.xc[f], yE = R > 0 ? el.yc[R] : fc.yc[f];
    double dx = (longLat ? WrapNear(xE, el.xc[L]) : xE) - el.xc[L], dy = yE - el.yc[L];
    const double along = dx * fc.nx[f] + dy * fc.ny[f];
    ad.tx[f] = dx - along * fc.nx[f];
    ad.ty[f] = dy - along * fc.ny[f];
    double mx = dx, my = dy;
    if (longLat) {
      mx = radius * std::cos(0.5 * (yE + el.yc[L])) * dx;
      my = radius * dy;
    }
    const double nx = metric.nx != nullptr ? metric.nx[f] : fc.nx[f];
    const double ny = metric.ny != nullptr ? metric.ny[f] : fc.ny[f];
    double dn = std::fabs(mx * nx + my * ny);
    const double dist = std::hypot(mx, my);
    if (!(dn > 1e-3 * dist) || !(dn > 0.0)) dn = dist > 0.0 ? dist : 1.0;
    ad.invNormalDistance[f] = 1.0 / dn;
    ad.boundaryDistance[f] = dist > 0.0 ? dist : 1.0;
    ad.faceLength[f] = metric.length != nullptr ? metric.length[f] : fc.length[f];
  }
  for (std::int32_t e = 1; e <= ad.numElements; ++e)
    for (std::int32_t j = el.faceStart[e]; j < el.faceStart[e + 1]; ++j) {
      const std::int32_t f = el.faceList[j];
      const bool isLeft = fc.left[f] == e;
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
  ad.plainFaces = triangles >= quads ? 3 : 4;
  for (std::int32_t e = 1; e <= ad.numElements; ++e) {
    bool inside = el.faceStart[e + 1] - el.faceStart[e] == ad.plainFaces;
    for (std::int32_t j = el.faceStart[e]; j < el.faceStart[e + 1]; ++j)
      inside = inside && ad.neighbour[static_cast<std::size_t>(j)] > 0;
    ad.plain[static_cast<std::size_t>(e)] = inside ? 1 : 0;
  }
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
  v.fxr = fc.xr.empty() ? nullptr : fc.xr.data();
  v.fyr = fc.yr.empty() ? nullptr : fc.yr.data();
  v.lengthScale = el.lengthScale.data();
  v.length = ad.faceLength.data();
  v.invNormalDistance = ad.invNormalDistance.data();
  v.tx = ad.tx.data();
  v.ty = ad.ty.data();
  v.boundaryDistance = ad.boundaryDistance.data();
  SetupBoundaryFacesAD(ad, mesh, [](std::int32_t, std::int32_t) { return 0; });
}

void InitSolutionMethodAD(ADSolution& sm, MeshData& mesh, GradientWorkspace& work, double hMinDefault) {
  sm.gradientMethod = 1;
  sm.gradientLimiter = 0;
  sm.faceValueLimiter = 2;
  sm.boundaryCorrection = 1;
  sm.reconstruction = 1;
  SkfReadOption("scheme_of_time_integration", sm.timeScheme, {1, 2, 3}, 1);
  SkfReadOption("scheme_of_space_discretization_horizontal", sm.spaceScheme, {1, 2}, 1);
  SkfReadInt("scheme_of_space_discretization_vertical", sm.verticalScheme, sm.spaceScheme);
  SkfReadInt("gradient_calculation", sm.gradientMethod, sm.gradientMethod);
  SkfReadInt("gradient_limiter", sm.gradientLimiter, sm.gradientLimiter);
  SkfReadOption("face_value_limiter", sm.faceValueLimiter, {0, 1, 2, 3}, sm.faceValueLimiter);
  SkfReadOption("boundary_correction", sm.boundaryCorrection, {1, 2}, sm.boundaryCorrection);
  SkfReadDouble("h_min", sm.hMin, hMinDefault);
  SkfReadInt("maximum_number_of_iterations", sm.maxIterations, 10);
  if (!std::isfinite(sm.hMin) || sm.hMin < 0.0)
    FatalError("SOLUTION_TECHNIQUE: h_min must be a depth of at least 0 m, not " + FormatNumber(sm.hMin));
  if (sm.maxIterations < 1)
    FatalError("SOLUTION_TECHNIQUE: maximum_number_of_iterations must be at least 1, not " +
               std::to_string(sm.maxIterations));
  if (sm.spaceScheme >= 2) {
    try {
      PrepareGradient(mesh, sm.gradientMethod, sm.gradientLimiter, sm.boundaryCorrection, work);
    } catch (const MeshError& e) {
      FatalError(e.what());
    }
  }
}

namespace {

// The element with the largest emptying rate.
struct WorstAD {
  double rate;
  std::int32_t e;
};
TAVRIN_DEVICE void KeepWorstAD(WorstAD& total, const WorstAD& part) {
  if (part.rate > total.rate) total = part;
}

// The sub-step count of the criterion for the largest emptying rate `worst`, held between the
// bounds (a violation reported where "dt_min_AD" holds it), the same on every process.
std::int32_t SubStepsOfRateAD(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow, const WorstAD& worst) {
  const double dt = flow.dt;
  const double cfl = ad.method.cflSubsteps > 0.0 ? ad.method.cflSubsteps : 1.0;
  auto Ceil = [](double x) { return x < 1.0 ? 1.0 : std::ceil(x * (1.0 - 1e-12)); };
  double n = Ceil(worst.rate * dt / cfl);
  const double nLow = ad.method.dtMax > 0.0 ? Ceil(dt / ad.method.dtMax) : 1.0;
  const double nHigh = ad.method.dtMin > 0.0 ? Ceil(dt / ad.method.dtMin) : 1e9;
  if (n < nLow) n = nLow;
  if (n > nHigh) {
    n = nHigh;
    CFLViolationsAD& cv = ad.violations;
    ++cv.count;
    if (cv.count <= cv.maxErrors) {
      const ElementTable& el = mesh.elements;
      const std::int32_t e = worst.e;
      const double scale = mesh.IsLongLat() ? 57.29577951308232 : 1.0;
      Warning("CFL condition violated in AD calculation");
      IndentedMessage("time                  : %", FormatNumber(ad.time));
      IndentedMessage("time step interval    : %", FormatNumber(dt / n));
      IndentedMessage("element number        : %", static_cast<long long>(el.id.empty() ? e : el.id[e]));
      IndentedMessage("CFL number            : %", FormatNumber(worst.rate * dt / n));
      IndentedMessage("x-coordinate (center) : %", FormatNumber(el.xc[e] * scale));
      IndentedMessage("y-coordinate (center) : %", FormatNumber(el.yc[e] * scale));
      IndentedMessage("still water depth     : %", FormatNumber(flow.hEnd[e]));
      IndentedMessage("length                : %", FormatNumber(el.lengthScale[e]));
    }
    if ((cv.errorLevel == 1 && cv.count > cv.maxErrors) || cv.errorLevel == 2)
      FatalError("Simulation stopped due to CFL violation");
  }
  // Sub-domains: every process takes the largest count, so all advance in lock-step.
  n = GlobalMaximum(n);
  if (n > 2147483647.0) n = 2147483647.0;
  return static_cast<std::int32_t>(n);
}

}  // namespace

std::int32_t CalcNSubstepsAD(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow) {
  const MeshViewAD2D v = ad.view;
  const double* disp = ad.disp.empty() ? nullptr : ad.disp.data();
  const double hMin = ad.method.hMin;
  const WorstAD worst = Reduce(
      1, ad.numInternal, WorstAD{0.0, 0},
      [&](std::int32_t e, WorstAD& w) TAVRIN_DEVICE_LAMBDA {
        const double r = CalcEmptyingRateAD2D(v, flow.faceFlux, flow.hStart, flow.hEnd, flow.wet, disp,
                                               flow.area, hMin, e);
        if (r > w.rate) w = WorstAD{r, e};
      },
      KeepWorstAD);
  return SubStepsOfRateAD(ad, mesh, flow, worst);
}


namespace {

// The first part of a stage: gradients (second order) and the flux of every face.
void CalcFaceFluxesAD(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow, double theta) {
  const std::int32_t nc = ad.nc;
  const bool second = ad.method.spaceScheme >= 2;
  if (second) {
    if (ad.phi.empty()) {
      const std::size_t n = static_cast<std::size_t>(ad.numElements) + 1;
      ad.phi.assign(n, 0.0);
      ad.gxs.assign(n, 0.0);
      ad.gys.assign(n, 0.0);
      ad.gx.assign(ad.c.size(), 0.0);
      ad.gy.assign(ad.c.size(), 0.0);
    }
    double *phi = ad.phi.data(), *gxs = ad.gxs.data(), *gys = ad.gys.data();
    double *gx = ad.gx.data(), *gy = ad.gy.data();
    const double* c = ad.c.data();
    // Kept stencils: all components in one pass over the stencil, in place.
    const bool together = CalcGradientComponents2D(mesh, ad.method.gradientMethod, ad.method.gradientLimiter,
                                                   ad.method.boundaryCorrection, flow.wet, nullptr, c, nc, gx, gy,
                                                   ad.gradients);
    for (std::int32_t k = 0; k < nc && !together; ++k) {
      ForEach(1, ad.numElements, [&](std::int32_t e) { phi[e] = c[static_cast<std::int64_t>(e) * nc + k]; });
      CalcGradientScalar2D(mesh, ad.method.gradientMethod, ad.method.gradientLimiter, ad.method.boundaryCorrection,
                           flow.wet, nullptr, phi, gxs, gys, ad.gradients);
      ForEach(1, ad.numElements, [&](std::int32_t e) {
        gx[static_cast<std::int64_t>(e) * nc + k] = gxs[e];
        gy[static_cast<std::int64_t>(e) * nc + k] = gys[e];
      });
    }
    // Halo elements lack part of their stencil: their owners' limited gradients replace them.
    ExchangeElementHalo(gx, nc);
    ExchangeElementHalo(gy, nc);
    // The geometric share of each face's reconstruction, once per face and side for all
    // components and stages (kinds 2 and 3 use it).
    const std::int32_t kind = ad.method.faceValueLimiter;
    if ((kind == 2 || kind == 3) && ad.faceShareKind != kind) {
      const MeshViewAD2D& v = ad.view;
      ad.faceShare.assign(2 * (static_cast<std::size_t>(ad.numFaces) + 1), 0.0);
      double* share = ad.faceShare.data();
      ForEach(1, ad.numFaces, [&](std::int32_t f) {
        const std::int32_t L = v.left[f], R = v.right[f];
        if (R <= 0) return;
        const double xP = v.fxr != nullptr ? v.fxr[f] : v.fx[f];
        const double yP = v.fyr != nullptr ? v.fyr[f] : v.fy[f];
        share[2 * static_cast<std::int64_t>(f)] = FaceShare2D(kind, v.xc[L], v.yc[L], v.xc[R], v.yc[R], xP, yP);
        share[2 * static_cast<std::int64_t>(f) + 1] = FaceShare2D(kind, v.xc[R], v.yc[R], v.xc[L], v.yc[L], xP, yP);
      });
      ad.faceShareKind = kind;
      ad.view.share = share;
    }
  }
  const StateViewAD2D s = StateViewOf(ad, flow, theta);
  const MeshViewAD2D v = ad.view;
  double* flux = ad.faceFlux.data();
  ForEach(1, ad.numFaces, [&](std::int32_t f) { CalcFaceFluxAD2D(v, s, f, flux); });
}

}  // namespace

void CalcDerivativeADFV2D(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow, double theta) {
  const bool second = ad.method.spaceScheme >= 2;
  const StateViewAD2D s = StateViewOf(ad, flow, theta);
  const MeshViewAD2D v = ad.view;
  double* flux = ad.faceFlux.data();
  const double* sourceC = ad.useSourceC ? ad.sourceC.data() : nullptr;
  double* dmdt = ad.dmdt.data();
  if (!second && s.disp == nullptr) {
    // First-order advection alone: each element sums its own face fluxes; the open boundary
    // faces still store theirs for the budget.
    const std::int32_t* slotFace = ad.slotFace.data();
    ForEach(1, ad.numSlots, [&](std::int32_t slot) { CalcFaceFluxAD2D(v, s, slotFace[slot], flux); });
    ForEach(1, ad.numInternal, [&](std::int32_t e) {
      CalcDerivativeUpwindAD2D(v, s, flow.area, Inflow(flow, e), sourceC, e, dmdt);
    });
    return;
  }
  CalcFaceFluxesAD(ad, mesh, flow, theta);
  ForEach(1, ad.numInternal, [&](std::int32_t e) {
    CalcDerivativeElementAD2D(v, flux, s.c, flow.area, Inflow(flow, e), sourceC, e, dmdt);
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
    const double h = flow.hStart[e] + theta * (flow.hEnd[e] - flow.hStart[e]);
    const std::int64_t i = static_cast<std::int64_t>(e) * nc;
    UpdateConcentrationElementAD2D(nc, h, flow.area[e], hMin, factor, rate, cMin, cMax, m + i, c + i, c + i,
                                   decayed + i, clipped + i);
  });
}

std::int32_t AdvanceAD(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow) {
  const StageAD* stages = ad.method.timeScheme == 3 ? kScheme3 : ad.method.timeScheme == 2 ? kScheme2 : kScheme1;
  const int numStages = ad.method.timeScheme == 3 ? 3 : ad.method.timeScheme == 2 ? 2 : 1;
  const std::int32_t nc = ad.nc;
  const double hMin = ad.method.hMin;
  const bool upwindOnly = ad.method.spaceScheme < 2 && ad.disp.empty();
  double *m = ad.m.data(), *m0 = ad.m0.data(), *c = ad.c.data(), *dmdt = ad.dmdt.data();
  double* source = ad.sourceMass.data();
  // Limits at or beyond +-1e30 (the defaults) are open: infinite, so that no body clips with
  // them (the lean one does not look at them).
  for (std::int32_t k = 0; k < nc; ++k) {
    double &lo = ad.cMin[static_cast<std::size_t>(k)], &hi = ad.cMax[static_cast<std::size_t>(k)];
    if (lo <= -kOpenLimit) lo = -std::numeric_limits<double>::infinity();
    if (hi >= kOpenLimit) hi = std::numeric_limits<double>::infinity();
  }
  const double *cMin = ad.cMin.data(), *cMax = ad.cMax.data();
  const double* sourceC = ad.useSourceC ? ad.sourceC.data() : nullptr;
  const MeshViewAD2D v = ad.view;
  const std::int32_t* slotFace = ad.slotFace.data();
  double* flux = ad.faceFlux.data();
  // The buffer of a one-pass update becomes current; elements beyond the internal ones (halos)
  // keep their values until they are exchanged.
  const std::int64_t haloFirst = (static_cast<std::int64_t>(ad.numInternal) + 1) * nc;
  const std::int64_t haloEnd = (static_cast<std::int64_t>(ad.numElements) + 1) * nc;
  auto takeNext = [&](std::vector<double>& current, std::vector<double>& next) {
    std::swap(current, next);
    for (std::int64_t i = haloFirst; i < haloEnd; ++i) current[static_cast<std::size_t>(i)] = next[static_cast<std::size_t>(i)];
    return current.data();
  };
  // First-order advection alone: the derivative of the first stage does not depend on the
  // sub-step length, so it is computed before the count, in the same pass as each element's
  // outflow (the count's only input): one pass over the faces of every element instead of two.
  // One stage: that pass also completes the first sub-step with the length of the last count's
  // guess, into the second amount and concentration buffers; kept when the count agrees,
  // otherwise its budget additions are taken back and the derivative is computed again.
  bool derived = false, firstDone = false, countPending = false;
  // A one-stage upwind sub-step of length tau ending at time fraction thetaEnd, from the amounts
  // m into mOut and the concentrations into the second buffer.
  auto oneStageView = [&](double tau, double thetaEnd, double* mOut) {
    SubStepViewAD2D u;
    u.area = flow.area;
    u.sourceC = sourceC;
    u.factor = ad.decayFactor.data();
    u.rate = ad.decayRate.data();
    u.cMin = cMin;
    u.cMax = cMax;
    u.mIn = m;
    u.mOut = mOut;
    u.cOut = ad.cNext.data();
    u.source = source;
    u.decayed = ad.decayedMass.data();
    u.clipped = ad.clippedMass.data();
    u.tau = tau;
    u.thetaEnd = thetaEnd;
    u.hMin = hMin;
    return u;
  };
  std::int32_t n = 0;
  if (upwindOnly) {
    ExchangeElementHalo(ad.c.data(), nc);
    const StateViewAD2D sv = StateViewOf(ad, flow, 0.0);
    ForEach(1, ad.numSlots, [&](std::int32_t slot) { CalcFaceFluxAD2D(v, sv, slotFace[slot], flux); });
    auto consider = [&](std::int32_t e, double out, WorstPairAD& w) TAVRIN_DEVICE_LAMBDA {
      const double h = device::Min(flow.hStart[e], flow.hEnd[e]);
      const double volume = flow.area[e] * h;
      if (h > hMin && out * w.volume > w.out * volume) w = WorstPairAD{out, volume, e};
    };
    auto rateOf = [](const WorstPairAD& w) { return WorstAD{w.e > 0 ? w.out / w.volume : 0.0, w.e}; };
    const std::int32_t guess = numStages == 1 ? ad.lastCount : 0;
    if (guess > 0) {
      const double tauGuess = flow.dt / guess;
      for (std::int32_t k = 0; k < nc; ++k)
        ad.decayFactor[static_cast<std::size_t>(k)] = std::exp(-ad.decayRate[static_cast<std::size_t>(k)] * tauGuess);
      SubStepViewAD2D u = oneStageView(tauGuess, 1.0 / guess, m0);
      const WorstPairAD worst = AdvanceUpwindPassAD(ad, sv, flux, u, flow);
      n = SubStepsOfRateAD(ad, mesh, flow, rateOf(worst));
      if (n == guess) {
        firstDone = true;
      } else {
        ++ad.discardedPasses;
        u.sign = -1.0;
        ForEach(1, ad.numInternal, [&](std::int32_t e) { AdvanceUpwindElementAD2D(v, sv, flux, u, Inflow(flow, e), e); });
        ForEach(1, ad.numInternal, [&](std::int32_t e) {
          CalcDerivativeUpwindOutflowAD2D(v, sv, flux, flow.area, Inflow(flow, e), sourceC, e, dmdt);
        });
        derived = true;
      }
    } else {
      const WorstPairAD worst = Reduce(
          1, ad.numInternal, WorstPairAD{0.0, 1.0, 0},
          [&](std::int32_t e, WorstPairAD& w) TAVRIN_DEVICE_LAMBDA {
            consider(e, CalcDerivativeUpwindOutflowAD2D(v, sv, flux, flow.area, Inflow(flow, e), sourceC, e, dmdt), w);
          },
          KeepWorstPairAD);
      n = SubStepsOfRateAD(ad, mesh, flow, rateOf(worst));
      derived = true;
    }
  } else if (numStages > 1 && ad.lastCount > 0) {
    // Several stages: the faces of the first stage do not depend on the sub-step length, and
    // its element pass, into the second concentration buffer, also counts; with the last
    // count's guess, kept when the count agrees, otherwise taken back (the amounts from the
    // kept start, the budget additions subtracted) and the sub-steps taken with the new count.
    n = ad.lastCount;
    countPending = true;
  } else {
    n = CalcNSubstepsAD(ad, mesh, flow);
  }
  double tau = 0.0;
  for (bool again = true; again;) {
    again = false;
    ad.lastCount = n;
    tau = flow.dt / n;
    for (std::int32_t k = 0; k < nc; ++k)
      ad.decayFactor[static_cast<std::size_t>(k)] = std::exp(-ad.decayRate[static_cast<std::size_t>(k)] * tau);
    for (std::int32_t j = 0; j < n; ++j) {
      bool swapEnd = false, swapAmounts = false, endDone = false;
      for (int st = 0; st < numStages; ++st) {
        const StageAD& S = stages[st];
        const double thetaIn = (j + S.thetaIn) / n, thetaOut = (j + S.thetaOut) / n;
        const bool last = st == numStages - 1;
        const double w = S.weight * tau;
        // The stage update of element e from its derivative; with `cSet` also the stage's
        // concentration into cSet (in place only where no other element of the same pass reads
        // it). Several stages: the first keeps the sub-step's starting amount for the later ones.
        const bool keepStart = numStages > 1 && st == 0;
        auto update = [&](std::int32_t e, double* cSet) TAVRIN_DEVICE_LAMBDA {
          const double inflow = Inflow(flow, e);
          const double A = flow.area[e];
          const double h = flow.hStart[e] + thetaOut * (flow.hEnd[e] - flow.hStart[e]);
          for (std::int32_t k = 0; k < nc; ++k) {
            const std::int64_t i = static_cast<std::int64_t>(e) * nc + k;
            if (w != 0.0 && inflow != 0.0) {
              const double cs = (sourceC != nullptr && inflow > 0.0 && sourceC[k] == sourceC[k]) ? sourceC[k] : c[i];
              source[i] += w * inflow * cs * A;
            }
            if (keepStart) m0[i] = m[i];
            const double start = numStages > 1 ? m0[i] : m[i];
            m[i] = S.a * start + (1.0 - S.a) * m[i] + S.beta * tau * dmdt[i];
            if (cSet != nullptr && !last)
              cSet[i] = h > hMin ? device::Min(cMax[k], device::Max(cMin[k], m[i] / h)) : c[i];
          }
        };
        const double* factor = ad.decayFactor.data();
        const double* rate = ad.decayRate.data();
        double *decayed = ad.decayedMass.data(), *clipped = ad.clippedMass.data();
        const double thetaEnd = (j + 1.0) / n;
        // Return boundaries: after the last stage's fluxes, an outflow face keeps the stage's
        // concentration of its element for the next inflow (taken before a pass writes the
        // concentrations in place).
        auto captureReturn = [&]() {
          if (!last) return;
          const std::int32_t* left = ad.view.left;
          const std::int32_t* type = ad.boundaryType.data();
          double* value = ad.boundaryValue.data();
          const double* cNow = c;
          ForEach(1, ad.numSlots, [&](std::int32_t sl) {
            const std::int32_t f = slotFace[sl];
            if (!(flow.faceFlux[f] > 0.0)) return;
            for (std::int32_t k = 0; k < nc; ++k) {
              const std::int64_t i = static_cast<std::int64_t>(sl) * nc + k;
              if (type[i] == kBoundaryADReturn) value[i] = cNow[static_cast<std::int64_t>(left[f]) * nc + k];
            }
          });
        };
        // The last stage's update and the end of the sub-step (decay, limits, concentration) of
        // element e in one visit; the new concentration into cOut (c in place, or the second
        // buffer where the pass still reads the neighbours' concentrations).
        auto updateAndEnd = [&](std::int32_t e, double* cOut) TAVRIN_DEVICE_LAMBDA {
          update(e, nullptr);
          const double h = flow.hStart[e] + thetaEnd * (flow.hEnd[e] - flow.hStart[e]);
          const std::int64_t i = static_cast<std::int64_t>(e) * nc;
          UpdateConcentrationElementAD2D(nc, h, flow.area[e], hMin, factor, rate, cMin, cMax, m + i, c + i, cOut + i,
                                         decayed + i, clipped + i);
        };
        if (firstDone) {
          // The pass that counted has advanced the sub-step into the second buffers.
          firstDone = false;
          captureReturn();
          swapEnd = true;
          swapAmounts = true;
        } else if (derived) {
          // The derivative is there: the update alone, element by element (no element reads
          // another's values, so the concentrations are written in place).
          derived = false;
          captureReturn();
          if (numStages == 1) {
            ForEach(1, ad.numInternal, [&](std::int32_t e) { updateAndEnd(e, c); });
            endDone = true;
          } else {
            ForEach(1, ad.numInternal, [&](std::int32_t e) { update(e, c); });
          }
        } else if (upwindOnly) {
          // Sub-domains: the halo concentrations of the stage's state from their owners.
          ExchangeElementHalo(ad.c.data(), nc);
          // First-order advection alone: derivative and update in one pass over the elements
          // (each reads its neighbours' concentrations, so the stage's concentrations go to a
          // buffer of their own: the second one for the end of a one-stage sub-step, swapped
          // afterwards, or a pass of their own between stages).
          const StateViewAD2D sv = StateViewOf(ad, flow, thetaIn);
          ForEach(1, ad.numSlots, [&](std::int32_t slot) { CalcFaceFluxAD2D(v, sv, slotFace[slot], flux); });
          if (numStages == 1) {
            // The pass of the first sub-step, amounts in place (its count is not needed here).
            AdvanceUpwindPassAD(ad, sv, flux, oneStageView(tau, thetaEnd, m), flow);
            swapEnd = true;
          } else {
            ForEach(1, ad.numInternal, [&](std::int32_t e) {
              CalcDerivativeUpwindOutflowAD2D(v, sv, flux, flow.area, Inflow(flow, e), sourceC, e, dmdt);
              update(e, nullptr);
            });
            if (!last)
              ForEach(1, ad.numInternal, [&](std::int32_t e) {
                const double h = flow.hStart[e] + thetaOut * (flow.hEnd[e] - flow.hStart[e]);
                if (!(h > hMin)) return;
                for (std::int32_t k = 0; k < nc; ++k) {
                  const std::int64_t i = static_cast<std::int64_t>(e) * nc + k;
                  c[i] = device::Min(cMax[k], device::Max(cMin[k], m[i] / h));
                }
              });
          }
          captureReturn();
        } else {
          ExchangeElementHalo(ad.c.data(), nc);
          CalcFaceFluxesAD(ad, mesh, flow, thetaIn);
          captureReturn();
          // Each element gathers its faces' fluxes and updates itself in one pass (no element
          // reads another's concentration here, so they are written in place); the last stage
          // ends the sub-step in the same pass.
          const double* faceFlux = flux;
          if (last) {
            ForEach(1, ad.numInternal, [&](std::int32_t e) {
              CalcDerivativeElementAD2D(v, faceFlux, c, flow.area, Inflow(flow, e), sourceC, e, dmdt);
              updateAndEnd(e, c);
            });
            endDone = true;
          } else if (countPending) {
            countPending = false;
            double* cStage = ad.cNext.data();
            const double* disp = ad.disp.empty() ? nullptr : ad.disp.data();
            const WorstAD worst = Reduce(
                1, ad.numInternal, WorstAD{0.0, 0},
                [&](std::int32_t e, WorstAD& wv) TAVRIN_DEVICE_LAMBDA {
                  // Without dispersion the emptying rate is the outflow over the smallest volume,
                  // summed in the derivative's visit of the faces (as CalcEmptyingRateAD2D).
                  const double out = CalcDerivativeElementAD2D(v, faceFlux, c, flow.area, Inflow(flow, e), sourceC,
                                                               e, dmdt, disp == nullptr ? flow.faceFlux : nullptr);
                  update(e, cStage);
                  double r = 0.0;
                  if (disp != nullptr) {
                    r = CalcEmptyingRateAD2D(v, flow.faceFlux, flow.hStart, flow.hEnd, flow.wet, disp, flow.area,
                                             hMin, e);
                  } else {
                    const double h = device::Min(flow.hStart[e], flow.hEnd[e]);
                    if (h > hMin) r = out / (flow.area[e] * h);
                  }
                  if (r > wv.rate) wv = WorstAD{r, e};
                },
                KeepWorstAD);
            const std::int32_t counted = SubStepsOfRateAD(ad, mesh, flow, worst);
            if (counted != n) {
              ++ad.discardedPasses;
              ForEach(1, ad.numInternal, [&](std::int32_t e) {
                const double inflow = Inflow(flow, e);
                const double A = flow.area[e];
                for (std::int32_t k = 0; k < nc; ++k) {
                  const std::int64_t i = static_cast<std::int64_t>(e) * nc + k;
                  if (w != 0.0 && inflow != 0.0) {
                    const double cs = (sourceC != nullptr && inflow > 0.0 && sourceC[k] == sourceC[k]) ? sourceC[k] : c[i];
                    source[i] -= w * inflow * cs * A;
                  }
                  m[i] = m0[i];
                }
              });
              n = counted;
              again = true;
              break;
            }
            c = takeNext(ad.c, ad.cNext);
          } else {
            ForEach(1, ad.numInternal, [&](std::int32_t e) {
              CalcDerivativeElementAD2D(v, faceFlux, c, flow.area, Inflow(flow, e), sourceC, e, dmdt);
              update(e, c);
            });
          }
        }
        if (w != 0.0) {
          double *in = ad.boundaryIn.data(), *out = ad.boundaryOut.data();
          ForEach(1, ad.numSlots, [&](std::int32_t s) {
            const std::int32_t f = slotFace[s];
            for (std::int32_t k = 0; k < nc; ++k) {
              const std::int64_t i = static_cast<std::int64_t>(s) * nc + k;
              const double F = flux[static_cast<std::int64_t>(f) * nc + k];
              if (F > 0.0) out[i] += w * F;
              else in[i] -= w * F;
            }
          });
        }
      }
      if (again) break;
      if (swapEnd) {
        c = takeNext(ad.c, ad.cNext);
        if (swapAmounts) {
          m = takeNext(ad.m, ad.m0);
          m0 = ad.m0.data();
        }
      } else if (!endDone) {
        CalcConcentrationADFV2D(ad, flow, tau, (j + 1.0) / n);
      }
    }
  }
  ad.numSubSteps += n;
  if (ad.minSubStep == 0.0 || tau < ad.minSubStep) ad.minSubStep = tau;
  if (tau > ad.maxSubStep) ad.maxSubStep = tau;
  ad.sumSubSteps += flow.dt;
  return n;
}

void InitAmountsAD(ADSolver& ad, const double* h) {
  const std::int32_t nc = ad.nc;
  double *m = ad.m.data(), *c = ad.c.data();
  ForEach(1, ad.numElements, [&](std::int32_t e) {
    for (std::int32_t k = 0; k < nc; ++k) m[static_cast<std::int64_t>(e) * nc + k] = h[e] * c[static_cast<std::int64_t>(e) * nc + k];
  });
}

BudgetAD CalcBudgetAD(const ADSolver& ad, const double* area, std::int32_t k) {
  const std::int32_t nc = ad.nc;
  BudgetAD b;
  auto at = [&](std::int32_t e) { return static_cast<std::size_t>(e) * nc + k; };
  b.mass = SumOver(1, ad.numInternal, [&](std::int32_t e) { return ad.m[at(e)] * area[e]; });
  b.source = SumOver(1, ad.numInternal, [&](std::int32_t e) { return ad.sourceMass[at(e)]; });
  b.decayed = SumOver(1, ad.numInternal, [&](std::int32_t e) { return ad.decayedMass[at(e)]; });
  b.clipped = SumOver(1, ad.numInternal, [&](std::int32_t e) { return ad.clippedMass[at(e)]; });
  for (std::int32_t s = 1; s <= ad.numSlots; ++s) {
    if (ad.view.left[ad.slotFace[static_cast<std::size_t>(s)]] > ad.numInternal) continue;  // a halo's face
    b.inflow += ad.boundaryIn[at(s)];
    b.outflow += ad.boundaryOut[at(s)];
  }
  // Sub-domains: totals over all processes (every process reaches the budget at the same step).
  for (double* v : {&b.mass, &b.source, &b.decayed, &b.clipped, &b.inflow, &b.outflow}) *v = GlobalSum(*v);
  return b;
}
