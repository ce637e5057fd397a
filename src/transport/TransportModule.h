// Transport module: dissolved components carried with the hydrodynamic flow ("TRANSPORT_MODULE"
// of the setup file). Settings, dispersion, decay, precipitation, initial and boundary values
// per component; the advection-dispersion core (ADSolver.h) does the numerics on the face
// fluxes of each hydrodynamic sub-step; outputs in OutputsTR.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "base/Timing.h"
#include "io/InputData.h"
#include "transport/ADSolver.h"
#include "transport/DispersionAD2D.h"
#include "transport/OutputsTR.h"

struct HDModule;
struct MeshData;

struct ComponentTR {
  std::int32_t type = 1;           // 1 dissolved component
  std::int32_t dimension = 2;
  std::string description;         // "Concentration - component %" by default
  std::int32_t qumType = 999, qumUnit = 0;
  double minValue = -1e30, maxValue = 1e30;  // hard limits; the defaults clip nothing
};

struct TransportSettings {
  std::int32_t mode = 0;
  std::int32_t formulation = 1;
  std::int32_t startStep = 0;
  std::int32_t mesh2DGeometry = 1, mesh2DVelocity = 1, mesh3DGeometry = 1, mesh3DVelocity = 1,
               mesh3DConcentration = 1, mesh2DConcentration = 1;
  std::int32_t numComponents = 0;
  std::vector<ComponentTR> components;
};

// Horizontal dispersion of one component.
struct DispersionSettings {
  std::int32_t type = 1;           // 0 none, 1 coefficient, 2 scaled eddy viscosity, 3 TS module
  std::int32_t format = 0;         // 0 constant, 2 map
  double value = 0.01;             // D (m2/s) for type 1, sigma for type 2
  double dMin = 0.0, dMax = 1e10;
  std::vector<double> field;       // per element: D (type 1) or sigma (type 2)
};

struct DecaySettings {
  std::int32_t type = 0;           // 0 none, > 0 first order
  std::int32_t format = 0;         // 0 constant, 1 time series
  double rate = 0.0;               // 1/s
  std::string fileName;
  std::int32_t item = 1;
  InputDataSpec series;
};

// Concentration of the water that sources and precipitation add.
struct PrecipitationTR {
  std::int32_t type = 0;           // 0 the element's own concentration, 1 a given concentration
  double concentration = 0.0;
};

struct BoundaryCodeTR {
  std::int32_t code = 0;
  std::vector<std::int32_t> type;          // per component
  std::vector<InputDataSpec> data;         // per component (types 2, 3)
  std::vector<std::int32_t> slots;         // open boundary faces of the code (solver slots)
};

struct TransportModule {
  bool active = false, started = false;
  TransportSettings settings;
  ADSolver ad;
  std::vector<DispersionSettings> dispersion;
  std::vector<DecaySettings> decay;
  std::vector<PrecipitationTR> precipitation;
  std::vector<BoundaryCodeTR> boundary;
  // Initial conditions per component.
  std::vector<std::int32_t> initialType, initialFormat;
  std::vector<double> initialValue;
  std::vector<std::vector<double>> initialField;
  bool dispersionOn = false, eddyDispersion = false;
  DateTime simStart, simEnd;
  double overallStep = 0.0;
  TimingTable timings;             // "Transport Simulation"
  OutputsTR outputs;
};

enum TRTimingTask : int { kTRTimeForcing = 1, kTRTimeSolve = 2, kTRTimeOther = 3, kTRTimeTotal = 4 };

// Component k's dispersion coefficients over the solver's and the flow's host arrays (types 1
// and 2: a field, or a field scaling the eddy viscosity).
DispersionViewAD2D DispersionViewTR(TransportModule& tr, const HDModule& hd, std::int32_t k);
// Reads "TRANSPORT_MODULE" after the hydrodynamics are set up: every section in its order,
// with its defaults; sets up the core. `selectedMode` is "mode_of_transport_module".
void SetupTR(TransportModule& tr, HDModule& hd, MeshData& mesh, std::int32_t selectedMode,
             std::int32_t runStartStep, std::int32_t numSteps, double overallStep);
// Initial concentrations and amounts m = h c (at the module's start step) with the depths `h`
// (null: the current ones of the hydrodynamics).
void InitialStateTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh, const double* h = nullptr);
// Advances the components over the hydrodynamic sub-step that ended at `t` (seconds since the
// start) during overall step n + 1. Returns 0, or -1 when the device that runs it failed (the
// error is reported; the step's outputs must not be written).
std::int32_t StepTR(TransportModule& tr, HDModule& hd, const MeshData& mesh, std::int32_t n, double t);
void OpenOutputsTR(TransportModule& tr, MeshData& mesh);
void WriteOutputsTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh, std::int32_t n);
// Whether an output of the module is due at step n (-1: the failure outputs).
bool OutputsDueTR(const TransportModule& tr, std::int32_t n);
// Where a device keeps the solver's arrays: the concentrations, amounts and budgets to the host.
void FetchStateTR(TransportModule& tr);
// Closes the files; with "print_total_mass_budget" 1 the budget of every component goes to the log.
void CloseOutputsTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh);
// " Transport equations" statistics and the "Transport Simulation" timing table.
void PrintSummaryTR(const TransportModule& tr);
void PrintTimingsTR(const TransportModule& tr);
