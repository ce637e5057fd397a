// The CUDA runtime calls of a build without it (GpuRuntimeCuda.cu stands in for these where the
// runtime is linked): no device is visible.
#include "parallel/GpuRuntime.h"

#ifndef TAVRIN_CUDA_RUNTIME
bool GpuRuntimeAvailable() { return false; }

DeviceInventoryGpu QueryDevicesGpu() {
  DeviceInventoryGpu inventory;
  inventory.status = -1;
  inventory.statusText = "this build has no CUDA runtime";
  return inventory;
}

bool SetDeviceGpu(std::int32_t) { return false; }
void ReleaseDeviceGpu() {}
#endif
