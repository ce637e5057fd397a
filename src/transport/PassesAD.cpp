// The host's side of the advection-dispersion passes (AdvanceAD2D.h) that every loop policy
// shares: the sub-step count of an emptying rate and its violation report, the host's arrays of
// the solver and the second order's set-up. Kept apart from ADSolver.cpp so that the device check
// links them without the engine's set-up and gradient libraries.
#include <cmath>

#include "base/Log.h"
#include "base/Termination.h"
#include "mesh/FaceValue.h"
#include "mesh/MeshData.h"
#include "platform/Constants.h"
#include "platform/Device.h"
#include "platform/ExchangeHooks.h"
#include "transport/AdvanceAD2D.h"

double SubStepCountAD(ADSolver& ad, double dt, double rate, bool& violated) {
  const double cfl = ad.method.cflSubsteps > 0.0 ? ad.method.cflSubsteps : 1.0;
  auto Ceil = [](double x) { return x < 1.0 ? 1.0 : std::ceil(x * (1.0 - 1e-12)); };
  double n = Ceil(rate * dt / cfl);
  const double nLow = ad.method.dtMax > 0.0 ? Ceil(dt / ad.method.dtMax) : 1.0;
  const double nHigh = ad.method.dtMin > 0.0 ? Ceil(dt / ad.method.dtMin) : 1e9;
  if (n < nLow) n = nLow;
  violated = n > nHigh;
  if (violated) n = nHigh;
  return n;
}

void ReportSubStepViolationAD(ADSolver& ad, const MeshData& mesh, double dt, double n, double rate, std::int32_t e,
                              double depth) {
  CFLViolationsAD& cv = ad.violations;
  ++cv.count;
  if (cv.count <= cv.maxErrors) {
    const ElementTable& el = mesh.elements;
    const double scale = mesh.IsLongLat() ? kRadiansToDegrees : 1.0;
    Warning("CFL condition violated in AD calculation");
    IndentedMessage("time                  : %", FormatNumber(ad.time));
    IndentedMessage("time step interval    : %", FormatNumber(dt / n));
    IndentedMessage("element number        : %", static_cast<long long>(el.id.empty() ? e : el.id[e]));
    IndentedMessage("CFL number            : %", FormatNumber(rate * dt / n));
    IndentedMessage("x-coordinate (center) : %", FormatNumber(el.xc[e] * scale));
    IndentedMessage("y-coordinate (center) : %", FormatNumber(el.yc[e] * scale));
    IndentedMessage("still water depth     : %", FormatNumber(depth));
    IndentedMessage("length                : %", FormatNumber(el.lengthScale[e]));
  }
  if ((cv.errorLevel == 1 && cv.count > cv.maxErrors) || cv.errorLevel == 2)
    FatalError("Simulation stopped due to CFL violation");
}

std::int32_t FinishSubStepCountAD(double n) {
  // Sub-domains: every process takes the largest count, so all advance in lock-step.
  n = GlobalMaximum(n);
  if (n > 2147483647.0) n = 2147483647.0;
  return static_cast<std::int32_t>(n);
}

ArraysAD HostArraysAD(ADSolver& ad) {
  ArraysAD a;
  const bool second = ad.method.spaceScheme >= 2;
  a.m = ad.m.data(), a.m0 = ad.m0.data(), a.c = ad.c.data(), a.cNext = ad.cNext.data(), a.dmdt = ad.dmdt.data();
  a.gx = second ? ad.gx.data() : nullptr;
  a.gy = second ? ad.gy.data() : nullptr;
  a.disp = ad.disp.empty() ? nullptr : ad.disp.data();
  a.faceFlux = ad.faceFlux.data();
  a.cMin = ad.cMin.data(), a.cMax = ad.cMax.data(), a.decayRate = ad.decayRate.data();
  a.decayFactor = ad.decayFactor.data();
  a.sourceC = ad.useSourceC ? ad.sourceC.data() : nullptr;
  a.sourceMass = ad.sourceMass.data(), a.decayedMass = ad.decayedMass.data(), a.clippedMass = ad.clippedMass.data();
  a.slotFace = ad.slotFace.data(), a.boundarySlot = ad.boundarySlot.data(), a.boundaryType = ad.boundaryType.data();
  a.boundaryValue = ad.boundaryValue.data(), a.boundaryIn = ad.boundaryIn.data(), a.boundaryOut = ad.boundaryOut.data();
  a.plain = ad.plain.data();
  a.view = ad.view;
  return a;
}

void PrepareSecondOrderAD(ADSolver& ad) {
  if (ad.method.spaceScheme < 2) return;
  if (ad.phi.empty()) {
    const std::size_t n = static_cast<std::size_t>(ad.numElements) + 1;
    ad.phi.assign(n, 0.0);
    ad.gxs.assign(n, 0.0);
    ad.gys.assign(n, 0.0);
    ad.gx.assign(ad.c.size(), 0.0);
    ad.gy.assign(ad.c.size(), 0.0);
  }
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
