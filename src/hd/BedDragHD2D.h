// The bed drag coefficient c_f of the 2-D step per element, written once over a loop policy:
// HostLoops runs it on the CPU threads (Resistance.cpp), the device policies launch the same
// bodies (parallel/GpuStepHD.h), so both give the same bits. The bed stress per unit mass is
// c_f |u| u; dry elements and elements without water carry no drag.
#pragma once

#include <cstdint>

#include "hd/KernelsHD2D.h"
#include "platform/Constants.h"
#include "platform/Device.h"

// h^(1/6) by the cubic series of the logarithm used per step: y = ln(h) / 6,
// e = ((y / 6 + 1/2) y + 1) y + 1.
TAVRIN_DEVICE double ManningDepthFactor(double h) {
  const double y = 0.166667 * log(h);
  return ((0.166667 * y + 0.5) * y + 1.0) * y + 1.0;
}

// c_f = a / e^2 (2-D Manning form) for a stored g / M^2 value `a` and depth h.
TAVRIN_DEVICE double DragCoefManningHD(double a, double h) {
  const double e = ManningDepthFactor(h);
  return a / (e * e);
}

// g / M^2 for the Manning number of a roughness height: M = 25.4 / k_s^(1/6).
TAVRIN_DEVICE double RoughnessToManningFactor(double ks) {
  const double m = 25.4 / pow(ks, 1.0 / 6.0);
  return kGravity / (m * m);
}

// The arrays of the drag (1-based). `value` holds the stored resistance per element (a drag
// coefficient, or g / M^2 for the Manning forms); `ks` the directional roughness heights towards
// east, north, west and south (directional kind only).
struct BedDragViewHD2D {
  std::int32_t numElements = 0;  // halo included
  bool manning = false;          // the value is g / M^2: c_f depends on the depth
  const std::int32_t* wet = nullptr;
  const double *h = nullptr, *u = nullptr, *v = nullptr;
  double* value = nullptr;
  const double* ks[4] = {nullptr, nullptr, nullptr, nullptr};
  double* drag = nullptr;
};

// Directional roughness: the roughness height of the flow's direction, weighted by the squares
// of the velocity components (the mean of the four without flow), as g / M^2 into `value`.
template <class Loops>
void CalcDirectionalResistanceHD2D(const Loops& x, const BedDragViewHD2D& b) {
  const double *u = b.u, *v = b.v, *k0 = b.ks[0], *k1 = b.ks[1], *k2 = b.ks[2], *k3 = b.ks[3];
  double* value = b.value;
  x.For(1, b.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    const double s2 = u[e] * u[e] + v[e] * v[e];
    double k;
    if (s2 > 0.0) {
      const double kx = u[e] >= 0.0 ? k0[e] : k2[e];
      const double ky = v[e] >= 0.0 ? k1[e] : k3[e];
      k = (u[e] * u[e] * kx + v[e] * v[e] * ky) / s2;
    } else {
      k = 0.25 * (k0[e] + k1[e] + k2[e] + k3[e]);
    }
    value[e] = RoughnessToManningFactor(k);
  });
}

// c_f of every element from its stored value: the value itself, or the Manning form of the depth.
template <class Loops>
void CalcBedDragHD2D(const Loops& x, const BedDragViewHD2D& b) {
  const std::int32_t* wet = b.wet;
  const double *h = b.h, *value = b.value;
  double* drag = b.drag;
  const bool manning = b.manning;
  x.For(1, b.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    const bool isWet = wet[e] == kWet && h[e] > 0.0;
    drag[e] = !isWet ? 0.0 : manning ? DragCoefManningHD(value[e], h[e]) : value[e];
  });
}
