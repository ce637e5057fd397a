// The per-element statistics that the outputs gather after every sub-step, written once over a
// loop policy (as SubStepHD2D.h writes the work around the stages): the inundation statistics
// (largest depth and speed with their times, time spent above a depth) and the time integrals of
// the fluxes p and q. HostLoops runs them on the CPU threads (OutputsHD.cpp); the device
// policies launch the same bodies over the device's own state (parallel/GpuStepHD.h), so both
// keep the same bits. Each element updates only its own entries.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/Device.h"

// One inundation output's statistics over the state h, u, v (1-based, entry 0 unused).
struct InundationViewHD2D {
  std::int32_t numElements = 0;
  double threshold = 0.0;               // the depth above which the duration counts
  const double *h = nullptr, *u = nullptr, *v = nullptr;
  double *maxDepth = nullptr, *timeMaxDepth = nullptr;
  double *maxSpeed = nullptr, *timeMaxSpeed = nullptr;
  double* duration = nullptr;
};

// One flux output's integrals of p and q over the time since its last written step.
struct FluxSumViewHD2D {
  std::int32_t numElements = 0;
  const double *p = nullptr, *q = nullptr;
  double *sumP = nullptr, *sumQ = nullptr;
};

// Running maxima of the depth and the speed |(u, v)| with the time t they were reached, and the
// duration above the threshold, after a sub-step of length delta that ended at t.
template <class Loops>
void UpdateInundationHD2D(const Loops& x, const InundationViewHD2D& s, double t, double delta) {
  x.For(1, s.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
    const double h = s.h[e];
    if (h > s.maxDepth[e]) {
      s.maxDepth[e] = h;
      s.timeMaxDepth[e] = t;
    }
    const double speed = hypot(s.u[e], s.v[e]);
    if (speed > s.maxSpeed[e]) {
      s.maxSpeed[e] = speed;
      s.timeMaxSpeed[e] = t;
    }
    if (h > s.threshold) s.duration[e] += delta;
  });
}

// sumP += p delta, sumQ += q delta.
template <class Loops>
void AccumulateFluxesHD2D(const Loops& x, const FluxSumViewHD2D& s, double delta) {
  x.For(1, s.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
    s.sumP[e] += s.p[e] * delta;
    s.sumQ[e] += s.q[e] * delta;
  });
}

// values[1 .. n] = 0 (a flux output's sums after its step was written).
template <class Loops>
void ClearValuesHD2D(const Loops& x, double* values, std::int32_t n) {
  x.For(1, n, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) { values[e] = 0.0; });
}
