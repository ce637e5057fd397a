#include "hd/SolverHD.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "driver/Termination.h"
#include "hd/HDModule.h"
#include "hd/Riemann.h"
#include "mesh/MeshData.h"
#include "platform/Parallel.h"

namespace {

// What one face contributes to the element of the current iteration.
struct FaceContext {
  // Options of the stage.
  int spaceOrder, faceValueLimiter, faceAverageD, solver, entropyFix, landCondition;
  bool preserveDU, faceLimitDry;
  double hEps;
};

// Face values of one side: level, still-water depth, fluxes and the depth at the face.
struct Side {
  double eta, d, p, q, h;
};

inline double Velocity(int wet, double flux, double h, double hEps) {
  return wet == 1 && h >= hEps && h > 0.0 ? flux / h : 0.0;
}

// Contribution of the wall a wet element X sees through a face with outward normal (nx, ny).
inline void AddWall(const Side& x, int wet, double nx, double ny, double length, int landCondition,
                    double hEps, double& ap, double& aq) {
  const RiemannSide side{wet, x.h, x.h, x.d, Velocity(wet, x.p, x.h, hEps), Velocity(wet, x.q, x.h, hEps), x.p,
                         x.q};
  double fx = 0.0, fy = 0.0;
  WallFluxHD(side, nx, ny, landCondition, length, fx, fy);
  const double s = x.h - x.d;
  ap += -fx + kGravity * nx * length * s * x.d;
  aq += -fy + kGravity * ny * length * s * (x.d + 0.5 * s);
}

}  // namespace

void SetupSolverHD(HDModule& hd, MeshData& mesh) {
  SolverWorkHD& w = hd.work;
  const std::int32_t ne = mesh.elements.numElements, nf = mesh.faces.numFaces;
  w.numElements = ne;
  w.numFaces = nf;
  try {
    for (auto* a : {&w.dh, &w.dp, &w.dq, &w.h0, &w.p0, &w.q0, &w.eta, &w.drag, &w.coriolis, &w.curvature,
                    &w.forceX, &w.forceY, &w.massSource})
      a->assign(ne + 1, 0.0);
    w.faceMass.assign(nf + 1, 0.0);
    w.wetNeighbours.assign(ne + 1, 0);
    if (hd.solution.spaceOrder >= 2) {
      for (auto* a : {&w.gxEta, &w.gyEta, &w.gxD, &w.gyD, &w.gxP, &w.gyP, &w.gxQ, &w.gyQ}) a->assign(ne + 1, 0.0);
      SetupGradientWorkspace(mesh, w.gradients);
      w.active.assign(ne + 1, 0);
    }
  } catch (const std::bad_alloc&) {
    FatalError("SetupSolverHD: Out of memory");
  }
}

double TotalVolumeHD(const HDModule& hd, const MeshData& mesh) {
  double v = 0.0;
  for (std::int32_t e = 1; e <= hd.numElements; ++e) v += hd.h[e] * mesh.elements.area[e];
  return v;
}

void CalcDerivativeSW2D(HDModule& hd, MeshData& mesh, double tau) {
  SolverWorkHD& w = hd.work;
  const SolutionMethodHD& sm = hd.solution;
  const std::int32_t ne = hd.numElements;
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  const NodeTable& nd = mesh.nodes;
  const FaceContext cx{sm.spaceOrder,       sm.faceValueLimiter,  sm.faceAverageD,
                       sm.riemannSolver,    sm.entropyFix,        sm.landCondition,
                       sm.preserveDU != 0,  sm.faceLimitDry != 0, hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0};
  const bool second = cx.spaceOrder >= 2;
  const std::int32_t* wet = hd.wet.data();
  const double* h = hd.h.data();
  const double* d = hd.d.data();
  const double* p = hd.p.data();
  const double* q = hd.q.data();
  double* eta = w.eta.data();
  const double* cosLat = hd.cosLat.data();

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
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, p, w.gxP.data(), w.gyP.data(), w.gradients);
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, q, w.gxQ.data(), w.gyQ.data(), w.gradients);
    } catch (const MeshError& err) {
      FatalError(err.what());
    }
  }

  double* dh = w.dh.data();
  double* dp = w.dp.data();
  double* dq = w.dq.data();
  double* faceMass = w.faceMass.data();
  std::int32_t* wetNeighbours = w.wetNeighbours.data();

#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
  for (std::int32_t i = 1; i <= ne; ++i) {
    double ah = 0.0, ap = 0.0, aq = 0.0;
    std::int32_t neighbours = 0;
    const bool iWet = wet[i] == 1;
    for (std::int32_t k = el.faceStart[i]; k < el.faceStart[i + 1]; ++k) {
      const std::int32_t f = el.faceList[k];
      const std::int32_t L = fc.left[f], R = fc.right[f];
      const double sigma = i == L ? 1.0 : -1.0;
      const double length = fc.length[f];
      const double cf = R > 0 ? 0.5 * (cosLat[L] + cosLat[R]) : cosLat[L];
      const double nx = fc.nx[f], ny = fc.ny[f] * cf;
      if (R <= 0) {
        // Boundary face: a land wall for the inner element.
        if (iWet) {
          const Side x{eta[i], d[i], p[i], q[i], h[i]};
          AddWall(x, 1, nx, ny, length, cx.landCondition, cx.hEps, ap, aq);
        }
        continue;
      }
      if (fc.id[f] < 1) continue;  // closed face
      const std::int32_t wL = wet[L], wR = wet[R];
      if (wL != 1 && wR != 1) continue;
      if (wL == 1 && wR == 1) ++neighbours;

      Side sL{eta[L], d[L], p[L], q[L], h[L]}, sR{eta[R], d[R], p[R], q[R], h[R]};
      // First-order fall-back beside thin water.
      bool fellBack = false;
      if (cx.faceLimitDry) {
        const double t = 0.05 * (cx.hEps + sL.h + sR.h);
        fellBack = t > sL.h || t > sR.h;
      }
      if (second && !fellBack) {
        const double xL = el.xc[L], yL = el.yc[L], xR = el.xc[R], yR = el.yc[R];
        const double xF = fc.xc[f], yF = fc.yc[f], xP = fc.xr[f], yP = fc.yr[f];
        const int kind = cx.faceValueLimiter;
        // Elements that are not wet have no gradient.
        const double sLg = wL == 1 ? 1.0 : 0.0, sRg = wR == 1 ? 1.0 : 0.0;
        auto face = [&](double phiL, double phiR, const double* gx, const double* gy, double& outL, double& outR) {
          const double gxL = sLg * gx[L], gyL = sLg * gy[L], gxR = sRg * gx[R], gyR = sRg * gy[R];
          outL = FaceValue2D(kind, xL, yL, xR, yR, xF, yF, xP, yP, el.lengthScale[L], phiL, phiR, gxL, gyL, gxR, gyR);
          outR = FaceValue2D(kind, xR, yR, xL, yL, xF, yF, xP, yP, el.lengthScale[R], phiR, phiL, gxR, gyR, gxL, gyL);
        };
        double eL, eR, dL, dR, pL, pR, qL, qR;
        face(sL.eta, sR.eta, w.gxEta.data(), w.gyEta.data(), eL, eR);
        face(sL.d, sR.d, w.gxD.data(), w.gyD.data(), dL, dR);
        face(sL.p, sR.p, w.gxP.data(), w.gyP.data(), pL, pR);
        face(sL.q, sR.q, w.gxQ.data(), w.gyQ.data(), qL, qR);
        if (cx.preserveDU) {
          // A reconstruction that turns the jump between the cells round is dropped.
          auto keep = [](double& a, double& b, double ca, double cb) {
            if ((a - b) * (ca - cb) < 0.0) a = b = 0.5 * (a + b);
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
      if (cx.faceAverageD == 2) df = -0.5 * (nd.z[fc.Node(f, 1)] + nd.z[fc.Node(f, 2)]);
      if (cx.faceAverageD == 1 || cx.faceAverageD == 2) {
        // Not on faces that fell back to first order, except with solver 4 (the device
        // path's), which keeps a lake at rest there too.
        if (!fellBack || cx.solver == 4) {
          sL.d = sR.d = df;
          sL.h = std::max(0.0, sL.eta + df);
          sR.h = std::max(0.0, sR.eta + df);
        }
      }
      const bool riemann = (wL == 1 && wR == 1) ||
                           (wL == 1 && wR == 2 && (sL.eta + sR.d > 0.0 || second)) ||
                           (wL == 2 && wR == 1 && (sL.d + sR.eta > 0.0 || second));
      const Side& me = i == L ? sL : sR;
      if (!riemann) {
        // The wall takes the element's own values: the wet side's depth is the face depth.
        const Side cell{eta[i], d[i], p[i], q[i], h[i]};
        if (iWet) AddWall(cell, 1, sigma * nx, sigma * ny, length, cx.landCondition, cx.hEps, ap, aq);
        if (i == L) faceMass[f] = 0.0;
        continue;
      }
      const RiemannSide rl{wL, sL.h, sL.h, sL.d, Velocity(wL, sL.p, sL.h, cx.hEps), Velocity(wL, sL.q, sL.h, cx.hEps),
                           sL.p, sL.q};
      const RiemannSide rr{wR, sR.h, sR.h, sR.d, Velocity(wR, sR.p, sR.h, cx.hEps), Velocity(wR, sR.q, sR.h, cx.hEps),
                           sR.p, sR.q};
      RiemannFlux flux{};
      RiemannFluxHD(rl, rr, nx, ny, cx.hEps, cx.solver, cx.entropyFix, length, df, flux);
      ah -= sigma * flux.mass;
      if (iWet) {
        // The element's own level, so that the y term's extra s / 2 closes over the element.
        // With cell values at the face, h - d is that level; taken from the face values it
        // cancels the pressure of a lake at rest to the last bit.
        const double s = second && !fellBack ? eta[i] : me.h - me.d;
        ap += -sigma * flux.fx + sigma * kGravity * nx * length * s * df;
        aq += -sigma * flux.fy + sigma * kGravity * ny * length * s * (df + 0.5 * s);
      }
      if (i == L) faceMass[f] = flux.mass;
    }
    dh[i] = ah;
    dp[i] = ap;
    dq[i] = aq;
    wetNeighbours[i] = neighbours;
  }

  // Element update from the step's starting state.
  const double hEps = cx.hEps;
  const bool ramp = hd.floodDry.type == 1;
  const double* area = el.area.data();
  const double* h0 = w.h0.data();
  const double* p0 = w.p0.data();
  const double* q0 = w.q0.data();
  const double* drag = w.drag.data();
  const double* fcor = w.coriolis.data();
  const double* kcurv = w.curvature.data();
  const double* forceX = w.forceX.data();
  const double* forceY = w.forceY.data();
  const double* massSource = w.massSource.data();
  const bool implicit2 = sm.bedResistanceDiscretization == 2;
  double* hOut = hd.h.data();
  double* pOut = hd.p.data();
  double* qOut = hd.q.data();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
  for (std::int32_t i = 1; i <= ne; ++i) {
    const double r = 1.0 / area[i];
    const double Dh = dh[i] * r, Dp = dp[i] * r, Dq = dq[i] * r;
    const double hc = hOut[i], pc = pOut[i], qc = qOut[i];  // the stage's state
    const double hNew = h0[i] + tau * (Dh + massSource[i]);
    if (wet[i] != 1) {
      // Flooded and dry elements take mass but carry no momentum.
      hOut[i] = hNew;
      pOut[i] = qOut[i] = 0.0;
      continue;
    }
    const double u = hc > hEps && hc > 0.0 ? pc / hc : 0.0;
    const double v = hc > hEps && hc > 0.0 ? qc / hc : 0.0;
    double omega = 1.0;
    if (ramp && hc < 2.0 * hEps)
      omega = hc > hEps ? std::sin(0.5 * std::numbers::pi * (hc - hEps) / hEps) : 0.0;
    const double rot = fcor[i] + kcurv[i] * u;
    const double Rp = omega * (Dp + qc * rot + forceX[i]);
    const double Rq = omega * (Dq - pc * rot + forceY[i]);
    const double speed = std::sqrt(u * u + v * v);
    double kappa = hc > hEps && hc > 0.0 ? drag[i] * speed / hc : 0.0;
    double pn = (p0[i] + tau * Rp) / (1.0 + tau * omega * kappa);
    double qn = (q0[i] + tau * Rq) / (1.0 + tau * omega * kappa);
    if (implicit2 && hNew > hEps && drag[i] > 0.0) {
      kappa = drag[i] * std::sqrt(pn * pn + qn * qn) / (hNew * hNew);
      pn = (p0[i] + tau * Rp) / (1.0 + tau * omega * kappa);
      qn = (q0[i] + tau * Rq) / (1.0 + tau * omega * kappa);
    }
    hOut[i] = hNew;
    pOut[i] = pn;
    qOut[i] = qn;
  }
}

void AdvanceStagesHD(HDModule& hd, MeshData& mesh, double dt) {
  SolverWorkHD& w = hd.work;
  const std::int32_t ne = hd.numElements;
  std::copy(hd.h.begin(), hd.h.begin() + ne + 1, w.h0.begin());
  std::copy(hd.p.begin(), hd.p.begin() + ne + 1, w.p0.begin());
  std::copy(hd.q.begin(), hd.q.begin() + ne + 1, w.q0.begin());
  const int stages = hd.solution.timeOrder == 2 ? 2 : 1;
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
  // Means from the velocities before filtering, into the accumulators (free after the stage).
  double* um = hd.work.dp.data();
  double* vm = hd.work.dq.data();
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
