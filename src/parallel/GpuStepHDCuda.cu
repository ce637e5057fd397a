// The 2-D stepper on the CUDA runtime: the same step templates as the CPU path, launched by the
// CUDA backend. Compiled without fused multiply-add contraction, so the device's face fluxes and
// updates round as the CPU's do.
#include "parallel/CudaBackend.cuh"
#include "parallel/GpuStepHD.h"
#include "parallel/GpuStepAD.h"

std::unique_ptr<GpuStepRunner> MakeCudaStepRunner(GpuStepHostHD& host) {
  return std::make_unique<BackendStepRunner<CudaBackendGpu>>(host);
}
