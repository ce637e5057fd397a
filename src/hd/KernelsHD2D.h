// The kernels of the 2-D hydrodynamics, one function per device step:
//   CalcFaceValuesHD2D    face values of the two sides of a face (first or second order)
//   CalcFluxInternalHD2D  flux through a two-sided face (Riemann solver or wall)
//   CalcFluxExternalHD2D  flux through a one-sided face (open boundary or land wall)
//   CalcSolutionHD2D      gather of an element's faces and the element update
// Each kernel works on one face or one element of the flat 1-based views below, which the
// solver builds once at set-up; the host loops run them through ForEach and the CUDA launcher
// runs the same bodies over a grid. Nothing here sees the mesh tables, the module records or
// the projection: only platform headers and plain view structs.
//
// Pressure split: a face carries P = g/2 (h'^2 - d^2) and the element receives the bed-slope
// part g eta grad d through the face term of BedSlopeShareHD, so that a lake at rest balances
// to the last bit.
#pragma once

#include <cstdint>

#include "hd/Riemann.h"
#include "mesh/FaceValue.h"
#include "platform/Constants.h"
#include "platform/Device.h"

// Wet states of an element: a dry element holds no water, a flooded one takes mass but no
// momentum, a wet one takes part in everything.
enum WetStateHD : std::int32_t { kDry = 0, kWet = 1, kFlooded = 2 };

// Boundary types of the open boundaries.
enum BoundaryTypeHD : std::int32_t {
  kBoundaryLand = 1,
  kBoundaryLand2 = 2,
  kBoundaryVelocity = 4,
  kBoundaryFlux = 5,
  kBoundaryLevel = 6,
  kBoundaryDischarge = 7,
  kBoundaryOutflow = 9,
  kBoundaryLevelCharacteristic = 10,
  kBoundaryVelocityCubic = 11,
  kBoundaryFlather = 12,
  kBoundaryCyclic = 15,
  kBoundaryLevelDischarge = 16,  // level and discharge both prescribed: supercritical inflow
};

// One open boundary face.
struct BoundaryFaceHD {
  std::int32_t face = 0, element = 0, code = 0;  // code: index + 1 into the code records
  std::int32_t type = 0, secondary = 1, approach = 1;
  std::int32_t partner = 0;                      // cyclic: the partner face's element
  double b1 = 0.0, b2 = 0.0, b3 = 0.0;           // current prescribed values
};

// ---------------------------------------------------------------------------------------------
// Views (1-based arrays; built once at set-up, rebuilt only when an array is reallocated).

// Geometry, metric on every mesh: face lengths in metres, unit face normals pointing from left
// to right, element areas in m2 and length scales in metres (the solver builds them at set-up
// from the radian tables of "LONG/LAT" meshes). The centres and reconstruction points are in
// the mesh's own coordinates, as are the gradients they are used with.
struct MeshViewHD2D {
  const std::int32_t *left = nullptr, *right = nullptr;          // per face; right <= 0: one-sided
  const std::int32_t *faceNodeStart = nullptr, *faceNodeList = nullptr;
  const double *length = nullptr, *nx = nullptr, *ny = nullptr;
  const double *faceXc = nullptr, *faceYc = nullptr;             // face centre
  const double *faceXr = nullptr, *faceYr = nullptr;             // reconstruction point
  const std::int32_t *elementFaceStart = nullptr, *elementFaceList = nullptr;
  const double *xc = nullptr, *yc = nullptr, *lengthScale = nullptr, *area = nullptr;
  const double* nodeZ = nullptr;                                 // node bed levels
};

// The state a stage reads, with the element gradients of the second-order schemes.
struct StateViewHD2D {
  const std::int32_t* wet = nullptr;
  const double *h = nullptr, *d = nullptr, *p = nullptr, *q = nullptr, *eta = nullptr;
  const double *gxEta = nullptr, *gyEta = nullptr, *gxD = nullptr, *gyD = nullptr;
  const double *gxP = nullptr, *gyP = nullptr, *gxQ = nullptr, *gyQ = nullptr;
};

// What each face gives its elements: the volume flux (m3/s) from left to right and the
// momentum shares (with the bed-slope part) of each side.
struct FaceArraysHD2D {
  double *mass = nullptr, *pL = nullptr, *qL = nullptr, *pR = nullptr, *qR = nullptr;
};

// The element update: the step's starting state, the forcing per element and the new state.
struct SolutionViewHD2D {
  const double *h0 = nullptr, *p0 = nullptr, *q0 = nullptr;
  const double *drag = nullptr, *coriolis = nullptr, *curvature = nullptr;
  const double *forceX = nullptr, *forceY = nullptr, *massSource = nullptr;
  double *h = nullptr, *p = nullptr, *q = nullptr;
  double* hStart = nullptr;  // one stage: receives the depth at the start of the sub-step
};

// Open boundaries: the record of each face (0: a land wall) and the records.
struct BoundaryViewHD2D {
  const std::int32_t* faceSlot = nullptr;
  const BoundaryFaceHD* faces = nullptr;
};

// Options of the stage.
struct OptionsHD2D {
  std::int32_t faceValueLimiter = 0, faceAverageD = 0, landCondition = 2;
  RiemannSolverHD solver = kRiemannRoe;
  std::int32_t entropyFix = 1;
  bool second = false, preserveDU = false, faceLimitDry = false;
  bool ramp = false;       // flood-and-dry type 1: momentum ramped in below twice hEps
  bool implicit2 = false;  // bed friction with the new state's speed as well
  double hEps = 0.0;       // the depth below which an element carries no velocity
  bool wetDry = false;     // flood-and-dry type 2: the kernels of KernelsWetDryHD2D.h
  double filmDepth = 0.0;  // type 2: below it velocities are desingularised
  bool metric = true;      // mesh coordinates (and gradients) in metres: not a "LONG/LAT" mesh
};

// ---------------------------------------------------------------------------------------------
// Shared rules.

// max(0, x), with 0 for -0 and NaN as std::max(0.0, x) gives.
TAVRIN_DEVICE double PositivePartHD(double x) { return x > 0.0 ? x : 0.0; }

// The one velocity rule of the hydrodynamics: an element (or a side of a face) has a velocity
// u = p / h when it is wet and deeper than the threshold depth hEps, none otherwise.
TAVRIN_DEVICE bool HasVelocityHD(std::int32_t wet, double h, double hEps) {
  return wet == kWet && h > hEps && h > 0.0;
}
// 1 / h where the velocity rule gives a velocity, else 0.
TAVRIN_DEVICE double InverseDepthHD(std::int32_t wet, double h, double hEps) {
  return HasVelocityHD(wet, h, hEps) ? 1.0 / h : 0.0;
}

// Momentum share of the element X behind a face with the outward normal (nx, ny): the face's
// momentum flux (fx, fy) (already x length) leaves X, and the bed-slope part g eta grad d
// enters as its face term with X's own level s and the face still-water depth df; the y term's
// extra s / 2 closes the hydrostatic balance over the element.
TAVRIN_DEVICE void BedSlopeShareHD(double fx, double fy, double nx, double ny, double length, double s,
                                   double df, double& sp, double& sq) {
  sp = -fx + kGravity * nx * length * s * df;
  sq = -fy + kGravity * ny * length * s * (df + 0.5 * s);
}

// The face's hydrostatic pressure g/2 eta^2 + g eta d (the split of g/2 (h^2 - d^2)) is taken
// at the face centre; where eta and d vary linearly along the face with the slopes `ae` and
// `ad` (per metre along it), its mean over the face exceeds the centre value by
// g length^2 / 24 (ae^2 + 2 ae ad). This returns that excess. The split pressure bends along a
// face as much as the bed slopes (-g/2 d^2), though the water's own pressure g/2 h^2 hardly
// does: on a steep bed the centre value alone leaves a force of order g |grad d|^2 times the
// cell size, whose sign alternates between the two triangles of a square, a saw-tooth in the
// depth. Quadrilaterals cancel it between opposite faces. A level change along the face below
// a micrometre is rounding (a lake at rest) and gives nothing; nor does a face whose depth `h`
// (at its centre) would fall below half along it, a shore or thin water, where the depth is not
// linear along the face. The slopes are per metre, so "LONG/LAT" meshes (gradients per radian)
// leave it out. The callers leave it out with flooding and drying on, as the walls'
// face-centre pressure: beside a front the thin water's gradients are steep and not those of
// the flow, and the excess there sped a dry-bed front's films past the front speed 2 c0.
TAVRIN_DEVICE double FacePressureExcessHD(double ae, double ad, double length, double h) {
  if (fabs(ae * length) <= 1e-6 || !(fabs(ae + ad) * length < h)) return 0.0;
  // Kept as far as the bed's slope along the face outweighs the depth's (the bending the split
  // itself makes), not where the depth's own slope rules: at a jump the slopes are the jump's,
  // and the full excess there kept a steady jump over a bump from settling.
  const double ah = ae + ad;
  const double keep = ad * ad / (ad * ad + ah * ah);
  return keep * kGravity * length * length * (1.0 / 24.0) * (ae * ae + 2.0 * ae * ad);
}

// The slope along the face of unit normal (nx, ny), tangent (-ny, nx), of a gradient.
TAVRIN_DEVICE double AlongFaceHD(double gx, double gy, double nx, double ny) { return nx * gy - ny * gx; }

// Face values of one side: level, still-water depth, fluxes and the depth at the face.
struct FaceSideHD2D {
  double eta, d, p, q, h;
};

// The Riemann state of a face side under the velocity rule.
TAVRIN_DEVICE RiemannSide RiemannSideHD(std::int32_t wet, const FaceSideHD2D& s, double hEps) {
  const double r = InverseDepthHD(wet, s.h, hEps);
  return RiemannSide{wet, s.h, s.h, s.d, s.p * r, s.q * r, s.p, s.q};
}

// Wall share of a wet element X through a face with outward normal (nx, ny): the wall takes
// X's own values (its depth is the face depth), no mass crosses.
TAVRIN_DEVICE void WallShareHD(const FaceSideHD2D& x, double nx, double ny, double length,
                               const OptionsHD2D& o, double& sp, double& sq) {
  double fx = 0.0, fy = 0.0;
  WallFluxHD(RiemannSideHD(kWet, x, o.hEps), nx, ny, o.landCondition, length, fx, fy);
  BedSlopeShareHD(fx, fy, nx, ny, length, x.h - x.d, x.d, sp, sq);
}

TAVRIN_DEVICE FaceSideHD2D ElementSideHD(const StateViewHD2D& s, std::int32_t e) {
  return FaceSideHD2D{s.eta[e], s.d[e], s.p[e], s.q[e], s.h[e]};
}

// ---------------------------------------------------------------------------------------------
// CalcFaceValuesHD2D: the two sides' values at two-sided face f. First order takes the cell
// values; second order reconstructs eta, d, p and q from the element gradients with the face
// value limiter (elements that are not wet have no gradient), falling back to first order
// beside thin water. The face still-water depth df is the mean of the sides, or (face_average_d
// 2) taken from the bed of the face's end nodes; with face_average_d 1 or 2 both sides take it
// and their depth h = max(0, eta + df), a hydrostatic reconstruction with one bed per face.

struct FaceValuesHD2D {
  FaceSideHD2D L, R;
  double df;
  bool reconstructed;  // the second-order values are in use (not fallen back)
};

TAVRIN_DEVICE void CalcFaceValuesHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                      std::int32_t f, FaceValuesHD2D& out) {
  const std::int32_t L = m.left[f], R = m.right[f];
  const std::int32_t wL = s.wet[L], wR = s.wet[R];
  FaceSideHD2D sL = ElementSideHD(s, L), sR = ElementSideHD(s, R);
  bool fellBack = false;
  if (o.faceLimitDry) {
    const double t = 0.05 * (o.hEps + sL.h + sR.h);
    fellBack = t > sL.h || t > sR.h;
  }
  const bool reconstructed = o.second && !fellBack;
  if (reconstructed) {
    const double xL = m.xc[L], yL = m.yc[L], xR = m.xc[R], yR = m.yc[R];
    const double xF = m.faceXc[f], yF = m.faceYc[f], xP = m.faceXr[f], yP = m.faceYr[f];
    const double lsL = m.lengthScale[L], lsR = m.lengthScale[R];
    const std::int32_t kind = o.faceValueLimiter;
    const double sLg = wL == kWet ? 1.0 : 0.0, sRg = wR == kWet ? 1.0 : 0.0;
    // A plain lambda is not inlined by the host compiler (it costs a call and a switch on the
    // limiter per quantity); TAVRIN_DEVICE_LAMBDA forces it in.
    auto face = [&](double phiL, double phiR, const double* gx, const double* gy, double& outL,
                    double& outR) TAVRIN_DEVICE_LAMBDA {
      const double gxL = sLg * gx[L], gyL = sLg * gy[L], gxR = sRg * gx[R], gyR = sRg * gy[R];
      outL = FaceValue2D(kind, xL, yL, xR, yR, xF, yF, xP, yP, lsL, phiL, phiR, gxL, gyL, gxR, gyR);
      outR = FaceValue2D(kind, xR, yR, xL, yL, xF, yF, xP, yP, lsR, phiR, phiL, gxR, gyR, gxL, gyL);
    };
    double eL, eR, dL, dR, pL, pR, qL, qR;
    face(sL.eta, sR.eta, s.gxEta, s.gyEta, eL, eR);
    face(sL.d, sR.d, s.gxD, s.gyD, dL, dR);
    face(sL.p, sR.p, s.gxP, s.gyP, pL, pR);
    face(sL.q, sR.q, s.gxQ, s.gyQ, qL, qR);
    if (o.preserveDU) {
      // A reconstruction that turns the jump between the cells round is dropped.
      auto keep = [](double& x, double& y, double x0, double y0) {
        if ((x - y) * (x0 - y0) < 0.0) x = y = 0.5 * (x + y);
      };
      keep(eL, eR, sL.eta, sR.eta);
      keep(pL, pR, sL.p, sR.p);
      keep(qL, qR, sL.q, sR.q);
    }
    sL = FaceSideHD2D{eL, dL, pL, qL, PositivePartHD(eL + dL)};
    sR = FaceSideHD2D{eR, dR, pR, qR, PositivePartHD(eR + dR)};
  }
  double df = 0.5 * (sL.d + sR.d);
  if (o.faceAverageD == 2) {
    const std::int32_t k = m.faceNodeStart[f];
    df = -0.5 * (m.nodeZ[m.faceNodeList[k]] + m.nodeZ[m.faceNodeList[k + 1]]);
  }
  // Not on faces that fell back to first order, except with the two-rarefaction HLLC, which
  // keeps a lake at rest there too.
  if ((o.faceAverageD == 1 || o.faceAverageD == 2) && (!fellBack || o.solver == kRiemannHllc)) {
    sL.d = sR.d = df;
    sL.h = PositivePartHD(sL.eta + df);
    sR.h = PositivePartHD(sR.eta + df);
  }
  out.L = sL;
  out.R = sR;
  out.df = df;
  out.reconstructed = reconstructed;
}

// ---------------------------------------------------------------------------------------------
// CalcFluxInternalHD2D: two-sided face f into the face arrays. A face between two elements
// that are not wet carries nothing; a wet side beside a flooded one that cannot reach it sees a
// wall; otherwise the Riemann solver of the options gives the flux.

struct FaceSharesHD2D {
  double mass, pL, qL, pR, qR;
};

TAVRIN_DEVICE void CalcFluxInternalHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                        std::int32_t f, const FaceArraysHD2D& out) {
  FaceSharesHD2D r{0.0, 0.0, 0.0, 0.0, 0.0};
  const std::int32_t L = m.left[f], R = m.right[f];
  const std::int32_t wL = s.wet[L], wR = s.wet[R];
  const double length = m.length[f], nx = m.nx[f], ny = m.ny[f];
  if (wL == kWet || wR == kWet) {
    FaceValuesHD2D v;
    CalcFaceValuesHD2D(m, s, o, f, v);
    const bool riemann = (wL == kWet && wR == kWet) ||
                         (wL == kWet && wR == kFlooded && (v.L.eta + v.R.d > 0.0 || o.second)) ||
                         (wL == kFlooded && wR == kWet && (v.L.d + v.R.eta > 0.0 || o.second));
    if (!riemann) {
      if (wL == kWet) WallShareHD(ElementSideHD(s, L), nx, ny, length, o, r.pL, r.qL);
      if (wR == kWet) WallShareHD(ElementSideHD(s, R), -nx, -ny, length, o, r.pR, r.qR);
    } else {
      double df = v.df;
      RiemannFlux flux{};
      RiemannFluxHD(RiemannSideHD(wL, v.L, o.hEps), RiemannSideHD(wR, v.R, o.hEps), nx, ny, o.hEps, o.solver,
                    o.entropyFix, length, df, flux);
      r.mass = flux.mass;
      if (v.reconstructed && wL == kWet && wR == kWet && o.hEps == 0.0 && o.metric) {
        // The pressure's mean over the face; the level's slope along it where both sides agree
        // on its sign (none at an extremum), the smaller of the two.
        const double aL = AlongFaceHD(s.gxEta[L], s.gyEta[L], nx, ny);
        const double aR = AlongFaceHD(s.gxEta[R], s.gyEta[R], nx, ny);
        const double ae = aL * aR <= 0.0 ? 0.0 : (fabs(aL) < fabs(aR) ? aL : aR);
        const double ad = 0.5 * (AlongFaceHD(s.gxD[L], s.gyD[L], nx, ny) + AlongFaceHD(s.gxD[R], s.gyD[R], nx, ny));
        const double excess = FacePressureExcessHD(ae, ad, length, v.L.h < v.R.h ? v.L.h : v.R.h) * length;
        flux.fx += excess * nx;
        flux.fy += excess * ny;
      }
      // The bed-slope part takes the element's own level: with cell values at the face, h - d
      // is that level; taken from the face values it cancels the pressure of a lake at rest to
      // the last bit.
      if (wL == kWet)
        BedSlopeShareHD(flux.fx, flux.fy, nx, ny, length, v.reconstructed ? s.eta[L] : v.L.h - v.L.d, df, r.pL,
                        r.qL);
      if (wR == kWet)
        BedSlopeShareHD(-flux.fx, -flux.fy, -nx, -ny, length, v.reconstructed ? s.eta[R] : v.R.h - v.R.d, df,
                        r.pR, r.qR);
    }
  }
  out.mass[f] = r.mass;
  out.pL[f] = r.pL;
  out.qL[f] = r.qL;
  out.pR[f] = r.pR;
  out.qR[f] = r.qR;
}

// CalcFluxInternalWetHD2D: CalcFluxInternalHD2D for a two-sided face f whose two elements are
// wet, in first order with the Roe solver and face_average_d 0. The operations are the same,
// in the same order (the results agree to the bit), but without data-dependent branches, so
// that a loop over a run of such faces vectorises.
TAVRIN_DEVICE void CalcFluxInternalWetHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                           std::int32_t f, const FaceArraysHD2D& out) {
  const std::int32_t L = m.left[f], R = m.right[f];
  const double length = m.length[f], nx = m.nx[f], ny = m.ny[f];
  const FaceSideHD2D sL = ElementSideHD(s, L), sR = ElementSideHD(s, R);
  const double df = 0.5 * (sL.d + sR.d);
  const riemann_detail::Vec3 v = riemann_detail::RoeFlux(RiemannSideHD(kWet, sL, o.hEps),
                                                         RiemannSideHD(kWet, sR, o.hEps), nx, ny, o.hEps, o.entropyFix);
  // A zero normal carries nothing (as in RiemannFluxHD).
  const bool normal = nx * nx + ny * ny > 0.0;
  const double fx = (normal ? v.x : 0.0) * length, fy = (normal ? v.y : 0.0) * length;
  double pL, qL, pR, qR;
  BedSlopeShareHD(fx, fy, nx, ny, length, sL.h - sL.d, df, pL, qL);
  BedSlopeShareHD(-fx, -fy, -nx, -ny, length, sR.h - sR.d, df, pR, qR);
  out.mass[f] = (normal ? v.h : 0.0) * length;
  out.pL[f] = pL;
  out.qL[f] = qL;
  out.pR[f] = pR;
  out.qR[f] = qR;
}

// ---------------------------------------------------------------------------------------------
// CalcFluxExternalHD2D: one-sided faces. Each open boundary type builds either the outer state
// of a Riemann problem with the inner element or the flux of a boundary state directly; the
// dispatcher picks the type. Faces without a record are land walls.

// What a one-sided face gives its inner element: volume flux in m3/s (outward positive) and the
// two momentum shares (with the bed-slope part).
struct BoundaryShares {
  double mass, p, q;
};

namespace boundary_detail {

TAVRIN_DEVICE double Pos(double x) { return PositivePartHD(x); }

// Roots of x^3 + a x^2 + b x + c = 0: n real roots in r[0..n) (Cardano, trigonometric form
// for three real roots).
TAVRIN_DEVICE int CubicRoots(double a, double b, double c, double r[3]) {
  const double Q = (3.0 * b - a * a) / 9.0;
  const double R = (9.0 * a * b - 2.0 * a * a * a - 27.0 * c) / 54.0;
  const double D = Q * Q * Q + R * R;
  if (D >= 0.0) {
    const double s = sqrt(D);
    const double u = cbrt(R + s), v = cbrt(R - s);
    r[0] = u + v - a / 3.0;
    // D = 0 (to rounding) is a double root, -(u + v) / 2 - a / 3, which the formula for one
    // real root leaves out; it is the real part of the nearly real pair.
    if (D <= 1e-10 * (Q * Q * Q < 0.0 ? -Q * Q * Q : Q * Q * Q) + 1e-10 * R * R) {
      r[1] = -0.5 * (u + v) - a / 3.0;
      return 2;
    }
    return 1;
  }
  // D < 0 means Q < 0; rounding may still push the cosine argument past 1.
  double arg = R / sqrt(-Q * Q * Q);
  arg = arg > 1.0 ? 1.0 : (arg < -1.0 ? -1.0 : arg);
  const double theta = acos(arg), m = 2.0 * sqrt(-Q);
  r[0] = m * cos(theta / 3.0) - a / 3.0;
  r[1] = m * cos((theta + 6.283185307179586) / 3.0) - a / 3.0;
  r[2] = m * cos((theta + 12.566370614359172) / 3.0) - a / 3.0;
  return 3;
}

TAVRIN_DEVICE double CubicLargest(double a, double b, double c) {
  double r[3];
  const int n = CubicRoots(a, b, c, r);
  double x = r[0];
  for (int k = 1; k < n; ++k) x = r[k] > x ? r[k] : x;
  return x;
}

TAVRIN_DEVICE double CubicSmallest(double a, double b, double c) {
  double r[3];
  const int n = CubicRoots(a, b, c, r);
  double x = r[0];
  for (int k = 1; k < n; ++k) x = r[k] < x ? r[k] : x;
  return x;
}

// The inner element of a boundary face at the face: depth over the face still-water depth df,
// velocity by the velocity rule, fluxes, tangential velocity (tangent (-ny, nx)) and level.
struct Inner {
  double h, u, v, p, q, vt, df, eta;
};

// What a boundary type produces: the outer state of a Riemann problem (riemann), or the direct
// flux of a boundary state (mass, fx, fy).
struct Outcome {
  bool riemann;
  double ho, uo, vo;
  double mass, fx, fy;
};

TAVRIN_DEVICE Outcome RiemannOuter(double h, double u, double v) {
  return Outcome{true, h, u, v, 0.0, 0.0, 0.0};
}

// Direct flux of a boundary state (h_b, u_b, v_b) with still-water depth df.
TAVRIN_DEVICE Outcome DirectFlux(double hb, double ub, double vb, double df, double nx, double ny, double length) {
  const double un = ub * nx + vb * ny;
  const double pb = 0.5 * kGravity * (hb * hb - df * df);
  return Outcome{false, 0.0, 0.0, 0.0, hb * un * length, (nx * pb + hb * ub * un) * length,
                 (ny * pb + hb * vb * un) * length};
}

// Normal component un and the inner tangential velocity: outflow keeps the interior's
// tangential velocity.
TAVRIN_DEVICE void NormalWithInnerTangent(double un, double vt, double nx, double ny, double& u, double& v) {
  u = un * nx - vt * ny;
  v = un * ny + vt * nx;
}

// Type 4: prescribed velocity (b1, b2); flowing out, the interior's tangential velocity.
TAVRIN_DEVICE Outcome VelocityBoundary(const BoundaryFaceHD& b, const Inner& in, double nx, double ny) {
  const double unb = nx * b.b1 + ny * b.b2;
  if (!(unb > 0.0)) return RiemannOuter(in.h, b.b1, b.b2);
  double uo, vo;
  NormalWithInnerTangent(unb, in.vt, nx, ny, uo, vo);
  return RiemannOuter(in.h, uo, vo);
}

// Type 5: prescribed flux per unit width (b1, b2); flowing out, the interior's tangential flux.
TAVRIN_DEVICE Outcome FluxBoundary(const BoundaryFaceHD& b, const Inner& in, double nx, double ny, double hEps) {
  const double qnb = nx * b.b1 + ny * b.b2;
  double po = b.b1, qo = b.b2;
  if (qnb > 0.0) NormalWithInnerTangent(qnb, nx * in.q - ny * in.p, nx, ny, po, qo);
  const double r = in.h > hEps ? 1.0 / in.h : 0.0;
  return RiemannOuter(in.h, po * r, qo * r);
}

// Type 6: prescribed level b1; the boundary velocity from the outgoing Riemann invariant
// (secondary 2: normal only, the tangential velocity kept on outflow).
TAVRIN_DEVICE Outcome LevelBoundary(const BoundaryFaceHD& b, const Inner& in, double nx, double ny,
                                    double length) {
  double hb = b.b1 + in.df, cb = 0.0;
  if (hb <= 0.0) hb = 0.0;
  else cb = sqrt(kGravity * hb);
  const double delta = 2.0 * (sqrt(kGravity * in.h) - cb);
  double ub, vb;
  if (b.secondary != 2) {
    ub = in.u + nx * delta;
    vb = in.v + ny * delta;
  } else {
    const double unb = nx * in.u + ny * in.v + delta;
    NormalWithInnerTangent(unb, unb > 0.0 ? in.vt : 0.0, nx, ny, ub, vb);
  }
  return DirectFlux(hb, ub, vb, in.df, nx, ny, length);
}

// Type 7: discharge per unit length b1 (positive into the domain). Approach 2: the boundary
// depth from the outgoing invariant and the discharge (a cubic in the celerity); otherwise the
// outer state carries the discharge at the inner depth (approach 3 then imposes its mass flux).
TAVRIN_DEVICE Outcome DischargeBoundary(const BoundaryFaceHD& b, const Inner& in, double nx, double ny,
                                        double length, double hEps) {
  const bool outflow = b.b1 < 0.0;
  const double qt = outflow || b.secondary == 3 ? nx * in.q - ny * in.p : 0.0;
  const double pb = nx * (-b.b1) - ny * qt, qb = ny * (-b.b1) + nx * qt;
  if (b.approach == 2) {
    const double rp = in.h > 0.0 ? nx * in.u + ny * in.v + 2.0 * sqrt(kGravity * in.h) : 0.0;
    const double cb = Pos(CubicLargest(-0.5 * rp, 0.0, -0.5 * kGravity * b.b1));
    const double hb = cb * cb / kGravity;
    const double r = InverseDepthHD(kWet, hb, hEps);
    return DirectFlux(hb, pb * r, qb * r, in.df, nx, ny, length);
  }
  const double r = InverseDepthHD(kWet, in.h, hEps);
  return RiemannOuter(in.h, pb * r, qb * r);
}

// Type 10: prescribed level b1 through both Riemann invariants.
TAVRIN_DEVICE Outcome LevelCharacteristicBoundary(const BoundaryFaceHD& b, const Inner& in, double nx, double ny,
                                                  double length) {
  const double rp = nx * in.u + ny * in.v + 2.0 * sqrt(kGravity * in.h);
  const double rm = 2.0 * sqrt(kGravity * Pos(in.df)) - 4.0 * sqrt(kGravity * Pos(b.b1 + in.df));
  const double unb = 0.5 * (rp + rm);
  const double hb = (rp - rm) * (rp - rm) / (16.0 * kGravity);
  double ub, vb;
  NormalWithInnerTangent(unb, in.vt, nx, ny, ub, vb);
  return DirectFlux(hb, ub, vb, in.df, nx, ny, length);
}

// Type 11: prescribed velocity (b1, b2) with the boundary depth from a cubic, so that the
// boundary state carries the prescribed normal flux.
TAVRIN_DEVICE Outcome VelocityCubicBoundary(const BoundaryFaceHD& b, const Inner& in, double nx, double ny,
                                            double length, double hEps) {
  const double ci = sqrt(kGravity * in.h);
  const double pb = in.h * b.b1, qb = in.h * b.b2;
  const double qn = nx * pb + ny * qb;
  const double rm = CubicSmallest(-2.0 * ci, -4.0 * ci * ci, 8.0 * ci * ci * ci - 32.0 * kGravity * qn);
  // The outgoing invariant from the face depth alone, the one the cubic is built on.
  const double rp = 2.0 * ci;
  const double unb = 0.5 * (rp + rm);
  const double hb = (rm - rp) * (rm - rp) / (16.0 * kGravity);
  double vt = in.vt;
  if (!(unb > 0.0)) vt = HasVelocityHD(kWet, hb, hEps) ? (nx * qb - ny * pb) / hb : 0.0;
  double ub, vb;
  NormalWithInnerTangent(unb, vt, nx, ny, ub, vb);
  return DirectFlux(hb, ub, vb, in.df, nx, ny, length);
}

// Type 16: level b1 and discharge per unit length b2 (positive into the domain) both
// prescribed, for a supercritical inflow, which has no outgoing invariant to take anything
// from: the outer state is the prescribed depth over the face's bed flowing straight in, and
// the Riemann solver takes its flux whole when both waves run into the domain.
TAVRIN_DEVICE Outcome LevelDischargeBoundary(const BoundaryFaceHD& b, const Inner& in, double nx, double ny,
                                             double hEps) {
  const double hb = Pos(b.b1 + in.df);
  const double un = HasVelocityHD(kWet, hb, hEps) ? -b.b2 / hb : 0.0;
  return RiemannOuter(hb, un * nx, un * ny);
}

// Type 12: radiation condition of Flather (1976): level b1, velocity (b2, b3), the outer
// velocity corrected by the celerity times the level difference.
TAVRIN_DEVICE Outcome FlatherBoundary(const BoundaryFaceHD& b, const Inner& in, double nx, double ny, double hEps) {
  const double hs = in.df + b.b1;
  const double cs = hs > 0.0 ? sqrt(kGravity * hs) : 0.0;
  if (!(in.h > hEps)) return RiemannOuter(in.h, 0.0, 0.0);
  const double k = cs / in.h * (in.h - hs);
  double uo = b.b2 + k * nx, vo = b.b3 + k * ny;
  const double unb = uo * nx + vo * ny;
  if (unb > 0.0) NormalWithInnerTangent(unb, in.vt, nx, ny, uo, vo);
  return RiemannOuter(in.h, uo, vo);
}

}  // namespace boundary_detail

// Cyclic face: the partner element's state across the face, evaluated as a two-sided face
// with cell values (wet/flooded pairs exchange mass, only a wet side takes momentum).
TAVRIN_DEVICE void CyclicFluxHD2D(const StateViewHD2D& s, const OptionsHD2D& o, const BoundaryFaceHD& b, double nx,
                                  double ny, double length, BoundaryShares& out) {
  using boundary_detail::Pos;
  const std::int32_t i = b.element, k = b.partner;
  const std::int32_t wi = s.wet[i], wk = s.wet[k];
  if (wi != kWet && wk != kWet) return;
  const double etaI = s.h[i] - s.d[i], etaK = s.h[k] - s.d[k];
  const double df = 0.5 * (s.d[i] + s.d[k]);
  double dI = s.d[i], dK = s.d[k], hI = s.h[i], hK = s.h[k];
  if (o.faceAverageD == 1 || o.faceAverageD == 2) {
    dI = dK = df;
    hI = Pos(etaI + df);
    hK = Pos(etaK + df);
  }
  const FaceSideHD2D sideI{etaI, dI, s.p[i], s.q[i], hI}, sideK{etaK, dK, s.p[k], s.q[k], hK};
  const bool riemann = (wi == kWet && wk == kWet) || (wi == kWet && wk == kFlooded && etaI + dK > 0.0) ||
                       (wi == kFlooded && wk == kWet && dI + etaK > 0.0);
  if (!riemann) {
    if (wi == kWet) WallShareHD(sideI, nx, ny, length, o, out.p, out.q);
    return;
  }
  double dfr = df;
  RiemannFlux flux{};
  RiemannFluxHD(RiemannSideHD(wi, sideI, o.hEps), RiemannSideHD(wk, sideK, o.hEps), nx, ny, o.hEps, o.solver,
                o.entropyFix, length, dfr, flux);
  out.mass = flux.mass;
  if (wi == kWet) BedSlopeShareHD(flux.fx, flux.fy, nx, ny, length, hI - dI, dfr, out.p, out.q);
}

// Flux through the one-sided face f of element b.element with the open boundary record b
// (null: a land wall), outward normal (nx, ny) and length `length`.
TAVRIN_DEVICE void BoundaryFluxHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                    const BoundaryFaceHD& b, std::int32_t f, double nx, double ny, double length,
                                    BoundaryShares& out) {
  using namespace boundary_detail;
  out = BoundaryShares{0.0, 0.0, 0.0};
  if (b.type == kBoundaryCyclic) {
    CyclicFluxHD2D(s, o, b, nx, ny, length, out);
    return;
  }
  const std::int32_t i = b.element;
  const std::int32_t wi = s.wet[i];
  if (wi != kWet) {
    // Dry or flooded: a discharge still delivers its water (mass only), a flux boundary on a
    // flooded element too.
    if (b.type == kBoundaryDischarge) out.mass = -b.b1 * (nx * nx + ny * ny) * length;
    else if (b.type == kBoundaryLevelDischarge) out.mass = -b.b2 * length;
    else if (b.type == kBoundaryFlux && wi == kFlooded) out.mass = (nx * b.b1 + ny * b.b2) * length;
    return;
  }
  // Face still-water depth from the bed of the face's end nodes, whatever face_average_d says:
  // with the element's own depth the boundary element would get half its bed slope (its inner
  // faces see the mean of two elements, the open face the element itself).
  const std::int32_t k0 = m.faceNodeStart[f];
  const double df = -0.5 * (m.nodeZ[m.faceNodeList[k0]] + m.nodeZ[m.faceNodeList[k0 + 1]]);
  Inner in;
  const double level = s.h[i] - s.d[i];  // the element's own level: the bed-slope part's
  in.eta = level;
  in.p = s.p[i];
  in.q = s.q[i];
  if (o.second && s.gxEta != nullptr) {
    // Second order: the inner level at the face centre from the element gradient; the cell
    // value would put the boundary's level and invariants half a cell (a third on triangles)
    // upstream, which on a sloping bed costs the whole reach an order. The discharges stay the
    // element's: extrapolated without a limiter they feed an oscillation of the outflow
    // corners on triangles that grows until the run stops, and a steady flow's discharge
    // hardly changes over a cell.
    const double rx = m.faceXc[f] - m.xc[i], ry = m.faceYc[f] - m.yc[i];
    in.eta += s.gxEta[i] * rx + s.gyEta[i] * ry;
  }
  in.h = Pos(in.eta + df);
  const double ri = InverseDepthHD(kWet, in.h, o.hEps);
  in.u = in.p * ri;
  in.v = in.q * ri;
  in.vt = nx * in.v - ny * in.u;
  in.df = df;

  Outcome r;
  switch (b.type) {
    case kBoundaryVelocity: r = VelocityBoundary(b, in, nx, ny); break;
    case kBoundaryFlux: r = FluxBoundary(b, in, nx, ny, o.hEps); break;
    case kBoundaryLevel: r = LevelBoundary(b, in, nx, ny, length); break;
    case kBoundaryDischarge: r = DischargeBoundary(b, in, nx, ny, length, o.hEps); break;
    case kBoundaryOutflow: r = RiemannOuter(in.h, in.u, in.v); break;
    case kBoundaryLevelCharacteristic: r = LevelCharacteristicBoundary(b, in, nx, ny, length); break;
    case kBoundaryVelocityCubic: r = VelocityCubicBoundary(b, in, nx, ny, length, o.hEps); break;
    case kBoundaryFlather: r = FlatherBoundary(b, in, nx, ny, o.hEps); break;
    case kBoundaryLevelDischarge: r = LevelDischargeBoundary(b, in, nx, ny, o.hEps); break;
    default: {
      // Land: a wall at the face depth.
      double fx = 0.0, fy = 0.0;
      WallFluxHD(RiemannSide{kWet, in.h, in.h, df, in.u, in.v, in.p, in.q}, nx, ny, o.landCondition, length, fx,
                 fy);
      BedSlopeShareHD(fx, fy, nx, ny, length, level, df, out.p, out.q);
      return;
    }
  }
  double dfr = df;
  if (r.riemann) {
    const RiemannSide inner{kWet, in.h, in.h, df, in.u, in.v, in.p, in.q};
    const RiemannSide outer{kWet, r.ho, r.ho, df, r.uo, r.vo, r.ho * r.uo, r.ho * r.vo};
    RiemannFlux flux{};
    RiemannFluxHD(inner, outer, nx, ny, o.hEps, o.solver, o.entropyFix, length, dfr, flux);
    r.mass = flux.mass;
    // Approach 3: the mass flux is the prescribed discharge itself.
    if (b.type == kBoundaryDischarge && b.approach == 3) r.mass = -b.b1 * length;
    r.fx = flux.fx;
    r.fy = flux.fy;
  }
  if (o.second && s.gxEta != nullptr && o.hEps == 0.0 && o.metric) {
    const double excess = FacePressureExcessHD(AlongFaceHD(s.gxEta[i], s.gyEta[i], nx, ny),
                                               AlongFaceHD(s.gxD[i], s.gyD[i], nx, ny), length, in.h) *
                          length;
    r.fx += excess * nx;
    r.fy += excess * ny;
  }
  out.mass = r.mass;
  BedSlopeShareHD(r.fx, r.fy, nx, ny, length, level, dfr, out.p, out.q);
}

// The one-sided face f into the face arrays (left side only).
TAVRIN_DEVICE void CalcFluxExternalHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                        const BoundaryViewHD2D& bv, std::int32_t f, const FaceArraysHD2D& out) {
  const std::int32_t slot = bv.faceSlot != nullptr ? bv.faceSlot[f] : 0;
  BoundaryShares r{0.0, 0.0, 0.0};
  if (slot > 0) {
    BoundaryFluxHD2D(m, s, o, bv.faces[slot], f, m.nx[f], m.ny[f], m.length[f], r);
  } else {
    const std::int32_t L = m.left[f];
    bool cells = true;
    if (s.wet[L] == kWet && o.second && s.gxEta != nullptr) {
      // Second order: the wall pressure at the face centre over the face's bed (the cell
      // values put it where the centroid is, a sixth of a cell along the wall on triangles,
      // and cost the reach an order), with the element's velocity and the bed-slope part
      // with the element's own level as on every face. Cell values with flooding and drying
      // (thin water along a wall then runs away in two-stage runs), beside a front and where
      // the face's depth is far from the element's (a shore, a bore at the wall).
      const std::int32_t k0 = m.faceNodeStart[f];
      const double df = -0.5 * (m.nodeZ[m.faceNodeList[k0]] + m.nodeZ[m.faceNodeList[k0 + 1]]);
      const double rx = m.faceXc[f] - m.xc[L], ry = m.faceYc[f] - m.yc[L];
      const double hi = s.h[L];
      const double hf = s.eta[L] + s.gxEta[L] * rx + s.gyEta[L] * ry + df;
      bool inWater = o.hEps == 0.0 && hi > 0.0 && hf > 0.5 * hi && hf < 2.0 * hi && s.eta[L] + df > 0.0;
      for (std::int32_t k = m.elementFaceStart[L]; inWater && k < m.elementFaceStart[L + 1]; ++k) {
        const std::int32_t g = m.elementFaceList[k];
        const std::int32_t n = m.left[g] == L ? m.right[g] : m.left[g];
        inWater = n <= 0 || s.wet[n] == kWet;
      }
      if (inWater) {
        cells = false;
        const double inv = 1.0 / hi, u = s.p[L] * inv, v = s.q[L] * inv;
        double fx = 0.0, fy = 0.0;
        WallFluxHD(RiemannSide{kWet, hf, hf, df, u, v, hf * u, hf * v}, m.nx[f], m.ny[f], o.landCondition,
                   m.length[f], fx, fy);
        const double excess = !o.metric ? 0.0 :
            FacePressureExcessHD(AlongFaceHD(s.gxEta[L], s.gyEta[L], m.nx[f], m.ny[f]),
                                 AlongFaceHD(s.gxD[L], s.gyD[L], m.nx[f], m.ny[f]), m.length[f], hf) *
            m.length[f];
        fx += excess * m.nx[f];
        fy += excess * m.ny[f];
        BedSlopeShareHD(fx, fy, m.nx[f], m.ny[f], m.length[f], s.eta[L], df, r.p, r.q);
      }
    }
    if (cells && s.wet[L] == kWet) {
      WallShareHD(ElementSideHD(s, L), m.nx[f], m.ny[f], m.length[f], o, r.p, r.q);
    }
  }
  out.mass[f] = r.mass;
  out.pL[f] = r.p;
  out.qL[f] = r.q;
}

// The sums over element i's faces, in the order of its face list: the mass flux out of it
// (negative) and its momentum shares (finite-volume gather).
TAVRIN_DEVICE void GatherFaceSumsHD2D(const MeshViewHD2D& m, const FaceArraysHD2D& fa, std::int32_t i, double& ah,
                                      double& ap, double& aq) {
  for (std::int32_t k = m.elementFaceStart[i]; k < m.elementFaceStart[i + 1]; ++k) {
    const std::int32_t f = m.elementFaceList[k];
    if (m.left[f] == i) {
      ah -= fa.mass[f];
      ap += fa.pL[f];
      aq += fa.qL[f];
    } else {
      ah += fa.mass[f];
      ap += fa.pR[f];
      aq += fa.qR[f];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// CalcSolutionHD2D: element i gathers its faces in its own face order and is advanced by the
// stage step tau from the step's starting state (h0, p0, q0):
//   h  = h0 + tau (-sum F_mass / A + S)
//   p  = (p0 + tau omega R_p) / (1 + tau omega kappa),   R_p = sum F_p / A + q (f + k u) + F_x
//   q  = (q0 + tau omega R_q) / (1 + tau omega kappa),   R_q = sum F_q / A - p (f + k u) + F_y
// with the semi-implicit bed friction kappa = c_f |u| / h of the stage's state (and, with
// bed_resistance_discretization 2, once more kappa = c_f |p_new| / h_new^2 from that first
// estimate); omega ramps the momentum in over thin water (flood-and-dry type 1). Flooded and
// dry elements take mass but carry no momentum.
TAVRIN_DEVICE void CalcSolutionHD2D(const MeshViewHD2D& m, const FaceArraysHD2D& fa, const std::int32_t* wet,
                                    const SolutionViewHD2D& u, const OptionsHD2D& o, std::int32_t i, double tau) {
  double ah = 0.0, ap = 0.0, aq = 0.0;
  GatherFaceSumsHD2D(m, fa, i, ah, ap, aq);
  const double r = 1.0 / m.area[i];
  const double Dh = ah * r, Dp = ap * r, Dq = aq * r;
  const double hc = u.h[i], pc = u.p[i], qc = u.q[i];  // the stage's state
  if (u.hStart != nullptr) u.hStart[i] = u.h0[i];
  const double hNew = u.h0[i] + tau * (Dh + u.massSource[i]);
  if (wet[i] != kWet) {
    u.h[i] = hNew;
    u.p[i] = u.q[i] = 0.0;
    return;
  }
  const double hEps = o.hEps;
  const bool moving = HasVelocityHD(kWet, hc, hEps);
  const double uc = moving ? pc / hc : 0.0;
  const double vc = moving ? qc / hc : 0.0;
  double omega = 1.0;
  if (o.ramp && hc < 2.0 * hEps) omega = hc > hEps ? sin(0.5 * kPi * (hc - hEps) / hEps) : 0.0;
  const double rot = u.coriolis[i] + u.curvature[i] * uc;
  const double Rp = omega * (Dp + qc * rot + u.forceX[i]);
  const double Rq = omega * (Dq - pc * rot + u.forceY[i]);
  const double drag = u.drag[i];
  double pn, qn;
  if (drag > 0.0) {
    // Semi-implicit bed friction: the drag acts on the new momentum, which keeps it stable
    // for any step and lets it never turn the flow round.
    const double speed = sqrt(uc * uc + vc * vc);
    double kappa = moving ? drag * speed / hc : 0.0;
    pn = (u.p0[i] + tau * Rp) / (1.0 + tau * omega * kappa);
    qn = (u.q0[i] + tau * Rq) / (1.0 + tau * omega * kappa);
    if (o.implicit2 && HasVelocityHD(kWet, hNew, hEps)) {
      kappa = drag * sqrt(pn * pn + qn * qn) / (hNew * hNew);
      pn = (u.p0[i] + tau * Rp) / (1.0 + tau * omega * kappa);
      qn = (u.q0[i] + tau * Rq) / (1.0 + tau * omega * kappa);
    }
  } else {
    pn = u.p0[i] + tau * Rp;
    qn = u.q0[i] + tau * Rq;
  }
  u.h[i] = hNew;
  u.p[i] = pn;
  u.q[i] = qn;
}

// Elements beside open faces whose gradients are replaced by least-squares ones (the open
// boundary's node values halve a Green-Gauss gradient across it): element k's neighbours are
// start[k] .. start[k + 1] - 1 of `neighbour`, with weights wx, wy.
struct OpenFaceGradientViewHD2D {
  std::int32_t count = 0;
  const std::int32_t *element = nullptr, *start = nullptr, *neighbour = nullptr;
  const double *wx = nullptr, *wy = nullptr;
};

// The least-squares gradient of phi for entry k, written where the element and its neighbours
// are all active (active[e] > 0; null: all).
TAVRIN_DEVICE void OpenFaceGradientHD2D(const OpenFaceGradientViewHD2D& v, std::int32_t k, const std::int32_t* active,
                                        const double* phi, double* gx, double* gy) {
  const std::int32_t e = v.element[k];
  bool all = active == nullptr || active[e] > 0;
  double sx = 0.0, sy = 0.0;
  for (std::int32_t j = v.start[k]; all && j < v.start[k + 1]; ++j) {
    const std::int32_t n = v.neighbour[j];
    all = active == nullptr || active[n] > 0;
    sx += v.wx[j] * (phi[n] - phi[e]);
    sy += v.wy[j] * (phi[n] - phi[e]);
  }
  if (!all) return;
  gx[e] = sx;
  gy[e] = sy;
}
