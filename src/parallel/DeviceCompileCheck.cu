// CUDA compile check of the numerical kernels: every kernel header is instantiated inside a
// __global__ wrapper and compiled as device code. Nothing here runs; a host-only call that
// slips into a kernel body (a standard container, an exception, a library call without a
// device version) fails this translation unit, on machines without a GPU too.
#include "hd/Riemann.h"
#include "platform/Device.h"

__global__ void RiemannFluxCheckKernel(const RiemannSide* sides, const double* normals, int solver,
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
}
