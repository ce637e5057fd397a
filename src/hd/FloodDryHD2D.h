// The check of flooding and drying type 1 after a sub-step (FloodDry.h), element by element and
// written once over a loop policy (as SubStepHD2D.h writes the rest of the sub-step): HostLoops
// runs it on the CPU threads (CheckFloodDryHD), the device policies launch the same bodies
// (parallel/GpuStepHD.h).
//
// Every pass is a gather over the element's own faces, so no two threads write one entry and
// the result does not depend on the order of the elements:
//   1. the states with the hysteresis, a negative depth of a drying element clipped;
//   2. a dry element is flooded when a neighbour across a face with id >= 1 is not dry, holds
//      more than the flooding depth and stands above this element's bed. A face pass in face
//      order gives the same states as long as the drying depth does not exceed the flooding
//      depth: an element still dry after pass 1 holds at most the drying depth, so one flooded
//      in pass 2 can never flood another. With a larger drying depth a flood can run on from
//      element to element within one face pass, in face order; CheckFloodDryHD keeps that
//      pass serial then (FloodsInParallelHD);
//   3. the fluxes of every element whose state changed set to zero;
//   4. ("wetting_velocity" 1) an element that turned wet takes the inflow-weighted velocity of
//      the wet neighbours that fed it, their contributions added in increasing face number as
//      a face pass in face order adds them.
#pragma once

#include <cstdint>

#include "hd/KernelsHD2D.h"
#include "hd/SubStepHD2D.h"

// The thresholds and the mesh's connectivity the check reads (1-based arrays).
struct FloodDryViewHD2D {
  double drying = 0.0, flooding = 0.0, mass = 0.0;  // m
  const std::int32_t *left = nullptr, *right = nullptr, *faceId = nullptr;  // per face
  const std::int32_t *faceStart = nullptr, *faceList = nullptr;             // element -> faces
  // Volume flux of every face in the last sub-step (positive from left to right); null: an
  // element that turns wet starts at rest.
  const double* faceMass = nullptr;
};

// Pass 1 for element e: the new state from the old one and the depth (the old one kept in
// wetOld); a negative depth of an element turning dry is clipped to 0, its volume in
// `correction`.
TAVRIN_DEVICE void ClassifyFloodDryElementHD(double drying, double mass, const double* area, std::int32_t* wet,
                                             std::int32_t* wetOld, double* h, double* correction, std::int32_t e) {
  const std::int32_t old = wet[e];
  wetOld[e] = old;
  correction[e] = 0.0;
  const double depth = h[e];
  if (old == kDry) {
    wet[e] = depth > mass ? kWet : depth > drying ? kFlooded : kDry;
  } else if (depth < drying) {
    wet[e] = kDry;
    if (depth < 0.0) {
      correction[e] = -depth * area[e];
      h[e] = 0.0;
    }
  } else {
    wet[e] = depth < mass ? kFlooded : kWet;
  }
}

// Pass 2 for a dry element e: true when a neighbour across a face with id >= 1 holds more than
// the flooding depth, is not dry and has its level above e's bed. The depth is tested first:
// a neighbour deeper than the flooding depth is never one that this pass changes.
TAVRIN_DEVICE bool FloodedByNeighbourHD(const FloodDryViewHD2D& v, const std::int32_t* wet, const double* h,
                                        const double* d, std::int32_t e) {
  for (std::int32_t k = v.faceStart[e]; k < v.faceStart[e + 1]; ++k) {
    const std::int32_t f = v.faceList[k];
    if (f <= 0 || v.faceId[f] < 1) continue;
    const std::int32_t l = v.left[f], r = v.right[f];
    if (l == 0 || r == 0) continue;
    const std::int32_t n = l == e ? r : l;
    if (h[n] > v.flooding && wet[n] != kDry && h[n] - d[n] + d[e] > 0.0) return true;
  }
  return false;
}

// Pass 3 for element e: fluxes set to zero where the state changed, also from wet to flooded
// (a flooded element carries mass only, and stale momentum must not keep pushing water). True
// when the element turned wet.
TAVRIN_DEVICE bool DropChangedFluxesHD(const std::int32_t* wet, const std::int32_t* wetOld, double* p, double* q,
                                       std::int32_t e) {
  if (wet[e] == wetOld[e]) return false;
  p[e] = 0.0;
  q[e] = 0.0;
  return wet[e] == kWet;
}

// Pass 4 for element e: an element that has just turned wet takes the velocity of the water
// that ran into it in the sub-step, the mean of its feeding neighbours' velocities weighted by
// their inflows; below twice the mass depth it stays at rest (the thin-water ramp holds the
// momentum there while the element drains, so that a carried velocity would grow without
// bound). The faces are taken in increasing number whatever the order of the element's list.
// A feeder was wet before and is not dry now, so this pass never writes what it reads.
TAVRIN_DEVICE void CarryWettingVelocityHD(const FloodDryViewHD2D& v, const std::int32_t* wet,
                                          const std::int32_t* wetOld, const double* h, double* p, double* q,
                                          std::int32_t e) {
  if (!(wet[e] == kWet && wetOld[e] != kWet)) return;
  auto feeds = [&](std::int32_t n) { return wetOld[n] == kWet && wet[n] != kDry && h[n] > 0.0; };
  const std::int32_t k0 = v.faceStart[e], k1 = v.faceStart[e + 1];
  double pe = p[e], qe = q[e], inflow = 0.0;
  bool carried = false;
  for (std::int32_t last = 0;;) {
    std::int32_t f = 0;
    for (std::int32_t k = k0; k < k1; ++k) {
      const std::int32_t g = v.faceList[k];
      if (g > last && (f == 0 || g < f)) f = g;
    }
    if (f == 0) break;
    last = f;
    const std::int32_t l = v.left[f], r = v.right[f];
    if (l == 0 || r == 0) continue;
    const double m = v.faceMass[f];
    std::int32_t from = 0;
    if (m > 0.0 && r == e && feeds(l)) from = l;
    else if (m < 0.0 && l == e && feeds(r)) from = r;
    if (from == 0) continue;
    const double w = fabs(m);
    pe += w * p[from] / h[from];
    qe += w * q[from] / h[from];
    inflow += w;
    carried = true;
  }
  if (!carried) return;
  if (inflow > 0.0) {
    const double w = h[e] >= 2.0 * v.mass ? h[e] / inflow : 0.0;
    pe *= w;
    qe *= w;
  }
  p[e] = pe;
  q[e] = qe;
}

// Pass 1 over every element (halo included).
template <class Loops>
void ClassifyFloodDryHD2D(const Loops& x, const FloodDryViewHD2D& v, const WetDryCheckHD2D& c, const SubStepHD2D& a) {
  const double drying = v.drying, mass = v.mass;
  const double* area = c.area;
  std::int32_t *wet = a.wet, *wetOld = c.wetOld;
  double *h = a.h, *correction = c.correction;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    ClassifyFloodDryElementHD(drying, mass, area, wet, wetOld, h, correction, e);
  });
}

// Pass 2 over every element: only for a drying depth not above the flooding depth.
template <class Loops>
void FloodFromNeighboursHD2D(const Loops& x, const FloodDryViewHD2D& v, const SubStepHD2D& a) {
  const FloodDryViewHD2D k = v;
  std::int32_t* wet = a.wet;
  const double *h = a.h, *d = a.d;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    if (wet[e] == kDry && FloodedByNeighbourHD(k, wet, h, d, e)) wet[e] = kFlooded;
  });
}

// Pass 3 over every element, with 1 in `scratch` for each element that is not dry.
template <class Loops>
void DropChangedFluxesHD2D(const Loops& x, const WetDryCheckHD2D& c, const SubStepHD2D& a) {
  const std::int32_t *wet = a.wet, *wetOld = c.wetOld;
  double *p = a.p, *q = a.q, *flag = a.scratch;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    DropChangedFluxesHD(wet, wetOld, p, q, e);
    flag[e - 1] = wet[e] != kDry ? 1.0 : 0.0;
  });
}

// Pass 4 over every element (a no-op for those that did not just turn wet); needs faceMass.
template <class Loops>
void CarryWettingVelocitiesHD2D(const Loops& x, const FloodDryViewHD2D& v, const WetDryCheckHD2D& c,
                                const SubStepHD2D& a) {
  const FloodDryViewHD2D k = v;
  const std::int32_t *wet = a.wet, *wetOld = c.wetOld;
  const double* h = a.h;
  double *p = a.p, *q = a.q;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    CarryWettingVelocityHD(k, wet, wetOld, h, p, q, e);
  });
}
