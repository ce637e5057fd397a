// The kernels of flooding and drying type 2, where every element that holds water takes part
// in the mass and momentum equations from the first film:
//   CalcFluxInternalWetDryHD2D  flux through a two-sided face (hydrostatic reconstruction)
//   CalcFluxExternalWetDryHD2D  flux through a one-sided face (open boundary or land wall)
//   CalcDrainingFactorHD2D      share of the stage step an element can feed its outflow
//   ScaleFaceWetDryHD2D         a face's fluxes limited by the draining factor of its upwind side
//   CalcSolutionWetDryHD2D      gather of an element's faces and the element update
// Same views and launcher as KernelsHD2D.h; the stage runs them in this order.
//
// Hydrostatic reconstruction, Audusse, Bouchut, Bristeau, Klein & Perthame (2004): each side's
// depth at a face is taken over the higher of the two beds, h* = max(0, eta - max(zL, zR)), and
// the Riemann solver sees (h*, h* u). Each side then receives, relative to the pressure of its
// own cell depth (which sums to nothing over a closed element), the momentum
//   -l [ F - n g/2 h*^2 + n g/2 (h_f + h) (eta_f - eta) ]
// where the last term is the centred bed-slope part of second order (zero in first order). A
// lake at rest gives identical states on both sides and therefore zero to the last bit, also
// against a dry shore, where both h* vanish.
//
// Positivity without clipping, by draining time steps, Bollermann, Chen, Kurganov & Noelle
// (2013): an element whose outflow over the stage would take more water than it holds has its
// outflowing faces' fluxes scaled down to what it holds, so no depth turns negative.
//
// Velocities from discharges desingularised, Kurganov & Petrova (2007):
//   u = sqrt(2) h m / sqrt(h^4 + max(h^4, eps^4)), eps the film depth,
// which is m / h above eps and goes to zero with h below it; below eps the discharge of an
// element that did not gain water over the step is set back to h u after the update, which
// only takes momentum away.
#pragma once

#include <cstdint>

#include "hd/KernelsHD2D.h"

// Kept below one so that rounding in the element sums never takes a drained element below zero.
inline constexpr double kDrainingMargin = 1.0 - 1e-12;

// The factor that turns a discharge into the desingularised velocity in water of depth h:
// 1 / h from eps on, sqrt(2) h / sqrt(h^4 + eps^4) below, 0 without water. Selects only, so
// that face loops vectorise (the candidate not taken may be computed and dropped).
TAVRIN_DEVICE double FilmFactorHD(double h, double eps) {
  const double h2 = h * h, e2 = eps * eps;
  const bool full = h >= eps && h > 0.0;
  const double below = 1.4142135623730951 * h / sqrt(h2 * h2 + e2 * e2);
  return full ? 1.0 / (full ? h : 1.0) : (h > 0.0 ? below : 0.0);
}

// Flux of the face between sides L and R over the reconstructed depths hL, hR with normal
// velocities unL, unR and tangential ones utL, utR: HLL for mass and normal momentum with the
// two-rarefaction wave speeds (one dry side: the dry-front speeds), tangential momentum upwinded
// with the mass flux. Results per unit length: the mass flux and, per side, the flux minus the
// hydrostatic pressure of that side's depth (normal gn, tangential gt).
struct WetDryFluxHD {
  double mass, gnL, gnR, gt;
};

TAVRIN_DEVICE WetDryFluxHD HllWetDryHD(double hL, double unL, double utL, double hR, double unR, double utR) {
  // Selects only (see FilmFactorHD): without water on either side every term below is zero.
  const bool wetL = hL > 0.0, wetR = hR > 0.0;
  const double cL = sqrt(kGravity * hL), cR = sqrt(kGravity * hR);
  const double us = 0.5 * (unL + unR) + cL - cR;
  const double cs = 0.25 * (unL - unR) + 0.5 * (cL + cR);
  const double sL = wetL ? (wetR ? device::Min(unL - cL, us - cs) : unL - cL) : unR - 2.0 * cR;
  const double sR = wetR ? (wetL ? device::Max(unR + cR, us + cs) : unR + cR) : unL + 2.0 * cL;
  // With sL clipped to <= 0 and sR to >= 0 one formula covers the supersonic cases as well:
  // the flux is F_L + devL = F_R + devR (F_L itself when sL >= 0, F_R when sR <= 0).
  const double a = device::Min(sL, 0.0), b = device::Max(sR, 0.0);
  const double den = b - a;
  const double inv = 1.0 / (den > 0.0 ? den : 1.0);
  // Jumps of the physical flux and of the state (mass, normal momentum).
  const double mL = hL * unL, mR = hR * unR;
  const double dFh = mR - mL;
  const double dFn = (mR * unR - mL * unL) + 0.5 * kGravity * (hR * hR - hL * hL);
  const double dUh = hR - hL, dUn = mR - mL;
  WetDryFluxHD r;
  r.mass = mL - a * (dFh - b * dUh) * inv;
  r.gnL = mL * unL - a * (dFn - b * dUn) * inv;
  r.gnR = mR * unR - b * (dFn - a * dUn) * inv;
  r.gt = r.mass * (r.mass > 0.0 ? utL : utR);
  return r;
}

// The two-sided face f in first order, with selects only, so that a loop over faces
// vectorises (the stage runs it over the two-sided faces of first-order runs).
TAVRIN_DEVICE void CalcFluxInternalWetDryFirstHD2D(const MeshViewHD2D& m, const StateViewHD2D& s,
                                                   const OptionsHD2D& o, std::int32_t f, const FaceArraysHD2D& out) {
  const std::int32_t L = m.left[f], R = m.right[f];
  const double eps = o.filmDepth, nx = m.nx[f], ny = m.ny[f], length = m.length[f];
  const double hcL = s.h[L], hcR = s.h[R], etaL = s.eta[L], etaR = s.eta[R];
  const double rL = FilmFactorHD(hcL, eps), rR = FilmFactorHD(hcR, eps);
  const double uL = s.p[L] * rL, vL = s.q[L] * rL, uR = s.p[R] * rR, vR = s.q[R] * rR;
  const std::int32_t k0 = m.faceNodeStart[f];
  const double zFace = 0.5 * (m.nodeZ[m.faceNodeList[k0]] + m.nodeZ[m.faceNodeList[k0 + 1]]);
  const double zL = hcL > 0.0 && etaL > zFace ? zFace : etaL;
  const double zR = hcR > 0.0 && etaR > zFace ? zFace : etaR;
  const double zf = device::Max(zL, zR);
  const double hL = PositivePartHD(etaL - zf), hR = PositivePartHD(etaR - zf);
  const WetDryFluxHD g = HllWetDryHD(hL, uL * nx + vL * ny, vL * nx - uL * ny, hR, uR * nx + vR * ny,
                                     vR * nx - uR * ny);
  out.mass[f] = g.mass * length;
  out.pL[f] = -length * (nx * g.gnL - ny * g.gt);
  out.qL[f] = -length * (ny * g.gnL + nx * g.gt);
  out.pR[f] = length * (nx * g.gnR - ny * g.gt);
  out.qR[f] = length * (ny * g.gnR + nx * g.gt);
}

// ---------------------------------------------------------------------------------------------
// Two-sided face f: levels and discharges of both sides as the stage's order gives them (cell
// values, or the reconstruction), both sides on the bed of the face's nodes, then the
// hydrostatic reconstruction over the higher bed.
TAVRIN_DEVICE void CalcFluxInternalWetDryHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                              std::int32_t f, const FaceArraysHD2D& out) {
  if (!o.second) {
    CalcFluxInternalWetDryFirstHD2D(m, s, o, f, out);
    return;
  }
  const std::int32_t L = m.left[f], R = m.right[f];
  FaceSharesHD2D r{0.0, 0.0, 0.0, 0.0, 0.0};
  if (s.h[L] > 0.0 || s.h[R] > 0.0) {
    FaceValuesHD2D v{ElementSideHD(s, L), ElementSideHD(s, R), 0.0, false};
    if (o.second) {
      OptionsHD2D own = o;
      own.faceAverageD = 0;
      own.faceLimitDry = false;
      CalcFaceValuesHD2D(m, s, own, f, v);
    }
    const double eps = o.filmDepth, nx = m.nx[f], ny = m.ny[f], length = m.length[f];
    const double rL = FilmFactorHD(v.L.h, eps), rR = FilmFactorHD(v.R.h, eps);
    double uL = v.L.p * rL, vL = v.L.q * rL, uR = v.R.p * rR, vR = v.R.q * rR;
    if (v.reconstructed) {
      // Discharges and depths are reconstructed apart: their quotient is kept within the two
      // cells' velocities, or a thin face depth under a full discharge would send a film
      // ahead of the front.
      const double rcL = FilmFactorHD(s.h[L], eps), rcR = FilmFactorHD(s.h[R], eps);
      const double ucL = s.p[L] * rcL, vcL = s.q[L] * rcL, ucR = s.p[R] * rcR, vcR = s.q[R] * rcR;
      auto clamp = [](double x, double a, double b) {
        const double lo = device::Min(a, b), hi = device::Max(a, b);
        return x < lo ? lo : x > hi ? hi : x;
      };
      uL = clamp(uL, ucL, ucR);
      uR = clamp(uR, ucL, ucR);
      vL = clamp(vL, vcL, vcR);
      vR = clamp(vR, vcL, vcR);
    }
    // The bed at the face is the mean of its end nodes' beds, which is what a side with water
    // stands on there (a bed continuous across the face keeps the first-order scheme
    // consistent on slopes that are steep against the depth). A side without water, or
    // whose level lies below that bed, stands on its level. The face depth of a side is then
    // h_f = level - bed, and h* = max(0, level - the higher of the two beds).
    const std::int32_t k0 = m.faceNodeStart[f];
    const double zFace = 0.5 * (m.nodeZ[m.faceNodeList[k0]] + m.nodeZ[m.faceNodeList[k0 + 1]]);
    auto stand = [&](FaceSideHD2D& x, std::int32_t e) {
      const bool covered = s.h[e] > 0.0 && x.eta > zFace;
      x.d = covered ? -zFace : -x.eta;
      x.h = covered ? x.eta - zFace : 0.0;
    };
    stand(v.L, L);
    stand(v.R, R);
    const double zf = device::Max(-v.L.d, -v.R.d);
    const double hL = PositivePartHD(v.L.eta - zf), hR = PositivePartHD(v.R.eta - zf);
    const WetDryFluxHD g = HllWetDryHD(hL, uL * nx + vL * ny, vL * nx - uL * ny, hR, uR * nx + vR * ny,
                                       vR * nx - uR * ny);
    // Centred bed-slope parts of the reconstructed level (zero with cell values).
    const double cL = 0.5 * kGravity * (v.L.h + s.h[L]) * (v.L.eta - s.eta[L]);
    const double cR = 0.5 * kGravity * (v.R.h + s.h[R]) * (v.R.eta - s.eta[R]);
    r.mass = g.mass * length;
    r.pL = -length * (nx * (g.gnL + cL) - ny * g.gt);
    r.qL = -length * (ny * (g.gnL + cL) + nx * g.gt);
    r.pR = length * (nx * (g.gnR + cR) - ny * g.gt);
    r.qR = length * (ny * (g.gnR + cR) + nx * g.gt);
  }
  out.mass[f] = r.mass;
  out.pL[f] = r.pL;
  out.qL[f] = r.qL;
  out.pR[f] = r.pR;
  out.qR[f] = r.qR;
}

// One-sided face f. A land wall reflects the element's water (HLL between the element and its
// mirror image: no mass, normal momentum h un (un + |un| + c) beyond the pressure at rest).
// An open boundary takes the boundary flux of the other types, whose momentum share carries
// the engine's pressure split; it is moved onto the cell-pressure reference of this scheme.
TAVRIN_DEVICE void CalcFluxExternalWetDryHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                              const BoundaryViewHD2D& bv, std::int32_t f,
                                              const FaceArraysHD2D& out) {
  const std::int32_t slot = bv.faceSlot != nullptr ? bv.faceSlot[f] : 0;
  const std::int32_t L = m.left[f];
  const double nx = m.nx[f], ny = m.ny[f], length = m.length[f];
  BoundaryShares r{0.0, 0.0, 0.0};
  if (slot > 0) {
    BoundaryFluxHD2D(m, s, o, bv.faces[slot], f, nx, ny, length, r);
    if (s.wet[L] == kWet && bv.faces[slot].type != kBoundaryCyclic) {
      const double eta = s.h[L] - s.d[L];
      r.p += 0.5 * kGravity * length * nx * eta * eta;
    }
  } else if (s.h[L] > 0.0) {
    // The water at the wall stands on the bed of the wall's end nodes, as at two-sided faces.
    const double h = s.h[L], eps = o.filmDepth;
    const std::int32_t k0 = m.faceNodeStart[f];
    const double zFace = 0.5 * (m.nodeZ[m.faceNodeList[k0]] + m.nodeZ[m.faceNodeList[k0 + 1]]);
    const double hf = PositivePartHD(s.h[L] - s.d[L] - zFace);
    const double un = (s.p[L] * nx + s.q[L] * ny) * FilmFactorHD(h, eps);
    const double gn = hf * un * (un + device::Abs(un) + sqrt(kGravity * hf));
    r.p = -length * nx * gn;
    r.q = -length * ny * gn;
  }
  out.mass[f] = r.mass;
  out.pL[f] = r.p;
  out.qL[f] = r.q;
}

// Share of the stage step tau over which element i can feed the outflow of its faces: 1 when
// it holds enough water, else the volume it holds (after a negative mass source) over the
// outflow.
TAVRIN_DEVICE double CalcDrainingFactorHD2D(const MeshViewHD2D& m, const FaceArraysHD2D& fa,
                                            const SolutionViewHD2D& u, std::int32_t i, double tau) {
  double outflow = 0.0;
  for (std::int32_t k = m.elementFaceStart[i]; k < m.elementFaceStart[i + 1]; ++k) {
    const std::int32_t f = m.elementFaceList[k];
    const double mass = m.left[f] == i ? fa.mass[f] : -fa.mass[f];
    outflow += PositivePartHD(mass);
  }
  if (!(outflow > 0.0)) return 1.0;
  const double source = u.massSource[i] < 0.0 ? u.massSource[i] : 0.0;
  const double held = PositivePartHD(u.h0[i] + tau * source) * m.area[i];
  const double need = tau * outflow;
  return need > kDrainingMargin * held ? kDrainingMargin * held / need : 1.0;
}

// Face f limited by the draining factor of the side its water leaves (boundary inflow is not
// limited).
TAVRIN_DEVICE void ScaleFaceWetDryHD2D(const MeshViewHD2D& m, const double* drain, std::int32_t f,
                                       const FaceArraysHD2D& fa) {
  const std::int32_t L = m.left[f], R = m.right[f];
  const double mass = fa.mass[f];
  const double theta = mass > 0.0 ? drain[L] : (R > 0 && mass < 0.0 ? drain[R] : 1.0);
  if (theta == 1.0) return;
  fa.mass[f] *= theta;
  fa.pL[f] *= theta;
  fa.qL[f] *= theta;
  if (R > 0) {
    fa.pR[f] *= theta;
    fa.qR[f] *= theta;
  }
}

// Element update: every element, whatever its wet state, takes its mass and momentum; the
// sources and the semi-implicit friction use the desingularised velocity of the stage's state.
TAVRIN_DEVICE void CalcSolutionWetDryHD2D(const MeshViewHD2D& m, const FaceArraysHD2D& fa, const SolutionViewHD2D& u,
                                          const OptionsHD2D& o, std::int32_t i, double tau) {
  double ah = 0.0, ap = 0.0, aq = 0.0;
  GatherFaceSumsHD2D(m, fa, i, ah, ap, aq);
  const double r = 1.0 / m.area[i];
  const double Dh = ah * r, Dp = ap * r, Dq = aq * r;
  const double hc = u.h[i], pc = u.p[i], qc = u.q[i];
  if (u.hStart != nullptr) u.hStart[i] = u.h0[i];
  const double hNew = u.h0[i] + tau * (Dh + u.massSource[i]);
  const double eps = o.filmDepth;
  const double rc = FilmFactorHD(hc, eps);
  const double uc = pc * rc, vc = qc * rc;
  const bool water = hc > 0.0;
  const double rot = u.coriolis[i] + u.curvature[i] * uc;
  const double Rp = Dp + (water ? qc * rot + u.forceX[i] : 0.0);
  const double Rq = Dq - (water ? pc * rot - u.forceY[i] : 0.0);
  const double drag = u.drag[i];
  double pn = u.p0[i] + tau * Rp, qn = u.q0[i] + tau * Rq;
  if (drag > 0.0 && water) {
    double kappa = drag * sqrt(uc * uc + vc * vc) / hc;
    pn /= 1.0 + tau * kappa;
    qn /= 1.0 + tau * kappa;
    if (o.implicit2 && hNew > eps && hNew > 0.0) {
      kappa = drag * sqrt(pn * pn + qn * qn) / (hNew * hNew);
      pn = (u.p0[i] + tau * Rp) / (1.0 + tau * kappa);
      qn = (u.q0[i] + tau * Rq) / (1.0 + tau * kappa);
    }
  }
  // A film that gained water over the step keeps the momentum that came with it: taking it
  // away would start every element a front wets nearly at rest and hold the front back (the
  // thin water behind a dry-bed front then runs slower than the water feeding it). A film
  // that did not gain water is desingularised, so that one draining to nothing loses its
  // momentum with its depth.
  if (!(hNew >= eps) && !(hNew > u.h0[i])) {
    const double keep = hNew * FilmFactorHD(hNew, eps);
    pn *= keep;
    qn *= keep;
  }
  u.h[i] = hNew;
  u.p[i] = pn;
  u.q[i] = qn;
}
