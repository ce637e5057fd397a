// The CUDA runtime calls of a build with it.
#include <cuda_runtime.h>

#include "parallel/GpuRuntime.h"

bool GpuRuntimeAvailable() { return true; }

DeviceInventoryGpu QueryDevicesGpu() {
  DeviceInventoryGpu inventory;
  inventory.runtimeAvailable = true;
  int count = 0;
  const cudaError_t status = cudaGetDeviceCount(&count);
  if (status != cudaSuccess) {
    inventory.status = static_cast<std::int32_t>(status);
    inventory.statusText = cudaGetErrorString(status);
    cudaGetLastError();  // a missing driver is not an error of a later call
    return inventory;
  }
  for (int k = 0; k < count; ++k) {
    cudaDeviceProp p{};
    if (cudaGetDeviceProperties(&p, k) != cudaSuccess) continue;
    DevicePropertiesGpu d;
    d.name = p.name;
    d.major = p.major;
    d.minor = p.minor;
    d.maxThreadsPerBlock = p.maxThreadsPerBlock;
    d.registersPerBlock = p.regsPerBlock;
    d.maxGridSizeX = p.maxGridSize[0];
    d.totalMemory = static_cast<std::int64_t>(p.totalGlobalMem);
    inventory.devices.push_back(d);
  }
  return inventory;
}

bool SetDeviceGpu(std::int32_t device) { return cudaSetDevice(device) == cudaSuccess; }

void ReleaseDeviceGpu() { cudaDeviceReset(); }
