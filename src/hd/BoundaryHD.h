// Open boundaries of the 2-D hydrodynamics: the "BOUNDARY_CONDITIONS" settings per boundary
// code, one record per open boundary face, the per-step update of the prescribed values and the
// boundary-face flux.
//
// Every boundary section of the mesh (one per node code) gets a code record; land codes keep no
// face records, so their faces stay walls of the face loop. Open codes own a data object (a
// constant, a time series or a line series along the boundary, with soft start) mapped once onto
// their faces; before each HD step the values at the new time are copied into the face records
// (b1, b2, b3), discharges are distributed over the faces and prescribed levels tilted. The face
// loop looks a boundary face up through `faceSlot` and calls BoundaryFaceFluxHD, a plain inline
// function on scalars and flat arrays (no allocation, no virtual calls).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "hd/Riemann.h"
#include "io/InputData.h"

struct HDModule;
struct MeshData;

// Boundary types.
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
};

// Settings of one boundary code (sub-section "CODE_<code>").
struct BoundaryCodeHD {
  std::int32_t code = 0, section = 0;     // boundary code and its mesh section (index + 1)
  std::int32_t type = 1;                  // "type"
  std::int32_t secondary = 1;             // "type_secondary"
  std::int32_t approach = 1;              // "approach"
  std::int32_t interpolationConstrain = 0;  // "type_interpolation_constrain"
  std::int32_t dataType = 2;              // "type_of_data"
  std::int32_t codeCyclic = 0;            // "code_cyclic"
  std::int32_t verticalProfile = 1;       // "type_of_vertical_profile" (layered runs)
  std::int32_t coriolisCorrection = 0;    // "type_of_coriolis_correction"
  std::int32_t windCorrection = 0;        // "type_of_wind_correction"
  std::int32_t tilting = 1;               // "type_of_tilting"
  std::int32_t tiltingPointType = 1;      // "type_of_tilting_point"
  std::int32_t tiltingPoint = 1;          // "point_tilting"
  std::int32_t pressureCorrection = 1;    // "type_of_pressure_correction"
  std::int32_t radiationCorrection = 1;   // "type_of_radiation_stress_correction"
  std::int32_t relaxation = 0;            // "type_of_relaxation"
  double relaxationDistance = 10000.0;    // "distance"
  // Data: `data` with `numValues` items per face; Flather with separate data keeps the level in
  // `data` and the velocities in `data2`.
  int numValues = 0;
  InputDataSpec data, data2;
  bool hasData2 = false;
  // Faces of the code: records firstSlot .. firstSlot + numFaces - 1, in the order of the line
  // (from its first node to its last, the domain on the left).
  std::int32_t firstSlot = 0, numFaces = 0;
  // Nodes of the line in order (numFaces + 1 of them) and the faces between them.
  std::vector<std::int32_t> lineNodes, lineFaces;
  // Evaluated values [item * targets + j] and the tilt per face.
  std::vector<double> values, values2, tilt;
  std::int32_t tiltNode = 1;              // line node (1-based) where the level is not tilted
};

// One open boundary face.
struct BoundaryFaceHD {
  std::int32_t face = 0, element = 0, code = 0;  // code: index + 1 into the code records
  std::int32_t type = 0, secondary = 1, approach = 1;
  std::int32_t partner = 0;                      // cyclic: the partner face's element
  double b1 = 0.0, b2 = 0.0, b3 = 0.0;           // current prescribed values
};

struct BoundaryConditionsHD {
  std::int32_t internalLandType = 1;          // "internal_land_boundary_type"
  std::vector<BoundaryCodeHD> codes;          // one per mesh section, in section order
  std::vector<BoundaryFaceHD> faces;          // 1-based, entry 0 unused
  std::vector<std::int32_t> faceSlot;         // per mesh face: its record, 0 for none (walls)
  std::vector<double> work;                   // per face of a code: depths for the weights
  bool any = false;                           // open faces exist
};

// Reads "BOUNDARY_CONDITIONS" of the current section (the HD module) for the geometry mesh,
// builds the code and face records (CalcFaceBC) and opens the data.
void SetupBoundCondHD(HDModule& hd, MeshData& mesh);
// Pairs cyclic codes face by face and fills the face records.
void CalcFaceBC(HDModule& hd, MeshData& mesh);
// The prescribed values at `t` seconds since the start, into the face records: discharges
// distributed by length x h^(5/3), levels tilted.
void UpdateBoundaryHD(HDModule& hd, MeshData& mesh, double t);
// After the stages of a step of length dt: the volumes through the open faces (the face mass
// fluxes of the last stage, which advanced the state) added to hd.boundaryInflow / Outflow.
void AccumulateBoundaryVolumesHD(HDModule& hd, double dt);

// Largest or smallest real root of x^3 + a x^2 + b x + c = 0.
double CubicRootLargest(double a, double b, double c);
double CubicRootSmallest(double a, double b, double c);

// ---------------------------------------------------------------------------------------------
// Boundary-face flux (inside the face loop).

// What a boundary face gives its inner element: mass flux x length (outward positive) and the
// two momentum shares (already with the bed-slope part).
struct BoundaryShares {
  double mass, p, q;
};

// The stage values the flux reads (1-based arrays).
struct BoundaryStateView {
  const std::int32_t* wet;
  const double *h, *d, *p, *q;
  const double* z;                                  // node bed levels
  const std::int32_t *faceNodeStart, *faceNodeList;
  int faceAverageD, solver, entropyFix, landCondition;
  double hEps;
};

namespace boundary_detail {

TAVRIN_HD_INLINE double Pos(double x) { return x > 0.0 ? x : 0.0; }

// Roots of x^3 + a x^2 + b x + c = 0: n real roots in r[0..n).
TAVRIN_HD_INLINE int CubicRoots(double a, double b, double c, double r[3]) {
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

TAVRIN_HD_INLINE double CubicLargest(double a, double b, double c) {
  double r[3];
  const int n = CubicRoots(a, b, c, r);
  double x = r[0];
  for (int k = 1; k < n; ++k) x = r[k] > x ? r[k] : x;
  return x;
}

TAVRIN_HD_INLINE double CubicSmallest(double a, double b, double c) {
  double r[3];
  const int n = CubicRoots(a, b, c, r);
  double x = r[0];
  for (int k = 1; k < n; ++k) x = r[k] < x ? r[k] : x;
  return x;
}

// Direct flux of a boundary state (h_b, u_b, v_b) with still-water depth df.
TAVRIN_HD_INLINE void DirectFlux(double hb, double ub, double vb, double df, double nx, double ny,
                                 double length, BoundaryShares& s, double& fx, double& fy) {
  const double un = ub * nx + vb * ny;
  const double pb = 0.5 * kGravity * (hb * hb - df * df);
  s.mass = hb * un * length;
  fx = (nx * pb + hb * ub * un) * length;
  fy = (ny * pb + hb * vb * un) * length;
}

}  // namespace boundary_detail

// Flux through open boundary face `f` (record `b`) with outward normal (nx, ny) (ny already
// scaled by cos(latitude) on geographic meshes) and length `length`.
TAVRIN_HD_INLINE void BoundaryFaceFluxHD(const BoundaryStateView& a, const BoundaryFaceHD& b, std::int32_t f,
                                         double nx, double ny, double length, BoundaryShares& s) {
  using namespace boundary_detail;
  s = BoundaryShares{0.0, 0.0, 0.0};
  const std::int32_t i = b.element;
  const int wi = a.wet[i];
  const double hEps = a.hEps;
  const int type = b.type;
  const double nn = nx * nx + ny * ny;  // nx^2 + ny ny' (ny is the scaled component)

  if (type == kBoundaryCyclic) {
    // The partner element's state across the face, evaluated as an inner face: wet/flooded
    // pairs exchange mass, only a wet side takes momentum.
    const std::int32_t k = b.partner;
    const int wk = a.wet[k];
    if (wi != 1 && wk != 1) return;
    const double etaI = a.h[i] - a.d[i], etaK = a.h[k] - a.d[k];
    const double df = 0.5 * (a.d[i] + a.d[k]);
    double dI = a.d[i], dK = a.d[k], hI = a.h[i], hK = a.h[k];
    if (a.faceAverageD == 1 || a.faceAverageD == 2) {
      dI = dK = df;
      hI = Pos(etaI + df);
      hK = Pos(etaK + df);
    }
    const bool riemann = (wi == 1 && wk == 1) || (wi == 1 && wk == 2 && etaI + dK > 0.0) ||
                         (wi == 2 && wk == 1 && dI + etaK > 0.0);
    if (!riemann) {
      if (wi == 1) {
        const double r = hI > hEps && hI > 0.0 ? 1.0 / hI : 0.0;
        const RiemannSide side{1, hI, hI, dI, a.p[i] * r, a.q[i] * r, a.p[i], a.q[i]};
        double fx, fy;
        WallFluxHD(side, nx, ny, a.landCondition, length, fx, fy);
        const double sl = hI - dI;
        s.p = -fx + kGravity * nx * length * sl * dI;
        s.q = -fy + kGravity * ny * length * sl * (dI + 0.5 * sl);
      }
      return;
    }
    const double rI = wi == 1 && hI > hEps && hI > 0.0 ? 1.0 / hI : 0.0;
    const double rK = wk == 1 && hK > hEps && hK > 0.0 ? 1.0 / hK : 0.0;
    const RiemannSide sideI{wi, hI, hI, dI, a.p[i] * rI, a.q[i] * rI, a.p[i], a.q[i]};
    const RiemannSide sideK{wk, hK, hK, dK, a.p[k] * rK, a.q[k] * rK, a.p[k], a.q[k]};
    double dfr = df;
    RiemannFlux flux{};
    RiemannFluxHD(sideI, sideK, nx, ny, hEps, a.solver, a.entropyFix, length, dfr, flux);
    s.mass = flux.mass;
    if (wi == 1) {
      const double sl = hI - dI;
      s.p = -flux.fx + kGravity * nx * length * sl * dfr;
      s.q = -flux.fy + kGravity * ny * length * sl * (dfr + 0.5 * sl);
    }
    return;
  }

  if (wi != 1) {
    // Dry or flooded: a discharge still delivers its water (mass only), a flux boundary on a
    // flooded element too.
    if (type == kBoundaryDischarge) s.mass = -b.b1 * nn * length;
    else if (type == kBoundaryFlux && wi == 2) s.mass = (nx * b.b1 + ny * b.b2) * length;
    return;
  }

  // Face still-water depth: the element's, or from the bed of the face's end nodes.
  double df = a.d[i];
  if (a.faceAverageD == 2) {
    const std::int32_t k0 = a.faceNodeStart[f];
    df = -0.5 * (a.z[a.faceNodeList[k0]] + a.z[a.faceNodeList[k0 + 1]]);
  }
  const double etaI = a.h[i] - a.d[i];
  const double hi = Pos(etaI + df);
  const double pi = a.p[i], qi = a.q[i];
  const double ri = hi > hEps && hi > 0.0 ? 1.0 / hi : 0.0;
  const double ui = pi * ri, vi = qi * ri;
  const double vti = nx * vi - ny * ui;  // tangential velocity, tangent (-ny, nx)

  double fx = 0.0, fy = 0.0;
  bool riemann = true;
  double ho = hi, uo = ui, vo = vi;  // outer state for the Riemann types
  double dfr = df;
  switch (type) {
    case kBoundaryVelocity: {
      const double unb = nx * b.b1 + ny * b.b2;
      if (unb > 0.0) {
        uo = unb * nx - vti * ny;
        vo = unb * ny + vti * nx;
      } else {
        uo = b.b1;
        vo = b.b2;
      }
      break;
    }
    case kBoundaryFlux: {
      const double qnb = nx * b.b1 + ny * b.b2;
      double po = b.b1, qo = b.b2;
      if (qnb > 0.0) {
        const double qti = nx * qi - ny * pi;
        po = qnb * nx - qti * ny;
        qo = qnb * ny + qti * nx;
      }
      const double r = hi > hEps ? 1.0 / hi : 0.0;
      uo = po * r;
      vo = qo * r;
      break;
    }
    case kBoundaryLevel: {
      double hb = b.b1 + df, cb = 0.0;
      if (hb <= 0.0) hb = 0.0;
      else cb = sqrt(kGravity * hb);
      const double delta = 2.0 * (sqrt(kGravity * hi) - cb);
      double ub, vb;
      if (b.secondary != 2) {
        ub = ui + nx * delta;
        vb = vi + ny * delta;
      } else {
        const double unb = nx * ui + ny * vi + delta;
        const double vt = unb > 0.0 ? vti : 0.0;
        ub = unb * nx - vt * ny;
        vb = unb * ny + vt * nx;
      }
      DirectFlux(hb, ub, vb, df, nx, ny, length, s, fx, fy);
      riemann = false;
      break;
    }
    case kBoundaryDischarge: {
      const bool outflow = b.b1 < 0.0;
      const double qt = outflow || b.secondary == 3 ? nx * qi - ny * pi : 0.0;
      const double pb = nx * (-b.b1) - ny * qt, qb = ny * (-b.b1) + nx * qt;
      if (b.approach == 2) {
        const double rp = hi > 0.0 ? nx * ui + ny * vi + 2.0 * sqrt(kGravity * hi) : 0.0;
        const double cb = Pos(CubicLargest(-0.5 * rp, 0.0, -0.5 * kGravity * b.b1));
        const double hb = cb * cb / kGravity;
        const double r = hb > hEps && hb > 0.0 ? 1.0 / hb : 0.0;
        DirectFlux(hb, pb * r, qb * r, df, nx, ny, length, s, fx, fy);
        riemann = false;
      } else {
        const double r = hi > hEps && hi > 0.0 ? 1.0 / hi : 0.0;
        uo = pb * r;
        vo = qb * r;
      }
      break;
    }
    case kBoundaryOutflow:
      break;
    case kBoundaryLevelCharacteristic: {
      const double rp = nx * ui + ny * vi + 2.0 * sqrt(kGravity * hi);
      const double rm = 2.0 * sqrt(kGravity * Pos(df)) - 4.0 * sqrt(kGravity * Pos(b.b1 + df));
      const double unb = 0.5 * (rp + rm);
      const double hb = (rp - rm) * (rp - rm) / (16.0 * kGravity);
      DirectFlux(hb, unb * nx - vti * ny, unb * ny + vti * nx, df, nx, ny, length, s, fx, fy);
      riemann = false;
      break;
    }
    case kBoundaryVelocityCubic: {
      const double ci = sqrt(kGravity * hi);
      const double pb = hi * b.b1, qb = hi * b.b2;
      const double qn = nx * pb + ny * qb;
      const double rm = CubicSmallest(-2.0 * ci, -4.0 * ci * ci, 8.0 * ci * ci * ci - 32.0 * kGravity * qn);
      // The outgoing invariant from the face depth alone, the one the cubic is built on, so
      // that the boundary state carries the prescribed normal flux.
      const double rp = 2.0 * ci;
      const double unb = 0.5 * (rp + rm);
      const double hb = (rm - rp) * (rm - rp) / (16.0 * kGravity);
      double vt = vti;
      if (!(unb > 0.0)) vt = hb > hEps && hb > 0.0 ? (nx * qb - ny * pb) / hb : 0.0;
      DirectFlux(hb, unb * nx - vt * ny, unb * ny + vt * nx, df, nx, ny, length, s, fx, fy);
      riemann = false;
      break;
    }
    case kBoundaryFlather: {
      const double hs = df + b.b1;
      const double cs = hs > 0.0 ? sqrt(kGravity * hs) : 0.0;
      if (hi > hEps) {
        const double k = cs / hi * (hi - hs);
        uo = b.b2 + k * nx;
        vo = b.b3 + k * ny;
        const double unb = uo * nx + vo * ny;
        if (unb > 0.0) {
          uo = unb * nx - vti * ny;
          vo = unb * ny + vti * nx;
        }
      } else {
        uo = vo = 0.0;
      }
      break;
    }
    default: {
      // Land: the wall of the face loop.
      const RiemannSide side{1, hi, hi, df, ui, vi, pi, qi};
      WallFluxHD(side, nx, ny, a.landCondition, length, fx, fy);
      s.p = -fx + kGravity * nx * length * etaI * df;
      s.q = -fy + kGravity * ny * length * etaI * (df + 0.5 * etaI);
      return;
    }
  }
  if (riemann) {
    const RiemannSide inner{1, hi, hi, df, ui, vi, pi, qi};
    const RiemannSide outer{1, ho, ho, df, uo, vo, ho * uo, ho * vo};
    RiemannFlux flux{};
    RiemannFluxHD(inner, outer, nx, ny, hEps, a.solver, a.entropyFix, length, dfr, flux);
    s.mass = flux.mass;
    // Approach 3: the mass flux is the prescribed discharge itself.
    if (type == kBoundaryDischarge && b.approach == 3) s.mass = -b.b1 * length;
    fx = flux.fx;
    fy = flux.fy;
  }
  s.p = -fx + kGravity * nx * length * etaI * dfr;
  s.q = -fy + kGravity * ny * length * etaI * (dfr + 0.5 * etaI);
}
