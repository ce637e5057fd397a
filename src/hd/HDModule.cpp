#include "hd/HDModule.h"

#include "platform/ExchangeHooks.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "hd/HotStart.h"
#include "mesh/MeshData.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

namespace {

// Opens a sub-section of the module; a missing one reads (and echoes) every default.
void OpenOptional(const char* name) { SkfOpenSectionOrDefaults(name); }

void RefuseOnGpu(bool refuse, const char* message) {
  if (refuse) FatalError(message);
}

void ReadInitialConditions(InitialConditionHD& ic) {
  OpenOptional("INITIAL_CONDITIONS");
  SkfReadOption("type", ic.type, {0, 1, 2, 3}, 0, "INITIAL_CONDITIONS: Type not supported");
  switch (ic.type) {
    case 0:
      break;
    case 1:
      SkfReadDouble("surface_elevation_constant", ic.eta, 0.0);
      SkfReadDouble("u_velocity_constant", ic.u, 0.0);
      SkfReadDouble("v_velocity_constant", ic.v, 0.0);
      break;
    case 2:
    case 3:
      SkfReadInputFile("file_name_2d", ic.fileName, "");
      if (ic.fileName.empty()) FatalError("INITIAL_CONDITIONS: \"file_name_2d\" is empty: no data file given");
      if (ic.type == 2) {
        SkfReadInt("surface_elevation_item_no", ic.etaItem, 1);
      } else {
        SkfReadInt("total_water_depth_item_no", ic.hItem, 1);
        SkfReadInt("still_water_depth_item_no", ic.dItem, 0);
        SkfReadInt("u_velocity_item_no", ic.uItem, 2);
        SkfReadInt("v_velocity_item_no", ic.vItem, 3);
        SkfReadLogical("soft_start_on_hot_start", ic.softStartOnHotStart, false);
      }
      break;
    default:
      FatalError("INITIAL_CONDITIONS: Type not supported (" + std::to_string(ic.type) + ")");
  }
  SkfCloseSection();
}

void ReadDepth(HDModule& hd, MeshData* mesh, int discretization) {
  OpenOptional("DEPTH");
  if (discretization == 1) FatalError("SetupDepth do not support discretization=1");
  SkfReadOption("type", hd.depthType, {0, 1, 2}, 0, "Type not supported");
  if (hd.depthType != 0) {
    SkfReadOption("format", hd.depthFormat, {2, 3}, 0, "Format not supported");
    if (hd.depthFormat != 2 && hd.depthFormat != 3)
      FatalError("Format not supported (DEPTH: \"format\" is missing; 2 or 3 is needed with type " +
                 std::to_string(hd.depthType) + ")");
    InputDataSpec& in = hd.depthData;
    in = InputDataSpec{};
    in.format = hd.depthFormat;
    in.n = 1;
    in.softStartType = 0;
    in.items.assign(1, 1);
    SkfReadInputFile("file_name", in.fileName, "");
    SkfReadInt("item_number", in.items[0], 1);
    if (in.fileName.empty()) FatalError("DEPTH: \"file_name\" is empty: no data file given");
    if (mesh == nullptr) FatalError("No mesh supplied");
    // Type 1 a bed level, type 2 a change of it: lengths either way, in metres.
    ExpectInputData(in, {quantity::kBathymetry});
    // A map that varies in time must cover the run; a fixed map is taken at the start.
    FemDataOpen(in, &hd.simStart, hd.depthFormat == 3 ? &hd.simEnd : nullptr, true);
    FemDataMapToMesh(in, *mesh, InputDataPlace::kElements);
  }
  SkfCloseSection();
}

// Values of `items` of the initial-condition file at the start, per element: field i of
// element e at [i * ne + e - 1]. The file is released after use.
std::vector<double> InitialFields(const HDModule& hd, MeshData& mesh, const std::vector<std::int32_t>& items,
                                  std::vector<InputQuantity> quantities) {
  InputDataSpec in;
  in.format = 2;
  in.n = static_cast<int>(items.size());
  in.softStartType = 0;
  ExpectInputData(in, std::move(quantities));
  FemDataOpen(in, hd.initial.fileName, in.n, items.data(), &hd.simStart, nullptr, true);
  FemDataMapToMesh(in, mesh, InputDataPlace::kElements);
  if (in.numTargets > 0 && in.outsideTargets == in.numTargets)
    FatalError("INITIAL_CONDITIONS: no element of the mesh lies inside the data of " + hd.initial.fileName);
  std::vector<double> out(items.size() * static_cast<std::size_t>(in.numTargets));
  EvaluateInputDataField(in, 0.0, out.data());
  FemDataClose(in);
  return out;
}

// Still-water depth from the "DEPTH" map at `t` into d (the mesh's depth for type 0).
void DepthAt(HDModule& hd, double t) {
  const std::int32_t ne = hd.numElements;
  if (hd.depthType == 0 || !hd.depthData.open) return;
  std::vector<double> z(static_cast<std::size_t>(ne));
  EvaluateInputDataField(hd.depthData, t, z.data());
  for (std::int32_t e = 1; e <= ne; ++e) {
    const double map = z[static_cast<std::size_t>(e - 1)];
    // Type 1: the map is the bed level; type 2: a change of the bed level.
    hd.d[e] = hd.depthType == 1 ? -map : hd.dMesh[e] - map;
  }
}

// cos and tan of the latitude per element and node ("LONG/LAT": y in radians); 1 elsewhere.
void SetupGeographicFactors(HDModule& hd, const MeshData& m) {
  const std::int32_t ne = m.elements.numElements, nn = m.nodes.numNodes;
  hd.geographic = m.IsLongLat();
  hd.cosLat.assign(ne + 1, 1.0);
  hd.tanLat.assign(ne + 1, 1.0);
  hd.cosLatNode.assign(nn + 1, 1.0);
  hd.tanLatNode.assign(nn + 1, 1.0);
  if (!hd.geographic) return;
  for (std::int32_t e = 1; e <= ne; ++e) {
    hd.cosLat[e] = std::cos(m.elements.yc[e]);
    hd.tanLat[e] = std::tan(m.elements.yc[e]);
  }
  for (std::int32_t n = 1; n <= nn; ++n) {
    hd.cosLatNode[n] = std::cos(m.nodes.y[n]);
    hd.tanLatNode[n] = std::tan(m.nodes.y[n]);
  }
}

// A start without water (or without a wet element) is most often a level or a bed with the
// wrong sign: said at set-up rather than found in empty results.
void WarnDryStartHD(const HDModule& hd, const MeshData& mesh) {
  std::int64_t wet = 0;
  for (std::int32_t e = 1; e <= InternalElementsHD(hd); ++e) wet += hd.wet[e] == kWet ? 1 : 0;
  wet = GlobalSum(wet);
  const double volume = GlobalSum(TotalVolumeHD(hd, mesh));
  if (!(volume > 0.0))
    Warning("The initial water volume is 0: every element is dry at the start. Check the initial "
            "surface elevation (\"INITIAL_CONDITIONS\") and the sign of the bed levels (below the "
            "datum is negative)");
  else if (wet == 0)
    Warning("Every element is dry at the start (no element is wet; initial water volume " +
            FormatNumber(volume) + " m3): check the initial surface elevation (\"INITIAL_CONDITIONS\") "
            "and the bed levels");
}

}  // namespace

void SetupSolutionMethodHD(SolutionMethodHD& sm, double dt, std::int32_t floodDryType,
                           int numDimensions, bool gpu) {
  sm = SolutionMethodHD{};
  const bool floodDry13 = floodDryType == 1 || floodDryType == 3;
  sm.bedResistanceDiscretization = floodDry13 ? 2 : 1;
  sm.cflCorrectionHD = floodDry13 ? 1 : 0;
  // The minimum sub-step only guards against a step that cannot advance the time: far below any
  // stable step, so that the CFL step always rules.
  sm.dtMinHD = std::min(kDefaultMinimumStepHD, dt / 100.0);
  sm.dtMinAD = std::min(0.01, dt / 100.0);
  sm.dtMaxHD = sm.dtMaxAD = dt;
  {
    OpenOptional("SOLUTION_TECHNIQUE");
    SkfReadOption("scheme_of_time_integration", sm.timeOrder, {1, 2}, 1);
    SkfReadOption("scheme_of_space_discretization_horizontal", sm.spaceOrder, {1, 2}, 1);
    const bool second = sm.spaceOrder == 2;
    if (second) SkfReadOption("gradient_calculation", sm.gradientMethod, {1, 2, 3, 4, 5}, 2);
    SkfReadOption("gradient_limiter", sm.gradientLimiter, {0, 1, 2, 3}, 0);
    if (second) SkfReadOption("face_value_limiter", sm.faceValueLimiter, {0, 1, 2, 3}, 2);
    SkfReadOption("boundary_correction", sm.boundaryCorrection, {1, 2}, 1);
    SkfReadLogical("preserve_dU", sm.preserveDU, second);
    SkfReadOption("face_average_d", sm.faceAverageD, {0, 1, 2}, second ? 1 : 0);
    SkfReadLogical("face_limit_dry", sm.faceLimitDry, second);
    if (second) {
      SkfReadOption("type_of_filtering", sm.filterType, {0, 1}, 0);
      if (sm.filterType > 0) SkfReadDouble("filtering_coefficient", sm.filterCoefficient, 0.01);
    }
    SkfReadOption("type_of_Riemann_solver", sm.riemannSolver, {0, 1, 2, 3, 4}, 1);
    if (sm.riemannSolver == 1) SkfReadOption("type_of_entropy_fix", sm.entropyFix, {0, 1}, 1);
    if (numDimensions == 2)
      SkfReadOption("bed_resistance_discretization", sm.bedResistanceDiscretization, {1, 2},
                    sm.bedResistanceDiscretization);
    SkfReadOption("type_of_land_condition", sm.landCondition, {1, 2}, 2);
    SkfReadDouble("CFL_critical_HD", sm.cflHD, 1.0);
    SkfReadDouble("dt_min_HD", sm.dtMinHD, sm.dtMinHD);
    SkfReadDouble("dt_max_HD", sm.dtMaxHD, sm.dtMaxHD);
    SkfReadOption("CFL_correction_HD", sm.cflCorrectionHD, {0, 1}, sm.cflCorrectionHD);
    SkfReadDouble("CFL_critical_AD", sm.cflAD, 1.0);
    SkfReadDouble("dt_min_AD", sm.dtMinAD, sm.dtMinAD);
    SkfReadDouble("dt_max_AD", sm.dtMaxAD, sm.dtMaxAD);
    SkfReadDouble("CFL_critical_substeps_AD", sm.cflSubstepsAD, 0.8);
    SkfReadOption("error_level", sm.errorLevel, {0, 1, 2}, 0);
    SkfReadInt("maximum_number_of_errors", sm.maxErrors, 200);
    if (gpu) SkfReadOption("dynamic_list", sm.dynamicList, {0, 1}, 1);
    SkfCloseSection();
  }
  if (!(sm.dtMaxHD > 0.0) || !(sm.dtMinHD > 0.0) || sm.dtMinHD > sm.dtMaxHD)
    FatalError("SOLUTION_TECHNIQUE: \"dt_min_HD\" (" + FormatNumber(sm.dtMinHD) + ") and \"dt_max_HD\" (" +
               FormatNumber(sm.dtMaxHD) + ") must be positive with dt_min_HD <= dt_max_HD");
  if (!(sm.cflHD > 0.0)) FatalError("SOLUTION_TECHNIQUE: \"CFL_critical_HD\" must be positive");
  if (gpu) {
    RefuseOnGpu(numDimensions == 2 && sm.gradientMethod == 1 && sm.spaceOrder == 2,
                "This type of gradient calculation is not available using GPU");
    RefuseOnGpu(sm.gradientLimiter >= 1 && sm.gradientLimiter <= 3,
                "This type of gradient limiter is not available using GPU");
    RefuseOnGpu(sm.faceValueLimiter == 1 || sm.faceValueLimiter == 3,
                "This type of face value limiter is not available using GPU");
    RefuseOnGpu(sm.boundaryCorrection == 2,
                "This type of boundary correction is not available using GPU");
    RefuseOnGpu(sm.riemannSolver == 0 || sm.riemannSolver == 2 || sm.riemannSolver == 3,
                "This type of Riemann solver is not available using GPU");
  }
}

void SetupHD(HDModule& hd, std::int32_t selectedMode, int numDimensions, std::int32_t runStartStep,
             double overallStep, bool gpu) {
  hd.numDimensions = numDimensions;
  hd.startStep = runStartStep;
  SkfOpenSection("HYDRODYNAMIC_MODULE");
  SkfReadInt("mode", hd.mode, 2);
  if (hd.mode != selectedMode) FatalError("mode is illegal");
  if (hd.mode > 0) {
    {
    OpenOptional("TIME");
      SkfReadInt("start_time_step", hd.startStep, runStartStep);
      SkfReadInt("time_step_factor", hd.timeStepFactor, 1);
      SkfCloseSection();
    }
    // The run driver advances the flow in every overall step from the run's first step on, and
    // the outputs and the other modules rely on that: a module step of several overall steps or
    // a later start would leave them with a stale flow, so only the defaults are accepted.
    if (hd.timeStepFactor != 1)
      FatalError("HYDRODYNAMIC_MODULE: \"time_step_factor\" " + std::to_string(hd.timeStepFactor) +
                 " is not supported: the hydrodynamic module steps with the overall time step "
                 "(\"time_step_factor\" 1)");
    if (hd.startStep != runStartStep)
      FatalError("HYDRODYNAMIC_MODULE: \"start_time_step\" " + std::to_string(hd.startStep) +
                 " is not supported: the hydrodynamic module starts with the run (\"start_time_step\" " +
                 std::to_string(runStartStep) + ")");
    {
    OpenOptional("EQUATION");
      SkfReadInt("formulation", hd.formulation, 1);
      SkfReadOption("time_formulation", hd.timeFormulation, {2}, 2);
      SkfCloseSection();
    }
    if (hd.formulation == 4) hd.formulation = 1;
    if (hd.formulation == 2 || hd.formulation == 3) {
      RefuseOnGpu(gpu, "The non-hydrostaic formulation is not available using GPU");
      FatalError("EQUATION: \"formulation\" " + std::to_string(hd.formulation) +
                 " (non-hydrostatic) is not part of this engine");
    }
    if (hd.formulation != 1)
      FatalError("EQUATION: \"formulation\" " + std::to_string(hd.formulation) +
                 " not supported");
    {
    OpenOptional("SPACE");
      SkfReadInt("number_of_2D_mesh_geometry", hd.meshGeometry, 1);
      SkfReadInt("number_of_2D_mesh_velocity", hd.meshVelocity, 1);
      SkfReadInt("number_of_2D_mesh_elevation", hd.meshElevation, 1);
      SkfCloseSection();
    }
    hd.meshMapping = hd.meshGeometry != hd.meshVelocity || hd.meshGeometry != hd.meshElevation;
    const int numMeshes = g_meshTable.numMeshes;
    for (const std::int32_t k : {hd.meshGeometry, hd.meshVelocity, hd.meshElevation})
      if (numMeshes > 0 && (k < 1 || k > numMeshes))
        FatalError("SPACE: mesh number " + std::to_string(k) + " outside 1.." +
                   std::to_string(numMeshes));
    if (numMeshes > 0) {
      const MeshData& mesh = g_meshTable.meshes[hd.meshGeometry - 1];
      hd.numElements = mesh.elements.numElements;
      hd.wet.assign(hd.numElements + 1, kWet);
      SetupGeographicFactors(hd, mesh);
    }
    // Forcings and property modules.
    ReadDepth(hd, numMeshes > 0 ? &g_meshTable.meshes[hd.meshGeometry - 1] : nullptr, 2);
    SetupForcingHD(hd, numMeshes > 0 ? &g_meshTable.meshes[hd.meshGeometry - 1] : nullptr);
    ReadDensitySettings(hd.density);
    ReadFloodDrySettings(hd.floodDry);
    SetupSolutionMethodHD(hd.solution, overallStep, hd.floodDry.type, numDimensions, gpu);
  }
  if (hd.mode == 2) ReadInitialConditions(hd.initial);
  if (hd.mode > 0 && g_meshTable.numMeshes > 0) SetupBoundCondHD(hd, g_meshTable.meshes[hd.meshGeometry - 1]);
  ApplyHotStartHD(hd);
  if (hd.mode > 0) ReadDecouplingSettings(hd.decoupling, hd.mode);
  if (hd.mode > 0) SetupOutputsHD(hd, runStartStep, overallStep);
  SkfCloseSection();
  hd.stepLength = overallStep * hd.timeStepFactor;
  // Mode 1: the state of the start time comes from the decoupling data, and the outputs open.
  if (hd.mode == 1 && g_meshTable.numMeshes > 0) {
    MeshData& mesh = g_meshTable.meshes[hd.meshGeometry - 1];
    InitialStateDecoupledHD(hd, mesh);
    OpenOutputsHD(hd, mesh);
  }

  CreateTimingTable(hd.timings, "Hydrodynamic Simulation", 6);
  AddTiming(hd.timings, kHDTimeForcing, "Update forcings");
  AddTiming(hd.timings, kHDTimeSolve, "Solve Shallow Water eq.");
  AddTiming(hd.timings, kHDTimeTemperatureSalinity, "Temperatur/Salinity Module");
  AddTiming(hd.timings, kHDTimeTurbulence, "Turbulence Module");
  AddTiming(hd.timings, kHDTimeOther, "Other calculation");
  AddTiming(hd.timings, kHDTimeTotal, "Total");
}

namespace {

// The per-element state arrays, zeroed (entry 0 unused).
void AllocateStateHD(HDModule& hd) {
  const std::int32_t ne = hd.numElements;
  try {
    for (auto* a : {&hd.eta, &hd.d, &hd.h, &hd.p, &hd.q, &hd.u, &hd.v, &hd.volumeCorrection, &hd.dMesh})
      a->assign(ne + 1, 0.0);
    hd.wetOld.assign(ne + 1, kWet);
  } catch (const std::bad_alloc&) {
    FatalError("InitialStateHD: Out of memory");
  }
}

}  // namespace

void InitialStateHD(HDModule& hd, MeshData& mesh) {
  if (hd.mode != 2) return;
  AllocateStateHD(hd);
  const std::int32_t ne = hd.numElements;
  // Still-water depth d = -(bed level), or from the "DEPTH" map.
  for (std::int32_t e = 1; e <= ne; ++e) hd.d[e] = hd.dMesh[e] = -mesh.elements.zc[e];
  DepthAt(hd, 0.0);
  // 1-2. Elevation (or water depth) and velocities from the chosen type.
  const InitialConditionHD& ic = hd.initial;
  const std::size_t n = static_cast<std::size_t>(ne);
  if (ic.type == 2) {
    const std::vector<double> f = InitialFields(hd, mesh, {ic.etaItem}, {quantity::kSurfaceElevation});
    for (std::int32_t e = 1; e <= ne; ++e) {
      hd.eta[e] = f[static_cast<std::size_t>(e - 1)];
      hd.h[e] = hd.eta[e] + hd.d[e];
    }
  } else if (ic.type == 3) {
    std::vector<std::int32_t> items = {ic.hItem, ic.uItem, ic.vItem};
    std::vector<InputQuantity> quantities = {quantity::kTotalWaterDepth, quantity::kUVelocity, quantity::kVVelocity};
    if (ic.dItem > 0) {
      items.push_back(ic.dItem);
      quantities.push_back(quantity::kStillWaterDepth);
    }
    const std::vector<double> f = InitialFields(hd, mesh, items, std::move(quantities));
    for (std::int32_t e = 1; e <= ne; ++e) {
      const std::size_t k = static_cast<std::size_t>(e - 1);
      hd.h[e] = f[k];
      hd.u[e] = f[n + k];
      hd.v[e] = f[2 * n + k];
      if (ic.dItem > 0) hd.d[e] = f[3 * n + k];
      hd.eta[e] = hd.h[e] - hd.d[e];
    }
  } else {
    for (std::int32_t e = 1; e <= ne; ++e) {
      hd.eta[e] = ic.type == 1 ? ic.eta : 0.0;
      hd.u[e] = ic.type == 1 ? ic.u : 0.0;
      hd.v[e] = ic.type == 1 ? ic.v : 0.0;
      hd.h[e] = hd.eta[e] + hd.d[e];
    }
  }
  // The blow-up limit is measured from the model's own levels: the highest of the deepest
  // still water and the initial surface.
  double highest = ne > 0 ? hd.d[1] : 0.0;
  for (std::int32_t e = 1; e <= ne; ++e) highest = std::max({highest, hd.d[e], hd.eta[e]});
  // 3-4. Classification and one full flood-and-dry check.
  FloodDryState st = FloodDryStateHD(hd);
  ClassifyFloodDryInitial(hd.floodDry, st);
  CheckFloodDryHD(hd.floodDry, mesh, st);
  // 5. Dry elements hold no water; only wet elements carry velocity and flux.
  for (std::int32_t e = 1; e <= ne; ++e) {
    if (hd.wet[e] == kDry) hd.h[e] = 0.0;
    if (hd.wet[e] != kWet) hd.u[e] = hd.v[e] = 0.0;
    hd.eta[e] = hd.h[e] - hd.d[e];
  }
  CalcFluxFromVelocity(hd);
  ExchangeStateHD(hd);
  if (g_exchange.elements) {
    ExchangeElementHalo({hd.u.data(), hd.v.data()});
    for (std::int32_t e = 1; e <= ne; ++e) hd.eta[e] = hd.h[e] - hd.d[e];
  }
  highest = GlobalMaximum(highest);
  // 6. Blow-up limit of the water level.
  hd.blowUpElevation = highest + 1000.0;
  hd.sigma.assign(ne + 1, -1.0);
  hd.cfl.assign(ne + 1, static_cast<double>(1.0e-35f));
  SetupSolverHD(hd, mesh);
  InitialForcingHD(hd, mesh);
  WarnDryStartHD(hd, mesh);
}

void UpdateDepthHD(HDModule& hd, double t) {
  if (hd.depthType == 0 || hd.depthFormat != 3 || hd.d.empty()) return;
  DepthAt(hd, t);
  for (std::int32_t e = 1; e <= hd.numElements; ++e) hd.eta[e] = hd.h[e] - hd.d[e];
}

FloodDryState FloodDryStateHD(HDModule& hd) {
  const bool fluxes = hd.work.faceMass.size() > 1;
  return FloodDryState{hd.numElements,       hd.wet.data(),
                       hd.wetOld.data(),     hd.h.data(),
                       hd.d.data(),          hd.p.data(),
                       hd.q.data(),          hd.volumeCorrection.data(),
                       fluxes ? hd.work.faceMass.data() : nullptr};
}

void CalcVelocityFromFlux(HDModule& hd) {
  SubStepHD2D a;
  a.numElements = hd.numElements;
  a.wet = hd.wet.data();
  a.h = hd.h.data(), a.p = hd.p.data(), a.q = hd.q.data();
  a.u = hd.u.data(), a.v = hd.v.data();
  CalcVelocityFromFluxHD2D(HostLoops{}, a);
}

void CalcFluxFromVelocity(HDModule& hd) {
  const std::int32_t ne = hd.numElements;
  ForEach(1, ne, [&](std::int32_t e) {
    hd.p[e] = hd.h[e] * hd.u[e];
    hd.q[e] = hd.h[e] * hd.v[e];
  });
}
void OpenOutputsHD(HDModule& hd, MeshData& mesh) {
  OpenOutputFilesHD(hd, mesh);
  OpenDecouplingWriteHD(hd, mesh);
}

void WriteOutputsHD(HDModule& hd, const MeshData& mesh, int step) {
  if (OutputsDueHD(hd, step) || hd.decoupling.writing) FetchStateHD(hd);
  WriteOutputFilesHD(hd, mesh, step);
  const double time = step * hd.stepLength;
  WriteDecouplingHD(hd, step, time, std::fabs(time - DiffSeconds(hd.simEnd, hd.simStart)) < 1e-6);
}

void InitialStateDecoupledHD(HDModule& hd, MeshData& mesh) {
  AllocateStateHD(hd);
  hd.cfl.assign(static_cast<std::size_t>(hd.numElements) + 1, 0.0);
  SetupSolverHD(hd, mesh);
  OpenDecouplingReadHD(hd, mesh, hd.startStep * hd.stepLength, DiffSeconds(hd.simEnd, hd.simStart));
  hd.dMesh = hd.d;
}

namespace {

// The module's element arrays for the work around the stages (hd/SubStepHD2D.h).
SubStepHD2D SubStepArraysHD(HDModule& hd, const MeshData& mesh) {
  SubStepHD2D a;
  a.numElements = hd.numElements;
  a.numInternal = InternalElementsHD(hd);
  a.wet = hd.wet.data();
  a.h = hd.h.data(), a.p = hd.p.data(), a.q = hd.q.data();
  a.u = hd.u.data(), a.v = hd.v.data(), a.eta = hd.eta.data();
  a.d = hd.d.data();
  a.lengthScale = TimeStepLengthsHD(hd, mesh);
  a.sigma = hd.sigma.data(), a.cfl = hd.cfl.data();
  return a;
}

}  // namespace

void FetchStateHD(HDModule& hd) {
  if (hd.work.device) hd.work.device.fetch(kHostState);
}

double CalcSubStepHD(HDModule& hd, const MeshData& mesh, double t0, double t1) {
  if (hd.mode != 2 || hd.sigma.empty()) return t1 - t0;
  const SolutionMethodHD& sm = hd.solution;
  DeviceStepHD& device = hd.work.device;
  StartTiming(hd.timings, kHDTimeOther);
  double stable = 0.0;
  double dt = 0.0;
  if (device) {
    dt = TimeStepFromScaleHD(device.maxInverseTimeScale(), t0, t1, sm.dtMinHD, sm.dtMaxHD, sm.cflHD, &stable);
  } else {
    dt = CalcTimeStepHD(hd.numElements, hd.wet.data(), hd.h.data(), hd.u.data(), hd.v.data(),
                        TimeStepLengthsHD(hd, mesh), t0, t1, sm.dtMinHD, sm.dtMaxHD, sm.cflHD, hd.sigma.data(),
                        &stable);
  }
  // Every process takes the same sub-step: the smallest (a NaN anywhere stays NaN).
  dt = GlobalMinimum(dt);
  WarnMinimumStepHD(hd.cflViolations, stable, sm.dtMinHD, dt, t0 + dt);
  // On a device the report needs the CFL numbers only when some element breaks the condition.
  bool check = true;
  if (device) {
    check = device.cflNumbers(dt) > 0;
    if (check) device.fetch(kHostCFL);
  } else {
    CalcCFLNumbers(hd.numElements, hd.sigma.data(), dt, hd.cfl.data());
  }
  if (check)
    CheckCFLViolationsHD(hd.cflViolations, mesh, hd.numElements, hd.wet.data(), hd.cfl.data(), hd.d.data(),
                         t0 + dt, dt, sm.errorLevel, sm.maxErrors);
  StopTiming(hd.timings, kHDTimeOther);
  return dt;
}

int StepHD(HDModule& hd, MeshData& mesh, double t, double delta) {
  StartTiming(hd.timings, kHDTimeTotal);
  if (hd.numSubSteps == 0) {
    hd.minSubStep = hd.maxSubStep = delta;
  } else {
    if (delta < hd.minSubStep) hd.minSubStep = delta;
    if (delta > hd.maxSubStep) hd.maxSubStep = delta;
  }
  ++hd.numSubSteps;
  hd.sumSubSteps += delta;
  int status = 0;
  if (hd.mode == 2 && !hd.sigma.empty()) {
    // A device keeps the state: the host's consumers ask for what they read.
    DeviceStepHD& device = hd.work.device;
    StartTiming(hd.timings, kHDTimeForcing);
    UpdateDepthHD(hd, t);
    if (device && !device.forcingOnDevice && ForcingReadsStateHD(hd)) device.fetch(kHostForcing);
    UpdateForcingHD(hd, mesh, t, delta);
    // The device's forcing comes before the boundary values: a level line tilted by the wind
    // reads the forces of its elements.
    bool deviceFailed = false;
    if (device && device.forcingOnDevice) deviceFailed = !device.force(delta);
    if (device && hd.boundary.any) device.fetch(kHostBoundary);
    UpdateBoundaryHD(hd, mesh, t);
    StopTiming(hd.timings, kHDTimeForcing);
    StartTiming(hd.timings, kHDTimeSolve);
    if (device) {
      hd.work.subStep = delta;
      deviceFailed = !device.advance(delta) || deviceFailed;  // the stages on a device
      if (hd.boundary.any) device.fetch(kHostBoundaryFaces);
    } else {
      AdvanceStagesHD(hd, mesh, delta);
    }
    AccumulateBoundaryVolumesHD(hd, delta);
    StopTiming(hd.timings, kHDTimeSolve);
    StartTiming(hd.timings, kHDTimeOther);
    if (hd.solution.cflCorrectionHD == 1)
      hd.limitedVelocities += device ? device.limitVelocities(delta)
                                     : CheckTimeStepHD(hd.numElements, hd.wet.data(), hd.h.data(), hd.p.data(),
                                                       hd.q.data(), TimeStepLengthsHD(hd, mesh), delta);
    if (hd.floodDry.type <= 0) {
      hd.activeElements += hd.numElements;
    } else if (device && device.checkFloodDry) {
      // On the device; the clipped volumes come over only where some element clipped any.
      std::int64_t clipped = 0;
      hd.activeElements += std::max<std::int64_t>(device.checkFloodDry(clipped), 1);
      if (clipped > 0) {
        device.fetch(kHostClipped);
        hd.clippedVolume += SumClippedVolumesHD(hd);
      }
    } else {
      // On the host; a device hands the state over and takes it back (type 1 with a drying
      // depth above the flooding depth, whose face pass runs serially in face order).
      if (device) device.fetch(kHostFloodDry);
      FloodDryState st = FloodDryStateHD(hd);
      hd.activeElements += CheckFloodDryHD(hd.floodDry, mesh, st);
      hd.clippedVolume += RecordClippedVolumesHD(hd, mesh);
      ExchangeStateHD(hd);  // the halo's wet states before any face reads them
      if (device) device.push();
    }
    if (hd.decoupling.writing) FetchStateHD(hd);
    AccumulateDecouplingHD(hd, mesh);
    // Own elements only: a halo element's blow-up is its owner's to report.
    BlowUpRecord blowUp;
    const SubStepHD2D a = SubStepArraysHD(hd, mesh);
    if (device) {
      blowUp.element = device.findBlowUp(hd.blowUpElevation, hd.floodDry.type > 0);
    } else {
      CalcSurfaceElevationHD2D(HostLoops{}, a);
      blowUp = FindBlowUpHD(a.numInternal, a.eta, a.h, a.p, a.q, hd.blowUpElevation, hd.floodDry.type > 0);
    }
    // A blow-up in any sub-domain stops every process after this sub-step.
    // A failed device stops the run like a blow-up: the state it left is not a result.
    const bool here = blowUp.element > 0 || deviceFailed;
    const bool split = static_cast<bool>(g_exchange.sumInt);
    const std::int64_t failing = split ? GlobalSum(static_cast<std::int64_t>(here ? 1 : 0)) : (here ? 1 : 0);
    if (failing > 0) {
      status = -1;
      // The report and the outputs of the failure read the state the sub-step left.
      FetchStateHD(hd);
      if (device && blowUp.element > 0) {
        const std::int32_t e = blowUp.element;
        blowUp.cause = BlowUpCauseHD(a.eta[e], a.h[e], a.p[e], a.q[e], hd.blowUpElevation, hd.floodDry.type > 0);
      }
      const BlowUpReport own = MakeBlowUpReport(blowUp, mesh, hd.h.data(), hd.eta.data(), hd.d.data());
      if (!split) {
        if (blowUp.cause != kBlowUpNone) PrintBlowUpReport(own, mesh, t, 0);
      } else {
        // The master writes the report of every failing sub-domain, in rank order; a failing
        // process also keeps its own in its log.
        const double mine[kBlowUpValues] = {own.cause, own.element, own.x, own.y, own.h, own.eta, own.d};
        const std::vector<double> all = GlobalGather(mine, kBlowUpValues);
        if (g_log.processId <= 0) {
          for (std::size_t r = 0; r < all.size() / kBlowUpValues; ++r) {
            const double* v = all.data() + static_cast<std::size_t>(r) * kBlowUpValues;
            PrintBlowUpReport(BlowUpReport{v[0], v[1], v[2], v[3], v[4], v[5], v[6]}, mesh, t,
                              static_cast<int>(r) + 1);
          }
        } else if (here) {
          PrintBlowUpReport(own, mesh, t, g_log.processId + 1);
        }
      }
    } else if (device) {
      device.velocities();
    } else {
      CalcVelocityFromFluxHD2D(HostLoops{}, a);
    }
    StopTiming(hd.timings, kHDTimeOther);
  } else if (hd.mode == 1 && hd.decoupling.reading) {
    // Decoupled flow: the step replays the stored volumes; no equation is solved.
    StartTiming(hd.timings, kHDTimeSolve);
    status = StepDecoupledHD(hd, mesh, t - delta, t);
    StopTiming(hd.timings, kHDTimeSolve);
    hd.activeElements += hd.numElements;
  }
  StopTiming(hd.timings, kHDTimeTotal);
  return status;
}

void EndSubStepHD(HDModule& hd, double delta) {
  const OutputsHD& o = hd.outputs;
  // A device gathers the outputs' statistics itself and hands over the sections' faces alone.
  if (o.numDischarge + o.numInundation + o.numFlux > 0 && !hd.work.device.outputStatistics) FetchStateHD(hd);
  UpdateOutputsSubStepHD(hd, delta);
}
void WriteFailureOutputsHD(HDModule& hd, const MeshData& mesh) {
  FetchStateHD(hd);
  WriteOutputFilesHD(hd, mesh, -1);
  AbandonDecouplingHD(hd);  // the interval's flow is not a result: the flushed ones stay
}
void WriteCancelOutputsHD(HDModule& hd, const MeshData& mesh, int step) {
  FetchStateHD(hd);
  WriteCancelOutputFilesHD(hd, mesh, step);
}
void CloseOutputsHD(HDModule& hd, const MeshData& mesh) {
  FetchStateHD(hd);  // the mass budget reads the last state
  CloseOutputFilesHD(hd, mesh);
  CloseDecouplingHD(hd);
}

void PrintSubStepSummary(const std::string& title, std::int64_t count, double minStep, double maxStep, double sum,
                         std::int64_t violations) {
  const double average = count > 0 ? sum / static_cast<double>(count) : 0.0;
  PrintLine("");
  PrintLine(" " + title);
  PrintLine(" " + std::string(title.size(), '-'));
  IndentedMessage("Number of time steps     : %", static_cast<long long>(count));
  IndentedMessage("Minimum time step (s)    : %", FormatNumber(minStep));
  IndentedMessage("Maximum time step (s)    : %", FormatNumber(maxStep));
  IndentedMessage("Average time step (s)    : %", FormatNumber(average));
  if (violations > 0) IndentedMessage("CFL violations           : %", static_cast<long long>(violations));
}

void PrintSummaryHD(const HDModule& hd) {
  PrintSubStepSummary("Shallow water equations", hd.numSubSteps, hd.minSubStep, hd.maxSubStep, hd.sumSubSteps,
                      hd.cflViolations.count);
  if (hd.limitedVelocities > 0)
    IndentedMessage("Velocities limited       : %", static_cast<long long>(hd.limitedVelocities));
  PrintDecouplingSummaryHD(hd);
}

void PrintTimingsHD(const HDModule& hd) { PrintTimingTable(hd.timings); }
