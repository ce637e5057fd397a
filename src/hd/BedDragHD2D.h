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

// Near-bed orbital velocity of linear waves of height H and period T in depth h, with the
// explicit approximation of the dispersion relation (Guo, 2002); 0 without waves.
TAVRIN_DEVICE double OrbitalVelocityHD2D(double H, double T, double h) {
  if (H <= 1e-10 || T <= 1e-10) return 0.0;
  const double twoPi = 2.0 * kPi;
  const double l0 = kGravity * T * T / twoPi;
  const double l = l0 * pow(tanh(pow(twoPi * h / l0, 0.75)), 2.0 / 3.0);
  const double kh = twoPi / l * h;
  const double sh = kh > 85.0 ? 3.4028e38 : sinh(kh);
  return kPi * H / (T * sh);
}

// Roughness height of the combined wave-current bed stress for one element: the mean stress by
// the parametrisation of Soulsby et al. (1993), carried with the current as an apparent log-law
// roughness. Grain d (m), depth h, wave height H, period T, angle phi between waves and current,
// current speed |u|; the grain roughness 2.5 d where the wave form does not apply.
TAVRIN_DEVICE double WaveInducedRoughnessHD2D(double d, double h, double H, double T, double phi, double speed,
                                              double orbitalRatio) {
  const double grain = 2.5 * d;
  const double ub = OrbitalVelocityHD2D(H, T, h);
  const double z0 = grain / 30.0;
  const double logArg = log(h / z0) - 1.0;
  // Without current, or too shallow for the log profile, the grain roughness stands.
  if (ub <= orbitalRatio * speed || speed <= 1e-8 || logArg <= 1e-3) return grain;
  const double cd = pow(0.4 / logArg, 2.0);
  const double a = ub * T / (2.0 * kPi);
  const double fw = 1.39 * pow(a / z0, -0.52);
  const double tc = cd * speed * speed, tw = 0.5 * fw * ub * ub;
  const double x = tc / (tc + tw);
  const double c = pow(fabs(cos(phi)), 3.0);
  const double lam = log10(fw / cd);
  const double b = static_cast<float>(0.29) + static_cast<float>(0.55) * c +
                   (static_cast<float>(-0.10) - static_cast<float>(0.14) * c) * lam;
  const double p = static_cast<float>(-0.77) + static_cast<float>(0.10) * c +
                   (static_cast<float>(0.27) + static_cast<float>(0.14) * c) * lam;
  const double q = static_cast<float>(0.91) + static_cast<float>(0.25) * c +
                   (static_cast<float>(0.50) + static_cast<float>(0.45) * c) * lam;
  const double tm = tc * (1.0 + b * pow(x, p) * pow(1.0 - x, q));
  if (!(tm > 0.0 && tm <= 1.7976931348623157e308)) return grain;  // not positive and finite
  // Apparent roughness: the log-profile drag that carries the mean stress with the current.
  const double ks = 30.0 * (h * exp(-1.0 - 0.4 / sqrt(tm / (speed * speed))));
  return grain < ks ? ks : grain;
}

// The wave fields of the wave-induced roughness (1-based): height, period and the direction the
// waves travel to (degrees from north), and the grain diameter (m).
struct WaveFieldsViewHD2D {
  const double *height = nullptr, *period = nullptr, *direction = nullptr, *grain = nullptr;
  bool heightLimited = false;    // the height is limited by a fraction of the depth
  double heightOverDepth = 0.85;  // ... that fraction
  double orbitalRatio = 1.0;      // U_b must exceed this multiple of |u| for the wave form
};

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
  WaveFieldsViewHD2D waves;  // wave-induced kind only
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

// Wave-induced roughness: the roughness height of each wet element from its waves and current
// (the grain roughness elsewhere), as g / M^2 into `value`. The height given is the significant
// one; the root-mean-square height H_s / sqrt(2) enters the orbital velocity.
template <class Loops>
void CalcWaveInducedResistanceHD2D(const Loops& x, const BedDragViewHD2D& b) {
  const std::int32_t* wet = b.wet;
  const double *h = b.h, *u = b.u, *v = b.v;
  const double *height = b.waves.height, *period = b.waves.period, *direction = b.waves.direction;
  const double* grain = b.waves.grain;
  const bool limited = b.waves.heightLimited;
  const double gamma = b.waves.heightOverDepth, ratio = b.waves.orbitalRatio;
  double* value = b.value;
  x.For(1, b.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    double ks = 2.5 * grain[e];
    if (wet[e] == kWet && h[e] > 0.0) {
      double H = height[e] / sqrt(2.0);
      if (limited) H = H < gamma * h[e] ? H : gamma * h[e];
      const double T = period[e];
      // Angle between the direction the waves travel to and the current, in [0, 2 pi].
      const double dirWave = direction[e] * kDegreesToRadians;
      const double dirCurrent = atan2(u[e], v[e]);
      double phi = fmod(dirWave - dirCurrent, 2.0 * kPi);
      if (phi < 0.0) phi += 2.0 * kPi;
      const double speed = sqrt(u[e] * u[e] + v[e] * v[e]);
      ks = WaveInducedRoughnessHD2D(grain[e], h[e], H, T > 0.0 ? T : 0.0, phi, speed, ratio);
    }
    value[e] = RoughnessToManningFactor(ks);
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
