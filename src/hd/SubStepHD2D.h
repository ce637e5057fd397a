// The work of a 2-D sub-step around its stages, written once over a loop policy (as StageHD2D.h
// writes the stages): the inverse time scales and CFL numbers of the time step, the velocity
// limiter, the check of flooding and drying type 2 with its clipped volumes, the level
// eta = h - d, the blow-up test and the velocities from the fluxes. HostLoops
// runs the loops on the CPU threads (TimeStep.cpp, HDModule.cpp); the device policies launch the
// same bodies (parallel/GpuStepHD.h). Where the CPU reduces over the elements (largest inverse
// time scale, count of limited velocities, first element that blows up) the device loops leave
// one value per element in `scratch` and reduce those: maxima, minima and counts come out the
// same in any order (a sum of volumes does not: the host sums those in its own order).
#pragma once

#include <cstdint>

#include "hd/KernelsHD2D.h"

inline constexpr double kGravityTimeStepHD = 9.81;
inline constexpr double kCFLToleranceHD = 1.00001;  // a CFL number above this is a violation
inline constexpr double kNoCFLHD = static_cast<double>(1.0e-35f);

// Blow-up causes.
enum BlowUpCause : int { kBlowUpNone = 0, kBlowUpElevation = 1, kBlowUpDepth = 2, kBlowUpSigma = 3 };

// Flooding and drying type 2: the arrays of the check after a sub-step (FloodDry.h).
struct WetDryCheckHD2D {
  double film = 0.0;                     // the drying depth: wet above it
  const double* area = nullptr;          // the mesh's element areas (radians on "LONG/LAT")
  const double* metric = nullptr;        // "LONG/LAT": the metric areas; else null
  std::int32_t* wetOld = nullptr;
  double* correction = nullptr;          // h x area added by clipping
  double* clipped = nullptr;             // m3 added by clipping, own elements
};

// The module's element arrays the work reads and writes (1-based, entry 0 unused).
struct SubStepHD2D {
  std::int32_t numElements = 0;   // halo included
  std::int32_t numInternal = 0;   // this process's own elements
  std::int32_t* wet = nullptr;
  double *h = nullptr, *p = nullptr, *q = nullptr;
  double *u = nullptr, *v = nullptr, *eta = nullptr;
  const double* d = nullptr;
  const double* lengthScale = nullptr;  // metres
  double *sigma = nullptr, *cfl = nullptr;
  double* scratch = nullptr;            // device reductions: the value of element e at e - 1
};

TAVRIN_DEVICE bool IsFiniteHD(double x) { return x - x == 0.0; }

// (|u| + |v| + 2 sqrt(g h)) / L of a wet element holding water, -1 for the others. A state that is
// not a number must not pass as a long step: it gives 1e300 (the blow-up check catches it).
TAVRIN_DEVICE double InverseTimeScaleHD(std::int32_t wet, double h, double u, double v, double L) {
  if (!(wet == kWet && h > 0.0)) return -1.0;
  const double s = (fabs(u) + fabs(v) + 2.0 * device::Sqrt(kGravityTimeStepHD * h)) / L;
  return IsFiniteHD(s) ? s : 1e300;
}

TAVRIN_DEVICE double CFLNumberHD(double sigma, double dt) { return sigma >= 0.0 ? sigma * dt : kNoCFLHD; }
TAVRIN_DEVICE bool BreaksCFLHD(std::int32_t wet, double cfl) { return wet == kWet && cfl > kCFLToleranceHD; }

// Velocity limiter of one element: a wet element whose CFL number (|u| + |v| + 2c) dt / L exceeds
// the tolerance has its fluxes scaled to a CFL number of 0.5, or set to 0 when the gravity wave
// alone breaks the limit. True when the element was limited.
TAVRIN_DEVICE bool LimitVelocityHD(std::int32_t wet, double h, double& p, double& q, double L, double dt) {
  if (wet != kWet || !(h > 0.0)) return false;
  const double u = p / h, v = q / h, c = device::Sqrt(kGravityTimeStepHD * h);
  const double speed = fabs(u) + fabs(v);
  if (!((speed + 2.0 * c) * dt / L > kCFLToleranceHD)) return false;
  const double s = 0.5 * L / dt - 2.0 * c;
  if (speed > 1e-6 && s > 0.0) {
    p *= s / speed;
    q *= s / speed;
  } else {
    p = q = 0.0;
  }
  return true;
}

// Why an element blows up: its level above etaMax (a NaN level is no elevation), a depth, flux or
// level that is not finite, or, with flooding and drying off, a depth that is not positive.
TAVRIN_DEVICE int BlowUpCauseHD(double eta, double h, double p, double q, double etaMax, bool floodDry) {
  if (!(eta <= etaMax) && eta == eta) return kBlowUpElevation;
  if (!IsFiniteHD(h) || !IsFiniteHD(p) || !IsFiniteHD(q) || !IsFiniteHD(eta) || (!floodDry && h <= 0.0))
    return kBlowUpDepth;
  return kBlowUpNone;
}

// Only wet elements holding water carry a velocity.
TAVRIN_DEVICE void VelocityFromFluxHD(std::int32_t wet, double h, double p, double q, double& u, double& v) {
  const bool carries = wet == kWet && h > 0.0;
  u = carries ? p / h : 0.0;
  v = carries ? q / h : 0.0;
}

// Type 2, one element after a sub-step: the old state kept, a negative depth clipped to 0 (its
// volume -h x area in `correction` where areas are given), then wet above the film depth, flooded
// with less water, dry without any. True when the element is not dry.
TAVRIN_DEVICE bool LabelWetDryElementHD(double film, const double* area, std::int32_t* wet, std::int32_t* wetOld,
                                        double* h, double* correction, std::int32_t e) {
  wetOld[e] = wet[e];
  correction[e] = 0.0;
  if (h[e] < 0.0) {
    correction[e] = area != nullptr ? -h[e] * area[e] : 0.0;
    h[e] = 0.0;
  }
  const double depth = h[e];
  wet[e] = depth > film ? kWet : depth > 0.0 ? kFlooded : kDry;
  return wet[e] != kDry;
}

// The clipped volume of element e in m3 from the check's correction (h x the mesh's area); on
// "LONG/LAT" meshes (`metric` given) rescaled from the radian area to the metric one.
TAVRIN_DEVICE double ClippedVolumeHD(const double* correction, const double* metric, const double* area,
                                     std::int32_t e) {
  return metric != nullptr ? correction[e] * metric[e] / area[e] : correction[e];
}

// Flooding and drying type 2 over every element: the labels, with 1 in `scratch` for each element
// that is not dry.
template <class Loops>
void LabelWetDryHD2D(const Loops& x, const WetDryCheckHD2D& c, const SubStepHD2D& a) {
  const WetDryCheckHD2D k = c;
  std::int32_t* wet = a.wet;
  double *h = a.h, *flag = a.scratch;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    flag[e - 1] = LabelWetDryElementHD(k.film, k.area, wet, k.wetOld, h, k.correction, e) ? 1.0 : 0.0;
  });
}

// The clipped volumes of the own elements, with 1 in `scratch` for each one that clipped any.
template <class Loops>
void RecordClippedVolumesHD2D(const Loops& x, const WetDryCheckHD2D& c, const SubStepHD2D& a) {
  const WetDryCheckHD2D k = c;
  double* flag = a.scratch;
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    k.clipped[e] = ClippedVolumeHD(k.correction, k.metric, k.area, e);
    flag[e - 1] = k.clipped[e] != 0.0 ? 1.0 : 0.0;
  });
}

// sigma of every element (halo included: every process takes the same step).
template <class Loops>
void CalcInverseTimeScalesHD2D(const Loops& x, const SubStepHD2D& a) {
  const std::int32_t* wet = a.wet;
  const double *h = a.h, *u = a.u, *v = a.v, *L = a.lengthScale;
  double* sigma = a.sigma;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    sigma[e] = InverseTimeScaleHD(wet[e], h[e], u[e], v[e], L[e]);
  });
}

// The CFL number of every element for the step dt; with `scratch`, 1 there for each violation.
template <class Loops>
void CalcCFLNumbersHD2D(const Loops& x, const SubStepHD2D& a, double dt) {
  const std::int32_t* wet = a.wet;
  const double* sigma = a.sigma;
  double* cfl = a.cfl;
  double* flag = a.scratch;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    cfl[e] = CFLNumberHD(sigma[e], dt);
    if (flag != nullptr) flag[e - 1] = BreaksCFLHD(wet[e], cfl[e]) ? 1.0 : 0.0;
  });
}

// The velocity limiter over every element, 1 in `scratch` for each one limited.
template <class Loops>
void LimitVelocitiesHD2D(const Loops& x, const SubStepHD2D& a, double dt) {
  const std::int32_t* wet = a.wet;
  const double *h = a.h, *L = a.lengthScale;
  double *p = a.p, *q = a.q, *flag = a.scratch;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    flag[e - 1] = LimitVelocityHD(wet[e], h[e], p[e], q[e], L[e], dt) ? 1.0 : 0.0;
  });
}

// eta = h - d over every element.
template <class Loops>
void CalcSurfaceElevationHD2D(const Loops& x, const SubStepHD2D& a) {
  double* eta = a.eta;
  const double *h = a.h, *d = a.d;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA { eta[e] = h[e] - d[e]; });
}

// Own elements only (a halo element's blow-up is its owner's to report): `scratch` holds e where
// element e blows up, else numInternal + 1, so the smallest entry is the first element in order.
template <class Loops>
void FlagBlowUpHD2D(const Loops& x, const SubStepHD2D& a, double etaMax, bool floodDry) {
  const double *eta = a.eta, *h = a.h, *p = a.p, *q = a.q;
  double* flag = a.scratch;
  const double none = static_cast<double>(a.numInternal) + 1.0;
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    flag[e - 1] = BlowUpCauseHD(eta[e], h[e], p[e], q[e], etaMax, floodDry) != kBlowUpNone ? e : none;
  });
}

// u = p / h, v = q / h over every element.
template <class Loops>
void CalcVelocityFromFluxHD2D(const Loops& x, const SubStepHD2D& a) {
  const std::int32_t* wet = a.wet;
  const double *h = a.h, *p = a.p, *q = a.q;
  double *u = a.u, *v = a.v;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    VelocityFromFluxHD(wet[e], h[e], p[e], q[e], u[e], v[e]);
  });
}
