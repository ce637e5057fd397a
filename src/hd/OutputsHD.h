// Result outputs of the 2-D hydrodynamic module ("OUTPUTS" in "HYDRODYNAMIC_MODULE"):
//   type 1, 2  standard items ("PARAMETERS_2D") at points, along a line, on an area or a grid
//   type 3     mass budget of the whole domain (.vds0)
//   type 4     discharge through a line section (.vds0)
//   type 5     inundation statistics (maxima, their times, duration above a threshold)
//   type 6     fluxes P and Q averaged over each output interval
// The regions, schedule and files are those of io/Outputs.h; this file adds the items, the
// statistics gathered after every sub-step and the mass budget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "hd/OutputsHD2D.h"
#include "io/Outputs.h"

struct HDModule;

struct OutputHD {
  OutputSpec spec;
  std::vector<int> items;                 // what each file item holds (codes of OutputsHD.cpp)
  std::vector<std::string> names;
  std::vector<std::int32_t> itemTypes;
  std::vector<int> valueTypes;
  // Discharge: the faces the section crosses and the sign that makes flow from the section's
  // left to its right side positive; instantaneous values and their integrals over the run.
  std::int32_t dischargeType = 1;
  double cMin = -2.0, cMax = 40.0;
  std::vector<std::int32_t> faces;
  std::vector<double> faceSign;
  double discharge = 0.0, positive = 0.0, negative = 0.0;
  double accumulated = 0.0, accumulatedPositive = 0.0, accumulatedNegative = 0.0;
  // Inundation statistics per element (1-based).
  double threshold = 0.0;
  std::vector<double> maxDepth, timeMaxDepth, maxSpeed, timeMaxSpeed, duration;
  // Flux output: time integrals of p and q since the last written step.
  std::vector<double> sumP, sumQ;
  double sumTime = 0.0;
};

struct OutputsHD {
  int numOutputs = 0;
  std::vector<OutputHD> list;             // [numOutputs + 1], entry 0 unused
  int numMassBudget = 0, numDischarge = 0, numInundation = 0, numFlux = 0;
  std::int32_t printTotalMassBudget = 0;
  std::int32_t runStartStep = 0, numSteps = 0;
  double dt = 0.0;                        // overall time step
  DateTime simStart;
  double time = 0.0;                      // seconds since the simulation start of the state
  double initialVolume = 0.0;
  std::vector<double> work;               // per element: derived items (speed, direction, means)
  std::vector<double> work2;              // per element: the other bed stress component
};

// The statistics an inundation (type 5) or flux (type 6) output gathers, over the module's
// state; a device mirrors them over its own copies.
InundationViewHD2D InundationViewHD(HDModule& hd, OutputHD& out);
FluxSumViewHD2D FluxSumViewHD(HDModule& hd, OutputHD& out);

// Reads "OUTPUTS" of the open "HYDRODYNAMIC_MODULE" section and sets up every included output.
void SetupOutputsHD(HDModule& hd, std::int32_t runStartStep, double overallStep);
// Before the loop: creates the files and starts the statistics from the initial state.
void OpenOutputFilesHD(HDModule& hd, MeshData& mesh);
// Outputs due at overall step n (the state at n x dt); n = -1 writes every output (failure).
void WriteOutputFilesHD(HDModule& hd, const MeshData& mesh, std::int32_t n);
// Whether some output writes at step n.
bool OutputsDueHD(const HDModule& hd, std::int32_t n);
// After each sub-step of length delta: discharge integrals, inundation statistics, flux sums.
void UpdateOutputsSubStepHD(HDModule& hd, double delta);
// After a cancel at step n: inundation outputs that would be written later are written now.
void WriteCancelOutputFilesHD(HDModule& hd, const MeshData& mesh, std::int32_t n);
// Closes the files (summaries in the log) and prints the total mass budget when asked.
void CloseOutputFilesHD(HDModule& hd, const MeshData& mesh);

// Volumes of the flow (m3): total, in wet (1 or 2), really wet (1) and dry (0) elements.
struct VolumesHD {
  double total = 0.0, wet = 0.0, realWet = 0.0, dry = 0.0;
};
VolumesHD CalcVolumesHD(const HDModule& hd, const MeshData& mesh);
// The faces whose element-centre segment crosses the line of `spec`, with the sign that counts
// flow from the line's left side to its right side as positive.
void SetupSectionFacesHD(const OutputSpec& spec, const MeshData& mesh, std::vector<std::int32_t>& faces,
                         std::vector<double>& faceSign);
// The region of an output: budgets (type 3) cover the domain, discharges (type 4) a section, the
// other types their own region; the file kinds and formats these types need are checked. True
// for a discharge section, whose faces the caller sets up.
bool SpecOutputRegionHD(OutputSpec& spec, MeshData& mesh);
// The signed discharge through the faces of a section from the face mass fluxes.
void CalcDischargeHD(const HDModule& hd, OutputHD& out);
