// The GPU steps of the run driver: device selection before the set-up, the release at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "parallel/GpuSettings.h"

// Selects this process's device from "-gpu N d1 .. dN" (`requested` = d1 .. dN) and reads
// "number_of_threadsPerBlock" from "SYSTEM". Without the CUDA runtime in the build the run
// computes on the CPU with a warning; with it, a process that finds no usable device stops with
// the device-selection messages.
void SetupGpuDevices(GpuSettings& gpu, const std::vector<std::int32_t>& requested,
                     const ProcessPlacementGpu& placement);
// Releases the device of an active GPU run.
void ReleaseGpuDevices(GpuSettings& gpu);
// Writes a decision to the log: its lines, its warnings, and its fatal message as a fatal error.
void ApplyDecisionGpu(const GpuDecision& decision);
