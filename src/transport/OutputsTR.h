// Result outputs of the transport module ("OUTPUTS" in "TRANSPORT_MODULE"):
//   type 1, 2  concentration and amount per unit area of each component ("PARAMETERS_2D")
//   type 3     mass budget of the whole domain per component (.vds0)
//   type 4     discharge of water and of each component through a line section (.vds0)
// Regions, schedule and files are those of io/Outputs.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "io/Outputs.h"

struct TransportModule;
struct HDModule;

struct OutputTR {
  OutputSpec spec;
  std::vector<int> items;              // item codes (OutputsTR.cpp) ...
  std::vector<std::int32_t> component; // ... and the component (0-based; -1: water)
  std::vector<std::string> names;
  std::vector<std::int32_t> itemTypes;
  std::vector<int> valueTypes;
  // Discharge sections: crossed faces, signs and the accumulated amounts per component + water.
  std::vector<std::int32_t> faces;
  std::vector<double> faceSign;
  double cMin = -2.0, cMax = 40.0;
  std::vector<double> accumulated, accumulatedPositive, accumulatedNegative;  // [nc + 1], water last
};

struct OutputsTR {
  int numOutputs = 0;
  std::vector<OutputTR> list;          // [numOutputs + 1], entry 0 unused
  std::int32_t printTotalMassBudget = 0;
  std::int32_t runStartStep = 0, numSteps = 0;
  double dt = 0.0;
  DateTime simStart;
  std::vector<double> initialMass;     // per component, at the module's start
  std::vector<double> work;            // per element
};

// Reads "OUTPUTS" of the open "TRANSPORT_MODULE" section.
void SetupOutputsTR(TransportModule& tr, MeshData& mesh, std::int32_t runStartStep, std::int32_t numSteps,
                    double overallStep);
// After each hydrodynamic sub-step of length delta: the accumulated discharges of the sections.
void UpdateDischargesTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh, double delta);
