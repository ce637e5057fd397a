// GPU execution settings and the host-side rules that need no device: which device a process
// takes, how many threads a block gets, whether the model fits the device memory, and which
// device error the run keeps. Each rule returns what it decided plus the warnings and the fatal
// message it would give, so it can be checked on made-up device properties (and built without
// the engine's libraries, for the device check); GpuHost writes them to the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Properties of one CUDA device as the runtime reports them.
struct DevicePropertiesGpu {
  std::string name;
  std::int32_t major = 0;                  // compute capability
  std::int32_t minor = 0;
  std::int32_t maxThreadsPerBlock = 1024;
  std::int32_t registersPerBlock = 65536;
  std::int64_t maxGridSizeX = 2147483647;
  std::int64_t totalMemory = 0;            // bytes
};

// The devices one process sees. `status` is the runtime's error code of the device count (0
// when the count could be taken); a build without the CUDA runtime sees none and says so.
struct DeviceInventoryGpu {
  std::int32_t status = 0;
  std::string statusText;
  bool runtimeAvailable = false;
  std::vector<DevicePropertiesGpu> devices;
};

// Where a process runs: its id (-1 single process), the processes of the run, its rank among the
// processes of its machine and the machine's name.
struct ProcessPlacementGpu {
  std::int32_t processId = -1;
  std::int32_t processes = 1;
  std::int32_t rankOnNode = 0;
  std::int32_t processesOnNode = 1;
  std::string host;
};

// Process-wide GPU settings.
struct GpuSettings {
  bool active = false;                     // this run computes on a device
  bool emulated = false;                   // the device is emulated on the CPU (TAVRIN_GPU_EMULATE)
  std::int32_t threadsPerBlock = 128;      // "number_of_threadsPerBlock"
  std::int64_t blocks = 0;                 // blocks of the element loops
  bool doublePrecision = true;             // "Double precision GPU calculations"
  std::int32_t device = -1;                // selected device (0-based)
  std::int32_t deviceCount = 0;            // devices seen
  DevicePropertiesGpu properties;          // of the selected device
  double peakMemoryMB = 0.0;               // device memory the model needs
  // Bytes copied to and from the device per sub-step of the time loop (its average).
  double bytesToDevicePerSubStep = 0.0, bytesFromDevicePerSubStep = 0.0;
  std::int32_t timing = 2;                 // "GPU_timing"
};

// What a rule decided: log lines, warnings, and the fatal message (empty: the run goes on).
struct GpuDecision {
  std::vector<std::string> logLines;
  std::vector<std::string> warnings;
  std::string fatal;
};

// Chooses the device of this process from "-gpu N d1 .. dN": the processes of one machine take
// d1, d2, .. in the order of their rank on the machine, so N must cover them.
GpuDecision SelectDeviceGpu(GpuSettings& gpu, const DeviceInventoryGpu& inventory,
                            const std::vector<std::int32_t>& requested, const ProcessPlacementGpu& placement);

// Registers a thread may use on a device of this compute capability.
std::int32_t RegistersPerThreadGpu(std::int32_t major, std::int32_t minor);

// Fits the threads per block to the device for loops over `count` entities: too many threads for
// the device or its registers fall back to 128 (halved until the registers allow), too many
// blocks for the grid double the threads, and a loop that cannot fit at all is refused.
GpuDecision ConfigureLaunchGpu(GpuSettings& gpu, std::int64_t count);

// Device-memory status at set-up: 0 fits, 1 exceeds the device (`peakBytes` > `deviceBytes`).
std::int32_t MemoryStatusGpu(std::int64_t peakBytes, std::int64_t deviceBytes);
// The fatal message of a combined set-up status (1 memory, 2 failed copy); empty for 0.
std::string MemoryStatusMessageGpu(std::int32_t status, double peakMB, bool severalProcesses);

// The first device error of a run, kept for the report: later errors do not overwrite it.
struct DeviceErrorGpu {
  std::int32_t code = 0;
  std::string message;                     // "Failed in <wrapper>, <runtime text>", <= 200 chars
};
// Keeps `code` from the wrapper `wrapper` unless an error is kept already; returns true when the
// run has a kept error (this one or an earlier one).
bool KeepErrorGpu(DeviceErrorGpu& kept, const char* wrapper, std::int32_t code, const char* text);
