// The 2-D stepper on the CUDA runtime: the same step templates as the CPU path, launched by the
// CUDA backend. Compiled without fused multiply-add contraction, so the device's face fluxes and
// updates round as the CPU's do.
#include "parallel/CudaBackend.cuh"
#include "parallel/GpuStepHD.h"

namespace {

struct CudaStepRunner final : GpuStepRunner {
  explicit CudaStepRunner(GpuStepHostHD& host) : stepper(backend, host) {}
  std::int32_t CopyToDevice(std::int64_t& peakBytes) override { return stepper.CopyToDevice(peakBytes); }
  bool Advance(double dt) override { return stepper.Advance(dt); }
  CudaBackendGpu backend;
  GpuStepperHD<CudaBackendGpu> stepper;
};

}  // namespace

std::unique_ptr<GpuStepRunner> MakeCudaStepRunner(GpuStepHostHD& host) { return std::make_unique<CudaStepRunner>(host); }
