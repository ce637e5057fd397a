#include "parallel/GpuHost.h"

#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "parallel/GpuRuntime.h"
#include "setup/SetupFile.h"

void SetupGpuDevices(GpuSettings& gpu, const std::vector<std::int32_t>& requested,
                     const ProcessPlacementGpu& placement) {
  if (requested.empty()) return;
  if (!GpuRuntimeAvailable()) {
    Warning("-gpu " + std::to_string(requested.size()) +
            ": GPU execution is not available in this build; the run uses the CPU");
    return;
  }
  ApplyDecisionGpu(SelectDeviceGpu(gpu, QueryDevicesGpu(), requested, placement));
  if (!SetDeviceGpu(gpu.device)) FatalError("CUDA device could not be used");
  int status = 0;
  SkfOpenSection("SYSTEM", &status);
  if (status == 0) {
    SkfReadInt("number_of_threadsPerBlock", gpu.threadsPerBlock, 128);
    SkfCloseSection();
  }
  if (gpu.threadsPerBlock < 1)
    FatalError("SYSTEM: number_of_threadsPerBlock must be at least 1, not " + std::to_string(gpu.threadsPerBlock));
  // The time step has no device path in this build yet: the selected device is checked and
  // released, and the run computes on the CPU.
  Warning("GPU execution of the time step is not available in this build; the run uses the CPU");
  ReleaseDeviceGpu();
  gpu.active = false;
}

void ReleaseGpuDevices(GpuSettings& gpu) {
  if (!gpu.active) return;
  ReleaseDeviceGpu();
  gpu.active = false;
}

void ApplyDecisionGpu(const GpuDecision& decision) {
  for (const std::string& line : decision.logLines) PrintLine("  " + line);
  for (const std::string& w : decision.warnings) Warning(w);
  if (!decision.fatal.empty()) FatalError(decision.fatal);
}
