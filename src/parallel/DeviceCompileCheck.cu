// CUDA compile check of the numerical kernels: every kernel header is instantiated inside a
// __global__ wrapper and compiled as device code. Nothing here runs; a host-only call that
// slips into a kernel body (a standard container, an exception, a library call without a
// device version) fails this translation unit, on machines without a GPU too.
#include "hd/FloodDryHD2D.h"
#include "hd/KernelsHD2D.h"
#include "hd/KernelsWetDryHD2D.h"
#include "hd/Riemann.h"
#include "hd/SubStepHD2D.h"
#include "mesh/FaceValue.h"
#include "platform/Device.h"
#include "transport/KernelsAD2D.h"

__global__ void RiemannFluxCheckKernel(const RiemannSide* sides, const double* normals, RiemannSolverHD solver,
                                       int entropyFix, RiemannFlux* out, double* df, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  RiemannFluxHD(sides[2 * i], sides[2 * i + 1], normals[2 * i], normals[2 * i + 1], 1e-3, solver, entropyFix,
                1.0, df[i], out[i]);
}

__global__ void WallFluxCheckKernel(const RiemannSide* sides, const double* normals, int landCondition,
                                    double* fx, double* fy, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  WallFluxHD(sides[i], normals[2 * i], normals[2 * i + 1], landCondition, 1.0, fx[i], fy[i]);
}

__global__ void ScalarHelpersCheckKernel(double* x, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  x[i] = device::Sqrt(device::Abs(device::Min(x[i], device::Max(x[i], 0.0))));
  x[i] = FaceValue2D(i % 4, 0.0, 0.0, 1.0, 0.0, 0.5, 0.0, 0.5, 0.1, 1.0, x[i], 1.0, 0.1, 0.2, 0.3, 0.4);
}

// The stage kernels of the 2-D hydrodynamics over face lists and elements.
__global__ void CalcFaceValuesHD2DKernel(MeshViewHD2D m, StateViewHD2D s, OptionsHD2D o, const std::int32_t* faces,
                                         FaceValuesHD2D* out, int n) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k >= n) return;
  CalcFaceValuesHD2D(m, s, o, faces[k], out[k]);
}

__global__ void CalcFluxInternalHD2DKernel(MeshViewHD2D m, StateViewHD2D s, OptionsHD2D o,
                                           const std::int32_t* faces, FaceArraysHD2D fa, int n) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k >= n) return;
  CalcFluxInternalHD2D(m, s, o, faces[k], fa);
}

__global__ void CalcFluxInternalWetHD2DKernel(MeshViewHD2D m, StateViewHD2D s, OptionsHD2D o,
                                              const std::int32_t* faces, FaceArraysHD2D fa, int n) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k >= n) return;
  CalcFluxInternalWetHD2D(m, s, o, faces[k], fa);
}

__global__ void CalcFluxExternalHD2DKernel(MeshViewHD2D m, StateViewHD2D s, OptionsHD2D o, BoundaryViewHD2D bv,
                                           const std::int32_t* faces, FaceArraysHD2D fa, int n) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k >= n) return;
  CalcFluxExternalHD2D(m, s, o, bv, faces[k], fa);
}

__global__ void CalcSolutionHD2DKernel(MeshViewHD2D m, FaceArraysHD2D fa, const std::int32_t* wet,
                                       SolutionViewHD2D u, OptionsHD2D o, double tau, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x + 1;
  if (i > n) return;
  CalcSolutionHD2D(m, fa, wet, u, o, i, tau);
}

__global__ void VelocityRuleCheckKernel(const std::int32_t* wet, const double* h, double* r, double hEps, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  r[i] = InverseDepthHD(wet[i], h[i], hEps) + boundary_detail::CubicLargest(h[i], -1.0, 0.5);
}

// Flooding and drying type 2: faces, draining factors, their scaling and the element update.
__global__ void WetDryStageCheckKernel(MeshViewHD2D m, StateViewHD2D s, OptionsHD2D o, BoundaryViewHD2D bv,
                                       const std::int32_t* faces, FaceArraysHD2D fa, SolutionViewHD2D u,
                                       double* drain, double tau, int n) {
  const int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k >= n) return;
  CalcFluxInternalWetDryHD2D(m, s, o, faces[k], fa);
  CalcFluxExternalWetDryHD2D(m, s, o, bv, faces[k], fa);
  drain[k + 1] = CalcDrainingFactorHD2D(m, fa, u, k + 1, tau);
  ScaleFaceWetDryHD2D(m, drain, faces[k], fa);
  CalcSolutionWetDryHD2D(m, fa, u, o, k + 1, tau);
}

// The work around the stages: time scales, CFL numbers, limiter, the type-2 labels and clipped
// volumes, the blow-up test and the velocities.
__global__ void SubStepCheckKernel(SubStepHD2D a, WetDryCheckHD2D c, double dt, int n) {
  const int e = blockIdx.x * blockDim.x + threadIdx.x + 1;
  if (e > n) return;
  a.sigma[e] = InverseTimeScaleHD(a.wet[e], a.h[e], a.u[e], a.v[e], a.lengthScale[e]);
  a.cfl[e] = CFLNumberHD(a.sigma[e], dt);
  const bool limited = LimitVelocityHD(a.wet[e], a.h[e], a.p[e], a.q[e], a.lengthScale[e], dt);
  a.scratch[e - 1] = BreaksCFLHD(a.wet[e], a.cfl[e]) || limited ? 1.0 : 0.0;
  const bool notDry = LabelWetDryElementHD(c.film, c.area, a.wet, c.wetOld, a.h, c.correction, e);
  c.clipped[e] = notDry ? ClippedVolumeHD(c.correction, c.metric, c.area, e) : 0.0;
  a.eta[e] = a.h[e] - a.d[e];
  if (BlowUpCauseHD(a.eta[e], a.h[e], a.p[e], a.q[e], 1e3, true) == kBlowUpNone)
    VelocityFromFluxHD(a.wet[e], a.h[e], a.p[e], a.q[e], a.u[e], a.v[e]);
}

// Flooding and drying type 1: the passes of the check after a sub-step.
__global__ void FloodDryCheckKernel(FloodDryViewHD2D v, SubStepHD2D a, WetDryCheckHD2D c, int n) {
  const int e = blockIdx.x * blockDim.x + threadIdx.x + 1;
  if (e > n) return;
  ClassifyFloodDryElementHD(v.drying, v.mass, c.area, a.wet, c.wetOld, a.h, c.correction, e);
  if (a.wet[e] == kDry && FloodedByNeighbourHD(v, a.wet, a.h, a.d, e)) a.wet[e] = kFlooded;
  a.scratch[e - 1] = DropChangedFluxesHD(a.wet, c.wetOld, a.p, a.q, e) ? 1.0 : 0.0;
  CarryWettingVelocityHD(v, a.wet, c.wetOld, a.h, a.p, a.q, e);
}

// Transport: face fluxes, element derivatives (upwind and from stored face fluxes), the
// emptying rate of the sub-step count and the concentration update.
__global__ void TransportCheckKernel(MeshViewAD2D m, StateViewAD2D s, const double* area, const double* sourceC,
                                     const double* faceQ, const double* hStart, const double* hEnd,
                                     const std::int32_t* wet, const double* disp, const double* factor,
                                     const double* rate, const double* cMin, const double* cMax, double* mass,
                                     double* c, double* flux, double* dmdt, double* decayed, double* clipped,
                                     double* emptying, int n) {
  const int e = blockIdx.x * blockDim.x + threadIdx.x + 1;
  if (e > n) return;
  CalcFaceFluxAD2D(m, s, e, flux);
  CalcDerivativeUpwindAD2D(m, s, area, 0.0, sourceC, e, dmdt);
  CalcDerivativeElementAD2D(m, flux, c, area, 0.0, sourceC, e, dmdt);
  emptying[e] = CalcEmptyingRateAD2D(m, faceQ, hStart, hEnd, wet, disp, area, 1e-3, e);
  UpdateConcentrationElementAD2D(m.nc, 1.0, area[e], 1e-3, factor, rate, cMin, cMax, mass + e * m.nc,
                                 c + e * m.nc, c + e * m.nc, decayed + e * m.nc, clipped + e * m.nc);
}
