// Kernels of the 2-D advection-dispersion solver: flat 1-based views and header-only bodies that
// the loop launcher runs over faces and elements (the same bodies serve the CPU threads, the
// sub-domains and the device).
//
// Per-element arrays hold the components innermost: the value of component k (0-based) of
// element e sits at [e * nc + k], so a face reads its geometry and volume flux once for all
// components. Face mass fluxes are stored per face ([f * nc + k], positive from left to right)
// and gathered by each element in its own pass, so no two iterations write the same entry.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "mesh/FaceValue.h"
#include "platform/Device.h"

// Boundary treatments of an open face for one component (the value the face carries on inflow).
enum : std::int32_t {
  kBoundaryADInside = 1,    // the element's own concentration (zero gradient)
  kBoundaryADValue = 2,     // a given concentration on inflow
  kBoundaryADValueMix = 3,  // a given concentration on inflow, and dispersion towards it
  kBoundaryADClean = 4,     // water free of the component on inflow
  kBoundaryADReturn = 5,    // on inflow the concentration that last flowed out through the face
};

// The mesh as the transport kernels read it.
struct MeshViewAD2D {
  std::int32_t nc = 1;
  const std::int32_t *left = nullptr, *right = nullptr;
  const std::int32_t *faceStart = nullptr, *faceList = nullptr;  // element -> faces
  // Beside faceList, per element-face: +f where the element is the face's left side, -f where it
  // is the right side, and the element across the face (0 on boundary faces).
  const std::int32_t *signedFace = nullptr, *neighbour = nullptr;
  const double *xc = nullptr, *yc = nullptr;      // element centroids (mesh coordinates)
  const double *fx = nullptr, *fy = nullptr;      // face centres
  const double *fxr = nullptr, *fyr = nullptr;    // face reconstruction points (may be null)
  const double* lengthScale = nullptr;
  // FaceShare2D of every face for the face-value kind in use, [2 f] with the left element
  // upwind, [2 f + 1] with the right one (null: computed per face value).
  const double* share = nullptr;
  const double* length = nullptr;                 // face length, m
  // Dispersion geometry per face: 1 / the normal distance between the centroids (m), and the
  // part of the centroid-to-centroid vector along the face (mesh coordinates): the mean
  // gradient's share of the difference that is not across the face.
  const double *invNormalDistance = nullptr, *tx = nullptr, *ty = nullptr;
  // Boundary faces: distance from the element centroid to the face centre (m).
  const double* boundaryDistance = nullptr;
};

// The state the face kernel reads.
struct StateViewAD2D {
  const double* c = nullptr;        // concentration [e * nc + k]
  const double *gx = nullptr, *gy = nullptr;  // limited gradients [e * nc + k] (second order)
  const double* disp = nullptr;     // dispersion coefficient [e * nc + k], m2/s (null: none)
  // Depth at the stage's time: linear between the sub-step's start and end depths.
  const double *hStart = nullptr, *hEnd = nullptr;
  double theta = 0.0;
  TAVRIN_DEVICE double H(std::int32_t e) const { return hStart[e] + theta * (hEnd[e] - hStart[e]); }
  const double* faceQ = nullptr;    // face volume flux, m3/s, left to right
  const std::int32_t* wet = nullptr;
  // Open boundary faces: the boundary slot of face f (0: not open), the treatment and value per
  // slot and component ([slot * nc + k]).
  const std::int32_t* boundarySlot = nullptr;
  const std::int32_t* boundaryType = nullptr;
  const double* boundaryValue = nullptr;
  std::int32_t secondOrder = 0, faceValueLimiter = 2;
};

TAVRIN_DEVICE double FaceDispersionAD(double dL, double dR) {
  // Interface coefficient min(D_L + D_R, 4 D_L, 4 D_R) / 2: D for equal coefficients, never
  // more than twice the smaller one, zero when either side has none.
  return 0.5 * device::Min(dL + dR, device::Min(4.0 * dL, 4.0 * dR));
}

// Mass flux of component k out through the boundary face f: the face's volume flux with the
// element's concentration on outflow and the boundary treatment's on inflow (zero on faces that
// are not open).
TAVRIN_DEVICE double BoundaryFluxAD2D(const MeshViewAD2D& m, const StateViewAD2D& s, std::int32_t f,
                                      std::int32_t k) {
  const std::int32_t slot = s.boundarySlot != nullptr ? s.boundarySlot[f] : 0;
  if (slot <= 0) return 0.0;
  const std::int32_t nc = m.nc, L = m.left[f];
  const double q = s.faceQ[f];
  const double cL = s.c[static_cast<std::int64_t>(L) * nc + k];
  const std::int64_t j = static_cast<std::int64_t>(slot) * nc + k;
  const std::int32_t type = s.boundaryType[j];
  double cf = cL;
  if (q < 0.0) {
    if (type == kBoundaryADValue || type == kBoundaryADValueMix || type == kBoundaryADReturn)
      cf = s.boundaryValue[j];
    else if (type == kBoundaryADClean)
      cf = 0.0;
  }
  double F = q * cf;
  if (type == kBoundaryADValueMix && s.disp != nullptr && s.wet[L] != 0)
    F -= s.disp[static_cast<std::int64_t>(L) * nc + k] * s.H(L) * m.length[f] * (s.boundaryValue[j] - cL) /
         m.boundaryDistance[f];
  return F;
}

// Mass flux of every component through face f (first-order upwind or upwind-side
// reconstruction; Godunov 1959 / van Leer 1979), minus the depth-weighted dispersive flux whose
// normal gradient is the two-point difference corrected by the mean gradient along the face
// (exact for a linear field).
TAVRIN_DEVICE void CalcFaceFluxAD2D(const MeshViewAD2D& m, const StateViewAD2D& s, std::int32_t f,
                                    double* flux) {
  const std::int32_t nc = m.nc;
  const std::int32_t L = m.left[f], R = m.right[f];
  const double q = s.faceQ[f];
  double* out = flux + static_cast<std::int64_t>(f) * nc;
  const double* cL = s.c + static_cast<std::int64_t>(L) * nc;
  if (R <= 0) {
    for (std::int32_t k = 0; k < nc; ++k) out[k] = BoundaryFluxAD2D(m, s, f, k);
    return;
  }
  const double* cR = s.c + static_cast<std::int64_t>(R) * nc;
  const bool bothWet = s.wet[L] != 0 && s.wet[R] != 0;
  // The upwind side by a masked index, not a branch: the direction of the flow is what the
  // branch predictor cannot guess.
  const std::int32_t upMask = -static_cast<std::int32_t>(q > 0.0);  // all bits where L is upwind
  const std::int32_t U = R ^ ((R ^ L) & upMask), D = L ^ R ^ U;
  const double* cU = s.c + static_cast<std::int64_t>(U) * nc;
  const double* cD = s.c + static_cast<std::int64_t>(D) * nc;
  const bool reconstruct = bothWet && s.secondOrder != 0;
  const bool disperse = bothWet && s.disp != nullptr;
  const double xP = m.fxr != nullptr ? m.fxr[f] : m.fx[f];
  const double yP = m.fyr != nullptr ? m.fyr[f] : m.fy[f];
  const double share = m.share != nullptr ? m.share[2 * static_cast<std::int64_t>(f) + 1 + upMask] : -1.0;
  const double lengthU = reconstruct && s.faceValueLimiter == 3 ? m.lengthScale[U] : 0.0;  // (kind 3 only)
  for (std::int32_t k = 0; k < nc; ++k) {
    double cf = cU[k];
    if (reconstruct) {
      const std::int64_t iU = static_cast<std::int64_t>(U) * nc + k;
      const std::int64_t iD = static_cast<std::int64_t>(D) * nc + k;
      cf = FaceValue2D(s.faceValueLimiter, m.xc[U], m.yc[U], m.xc[D], m.yc[D], m.fx[f], m.fy[f], xP, yP,
                       lengthU, cU[k], cD[k], s.gx[iU], s.gy[iU], s.gx[iD], s.gy[iD], share);
    }
    double F = q * cf;
    if (disperse) {
      const double hf = 0.5 * (s.H(L) + s.H(R));
      const std::int64_t iL = static_cast<std::int64_t>(L) * nc + k;
      const std::int64_t iR = static_cast<std::int64_t>(R) * nc + k;
      const double Df = FaceDispersionAD(s.disp[iL], s.disp[iR]);
      if (Df > 0.0) {
        double jump = cR[k] - cL[k];
        if (s.secondOrder != 0)
          jump -= 0.5 * ((s.gx[iL] + s.gx[iR]) * m.tx[f] + (s.gy[iL] + s.gy[iR]) * m.ty[f]);
        F -= Df * hf * m.length[f] * jump * m.invNormalDistance[f];
      }
    }
    out[k] = F;
  }
}

// First-order upwind advection without dispersion, element by element: each element evaluates
// its faces' fluxes itself (the same product q c_upwind as its neighbour, so the two sides cancel
// exactly) and no face array is written or read. Otherwise as CalcDerivativeElementAD2D.
TAVRIN_DEVICE void CalcDerivativeUpwindAD2D(const MeshViewAD2D& m, const StateViewAD2D& s, const double* area,
                                            double inflow, const double* sourceC, std::int32_t e, double* dmdt) {
  const std::int32_t nc = m.nc;
  double* d = dmdt + static_cast<std::int64_t>(e) * nc;
  const double* ce = s.c + static_cast<std::int64_t>(e) * nc;
  for (std::int32_t k = 0; k < nc; ++k) d[k] = 0.0;
  for (std::int32_t j = m.faceStart[e]; j < m.faceStart[e + 1]; ++j) {
    const std::int32_t f = m.faceList[j];
    const std::int32_t L = m.left[f], R = m.right[f];
    if (R <= 0) {
      for (std::int32_t k = 0; k < nc; ++k) d[k] -= BoundaryFluxAD2D(m, s, f, k);
      continue;
    }
    const double q = s.faceQ[f];
    const double* cu = s.c + static_cast<std::int64_t>(q > 0.0 ? L : R) * nc;
    if (L == e)
      for (std::int32_t k = 0; k < nc; ++k) d[k] -= q * cu[k];
    else
      for (std::int32_t k = 0; k < nc; ++k) d[k] += q * cu[k];
  }
  const double inv = 1.0 / area[e];
  for (std::int32_t k = 0; k < nc; ++k) {
    const double cs = (sourceC != nullptr && inflow > 0.0 && sourceC[k] == sourceC[k]) ? sourceC[k] : ce[k];
    d[k] = d[k] * inv + inflow * cs;
  }
}

// CalcDerivativeUpwindAD2D from the element's signed face and neighbour lists (no left/right
// look-ups; the same products in the same order, so the same bits), the open boundary faces'
// fluxes read from `faceFlux` (stored by the boundary pass; zero on closed faces). Returns the
// volume flux leaving the element (m3/s), the numerator of its emptying rate.
TAVRIN_DEVICE double CalcDerivativeUpwindOutflowAD2D(const MeshViewAD2D& m, const StateViewAD2D& s,
                                                     const double* faceFlux, const double* area, double inflow,
                                                     const double* sourceC, std::int32_t e, double* dmdt) {
  const std::int32_t nc = m.nc;
  double* d = dmdt + static_cast<std::int64_t>(e) * nc;
  const double* ce = s.c + static_cast<std::int64_t>(e) * nc;
  for (std::int32_t k = 0; k < nc; ++k) d[k] = 0.0;
  double out = 0.0;
  for (std::int32_t j = m.faceStart[e]; j < m.faceStart[e + 1]; ++j) {
    const std::int32_t sf = m.signedFace[j], n = m.neighbour[j];
    const bool isLeft = sf > 0;
    const std::int32_t f = isLeft ? sf : -sf;
    const double q = s.faceQ[f];
    const double qOut = isLeft ? q : -q;
    if (qOut > 0.0) out += qOut;
    if (n <= 0) {
      const double* F = faceFlux + static_cast<std::int64_t>(f) * nc;
      for (std::int32_t k = 0; k < nc; ++k) d[k] -= F[k];
      continue;
    }
    // Upwind is the left side where q > 0: this element when it is that side. Adding -q c is
    // subtracting q c to the bit, so the side selects a sign instead of a branch.
    const double* cu = (q > 0.0) == isLeft ? ce : s.c + static_cast<std::int64_t>(n) * nc;
    const double qs = isLeft ? -q : q;
    for (std::int32_t k = 0; k < nc; ++k) d[k] += qs * cu[k];
  }
  const double inv = 1.0 / area[e];
  for (std::int32_t k = 0; k < nc; ++k) {
    const double cs = (sourceC != nullptr && inflow > 0.0 && sourceC[k] == sourceC[k]) ? sourceC[k] : ce[k];
    d[k] = d[k] * inv + inflow * cs;
  }
  return out;
}

// The gathered face fluxes of K components (k0 .. k0 + K - 1) of element e into d, summed in
// registers; with `faceQ` also the volume flux leaving the element (q where it leaves, else +0:
// no branch on the direction of the flow, and the same sum as adding the leaving ones).
template <int K>
TAVRIN_DEVICE double GatherFluxComponentsAD2D(const MeshViewAD2D& m, const double* faceFlux, std::int32_t e,
                                              std::int32_t k0, const double* faceQ, double* d) {
  const std::int32_t nc = m.nc;
  double acc[K];
  for (int k = 0; k < K; ++k) acc[k] = 0.0;
  double out = 0.0;
  for (std::int32_t j = m.faceStart[e]; j < m.faceStart[e + 1]; ++j) {
    const std::int32_t sf = m.signedFace[j];
    const std::int32_t side = (sf >> 31) | 1;  // +1: the element is the face's left side, -1: right
    const double sign = static_cast<double>(-side);
    const std::int64_t f = sf * side;
    if (faceQ != nullptr) {
      const double q = faceQ[f] * static_cast<double>(side);
      out += 0.5 * (q + fabs(q));
    }
    const double* F = faceFlux + f * nc + k0;
    for (int k = 0; k < K; ++k) acc[k] += sign * F[k];
  }
  for (int k = 0; k < K; ++k) d[k0 + k] = acc[k];
  return out;
}

// The rate of change of m = h c of element e for every component: the gathered face fluxes
// over the metric area, plus the water the sub-step adds (sources and clipped volume, rate
// `inflow` in m/s) at the source concentration (the element's own, or `sourceC` when given and
// water is added). With the face volume fluxes `faceQ`, returns the volume flux leaving the
// element (m3/s; the numerator of its emptying rate, summed in the same visit), otherwise 0.
TAVRIN_DEVICE double CalcDerivativeElementAD2D(const MeshViewAD2D& m, const double* faceFlux,
                                               const double* c, const double* area, double inflow,
                                               const double* sourceC, std::int32_t e,
                                               double* dmdt, const double* faceQ = nullptr) {
  const std::int32_t nc = m.nc;
  double* d = dmdt + static_cast<std::int64_t>(e) * nc;
  const double* ce = c + static_cast<std::int64_t>(e) * nc;
  double out = 0.0;
  for (std::int32_t k0 = 0; k0 < nc;) {
    const double* q = k0 == 0 ? faceQ : nullptr;
    if (nc - k0 >= 4) {
      out += GatherFluxComponentsAD2D<4>(m, faceFlux, e, k0, q, d);
      k0 += 4;
    } else if (nc - k0 >= 2) {
      out += GatherFluxComponentsAD2D<2>(m, faceFlux, e, k0, q, d);
      k0 += 2;
    } else {
      out += GatherFluxComponentsAD2D<1>(m, faceFlux, e, k0, q, d);
      k0 += 1;
    }
  }
  const double inv = 1.0 / area[e];
  for (std::int32_t k = 0; k < nc; ++k) {
    const double cs = (sourceC != nullptr && inflow > 0.0 && sourceC[k] == sourceC[k]) ? sourceC[k] : ce[k];
    d[k] = d[k] * inv + inflow * cs;
  }
  return out;
}

// Largest rate (1/s) at which element e can be emptied at any time of the sub-step: the volume
// flux leaving it over its smallest volume, plus the dispersive exchange with its wet
// neighbours over its volume at the same time. Elements at or below the minimum depth do not
// count (they keep their concentration).
TAVRIN_DEVICE double CalcEmptyingRateAD2D(const MeshViewAD2D& m, const double* faceQ,
                                          const double* hStart, const double* hEnd,
                                          const std::int32_t* wet, const double* disp,
                                          const double* area, double hMin, std::int32_t e) {
  const double h = device::Min(hStart[e], hEnd[e]);
  if (!(h > hMin)) return 0.0;
  const std::int32_t nc = m.nc;
  double out = 0.0;
  for (std::int32_t j = m.faceStart[e]; j < m.faceStart[e + 1]; ++j) {
    const std::int32_t sf = m.signedFace[j], n = m.neighbour[j];
    const std::int32_t side = (sf >> 31) | 1;
    const std::int32_t f = sf * side;
    const double q = faceQ[f] * static_cast<double>(side);
    out += 0.5 * (q + fabs(q));  // q where it leaves, else +0: no branch on the direction
    if (disp == nullptr || n <= 0 || wet[e] == 0 || wet[n] == 0) continue;
    double Dmax = 0.0;
    for (std::int32_t k = 0; k < nc; ++k)
      Dmax = device::Max(Dmax, FaceDispersionAD(disp[static_cast<std::int64_t>(e) * nc + k],
                                                disp[static_cast<std::int64_t>(n) * nc + k]));
    // The exchange over the element's volume at time theta, D_f l (h_e + h_n) / (2 d_n A h_e),
    // is largest where h_n / h_e is: the ratio of two depths linear in theta is monotone, so at
    // the start or the end of the sub-step. Times h here for the common division below.
    const double ratio = device::Max(hStart[n] / hStart[e], hEnd[n] / hEnd[e]);
    out += Dmax * 0.5 * (1.0 + ratio) * h * m.length[f] * m.invNormalDistance[f];
  }
  return out / (area[e] * h);
}

// End of a transport sub-step for component k of one element (see
// UpdateConcentrationElementAD2D); the decayed and clipped amounts times A, multiplied by
// `sign`, are added to `decayed` and `clipped`.
TAVRIN_DEVICE void EndComponentAD2D(double h, double A, double hMin, double factor, double rate, double cMin,
                                    double cMax, double sign, double& m, double cIn, double& cOut, double& decayed,
                                    double& clipped) {
  if (rate > 0.0) {
    decayed += sign * (m * (1.0 - factor) * A);
    m *= factor;
  }
  cOut = cIn;
  if (!(h > 0.0)) return;
  const double before = m;
  if (m < cMin * h) m = cMin * h;
  if (m > cMax * h) m = cMax * h;
  if (m != before) clipped += sign * ((m - before) * A);
  if (h > hMin) cOut = m / h;
}

// End of a transport sub-step for one element (arrays offset to the element, nc components):
// first-order decay as the exact factor exp(-k tau) (`factor`, `rate` per component), the
// component limits at depth h, and c = m / h where h > hMin (otherwise the concentration is
// kept). The decayed and clipped amounts, times the area A, are added to the budget arrays.
// cIn and cOut may be the same array.
TAVRIN_DEVICE void UpdateConcentrationElementAD2D(std::int32_t nc, double h, double A, double hMin,
                                                  const double* factor, const double* rate, const double* cMin,
                                                  const double* cMax, double* m, const double* cIn, double* cOut,
                                                  double* decayed, double* clipped) {
  for (std::int32_t k = 0; k < nc; ++k)
    EndComponentAD2D(h, A, hMin, factor[k], rate[k], cMin[k], cMax[k], 1.0, m[k], cIn[k], cOut[k], decayed[k],
                     clipped[k]);
}

// What a whole one-stage sub-step of an element needs besides the views: the sub-step length
// tau, the time fraction of its end, the per-component decay and limits, the amounts in and
// out, the new concentrations and the budget arrays (all [e * nc + k]).
struct SubStepViewAD2D {
  const double* area = nullptr;
  const double* sourceC = nullptr;  // concentration of added water (null: the element's own)
  const double *factor = nullptr, *rate = nullptr, *cMin = nullptr, *cMax = nullptr;
  const double* mIn = nullptr;
  double *mOut = nullptr, *cOut = nullptr;
  double *source = nullptr, *decayed = nullptr, *clipped = nullptr;
  double tau = 0.0, thetaEnd = 1.0, hMin = 0.0;
  double sign = 1.0;  // -1: take back the budget additions of the same sub-step
};

// K components (k0 .. k0 + K - 1) of AdvanceUpwindElementAD2D, their derivative sums in
// registers; the outflow summed on the way when `countOut`.
template <int K>
TAVRIN_DEVICE double AdvanceUpwindComponentsAD2D(const MeshViewAD2D& m, const StateViewAD2D& s, const double* faceFlux,
                                                 const SubStepViewAD2D& u, double inflow, std::int32_t e,
                                                 std::int32_t k0, bool countOut) {
  const std::int32_t nc = m.nc;
  const double* c = s.c;
  const double* faceQ = s.faceQ;
  const std::int32_t *signedFace = m.signedFace, *neighbour = m.neighbour;
  const std::int64_t at = static_cast<std::int64_t>(e) * nc;
  const double* ce = c + at;
  double d[K];
  for (int k = 0; k < K; ++k) d[k] = 0.0;
  double out = 0.0;
  const std::int32_t j1 = m.faceStart[e + 1];
  for (std::int32_t j = m.faceStart[e]; j < j1; ++j) {
    const std::int32_t sf = signedFace[j], n = neighbour[j];
    const bool isLeft = sf > 0;
    const std::int32_t f = isLeft ? sf : -sf;
    const double q = faceQ[f];
    const double qOut = isLeft ? q : -q;
    if (countOut && qOut > 0.0) out += qOut;
    if (n <= 0) {
      const double* F = faceFlux + static_cast<std::int64_t>(f) * nc + k0;
      for (int k = 0; k < K; ++k) d[k] -= F[k];
      continue;
    }
    const double* cu = ((q > 0.0) == isLeft ? ce : c + static_cast<std::int64_t>(n) * nc) + k0;
    const double qs = isLeft ? -q : q;
    for (int k = 0; k < K; ++k) d[k] += qs * cu[k];
  }
  // Scalars to registers: the stores below may not change them.
  const double A = u.area[e], tau = u.tau, sign = u.sign, hMin = u.hMin;
  const double inv = 1.0 / A;
  const double h = s.hStart[e] + u.thetaEnd * (s.hEnd[e] - s.hStart[e]);
  const double* sourceC = u.sourceC;
  const double* mIn = u.mIn;
  double *mOut = u.mOut, *cOut = u.cOut, *source = u.source, *decayed = u.decayed, *clipped = u.clipped;
  for (int kk = 0; kk < K; ++kk) {
    const std::int32_t k = k0 + kk;
    const std::int64_t i = at + k;
    const double cs = (sourceC != nullptr && inflow > 0.0 && sourceC[k] == sourceC[k]) ? sourceC[k] : ce[k];
    const double dmdt = d[kk] * inv + inflow * cs;
    if (tau != 0.0 && inflow != 0.0) source[i] += sign * (tau * inflow * cs * A);
    // (1 m + 0 m + 1 tau dm/dt of the stage formula: the same bits for finite m.)
    double mNew = mIn[i] + tau * dmdt;
    EndComponentAD2D(h, A, hMin, u.factor[k], u.rate[k], u.cMin[k], u.cMax[k], sign, mNew, ce[k], cOut[i],
                     decayed[i], clipped[i]);
    mOut[i] = mNew;
  }
  return out;
}

// A one-stage first-order sub-step of element e without dispersion in one visit (upwind,
// Godunov 1959; forward Euler): the derivative of CalcDerivativeUpwindOutflowAD2D kept in
// registers, m + tau dm/dt with the water added at its concentration, and the end of the
// sub-step of UpdateConcentrationElementAD2D; the same operations in the same order as those
// three, so the same bits. The new amount and concentration go to arrays of their own, so a
// pass can be discarded: a second visit with sign -1 takes back its budget additions. Returns
// the volume flux leaving the element (m3/s).
TAVRIN_DEVICE double AdvanceUpwindElementAD2D(const MeshViewAD2D& m, const StateViewAD2D& s, const double* faceFlux,
                                              const SubStepViewAD2D& u, double inflow, std::int32_t e) {
  const std::int32_t nc = m.nc;
  double out = 0.0;
  for (std::int32_t k0 = 0; k0 < nc;) {
    const std::int32_t left = nc - k0;
    if (left >= 4) {
      out += AdvanceUpwindComponentsAD2D<4>(m, s, faceFlux, u, inflow, e, k0, k0 == 0);
      k0 += 4;
    } else if (left >= 2) {
      out += AdvanceUpwindComponentsAD2D<2>(m, s, faceFlux, u, inflow, e, k0, k0 == 0);
      k0 += 2;
    } else {
      out += AdvanceUpwindComponentsAD2D<1>(m, s, faceFlux, u, inflow, e, k0, k0 == 0);
      k0 += 1;
    }
  }
  return out;
}

// One face of AdvanceUpwindPlainAD2D: the upwind product taken from d, twice the outflow added
// to out. No branch on the direction of the flow (which the branch predictor cannot guess): the
// side is a sign taken from the signed face by integer arithmetic (q * -1 is -q to the bit),
// twice the outflow q + |q| (2q or +0; halving the sum once is exact, as halving each term) and
// the upwind element a masked index. (Where no water crosses the face the product is a zero of
// either sign, and a sum that starts at +0 takes no sign from a zero: the same bits as the
// general body's choice of side.)
template <int NC>
TAVRIN_DEVICE void AddUpwindFacePlainAD2D(const double* c, const double* faceQ, std::int32_t sf, std::int32_t n,
                                          std::int32_t e, double* d, double& out) {
  const std::int32_t side = (sf >> 31) | 1;  // +1: the element is the face's left side, -1: right
  const double qOut = faceQ[sf * side] * static_cast<double>(side);
  out += qOut + fabs(qOut);
  const std::int32_t own = -static_cast<std::int32_t>(qOut > 0.0);
  const double* cu = c + static_cast<std::int64_t>(n ^ ((n ^ e) & own)) * NC;
  for (int k = 0; k < NC; ++k) d[k] -= qOut * cu[k];
}

template <int NC, int... I>
TAVRIN_DEVICE void AddUpwindFacesPlainAD2D(const double* c, const double* faceQ, const std::int32_t* signedFace,
                                           const std::int32_t* neighbour, std::int32_t e, double* d, double& out,
                                           std::integer_sequence<int, I...>) {
  (AddUpwindFacePlainAD2D<NC>(c, faceQ, signedFace[I], neighbour[I], e, d, out), ...);
}

// AdvanceUpwindElementAD2D for the common element (upwind, Godunov 1959; forward Euler):
// NF faces, none on the boundary, no water added, no decay and component limits that clip
// nothing, so no budget entry changes; NC components. Fixed trip counts and selects instead of
// branches; the same operations in the same order as the general body, so the same bits for
// finite concentrations (the general body's added water, a zero rate times c, adds a zero to a
// derivative that is never -0, since its sum starts at +0).
// A, hStart, hEnd: the element's area and depths, as the caller has read them.
template <int NF, int NC>
TAVRIN_DEVICE double AdvanceUpwindPlainAD2D(const MeshViewAD2D& m, const StateViewAD2D& s, const SubStepViewAD2D& u,
                                            std::int32_t e, double A, double hStart, double hEnd) {
  const double* c = s.c;
  const std::int32_t j = m.faceStart[e];
  const std::int64_t at = static_cast<std::int64_t>(e) * NC;
  const double* ce = c + at;
  double d[NC];
  for (int k = 0; k < NC; ++k) d[k] = 0.0;
  double out = 0.0;
  AddUpwindFacesPlainAD2D<NC>(c, s.faceQ, m.signedFace + j, m.neighbour + j, e, d, out,
                              std::make_integer_sequence<int, NF>{});
  out *= 0.5;
  const double tau = u.tau, hMin = u.hMin;
  const double inv = 1.0 / A;
  const double h = hStart + u.thetaEnd * (hEnd - hStart);
  const bool set = h > 0.0 && h > hMin;
  const double* mIn = u.mIn;
  double *mOut = u.mOut, *cOut = u.cOut;
  for (int k = 0; k < NC; ++k) {
    const double mNew = mIn[at + k] + tau * (d[k] * inv);
    mOut[at + k] = mNew;
    cOut[at + k] = set ? mNew / h : ce[k];
  }
  return out;
}
