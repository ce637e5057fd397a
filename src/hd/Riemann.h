// Face fluxes of the 2-D shallow-water solver: the approximate Riemann solvers (central, Roe,
// HLL, and two HLLC variants) and the wall flux of a wet element beside dry land.
//
// Everything here is a plain inline function on scalars (no allocation, no exceptions, no
// virtual calls, no containers) so that the same code compiles for the host face loop and for
// the GPU kernels. The hydrostatic pressure is split well-balanced: a face carries
// P = g/2 (h'^2 - d^2) and the element receives g eta grad d, so the mass parts of the solvers
// work with eta = h' - d rather than with h; a lake at rest then produces no mass flux.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/Constants.h"
#include "platform/Device.h"

// The approximate Riemann solvers ("type_of_Riemann_solver").
enum RiemannSolverHD : std::int32_t {
  kRiemannCentral = 0,   // mean of the two physical fluxes
  kRiemannRoe = 1,       // Roe
  kRiemannHll = 2,       // HLL
  kRiemannHllcRoe = 3,   // HLLC with Roe-averaged wave speeds
  kRiemannHllc = 4,      // HLLC with two-rarefaction wave speeds
};
inline constexpr std::int32_t kRiemannSolverCount = 5;
// A side whose depth is at or below this is dry for the HLL-family wave speeds.
inline constexpr double kRiemannDryDepth = 1e-10;
// Added to numerator and denominator of the star depths of solver 4.
inline constexpr double kRiemannDivisionGuard = 1e-16;

// One side of a face: wet state (1 = wet; 0 dry, 2 flooded count as not wet), solver depth h,
// pressure depth hp (h plus a depth correction, normally == h), still-water depth d (positive
// down), velocities u, v and fluxes p = h u, q = h v.
struct RiemannSide {
  int wet;
  double h, hp, d, u, v, p, q;
};

struct RiemannFlux {
  double fh;      // mass flux per unit normal length
  double mass;    // fh * length
  double fx, fy;  // momentum fluxes * length
};

namespace riemann_detail {

// Flux vector per unit face length: mass, x-momentum, y-momentum.
struct Vec3 {
  double h, x, y;
};

using device::Abs;
using device::Max;
using device::Min;
// Depth used under a square root: tiny negative depths left by a stage count as zero.
TAVRIN_DEVICE double Depth(double h) { return h > 0.0 ? h : 0.0; }
TAVRIN_DEVICE double Celerity(double h) { return sqrt(kGravity * Depth(h)); }

// A side takes part in the HLL-family wave speeds only when it is wet and holds water.
TAVRIN_DEVICE bool HasWater(const RiemannSide& s) {
  return s.wet == 1 && s.h > kRiemannDryDepth;
}

TAVRIN_DEVICE double Pressure(const RiemannSide& s) {
  return 0.5 * kGravity * (s.hp * s.hp - s.d * s.d);
}

// Physical flux F(U) . n of one side; n need not be a unit vector.
TAVRIN_DEVICE Vec3 PhysicalFlux(const RiemannSide& s, double nx, double ny) {
  const double un = s.u * nx + s.v * ny;
  const double pr = Pressure(s);
  return Vec3{s.p * nx + s.q * ny, s.p * un + pr * nx, s.q * un + pr * ny};
}

TAVRIN_DEVICE Vec3 Mean(const Vec3& a, const Vec3& b) {
  return Vec3{0.5 * (a.h + b.h), 0.5 * (a.x + b.x), 0.5 * (a.y + b.y)};
}

TAVRIN_DEVICE Vec3 CentralFlux(const RiemannSide& L, const RiemannSide& R, double nx,
                                  double ny) {
  return Mean(PhysicalFlux(L, nx, ny), PhysicalFlux(R, nx, ny));
}

// |lambda| (a) widened below the spread delta: (a^2 + delta^2) / (2 delta) there, a elsewhere.
// Written as a selection (the discarded candidate may divide by zero), so that it vectorises.
TAVRIN_DEVICE double SmoothEntropyFix(double a, double delta) {
  const double widened = 0.5 * (a * a + delta * delta) / delta;
  return a < delta ? widened : a;
}

// Roe (1981) linearised solver, with the jumps taken in eta, so that equal surface levels at rest carry no
// dissipation. entropyFix 1 widens |lambda| of the two gravity waves where it is below the
// spread of the one-sided eigenvalues, delta = max(0, lambda - lambda_L, lambda_R - lambda)
// (Harten and Hyman 1983), to (lambda^2 + delta^2) / (2 delta) (Harten 1983), which opens
// transonic rarefactions instead of leaving a stationary expansion shock. The smooth form meets
// |lambda| with its slope at |lambda| = delta: taking max(|lambda|, delta) instead puts a kink
// into the flux wherever a slow wave meets a small spread (a supercritical reach just past a
// critical section), and a steady flow then never settles. The shear wave keeps
// max(|lambda|, delta).
TAVRIN_DEVICE Vec3 RoeFlux(const RiemannSide& L, const RiemannSide& R, double nx, double ny,
                              double hEps, int entropyFix) {
  // Written without data-dependent branches (both candidates computed, then selected), so that
  // a loop over faces vectorises; a lane that takes the central flux may hold infinities or
  // NaNs in the discarded candidate, which never reach the result.
  const double hL = Depth(L.h);
  const double hR = Depth(R.h);
  const double nn = sqrt(nx * nx + ny * ny);
  const double cBar = sqrt(0.5 * kGravity * (hL + hR));
  const double cn = cBar * nn;
  // Too little water on the face for a meaningful linearisation: central flux. The cn test
  // only matters for a negative hEps with both sides empty.
  const bool central = L.h + R.h <= hEps || !(cn > 0.0);

  // Square roots of the depths: the Roe weights and (with sqrt(g)) the side celerities.
  const double rL = sqrt(hL);
  const double rR = sqrt(hR);
  // Roe averages where both sides are wet (rL + rR > 0 there unless the central flux is taken).
  const bool weighted = L.wet == 1 && R.wet == 1;
  const double w = 1.0 / (rL + rR);
  const double uBar = weighted ? (rL * L.u + rR * R.u) * w : 0.5 * (L.u + R.u);
  const double vBar = weighted ? (rL * L.v + rR * R.v) * w : 0.5 * (L.v + R.v);
  const double unBar = uBar * nx + vBar * ny;

  const double dEta = (R.hp - R.d) - (L.hp - L.d);
  const double dp = R.p - L.p;
  const double dq = R.q - L.q;

  const double icn = 1.0 / cn;
  const double inn = 1.0 / nn;
  const double lam1 = unBar + cn;
  const double lam2 = unBar - cn;
  const double lam3 = unBar;
  const double jump = 0.5 * (nx * dp + ny * dq - unBar * dEta) * icn;
  const double a1 = 0.5 * dEta + jump;
  const double a2 = 0.5 * dEta - jump;
  const double a3 = ((dq - vBar * dEta) * nx - (dp - uBar * dEta) * ny) * (inn * icn);

  double e1 = Abs(lam1);
  double e2 = Abs(lam2);
  double e3 = Abs(lam3);
  if (entropyFix == 1) {
    const double unL = L.u * nx + L.v * ny;
    const double unR = R.u * nx + R.v * ny;
    const double cnL = kSqrtGravity * rL * nn;
    const double cnR = kSqrtGravity * rR * nn;
    e1 = SmoothEntropyFix(e1, Max(0.0, Max(lam1 - (unL + cnL), (unR + cnR) - lam1)));
    e2 = SmoothEntropyFix(e2, Max(0.0, Max(lam2 - (unL - cnL), (unR - cnR) - lam2)));
    e3 = Max(e3, Max(0.0, Max(lam3 - unL, unR - lam3)));
  }

  const double w1 = a1 * e1;
  const double w2 = a2 * e2;
  const double w3 = a3 * e3;
  const double cx = nx * cBar * inn;
  const double cy = ny * cBar * inn;
  const double dh = w1 + w2;
  const double dx = w1 * (uBar + cx) + w2 * (uBar - cx) - ny * cBar * w3;
  const double dy = w1 * (vBar + cy) + w2 * (vBar - cy) + nx * cBar * w3;

  const Vec3 c = CentralFlux(L, R, nx, ny);
  return Vec3{central ? c.h : c.h - 0.5 * dh, central ? c.x : c.x - 0.5 * dx, central ? c.y : c.y - 0.5 * dy};
}

// Dry-bed replacements shared by solvers 2 and 3: a side without water takes the front speed
// of the rarefaction running into it from the other side.
TAVRIN_DEVICE void DryBedSpeeds(const RiemannSide& L, const RiemannSide& R, double unL,
                                   double unR, double cL, double cR, double& sL, double& sR) {
  if (!HasWater(L)) sL = unR - 2.0 * cR;
  if (!HasWater(R)) sR = unL + 2.0 * cL;
}

// HLL combination of the two physical fluxes with U = (eta, p, q) for the mass part; the face
// still-water depth is combined with the same weights, which is what keeps the pressure flux in
// balance with the bed-slope part over uneven beds. Only for s_L < 0 < s_R with a non-degenerate
// spread; the callers handle the supersonic and degenerate cases first.
TAVRIN_DEVICE Vec3 HllStar(const RiemannSide& L, const RiemannSide& R, const Vec3& fL,
                              const Vec3& fR, double sL, double sR, double& df) {
  const double inv = 1.0 / (sR - sL);
  const double sLR = sL * sR;
  const double dEta = (R.hp - R.d) - (L.hp - L.d);
  df = (sR * L.d - sL * R.d) * inv;
  return Vec3{(sR * fL.h - sL * fR.h + sLR * dEta) * inv,
              (sR * fL.x - sL * fR.x + sLR * (R.p - L.p)) * inv,
              (sR * fL.y - sL * fR.y + sLR * (R.q - L.q)) * inv};
}

// The cases of the HLL family that need no star state: all waves to one side (the upwind
// side's flux and still-water depth) or a degenerate spread (the mean). False otherwise.
TAVRIN_DEVICE bool HllOuterFlux(const RiemannSide& L, const RiemannSide& R, const Vec3& fL, const Vec3& fR,
                                   double sL, double sR, double& df, Vec3& out) {
  if (sL >= 0.0) {
    df = L.d;
    out = fL;
    return true;
  }
  if (sR <= 0.0) {
    df = R.d;
    out = fR;
    return true;
  }
  if (Abs(sR - sL) <= kRiemannDryDepth) {
    df = 0.5 * (L.d + R.d);
    out = Mean(fL, fR);
    return true;
  }
  return false;
}

// Solver 2: HLL of Harten, Lax and van Leer (1983) with two-rarefaction estimates of the wave
// speeds (Toro 2001).
TAVRIN_DEVICE Vec3 HllFlux(const RiemannSide& L, const RiemannSide& R, double nx, double ny,
                              double& df) {
  const double unL = L.u * nx + L.v * ny;
  const double unR = R.u * nx + R.v * ny;
  const double cL = Celerity(L.h);
  const double cR = Celerity(R.h);
  const double uStar = 0.5 * (unL + unR) + cL - cR;
  const double cStar = 0.25 * (unL - unR) + 0.5 * (cL + cR);
  double sL = Min(unL - cL, uStar - cStar);
  double sR = Max(unR + cR, uStar + cStar);
  DryBedSpeeds(L, R, unL, unR, cL, cR, sL, sR);

  const Vec3 fL = PhysicalFlux(L, nx, ny);
  const Vec3 fR = PhysicalFlux(R, nx, ny);
  Vec3 outer;
  if (HllOuterFlux(L, R, fL, fR, sL, sR, df, outer)) return outer;
  return HllStar(L, R, fL, fR, sL, sR, df);
}

// Solver 3: HLLC in the shallow-water form of Toro et al. (1994): HLL of Harten, Lax and van
// Leer (1983) for mass and normal momentum with the Roe-averaged wave speeds of Einfeldt (1988);
// the tangential
// momentum is carried by the mass flux with the tangential velocity of the side upwind of the
// contact wave. The normal/tangential split divides by |n| (1 to rounding), so that the
// tangential direction is a unit vector to the last bit.
TAVRIN_DEVICE Vec3 HllcRoeFlux(const RiemannSide& L, const RiemannSide& R, double nx,
                                  double ny, double& df) {
  const double unL = L.u * nx + L.v * ny;
  const double unR = R.u * nx + R.v * ny;
  const double hL = Depth(L.h);
  const double hR = Depth(R.h);
  const double n2 = nx * nx + ny * ny;
  const double nn = sqrt(n2);
  const double cL = Celerity(hL);
  const double cR = Celerity(hR);
  const double rL = sqrt(hL);
  const double rR = sqrt(hR);
  const double unBar = rL + rR > 0.0 ? (rL * unL + rR * unR) / (rL + rR) : 0.5 * (unL + unR);
  const double cBar = sqrt(0.5 * kGravity * (hL + hR));
  double sL = Min(unL - cL, unBar - cBar);
  double sR = Max(unR + cR, unBar + cBar);
  DryBedSpeeds(L, R, unL, unR, cL, cR, sL, sR);

  const Vec3 fL = PhysicalFlux(L, nx, ny);
  const Vec3 fR = PhysicalFlux(R, nx, ny);
  Vec3 outer;
  if (HllOuterFlux(L, R, fL, fR, sL, sR, df, outer)) return outer;

  // Contact speed; only its sign is used. The denominator is non-positive and vanishes only
  // when both sides are empty, where the side is decided by the mean wave speed.
  const double den = hR * (unR - sR) - hL * (unL - sL);
  const double sStar =
      Abs(den) > kRiemannDivisionGuard
          ? (sL * hR * (unR - sR) - sR * hL * (unL - sL)) / den
          : 0.5 * (sL + sR);

  const Vec3 hll = HllStar(L, R, fL, fR, sL, sR, df);
  const double ex = nx / nn;
  const double ey = ny / nn;
  const double fn = hll.x * ex + hll.y * ey;
  const double vt = sStar >= 0.0 ? L.v * ex - L.u * ey : R.v * ex - R.u * ey;
  const double ft = hll.h * vt;
  return Vec3{hll.h, ex * fn - ey * ft, ey * fn + ex * ft};
}

// One-sided HLLC star flux F_X + s_X (U*_X - U_X) with U = (h, p, q). The star state has the
// depth h*_X, normal velocity sStar (in the units of u . n) and the tangential velocity of X.
TAVRIN_DEVICE Vec3 HllcSide(const RiemannSide& X, const Vec3& fX, double unX, double sX,
                               double sStar, double nx, double ny, double n2) {
  const double hX = Depth(X.h);
  const double den = kRiemannDivisionGuard + sX - sStar;
  const double hStar = den != 0.0 ? (kRiemannDivisionGuard - unX + sX) * hX / den : 0.0;
  const double shift = (sStar - unX) / n2;
  const double pStar = hStar * (X.u + shift * nx);
  const double qStar = hStar * (X.v + shift * ny);
  return Vec3{fX.h + sX * (hStar - hX), fX.x + sX * (pStar - X.p), fX.y + sX * (qStar - X.q)};
}

// Solver 4: HLLC of Toro, Spruce and Speares (1994) with two-rarefaction wave speeds and the
// dry-bed front speeds (Toro 2001).
// Beside a wet side, a flooded side (state 2) that holds water takes the wet speeds: at the
// level of its wet neighbour it must exchange nothing with it, and the dry-bed speeds would
// drain the wet side into it (U = h here, so the speeds do not cancel as in HLL).
TAVRIN_DEVICE Vec3 HllcTwoRarefactionFlux(const RiemannSide& L, const RiemannSide& R,
                                             double nx, double ny, double& df) {
  bool wetL = HasWater(L);
  bool wetR = HasWater(R);
  if (wetL && R.wet == 2 && R.h > kRiemannDryDepth) wetR = true;
  if (wetR && L.wet == 2 && L.h > kRiemannDryDepth) wetL = true;
  if (!wetL && !wetR) {
    // No water on the face: nothing moves, and nothing may divide by a vanishing speed.
    df = 0.5 * (L.d + R.d);
    return Vec3{0.0, 0.0, 0.0};
  }
  const double n2 = nx * nx + ny * ny;
  const double unL = L.u * nx + L.v * ny;
  const double unR = R.u * nx + R.v * ny;
  const double cL = Celerity(L.h);
  const double cR = Celerity(R.h);
  double sL, sR, sStar;
  if (wetL && wetR) {
    const double uStar = 0.5 * (unL + unR) + cL - cR;
    const double cStar = 0.25 * (unL - unR) + 0.5 * (cL + cR);
    sL = Min(unL - cL, uStar - cStar);
    sR = Max(unR + cR, uStar + cStar);
    sStar = uStar;
  } else if (!wetL) {
    sL = unR - 2.0 * cR;
    sR = unR + cR;
    sStar = sL;
  } else {
    sL = unL - cL;
    sR = unL + 2.0 * cL;
    sStar = sR;
  }

  if (sL >= 0.0) {
    df = L.d;
    return PhysicalFlux(L, nx, ny);
  }
  if (sR <= 0.0) {
    df = R.d;
    return PhysicalFlux(R, nx, ny);
  }
  df = 0.5 * (L.d + R.d);
  // With a dry side the contact sits on that side's front, so only the wet side's star state
  // is ever formed (the dry side's would divide by the guard alone).
  if (sStar >= 0.0) return HllcSide(L, PhysicalFlux(L, nx, ny), unL, sL, sStar, nx, ny, n2);
  return HllcSide(R, PhysicalFlux(R, nx, ny), unR, sR, sStar, nx, ny, n2);
}

}  // namespace riemann_detail

// Flux through a face with the unit normal (nx, ny) pointing from L to R (metric on every mesh:
// the solver turns the radian geometry of "LONG/LAT" meshes into metres at set-up). hEps: depth threshold (mass depth). The set-up
// refuses solvers outside RiemannSolverHD. entropyFix 0/1 (Roe only; other values act as 0).
// df: the face still-water depth on entry; solvers 2..4 update it, 0 and 1 leave it.
// A zero normal gives zero fluxes.
TAVRIN_DEVICE void RiemannFluxHD(const RiemannSide& L, const RiemannSide& R, double nx,
                                    double ny, double hEps, RiemannSolverHD solver, int entropyFix,
                                    double length, double& df, RiemannFlux& out) {
  using namespace riemann_detail;
  Vec3 f{0.0, 0.0, 0.0};
  if (nx * nx + ny * ny > 0.0) {
    switch (solver) {
      case kRiemannCentral: f = CentralFlux(L, R, nx, ny); break;
      case kRiemannRoe: f = RoeFlux(L, R, nx, ny, hEps, entropyFix); break;
      case kRiemannHll: f = HllFlux(L, R, nx, ny, df); break;
      case kRiemannHllcRoe: f = HllcRoeFlux(L, R, nx, ny, df); break;
      case kRiemannHllc: f = HllcTwoRarefactionFlux(L, R, nx, ny, df); break;
    }
  }
  out.fh = f.h;
  out.mass = f.h * length;
  out.fx = f.x * length;
  out.fy = f.y * length;
}

// Wall face seen from wet side X (normal pointing out of X towards the wall): momentum flux
// (P nx, P ny) * length, no mass flux. landCondition 2 uses the star depth
// h* = max(0, u_n + 2 sqrt(g h'))^2 / (4 g) when h' > 0, the depth a reflecting wall holds
// against flow towards it (u_n > 0) or away from it; other types P = g/2 (h'^2 - d^2).
TAVRIN_DEVICE void WallFluxHD(const RiemannSide& X, double nx, double ny, int landCondition,
                                 double length, double& fx, double& fy) {
  double pressure;
  if (landCondition == 2 && X.hp > 0.0) {
    const double un = X.u * nx + X.v * ny;
    const double a = riemann_detail::Max(0.0, un + 2.0 * sqrt(kGravity * X.hp));
    const double hStar = a * a / (4.0 * kGravity);
    pressure = 0.5 * kGravity * (hStar * hStar - X.d * X.d);
  } else {
    pressure = riemann_detail::Pressure(X);
  }
  fx = pressure * nx * length;
  fy = pressure * ny * length;
}
