/*
 * Sets up and releases the GPU device of a run. SetupGpuDevices turns on the emulated device when
 * TAVRIN_GPU_EMULATE is "1". When the build has no GPU runtime, it warns and leaves the run on the
 * CPU. Otherwise it selects a device, applies the decision and binds it. Both device paths read
 * the threads per block and mark the settings active. ReleaseGpuDevices acts only on an active
 * set-up and releases a real device only when it is not emulated.
 */
#include "parallel/GpuHost.h"

#include <cstdlib>
#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "parallel/GpuRuntime.h"
#include "setup/SetupFile.h"

namespace {

// "number_of_threadsPerBlock" of "SYSTEM".
void ReadThreadsPerBlock(GpuSettings& gpu) {
  int status = 0;
  SkfOpenSection("SYSTEM", &status);
  // If SYSTEM cannot be opened, the existing value stays, and the check below still applies to it.
  if (status == 0) {
    SkfReadInt("number_of_threadsPerBlock", gpu.threadsPerBlock, 128);
    SkfCloseSection();
  }
  if (gpu.threadsPerBlock < 1)
    FatalError("SYSTEM: number_of_threadsPerBlock must be at least 1, not " + std::to_string(gpu.threadsPerBlock));
}

}  // namespace

void SetupGpuDevices(GpuSettings& gpu, const std::vector<std::int32_t>& requested,
                     const ProcessPlacementGpu& placement) {
  // With no requested devices the settings stay inactive.
  if (requested.empty()) return;
  // The emulated device: device memory is host memory and launches loop on the calling thread.
  // It runs the whole GPU host driver where there is no GPU (a developers' and tests' switch).
  const char* emulate = std::getenv("TAVRIN_GPU_EMULATE");
  if (emulate != nullptr && std::string(emulate) == "1") {
    PrintLine("  GPU device emulated on the CPU (TAVRIN_GPU_EMULATE=1)");
    ReadThreadsPerBlock(gpu);
    gpu.properties.name = "emulated";
    gpu.emulated = true;
    gpu.active = true;
    return;
  }
  if (!GpuRuntimeAvailable()) {
    Warning("-gpu " + std::to_string(requested.size()) +
            ": GPU execution is not available in this build; the run uses the CPU");
    return;
  }
  ApplyDecisionGpu(SelectDeviceGpu(gpu, QueryDevicesGpu(), requested, placement));
  if (!SetDeviceGpu(gpu.device)) FatalError("CUDA device could not be used");
  ReadThreadsPerBlock(gpu);
  gpu.active = true;
}

void ReleaseGpuDevices(GpuSettings& gpu) {
  if (!gpu.active) return;
  if (!gpu.emulated) ReleaseDeviceGpu();
  gpu.active = false;
}

// Prints the log lines first and then the warnings, and only then does a non-empty fatal message
// stop the run.
void ApplyDecisionGpu(const GpuDecision& decision) {
  for (const std::string& line : decision.logLines) PrintLine("  " + line);
  for (const std::string& w : decision.warnings) Warning(w);
  if (!decision.fatal.empty()) FatalError(decision.fatal);
}
