#include "hd/SolverHD.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "base/Termination.h"
#include "hd/HDModule.h"
#include "hd/PhysicalConstants.h"
#include "hd/Riemann.h"
#include "mesh/MeshData.h"
#include "mesh/MeshGeometry.h"
#include "platform/Parallel.h"

#include <omp.h>

namespace {

// Options of the stage.
struct FaceContext {
  int spaceOrder, faceValueLimiter, faceAverageD, solver, entropyFix, landCondition;
  bool preserveDU, faceLimitDry;
  double hEps;
};

// The arrays a stage reads: state, gradients and geometry (1-based).
struct StageView {
  const std::int32_t* wet;
  const double *h, *d, *p, *q, *eta;
  const double *gxEta, *gyEta, *gxD, *gyD, *gxP, *gyP, *gxQ, *gyQ;
  const std::int32_t *left, *right, *faceId, *faceNodeStart, *faceNodeList;
  const double *length, *nx, *ny, *fxc, *fyc, *fxr, *fyr;
  const double *xc, *yc, *lengthScale, *z;
  // Open boundaries: the record of each face (0: a land wall) and the state the flux reads.
  const std::int32_t* boundarySlot;
  const BoundaryFaceHD* boundaryFaces;
  BoundaryStateView boundary;
};

// Face values of one side: level, still-water depth, fluxes and the depth at the face.
struct Side {
  double eta, d, p, q, h;
};

// What one face gives its two elements: the mass flux x length from left to right and the
// momentum shares of each side (zero for a side that is not wet).
struct FaceShares {
  double mass, pL, qL, pR, qR;
};

// 1 / h where a side's velocity is defined (wet, at least the threshold depth), else 0.
inline double InverseDepth(int wet, double h, double hEps) { return wet == 1 && h >= hEps && h > 0.0 ? 1.0 / h : 0.0; }

// Momentum share of the wall a wet element X sees through a face with outward normal (nx, ny).
inline void WallShare(const Side& x, double nx, double ny, double length, int landCondition, double hEps,
                      double& sp, double& sq) {
  const double r = InverseDepth(1, x.h, hEps);
  const RiemannSide side{1, x.h, x.h, x.d, x.p * r, x.q * r, x.p, x.q};
  double fx = 0.0, fy = 0.0;
  WallFluxHD(side, nx, ny, landCondition, length, fx, fy);
  const double s = x.h - x.d;
  sp = -fx + kGravity * nx * length * s * x.d;
  sq = -fy + kGravity * ny * length * s * (x.d + 0.5 * s);
}

// Evaluates face f for both of its elements. `second`: reconstruct from the gradients.
TAVRIN_HD_INLINE void EvaluateFaceHD(const FaceContext& cx, const StageView& a, bool second, std::int32_t f,
                                     FaceShares& out) {
  out = FaceShares{0.0, 0.0, 0.0, 0.0, 0.0};
  const std::int32_t L = a.left[f], R = a.right[f];
  const double length = a.length[f], nx = a.nx[f], ny = a.ny[f];
  const std::int32_t wL = a.wet[L];
  if (R <= 0) {
    // Open boundary face: the boundary condition of its record; otherwise a land wall.
    const std::int32_t slot = a.boundarySlot != nullptr ? a.boundarySlot[f] : 0;
    if (slot > 0) {
      BoundaryShares b;
      BoundaryFaceFluxHD(a.boundary, a.boundaryFaces[slot], f, nx, ny, length, b);
      out.mass = b.mass;
      out.pL = b.p;
      out.qL = b.q;
      return;
    }
    if (wL == 1)
      WallShare(Side{a.eta[L], a.d[L], a.p[L], a.q[L], a.h[L]}, nx, ny, length, cx.landCondition, cx.hEps, out.pL,
                out.qL);
    return;
  }
  if (a.faceId[f] < 1) return;  // closed face
  const std::int32_t wR = a.wet[R];
  if (wL != 1 && wR != 1) return;

  Side sL{a.eta[L], a.d[L], a.p[L], a.q[L], a.h[L]}, sR{a.eta[R], a.d[R], a.p[R], a.q[R], a.h[R]};
  // First-order fall-back beside thin water.
  bool fellBack = false;
  if (cx.faceLimitDry) {
    const double t = 0.05 * (cx.hEps + sL.h + sR.h);
    fellBack = t > sL.h || t > sR.h;
  }
  const bool reconstructed = second && !fellBack;
  if (reconstructed) {
    const double xL = a.xc[L], yL = a.yc[L], xR = a.xc[R], yR = a.yc[R];
    const double xF = a.fxc[f], yF = a.fyc[f], xP = a.fxr[f], yP = a.fyr[f];
    const double lsL = a.lengthScale[L], lsR = a.lengthScale[R];
    const int kind = cx.faceValueLimiter;
    // Elements that are not wet have no gradient.
    const double sLg = wL == 1 ? 1.0 : 0.0, sRg = wR == 1 ? 1.0 : 0.0;
    auto face = [&](double phiL, double phiR, const double* gx, const double* gy, double& outL,
                    double& outR) __attribute__((always_inline)) {
      const double gxL = sLg * gx[L], gyL = sLg * gy[L], gxR = sRg * gx[R], gyR = sRg * gy[R];
      outL = FaceValue2D(kind, xL, yL, xR, yR, xF, yF, xP, yP, lsL, phiL, phiR, gxL, gyL, gxR, gyR);
      outR = FaceValue2D(kind, xR, yR, xL, yL, xF, yF, xP, yP, lsR, phiR, phiL, gxR, gyR, gxL, gyL);
    };
    double eL, eR, dL, dR, pL, pR, qL, qR;
    face(sL.eta, sR.eta, a.gxEta, a.gyEta, eL, eR);
    face(sL.d, sR.d, a.gxD, a.gyD, dL, dR);
    face(sL.p, sR.p, a.gxP, a.gyP, pL, pR);
    face(sL.q, sR.q, a.gxQ, a.gyQ, qL, qR);
    if (cx.preserveDU) {
      // A reconstruction that turns the jump between the cells round is dropped.
      auto keep = [](double& x, double& y, double cx0, double cy0) {
        if ((x - y) * (cx0 - cy0) < 0.0) x = y = 0.5 * (x + y);
      };
      keep(eL, eR, sL.eta, sR.eta);
      keep(pL, pR, sL.p, sR.p);
      keep(qL, qR, sL.q, sR.q);
    }
    sL = Side{eL, dL, pL, qL, std::max(0.0, eL + dL)};
    sR = Side{eR, dR, pR, qR, std::max(0.0, eR + dR)};
  }
  // Face still-water depth and the hydrostatic reconstruction.
  double df = 0.5 * (sL.d + sR.d);
  if (cx.faceAverageD == 2) df = -0.5 * (a.z[a.faceNodeList[a.faceNodeStart[f]]] + a.z[a.faceNodeList[a.faceNodeStart[f] + 1]]);
  if (cx.faceAverageD == 1 || cx.faceAverageD == 2) {
    // Not on faces that fell back to first order, except with solver 4 (the device path's),
    // which keeps a lake at rest there too.
    if (!fellBack || cx.solver == 4) {
      sL.d = sR.d = df;
      sL.h = std::max(0.0, sL.eta + df);
      sR.h = std::max(0.0, sR.eta + df);
    }
  }
  const bool riemann = (wL == 1 && wR == 1) || (wL == 1 && wR == 2 && (sL.eta + sR.d > 0.0 || second)) ||
                       (wL == 2 && wR == 1 && (sL.d + sR.eta > 0.0 || second));
  if (!riemann) {
    // The wall takes each wet element's own values: its depth is the face depth.
    if (wL == 1)
      WallShare(Side{a.eta[L], a.d[L], a.p[L], a.q[L], a.h[L]}, nx, ny, length, cx.landCondition, cx.hEps, out.pL,
                out.qL);
    if (wR == 1)
      WallShare(Side{a.eta[R], a.d[R], a.p[R], a.q[R], a.h[R]}, -nx, -ny, length, cx.landCondition, cx.hEps,
                out.pR, out.qR);
    return;
  }
  const double rhL = InverseDepth(wL, sL.h, cx.hEps), rhR = InverseDepth(wR, sR.h, cx.hEps);
  const RiemannSide rl{wL, sL.h, sL.h, sL.d, sL.p * rhL, sL.q * rhL, sL.p, sL.q};
  const RiemannSide rr{wR, sR.h, sR.h, sR.d, sR.p * rhR, sR.q * rhR, sR.p, sR.q};
  RiemannFlux flux{};
  RiemannFluxHD(rl, rr, nx, ny, cx.hEps, cx.solver, cx.entropyFix, length, df, flux);
  out.mass = flux.mass;
  // The bed-slope part takes the element's own level, so that the y term's extra s / 2 closes
  // over the element. With cell values at the face, h - d is that level; taken from the face
  // values it cancels the pressure of a lake at rest to the last bit.
  if (wL == 1) {
    const double sl = reconstructed ? a.eta[L] : sL.h - sL.d;
    out.pL = -flux.fx + kGravity * nx * length * sl * df;
    out.qL = -flux.fy + kGravity * ny * length * sl * (df + 0.5 * sl);
  }
  if (wR == 1) {
    const double sr = reconstructed ? a.eta[R] : sR.h - sR.d;
    out.pR = flux.fx + -1.0 * kGravity * nx * length * sr * df;
    out.qR = flux.fy + -1.0 * kGravity * ny * length * sr * (df + 0.5 * sr);
  }
}

// Element update from the step's starting state (h0, p0, q0) with the accumulated face terms.
struct UpdateView {
  const std::int32_t* wet;
  const double* metricScale;  // null on projected meshes
  const double *area, *h0, *p0, *q0, *drag, *fcor, *kcurv, *forceX, *forceY, *massSource;
  double *h, *p, *q;
  double hEps;
  bool ramp, implicit2;
};

TAVRIN_HD_INLINE void UpdateElementHD(const UpdateView& u, std::int32_t i, double tau, double ah, double ap,
                                      double aq) {
  const double r = 1.0 / (u.metricScale != nullptr ? u.area[i] * u.metricScale[i] : u.area[i]);
  const double Dh = ah * r, Dp = ap * r, Dq = aq * r;
  const double hc = u.h[i], pc = u.p[i], qc = u.q[i];  // the stage's state
  const double hNew = u.h0[i] + tau * (Dh + u.massSource[i]);
  if (u.wet[i] != 1) {
    // Flooded and dry elements take mass but carry no momentum.
    u.h[i] = hNew;
    u.p[i] = u.q[i] = 0.0;
    return;
  }
  const double hEps = u.hEps;
  const double uc = hc > hEps && hc > 0.0 ? pc / hc : 0.0;
  const double vc = hc > hEps && hc > 0.0 ? qc / hc : 0.0;
  double omega = 1.0;
  if (u.ramp && hc < 2.0 * hEps) omega = hc > hEps ? std::sin(0.5 * std::numbers::pi * (hc - hEps) / hEps) : 0.0;
  const double rot = u.fcor[i] + u.kcurv[i] * uc;
  const double Rp = omega * (Dp + qc * rot + u.forceX[i]);
  const double Rq = omega * (Dq - pc * rot + u.forceY[i]);
  const double drag = u.drag[i];
  double pn, qn;
  if (drag > 0.0) {
    const double speed = std::sqrt(uc * uc + vc * vc);
    double kappa = hc > hEps && hc > 0.0 ? drag * speed / hc : 0.0;
    pn = (u.p0[i] + tau * Rp) / (1.0 + tau * omega * kappa);
    qn = (u.q0[i] + tau * Rq) / (1.0 + tau * omega * kappa);
    if (u.implicit2 && hNew > hEps) {
      kappa = drag * std::sqrt(pn * pn + qn * qn) / (hNew * hNew);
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

// CFL length scale of element e in metres on a "LONG/LAT" mesh (node coordinates in radians), by
// the mesh's own rule (ElementLengthScale) over the edges of its shape: east-west spans scaled by
// R cos(latitude) of the element, north-south spans by R, the area by R cos(latitude) R.
double MetricLengthScale(const MeshData& mesh, std::int32_t e, double radius, double cosLat) {
  const ElementTable& el = mesh.elements;
  const ShapeData& s = g_shapes.shapes[el.shape[e] - 1];
  double shortest = 0.0, perimeter = 0.0;
  for (std::int32_t k = 1; k <= s.numEdges; ++k) {
    const std::int32_t a = el.Node(e, s.EdgeNode(k, 1)), b = el.Node(e, s.EdgeNode(k, 2));
    const double dl = WrapNear(mesh.nodes.x[b], mesh.nodes.x[a]) - mesh.nodes.x[a];
    const double length = radius * std::hypot(cosLat * dl, mesh.nodes.y[b] - mesh.nodes.y[a]);
    if (k == 1 || length < shortest) shortest = length;
    perimeter += length;
  }
  return ElementLengthScale(shortest, radius * cosLat * radius * el.area[e], perimeter);
}

}  // namespace

void SetupSolverHD(HDModule& hd, MeshData& mesh) {
  SolverWorkHD& w = hd.work;
  const std::int32_t ne = mesh.elements.numElements, nf = mesh.faces.numFaces;
  w.numElements = ne;
  w.numFaces = nf;
  try {
    for (auto* a : {&w.eta, &w.drag, &w.coriolis, &w.curvature, &w.forceX, &w.forceY, &w.massSource})
      a->assign(ne + 1, 0.0);
    // The step's starting state is the stage's own with one stage.
    for (auto* a : {&w.h0, &w.p0, &w.q0}) {
      a->clear();
      if (hd.solution.timeOrder == 2) a->assign(ne + 1, 0.0);
    }
    w.faceMass.assign(nf + 1, 0.0);
    for (auto* a : {&w.dh, &w.dp, &w.dq, &w.facePL, &w.faceQL, &w.facePR, &w.faceQR}) a->clear();
    if (w.faceOnce) {
      for (auto* a : {&w.facePL, &w.faceQL, &w.facePR, &w.faceQR}) a->assign(nf + 1, 0.0);
    } else {
      for (auto* a : {&w.dh, &w.dp, &w.dq}) a->assign(ne + 1, 0.0);
    }
    // Normal y components with the metric factor of "LONG/LAT" meshes, and the element metric.
    w.faceNy.clear();
    w.metricScale.clear();
    w.metricLength.clear();
    w.metricArea.clear();
    if (hd.geographic) {
      const double radius = EarthRadius();
      w.metricScale.assign(ne + 1, 0.0);
      w.metricLength.assign(ne + 1, 0.0);
      w.metricArea.assign(ne + 1, 0.0);
      for (std::int32_t e = 1; e <= ne; ++e) {
        w.metricScale[e] = radius * hd.cosLat[e];
        w.metricLength[e] = MetricLengthScale(mesh, e, radius, hd.cosLat[e]);
        w.metricArea[e] = w.metricScale[e] * radius * mesh.elements.area[e];
      }
      w.faceNy.assign(nf + 1, 0.0);
      for (std::int32_t f = 1; f <= nf; ++f) {
        const std::int32_t L = mesh.faces.left[f], R = mesh.faces.right[f];
        const double cf = R > 0 ? 0.5 * (hd.cosLat[L] + hd.cosLat[R]) : hd.cosLat[L];
        w.faceNy[f] = mesh.faces.ny[f] * cf;
      }
    }
    if (hd.solution.spaceOrder >= 2) {
      for (auto* a : {&w.gxEta, &w.gyEta, &w.gxD, &w.gyD, &w.gxP, &w.gyP, &w.gxQ, &w.gyQ}) a->assign(ne + 1, 0.0);
      SetupGradientWorkspace(mesh, w.gradients);
      w.active.assign(ne + 1, 0);
      if (hd.solution.filterType >= 1) {
        w.filterU.assign(ne + 1, 0.0);
        w.filterV.assign(ne + 1, 0.0);
      }
    }
  } catch (const std::bad_alloc&) {
    FatalError("SetupSolverHD: Out of memory");
  }
}

double FaceLengthScaleHD(const HDModule& hd) { return hd.work.metricScale.empty() ? 1.0 : EarthRadius(); }

const double* TimeStepLengthsHD(const HDModule& hd, const MeshData& mesh) {
  return hd.work.metricLength.empty() ? mesh.elements.lengthScale.data() : hd.work.metricLength.data();
}

const double* VolumeAreasHD(const HDModule& hd, const MeshData& mesh) {
  return hd.work.metricArea.empty() ? mesh.elements.area.data() : hd.work.metricArea.data();
}

double TotalVolumeHD(const HDModule& hd, const MeshData& mesh) {
  const double* area = VolumeAreasHD(hd, mesh);
  double v = 0.0;
  for (std::int32_t e = 1; e <= hd.numElements; ++e) v += hd.h[e] * area[e];
  return v;
}

void CalcDerivativeSW2D(HDModule& hd, MeshData& mesh, double tau) {
  SolverWorkHD& w = hd.work;
  const SolutionMethodHD& sm = hd.solution;
  const std::int32_t ne = hd.numElements;
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  const std::int32_t nf = fc.numFaces;
  const FaceContext cx{sm.spaceOrder,       sm.faceValueLimiter,  sm.faceAverageD,
                       sm.riemannSolver,    sm.entropyFix,        sm.landCondition,
                       sm.preserveDU != 0,  sm.faceLimitDry != 0, hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0};
  const bool second = cx.spaceOrder >= 2;
  const std::int32_t* wet = hd.wet.data();
  const double* h = hd.h.data();
  const double* d = hd.d.data();
  double* eta = w.eta.data();

#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
  for (std::int32_t e = 1; e <= ne; ++e) eta[e] = h[e] - d[e];

  if (second) {
    // Only wet elements take part: flooded ones hold too little water for a slope.
    std::int32_t* active = w.active.data();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
    for (std::int32_t e = 1; e <= ne; ++e) active[e] = wet[e] == 1 ? 1 : 0;
    try {
      const std::int32_t m = sm.gradientMethod, lim = sm.gradientLimiter, bc = sm.boundaryCorrection;
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, eta, w.gxEta.data(), w.gyEta.data(), w.gradients);
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, d, w.gxD.data(), w.gyD.data(), w.gradients);
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, hd.p.data(), w.gxP.data(), w.gyP.data(),
                           w.gradients);
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, hd.q.data(), w.gxQ.data(), w.gyQ.data(),
                           w.gradients);
    } catch (const MeshError& err) {
      FatalError(err.what());
    }
  }

  const StageView a{wet,
                    h,
                    d,
                    hd.p.data(),
                    hd.q.data(),
                    eta,
                    second ? w.gxEta.data() : nullptr,
                    second ? w.gyEta.data() : nullptr,
                    second ? w.gxD.data() : nullptr,
                    second ? w.gyD.data() : nullptr,
                    second ? w.gxP.data() : nullptr,
                    second ? w.gyP.data() : nullptr,
                    second ? w.gxQ.data() : nullptr,
                    second ? w.gyQ.data() : nullptr,
                    fc.left.data(),
                    fc.right.data(),
                    fc.id.data(),
                    fc.nodeStart.data(),
                    fc.nodeList.data(),
                    fc.length.data(),
                    fc.nx.data(),
                    w.faceNy.empty() ? fc.ny.data() : w.faceNy.data(),
                    fc.xc.data(),
                    fc.yc.data(),
                    fc.xr.data(),
                    fc.yr.data(),
                    el.xc.data(),
                    el.yc.data(),
                    el.lengthScale.data(),
                    mesh.nodes.z.data(),
                    hd.boundary.any ? hd.boundary.faceSlot.data() : nullptr,
                    hd.boundary.faces.data(),
                    BoundaryStateView{wet, h, d, hd.p.data(), hd.q.data(), mesh.nodes.z.data(), fc.nodeStart.data(),
                                      fc.nodeList.data(), cx.faceAverageD, cx.solver, cx.entropyFix,
                                      cx.landCondition, cx.hEps}};
  const bool twoStage = !w.h0.empty();
  const UpdateView u{wet,
                     w.metricScale.empty() ? nullptr : w.metricScale.data(),
                     el.area.data(),
                     twoStage ? w.h0.data() : hd.h.data(),
                     twoStage ? w.p0.data() : hd.p.data(),
                     twoStage ? w.q0.data() : hd.q.data(),
                     w.drag.data(),
                     w.coriolis.data(),
                     w.curvature.data(),
                     w.forceX.data(),
                     w.forceY.data(),
                     w.massSource.data(),
                     hd.h.data(),
                     hd.p.data(),
                     hd.q.data(),
                     cx.hEps,
                     hd.floodDry.type == 1,
                     sm.bedResistanceDiscretization == 2};
  const std::int32_t* faceStart = el.faceStart.data();
  const std::int32_t* faceList = el.faceList.data();
  const std::int32_t* left = fc.left.data();
  double* faceMass = w.faceMass.data();

  if (w.faceOnce) {
    // Each face once into the face arrays, then every element gathers its faces in its own
    // face order (the sums of the owner rule, term by term) and is updated.
    double* fpL = w.facePL.data();
    double* fqL = w.faceQL.data();
    double* fpR = w.facePR.data();
    double* fqR = w.faceQR.data();
    const double t0 = omp_get_wtime();
#pragma omp parallel for schedule(static) if (nf >= kParallelMinimum)
    for (std::int32_t f = 1; f <= nf; ++f) {
      FaceShares s;
      EvaluateFaceHD(cx, a, second, f, s);
      faceMass[f] = s.mass;
      fpL[f] = s.pL;
      fqL[f] = s.qL;
      fpR[f] = s.pR;
      fqR[f] = s.qR;
    }
    const double t1 = omp_get_wtime();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
    for (std::int32_t i = 1; i <= ne; ++i) {
      double ah = 0.0, ap = 0.0, aq = 0.0;
      for (std::int32_t k = faceStart[i]; k < faceStart[i + 1]; ++k) {
        const std::int32_t f = faceList[k];
        if (left[f] == i) {
          ah -= faceMass[f];
          ap += fpL[f];
          aq += fqL[f];
        } else {
          ah += faceMass[f];
          ap += fpR[f];
          aq += fqR[f];
        }
      }
      UpdateElementHD(u, i, tau, ah, ap, aq);
    }
    w.faceSeconds += t1 - t0;
    w.updateSeconds += omp_get_wtime() - t1;
    return;
  }

  // Owner rule: every element evaluates each of its faces and keeps its own share.
  double* dh = w.dh.data();
  double* dp = w.dp.data();
  double* dq = w.dq.data();
  const double t0 = omp_get_wtime();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
  for (std::int32_t i = 1; i <= ne; ++i) {
    double ah = 0.0, ap = 0.0, aq = 0.0;
    for (std::int32_t k = faceStart[i]; k < faceStart[i + 1]; ++k) {
      const std::int32_t f = faceList[k];
      FaceShares s;
      EvaluateFaceHD(cx, a, second, f, s);
      if (left[f] == i) {
        ah -= s.mass;
        ap += s.pL;
        aq += s.qL;
        faceMass[f] = s.mass;
      } else {
        ah += s.mass;
        ap += s.pR;
        aq += s.qR;
      }
    }
    dh[i] = ah;
    dp[i] = ap;
    dq[i] = aq;
  }
  const double t1 = omp_get_wtime();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
  for (std::int32_t i = 1; i <= ne; ++i) UpdateElementHD(u, i, tau, dh[i], dp[i], dq[i]);
  w.faceSeconds += t1 - t0;
  w.updateSeconds += omp_get_wtime() - t1;
}

void AdvanceStagesHD(HDModule& hd, MeshData& mesh, double dt) {
  SolverWorkHD& w = hd.work;
  const std::int32_t ne = hd.numElements;
  const int stages = hd.solution.timeOrder == 2 ? 2 : 1;
  if (stages == 2) {
    if (w.h0.size() < static_cast<std::size_t>(ne) + 1) FatalError("AdvanceStagesHD: solver not set up for two stages");
    std::copy(hd.h.begin(), hd.h.begin() + ne + 1, w.h0.begin());
    std::copy(hd.p.begin(), hd.p.begin() + ne + 1, w.p0.begin());
    std::copy(hd.q.begin(), hd.q.begin() + ne + 1, w.q0.begin());
  }
  for (int stage = 1; stage <= stages; ++stage) {
    const double tau = stages == 2 && stage == 1 ? 0.5 * dt : dt;
    CalcDerivativeSW2D(hd, mesh, tau);
    if (stage < stages) {
      double* h = hd.h.data();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
      for (std::int32_t e = 1; e <= ne; ++e) h[e] = std::max(0.0, h[e]);
    }
    // The halo exchange with neighbouring sub-domains follows each stage here.
  }
  if (hd.solution.spaceOrder >= 2 && hd.solution.filterType >= 1)
    CalcVelocityFilter2D(hd, mesh, hd.solution.filterCoefficient);
}

void CalcVelocityFilter2D(HDModule& hd, const MeshData& mesh, double c) {
  const std::int32_t ne = hd.numElements;
  const double massDepth = hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0;
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  // Means from the velocities before filtering (arrays sized at set-up where the filter is on).
  SolverWorkHD& w = hd.work;
  if (w.filterU.size() < static_cast<std::size_t>(ne) + 1) {
    w.filterU.assign(ne + 1, 0.0);
    w.filterV.assign(ne + 1, 0.0);
  }
  double* um = w.filterU.data();
  double* vm = w.filterV.data();
  const std::int32_t* wet = hd.wet.data();
  const double* h = hd.h.data();
  const double* p = hd.p.data();
  const double* q = hd.q.data();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
  for (std::int32_t i = 1; i <= ne; ++i) {
    um[i] = vm[i] = 0.0;
    if (wet[i] != 1 || !(h[i] > massDepth) || !(h[i] > 0.0)) continue;
    double sa = el.area[i], su = el.area[i] * p[i] / h[i], sv = el.area[i] * q[i] / h[i];
    for (std::int32_t k = el.faceStart[i]; k < el.faceStart[i + 1]; ++k) {
      const std::int32_t f = el.faceList[k];
      const std::int32_t j = fc.left[f] == i ? fc.right[f] : fc.left[f];
      if (j <= 0 || wet[j] != 1 || !(h[j] >= massDepth) || !(h[j] > 0.0)) continue;
      sa += el.area[j];
      su += el.area[j] * p[j] / h[j];
      sv += el.area[j] * q[j] / h[j];
    }
    um[i] = su / sa;
    vm[i] = sv / sa;
  }
  double* pw = hd.p.data();
  double* qw = hd.q.data();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
  for (std::int32_t i = 1; i <= ne; ++i) {
    if (wet[i] != 1 || !(h[i] > massDepth) || !(h[i] > 0.0)) continue;
    const double u = (1.0 - c) * pw[i] / h[i] + c * um[i];
    const double v = (1.0 - c) * qw[i] / h[i] + c * vm[i];
    pw[i] = h[i] * u;
    qw[i] = h[i] * v;
  }
}
