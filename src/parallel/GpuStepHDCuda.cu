// The 2-D stepper on the CUDA runtime: the same step templates as the CPU path, launched by the
// CUDA backend. Compiled without fused multiply-add contraction, so the device's face fluxes and
// updates round as the CPU's do.
#include "parallel/CudaBackend.cuh"
#include "parallel/GpuStepHD.h"
#include "parallel/GpuStepAD.h"

namespace {

struct CudaStepRunner final : GpuStepRunner {
  explicit CudaStepRunner(GpuStepHostHD& host) : stepper(backend, host) {}
  std::int32_t CopyToDevice(std::int64_t& peakBytes) override { return stepper.CopyToDevice(peakBytes); }
  DeviceStepHD Hooks() override { return StepHooksGpu(stepper); }
  void Traffic(std::int64_t& toDevice, std::int64_t& toHost, std::int64_t& subSteps) const override {
    stepper.Traffic(toDevice, toHost, subSteps);
  }
  DeviceStepAD TransportHooks(GpuStepHostAD& host) override {
    transport = std::make_unique<GpuStepperAD<CudaBackendGpu>>(stepper, host);
    return StepHooksAD(*transport);
  }
  CudaBackendGpu backend;
  GpuStepperHD<CudaBackendGpu> stepper;
  std::unique_ptr<GpuStepperAD<CudaBackendGpu>> transport;
};

}  // namespace

std::unique_ptr<GpuStepRunner> MakeCudaStepRunner(GpuStepHostHD& host) { return std::make_unique<CudaStepRunner>(host); }
