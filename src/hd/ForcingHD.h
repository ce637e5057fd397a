// Forcing terms of the 2-D shallow-water equations: the property modules (bed resistance,
// wind, tidal potential, eddy viscosity), Coriolis, ice, radiation stress and precipitation /
// evaporation, and the assembly of their per-element coefficients into the solver's arrays
// (hd.work.drag, coriolis, curvature, forceX, forceY, massSource) before each HD step. The host
// evaluates the inputs that vary in time; the assembly is one loop body (hd/ForcingHD2D.h) that
// the CPU threads and a device run alike.
//
// The momentum sources per unit area (m2/s2, added to d(h u)/dt) of a wet element:
//   forceX = delta (1 - c_ice) s wx - delta h / rho0 dpa/dx + g h d(eta_tide)/dx
//            - delta / rho0 (dSxx/dx + dSxy/dy) + viscous terms
// (the level is drawn towards the equilibrium tide eta_tide) and likewise in y, with delta the thin-water damping of the flood-and-dry scheme, rho0 =
// 1010 kg/m3, and gradients in metres (docs/numerics.md, "Forcing terms").
#pragma once

#include <cstdint>
#include <vector>

#include "hd/Eddy.h"
#include "hd/ForcingHD2D.h"
#include "hd/Resistance.h"
#include "hd/Tide.h"
#include "hd/Wind.h"
#include "io/InputData.h"

struct HDModule;
struct MeshData;

struct CoriolisSettings {
  std::int32_t type = 2;          // 0 none, 1 constant, 2 varying in the domain
  double latitude = 0.0;          // degrees (type 1)
  double coefficient = 0.0;       // 1/s (type 1)
  std::vector<double> f;          // per element (1-based)
  std::vector<double> curvature;  // tan(latitude) / R on "LONG/LAT" meshes, else 0
};

struct IceSettings {
  std::int32_t type = 0;          // 0 none, 1 concentration, 2 thickness, 3 both
  double cutOff = 0.9, cutOffLower = 0.0, thicknessCutOff = 1e-06;
  std::int32_t format = 3;
  std::int32_t concentrationItem = 1, thicknessItem = 1;
  InputDataSpec data;
  std::vector<double> concentration, thickness;  // per element
  std::vector<double> work;
};

struct RadiationStressSettings {
  std::int32_t type = 0;          // 1 tensor Sxx, Sxy, Syy (N/m); 3 wave force Rx, Ry (N/m2)
  std::int32_t format = 1;
  double softInterval = 0.0;
  std::int32_t items[3] = {1, 2, 3};
  InputDataSpec data;
  std::vector<double> work;       // the evaluated fields, [n x ne]
};

struct PrecipitationComponent {
  std::int32_t format = 0;        // 0 constant, 1 time series, 3 varying in time and domain
  double softInterval = 0.0;
  double constant = 0.0;          // mm/day
  InputDataSpec data;
  std::vector<double> work;
};

struct PrecipitationSettings {
  std::int32_t precipitationType = 0;  // 0 none, 1 precipitation, 2 net precipitation
  std::int32_t evaporationType = 0;    // 0 none, 1 evaporation, 2 evaporation field
  PrecipitationComponent precipitation, evaporation;
  std::vector<double> rate;            // per element: net rate (m/s), positive adds water, before the
                                       // limit by the water there is (the assembly applies it)
};

struct ForcingHD {
  ResistanceSettings resistance;
  WindSettings wind;
  CoriolisSettings coriolis;
  TideSettings tide;
  IceSettings ice;
  RadiationStressSettings radiation;
  PrecipitationSettings precipitation;
  EddyModule eddy;
  std::vector<double> surfaceDrag;     // per element: drag under the ice cover
  // Least-squares gradient stencil of the field terms, aligned with the mesh's element face
  // list: the gradient (per metre) of a field phi at element i is
  // sum_k (phi[nbr[k]] - phi[i]) (wx[k], wy[k]) over its faces k (a boundary face: nbr = i).
  std::vector<std::int32_t> gradNbr;
  std::vector<double> gradWx, gradWy;
  bool sourcesLoseWater = false;       // the step's net rate is a loss somewhere (evaporation)
};

// Reads every forcing section of "HYDRODYNAMIC_MODULE" (called inside it by SetupHD).
void SetupForcingHD(HDModule& hd, MeshData* mesh);
// After the solver's arrays exist: the fixed coefficients (Coriolis, curvature) into them.
void InitialForcingHD(HDModule& hd, MeshData& mesh);
// Per HD step of length `delta` starting at `t` seconds since the start: updates the forcings
// and fills the solver's arrays; adds the step's source volume to hd.sourceVolume. A device that
// computes the forcing from its own state (DeviceStepHD::forcingOnDevice) gets only the inputs
// evaluated here.
void UpdateForcingHD(HDModule& hd, MeshData& mesh, double t, double delta);
// The host's part of the step's forcing, which reads no flow state: wind stress and direction,
// air pressure, tidal potential, ice concentration and thickness, radiation stress and the net
// rate of rain and evaporation (hd.forcing.sourcesLoseWater says whether it is a loss anywhere).
void EvaluateForcingInputsHD(HDModule& hd, double t);
// The assembly's arrays over the module's host arrays (hd/ForcingHD2D.h); the inputs not in use
// are left null.
ForcingViewHD2D ForcingView(HDModule& hd, const MeshData& mesh, double delta);
// The volume rate (m3/s) of per-element sources `rate` (m/s) over the own elements.
double SourceVolumeHD(const HDModule& hd, const MeshData& mesh, const double* rate);
// Whether UpdateForcingHD reads the state (wet, h, u, v): bed resistance, eddy viscosity, wind,
// pressure, tides, radiation stress, ice and rain do; without any of them its arrays stay zero.
bool ForcingReadsStateHD(const HDModule& hd);
// How the forcing reads the state: not at all; through the bed drag alone (a resistance of any
// kind, with no wind, pressure, tide, radiation stress, ice, rain or eddy viscosity: the forces
// stay zero and a device computes the drag from its own state, hd/BedDragHD2D.h, over the values
// and wave fields the host evaluates for the time); through that drag and a constant or
// Smagorinsky horizontal eddy viscosity with node-value or kept-stencil velocity gradients
// (hd/EddyHD2D.h, mesh/GradientKernels2D.h: a device computes these too);
// through those and the inputs the host evaluates without the state (wind, air pressure, tides,
// radiation stress, ice, rain and evaporation: a device takes them in and assembles the forcing
// itself, hd/ForcingHD2D.h); or through terms the host computes from the state (an eddy
// viscosity of another kind or with element-value velocity gradients, a 3-D run).
enum ForcingStateUseHD : int {
  kForcingFixedHD = 0,
  kForcingBedDragOnlyHD = 1,
  kForcingBedDragEddyHD = 2,
  kForcingInputsOnDeviceHD = 3,
  kForcingNeedsHostHD = 4
};
ForcingStateUseHD ForcingStateUse(const HDModule& hd);
// Reading pieces (each opens and closes its own section).
void SetupCoriolis(CoriolisSettings& cs, const MeshData* mesh, std::int32_t numElements);
void SetupIce(IceSettings& is, MeshData* mesh, std::int32_t numElements, const DateTime* simStart,
              const DateTime* simEnd);
void SetupRadiationStress(RadiationStressSettings& rs, MeshData* mesh, std::int32_t numElements,
                          const DateTime* simStart, const DateTime* simEnd);
void SetupPrecipitation(PrecipitationSettings& ps, MeshData* mesh, std::int32_t numElements,
                        const DateTime* simStart, const DateTime* simEnd);
// Net rate (m/s) per element at `t` into ps.rate: precipitation minus evaporation, before the
// limit by the water there is; true where it is a loss (or not a number) somewhere.
bool CalcNetPrecipitationRate(PrecipitationSettings& ps, double t, std::int32_t numElements);
// The rate (m/s) of one component at `t` into out[1..ne] as the data give it, before it is
// netted and limited by the water there is: precipitation, or with `evaporation` evaporation
// (positive); 0 where the component is off.
void CalcPrecipitationComponent(PrecipitationSettings& ps, bool evaporation, double t, std::int32_t numElements,
                                double* out);
