/*
 * Implements the GPU rules that need no device: choosing this process's device from the inventory
 * and the "-gpu" list, fitting threads and blocks to that device, judging and wording the set-up
 * memory status, and keeping the first device error. The choosing and fitting functions write
 * their results into the shared GpuSettings and return a GpuDecision instead of logging.
 * ConfigureLaunchGpu reads the properties that SelectDeviceGpu stores, so a device is selected
 * before the launch is fitted.
 */
#include "parallel/GpuSettings.h"

#include <cstdio>

namespace {

std::string Padded(const char* label, const std::string& value) { return std::string(label) + value; }

}  // namespace

GpuDecision SelectDeviceGpu(GpuSettings& gpu, const DeviceInventoryGpu& inventory,
                            const std::vector<std::int32_t>& requested, const ProcessPlacementGpu& placement) {
  GpuDecision d;
  const bool several = placement.processes > 1;
  const std::int32_t count = inventory.status == 0 ? static_cast<std::int32_t>(inventory.devices.size()) : 0;
  gpu.deviceCount = count;
  if (count < 1) {
    d.fatal = several ? "CUDA device not detected on " + placement.host : "CUDA device not detected";
    return d;
  }
  d.logLines.push_back("CUDA GPU Device Information");
  d.logLines.push_back(Padded("Number of GPU devices   : ", std::to_string(count)));
  if (several) d.logLines.push_back(Padded("Devices located on      : ", placement.host));
  for (std::int32_t k = 0; k < count; ++k) {
    const DevicePropertiesGpu& p = inventory.devices[static_cast<std::size_t>(k)];
    d.logLines.push_back(Padded("GPU device number       : ", std::to_string(k)));
    d.logLines.push_back(Padded("GPU device name         : ", p.name));
    d.logLines.push_back(Padded("CUDA Compute Capability : ", std::to_string(p.major) + "." + std::to_string(p.minor)));
  }
  // One device per process: the processes of a machine take the listed devices in rank order.
  const auto perMachine = static_cast<std::int32_t>(requested.size());
  // The rank on the machine indexes the list below, so the list must cover every process there:
  // with 3 processes on a node and "-gpu 2 0 1", the third would read past it.
  if (perMachine < 1 || perMachine < placement.processesOnNode) {
    d.fatal = "The specified number of devices per machine is not valid";
    return d;
  }
  if (perMachine > count) {
    d.fatal = "The specified number of devices per machine exceeds the available number or devices on one or more of "
              "the machines";
    return d;
  }
  // For example, "-gpu 2 1 0" gives rank 0 device 1 and rank 1 device 0; repeated numbers are not
  // rejected, so ranks may share a device.
  const std::int32_t device = requested[static_cast<std::size_t>(placement.rankOnNode)];
  if (device < 0 || device >= count) {
    d.fatal = several ? "Illegal device number on " + placement.host : "Illegal device number";
    return d;
  }
  gpu.device = device;
  gpu.properties = inventory.devices[static_cast<std::size_t>(device)];
  d.logLines.push_back(Padded("Selected device number  : ", std::to_string(device)));
  // The device and its properties are stored before this check, so a refused device stays recorded
  // while active stays false.
  if (gpu.properties.major < 2) {
    d.fatal = "GPU not supported. CUDA Compute capability must be 2.0 or above";
    return d;
  }
  gpu.active = true;
  return d;
}

// Traced: capability 1.x gives 124, 2.0 and 3.0 give 63, 3.5 gives 255 (minor 5), and any major of
// 4 or above gives 255.
std::int32_t RegistersPerThreadGpu(std::int32_t major, std::int32_t minor) {
  if (major < 2) return 124;
  if (major >= 4 || minor >= 5) return 255;
  return 63;
}

GpuDecision ConfigureLaunchGpu(GpuSettings& gpu, std::int64_t count) {
  GpuDecision d;
  const DevicePropertiesGpu& p = gpu.properties;
  std::int64_t t = gpu.threadsPerBlock;
  if (t < 1) t = 128;  // a count the device cannot launch takes the default as well
  if (t > p.maxThreadsPerBlock) {
    t = 128;
    d.warnings.push_back("The specified number of threads is too large - has been set to " + std::to_string(t));
  }
  const std::int64_t registerLimit = p.registersPerBlock / RegistersPerThreadGpu(p.major, p.minor);
  // The loop restarts from 128 and halves it. With 65536 registers at 124 per thread the limit is
  // 528; a limit of 66 gives 64, and a limit of 0 stops at 1 thread.
  if (t > registerLimit) {
    t = 128;
    while (t > registerLimit && t > 1) t /= 2;
    d.warnings.push_back("The specified number of threads is too large - has been set to " + std::to_string(t));
  }
  // A count of zero or less still gets one block; blocks are the ceiling of n / t, so 1000
  // entities at 128 threads give 8.
  const std::int64_t n = count > 0 ? count : 1;
  std::int64_t blocks = (n + t - 1) / t;
  bool doubled = false;
  while (blocks > p.maxGridSizeX) {
    t *= 2;
    blocks = (n + t - 1) / t;
    doubled = true;
  }
  if (doubled) {
    if (t > registerLimit || t > p.maxThreadsPerBlock) {
      d.fatal = "Problem is too large to be run on this device. Reduce problem size";
      return d;
    }
    d.warnings.push_back("The specified number of threads is too small - has been set to " + std::to_string(t));
  }
  gpu.threadsPerBlock = static_cast<std::int32_t>(t);
  gpu.blocks = blocks;
  return d;
}

std::int32_t MemoryStatusGpu(std::int64_t peakBytes, std::int64_t deviceBytes) {
  return peakBytes > deviceBytes ? 1 : 0;
}

// Several processes share one message without a size; a single process prints its peak rounded to
// whole MB by %.0f, so 1536.6 shows as 1537.
std::string MemoryStatusMessageGpu(std::int32_t status, double peakMB, bool severalProcesses) {
  if (status == 1) {
    if (severalProcesses) return "Peak memory usage on one or more devices exceeds device memory. Reduce problem size";
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.0f", peakMB);
    return std::string("Peak memory usage (") + mb + " MB) exceeds device memory.  Reduce problem size";
  }
  if (status == 2) return "Copying to GPU during setup went wrong";
  return {};
}

// A code is kept only when it is non-zero and none is kept yet, so later failures never replace
// the first; a null text leaves an empty tail, and the message is cut at 200 characters.
bool KeepErrorGpu(DeviceErrorGpu& kept, const char* wrapper, std::int32_t code, const char* text) {
  if (code != 0 && kept.code == 0) {
    kept.code = code;
    kept.message = std::string("Failed in ") + wrapper + ", " + (text != nullptr ? text : "");
    if (kept.message.size() > 200) kept.message.resize(200);
  }
  return kept.code != 0;
}
