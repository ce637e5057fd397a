// The CUDA runtime as the host driver needs it outside the kernels: the devices a process sees,
// taking one, and releasing it. A build without the CUDA runtime sees no device.
#pragma once

#include "parallel/GpuSettings.h"

// True when this build carries the CUDA runtime.
bool GpuRuntimeAvailable();
// The devices visible to this process (status and text of the runtime when it cannot count them).
DeviceInventoryGpu QueryDevicesGpu();
// Makes `device` the current device of this process; false when it cannot be used.
bool SetDeviceGpu(std::int32_t device);
// Ends this process's use of its device (the process's own context only).
void ReleaseDeviceGpu();
