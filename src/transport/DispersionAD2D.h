// The dispersion coefficient of each element for one component, written once over a loop policy:
// the CPU's transport runs it with HostLoops, the device's transport (parallel/GpuStepAD.h) with
// its backend's loops, so both give the same bits. The coefficient is the component's field, or
// that field (sigma) times the flow's horizontal eddy viscosity, limited to [dMin, dMax].
#pragma once

#include <cstdint>

#include "platform/Device.h"

struct DispersionViewAD2D {
  std::int32_t numElements = 0, nc = 1, k = 0;  // elements (halo included), components, this one
  const double* field = nullptr;                // per element (1-based): coefficient or scale (m2/s or -)
  bool eddy = false;                            // the field scales the eddy viscosity
  const double* nu = nullptr;                   // the flow's eddy viscosity (m2/s); null: none, 0
  double dMin = 0.0, dMax = 1e10;
  double* disp = nullptr;                       // component k of element e at e nc + k
};

template <class Loops>
void CalcDispersionAD2D(const Loops& x, const DispersionViewAD2D& v) {
  const double *field = v.field, *nu = v.nu;
  const bool eddy = v.eddy;
  const double dMin = v.dMin, dMax = v.dMax;
  const std::int32_t nc = v.nc, k = v.k;
  double* disp = v.disp;
  x.For(1, v.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    double D = eddy ? field[e] * (nu != nullptr ? nu[e] : 0.0) : field[e];
    D = D < dMin ? dMin : (D > dMax ? dMax : D);
    disp[static_cast<std::int64_t>(e) * nc + k] = D;
  });
}
