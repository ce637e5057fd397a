// The per-element assembly of the 2-D forcing, written once over a loop policy: the wind stress
// under the ice cover, the gradients of air pressure, tidal potential and radiation stress, the
// wave force, the ice cover's drag and the mass sources of rain and evaporation. The host
// evaluates the inputs that vary in time (ForcingHD.cpp: fields and series, which read no flow
// state); this body combines them with the state. HostLoops runs it on the CPU threads
// (UpdateForcingHD), the device policies launch the same body on the device's own state
// (parallel/GpuStepHD.h), so both give the same bits.
#pragma once

#include <cstdint>

#include "hd/BedDragHD2D.h"
#include "hd/KernelsHD2D.h"
#include "platform/Constants.h"
#include "platform/Device.h"

// The arrays of the assembly (1-based, except the radiation-stress fields: [n x stride],
// 0-based per element).
struct ForcingViewHD2D {
  std::int32_t numInternal = 0;  // the loop's range: a halo element's forcing is its owner's
  std::int64_t stride = 0;       // elements per radiation-stress field
  bool rain = false, wind = false, pressure = false, tide = false, gradients = false;
  bool iceCover = false, iceDrag = false, manning = false, damp = false;
  std::int32_t radiation = 0;    // 1 tensor Sxx, Sxy, Syy; 3 wave force Rx, Ry
  double hEps = 0.0;             // flooding and drying: the thin-water damping's depth
  double cutOffLower = 0.0, cutOff = 0.9, thicknessCutOff = 1e-06;
  double inverseDelta = 0.0;     // 1 / the step: evaporation takes at most h / delta
  const std::int32_t* wet = nullptr;
  const double* h = nullptr;
  const double *stress = nullptr, *wx = nullptr, *wy = nullptr, *airPressure = nullptr, *potential = nullptr;
  const double *radiationField = nullptr, *concentration = nullptr, *thickness = nullptr;
  const double* resistance = nullptr;  // the bed's stored value (g / M^2 for the Manning forms)
  const std::int32_t *faceStart = nullptr, *gradNbr = nullptr;
  const double *gradWx = nullptr, *gradWy = nullptr;
  const double* rate = nullptr;        // net rate of rain less evaporation (m/s), not yet limited
  double *massSource = nullptr, *drag = nullptr, *surfaceDrag = nullptr, *forceX = nullptr, *forceY = nullptr;
};

// The net rate of an element: a loss only from a wet element, and never more than its water in
// the step.
TAVRIN_DEVICE double LimitedSourceRateHD(double r, std::int32_t wet, double h, double inverseDelta) {
  if (!(r < 0.0)) return r;
  if (wet != kWet) return 0.0;
  const double water = h < 0.0 ? 0.0 : h;
  const double most = -water * inverseDelta;
  return r < most ? most : r;
}

// One element's forcing: forceX, forceY (m2/s2) of a wet element, zero for the others, the ice
// cover's drag added to the bed's, and the mass source (rain falls on every element).
TAVRIN_DEVICE void AssembleForcingElementHD2D(const ForcingViewHD2D& k, std::int32_t i) {
  if (k.rain) k.massSource[i] = LimitedSourceRateHD(k.rate[i], k.wet[i], k.h[i], k.inverseDelta);
  const double hi = k.h[i];
  if (k.wet[i] != kWet || !(hi > 0.0)) {
    k.forceX[i] = k.forceY[i] = 0.0;
    k.surfaceDrag[i] = 0.0;
    return;
  }
  const double delta2 = k.damp && hi < 2.0 * k.hEps ? hi * hi / (4.0 * k.hEps * k.hEps) : 1.0;
  double sx = 0.0, sy = 0.0;
  if (k.wind) {
    double cover = 1.0;
    if (k.iceCover) {
      const double c = k.concentration[i], lo = k.cutOffLower, hiCut = k.cutOff;
      cover = c <= lo ? 1.0 : c >= hiCut ? 0.0 : 1.0 - (c - lo) / (hiCut - lo);
    }
    sx += delta2 * cover * k.stress[i] * k.wx[i];
    sy += delta2 * cover * k.stress[i] * k.wy[i];
  }
  const std::int64_t n = k.stride;
  const double* rw = k.radiationField;
  if (k.gradients) {
    const double *pa = k.airPressure, *zeta = k.potential;
    double gpx = 0.0, gpy = 0.0, gzx = 0.0, gzy = 0.0, sxx = 0.0, sxy = 0.0, syx = 0.0, syy = 0.0;
    for (std::int32_t f = k.faceStart[i]; f < k.faceStart[i + 1]; ++f) {
      const std::int32_t o = k.gradNbr[f];
      const double ax = k.gradWx[f], ay = k.gradWy[f];
      if (k.pressure) {
        gpx += (pa[o] - pa[i]) * ax;
        gpy += (pa[o] - pa[i]) * ay;
      }
      if (k.tide) {
        gzx += (zeta[o] - zeta[i]) * ax;
        gzy += (zeta[o] - zeta[i]) * ay;
      }
      if (k.radiation == 1) {
        const double mxx = rw[o - 1] - rw[i - 1], mxy = rw[n + o - 1] - rw[n + i - 1],
                     myy = rw[2 * n + o - 1] - rw[2 * n + i - 1];
        sxx += mxx * ax;
        sxy += mxy * ay;
        syx += mxy * ax;
        syy += myy * ay;
      }
    }
    sx += -delta2 * hi / kReferenceDensity * gpx + kGravity * hi * gzx;
    sy += -delta2 * hi / kReferenceDensity * gpy + kGravity * hi * gzy;
    if (k.radiation == 1) {
      sx -= delta2 / kReferenceDensity * (sxx + sxy);
      sy -= delta2 / kReferenceDensity * (syx + syy);
    }
  }
  if (k.radiation == 3) {
    sx += delta2 * rw[i - 1] / kReferenceDensity;
    sy += delta2 * rw[n + i - 1] / kReferenceDensity;
  }
  k.forceX[i] = sx;
  k.forceY[i] = sy;
  // Drag of the ice cover: the bed's roughness under the cover, where it is thick enough.
  if (k.iceDrag) {
    const double t = k.thickness[i];
    k.surfaceDrag[i] = k.manning ? (t > k.thicknessCutOff ? DragCoefManningHD(k.resistance[i], hi) : 0.0)
                                 : (t > k.thicknessCutOff ? k.drag[i] : 0.0);
    k.drag[i] += k.surfaceDrag[i];
  }
}

// Forcing terms per element (docs/numerics.md, "Forcing terms") over the own elements.
template <class Loops>
void AssembleForcingHD2D(const Loops& x, const ForcingViewHD2D& a) {
  const ForcingViewHD2D k = a;
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) TAVRIN_DEVICE_LAMBDA {
    AssembleForcingElementHD2D(k, i);
  });
}
