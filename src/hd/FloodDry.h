// Flooding and drying: the wet state of every element (0 dry, 1 wet, 2 flooded) with two depth
// thresholds and a hysteresis, the face-flooding pass that opens dry elements beside high water,
// and the volume added by clipping negative depths (for the mass budget).
//
// Type 2 works otherwise: every element that holds water takes part in the mass and momentum
// equations (KernelsWetDryHD2D.h), depths stay non-negative without clipping, and the states
// only label the elements: wet above the drying depth, flooded (a film) below it, dry without
// water.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hd/FloodDryHD2D.h"
#include "hd/KernelsHD2D.h"
#include "hd/SubStepHD2D.h"
#include "mesh/MeshData.h"

struct FloodDrySettings {
  std::int32_t type = 0;          // 0 off; > 0 on; 2 the momentum-carrying scheme
  double dryingDepth = 0.005;     // m: below it an element is dry (type 2: a film)
  double floodingDepth = 0.05;    // m: a neighbour must hold more to flood a dry element
  double massDepth = 0.1;         // m: above it an element is fully wet
  std::int32_t maxIterations = 10;
  std::int32_t wettingVelocity = 0;  // 1: an element turning wet takes its inflow's velocity; 0: at rest
};

// Reads "FLOOD_AND_DRY" (the hydrodynamic module's section must be open); without the section,
// or with "type" 0, flooding and drying is off and the three depths are 0. Negative depths, a
// drying depth above the mass depth and fewer than 1 iteration stop with a message. Type 2
// defaults the drying depth to 0.001 m and uses it as flooding and mass depth too.
void ReadFloodDrySettings(FloodDrySettings& settings);

// The element arrays the check works on (1-based, elements 1..numElements).
struct FloodDryState {
  std::int32_t numElements = 0;
  std::int32_t* wet = nullptr;
  std::int32_t* wetOld = nullptr;
  double* h = nullptr;                 // total depth
  const double* d = nullptr;           // still-water depth (positive down)
  double* p = nullptr;                 // depth-integrated fluxes
  double* q = nullptr;
  double* volumeCorrection = nullptr;  // m3 added by clipping in the last check
  // Mass flux x length of every face in the last sub-step (positive from left to right); with
  // it, an element that turns wet takes the velocity of the water that ran into it (see
  // CheckFloodDryHD). Null: it starts at rest.
  const double* faceMass = nullptr;
};

// Initial classification after the initial conditions: h < drying depth: dry with
// h = max(0, h); else h < mass depth: flooded; else wet.
void ClassifyFloodDryInitial(const FloodDrySettings& settings, FloodDryState& state);

// The check after every sub-step: element states with the hysteresis and clipping, the
// face-flooding pass, fluxes set to zero where the state changed and (with "wetting_velocity" 1
// and the face mass fluxes given) the inflow's velocity for elements that turned wet, on the
// CPU threads through the loop bodies of FloodDryHD2D.h. Returns the number of non-dry elements
// (at least 1). With "type" 0 it only zeroes the volume corrections.
std::int32_t CheckFloodDryHD(const FloodDrySettings& settings, const MeshData& mesh,
                             FloodDryState& state);

// Type 1: true when the face-flooding pass can run element by element (the drying depth does
// not exceed the flooding depth, so that no flood runs on within the pass); otherwise it runs
// serially in face order, on the host.
bool FloodsInParallelHD(const FloodDrySettings& settings);

// Type 1: the check's thresholds and the mesh's connectivity as the loop bodies read them;
// `faceMass` kept only with "wetting_velocity" 1.
FloodDryViewHD2D FloodDryView(const FloodDrySettings& settings, const MeshData& mesh, const double* faceMass);

// Sum of the volume corrections of the last check.
double SumVolumeCorrection(const FloodDryState& state);
