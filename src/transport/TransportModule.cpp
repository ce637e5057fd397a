/*
 * Reads the "TRANSPORT_MODULE" section of the setup file into a TransportModule and advances its
 * components with the hydrodynamic flow. Each Read helper opens and closes its own subsections
 * under the one that SetupTR holds open, so their order follows the file's layout. SetupTR must
 * run first. InitialStateTR then fills concentrations, amounts and initial masses, either when
 * called directly or lazily from the first StepTR at or after the start step. Each StepTR
 * refreshes decay rates, boundary values and dispersion through UpdateForcingsTR, then advances
 * the solver over one sub-step and accumulates the section discharges.
 */
#include "transport/TransportModule.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>

#include "base/Log.h"
#include "base/Termination.h"
#include "hd/HDModule.h"
#include "mesh/MeshData.h"
#include "setup/SetupFile.h"
#include "setup/SkfLibrary.h"
#include "transport/DispersionAD2D.h"


namespace {

// Name of the subsection of component k, counted from 1. Each per-component block below opens it,
// while the vectors it fills are indexed k - 1.
std::string ComponentSection(std::int32_t k) { return SkfNumberedName("COMPONENT", k); }

// Keyword plus the path of the section open now, for error messages; it must be called before that
// section is closed.
std::string Where(std::string_view keyword) { return std::string(keyword) + " in " + SkfCurrentPath(); }

// Valid mesh numbers run from 1 to the number of meshes of the run. Only the 2D numbers are passed
// here; the 3D ones are read but not checked.
void CheckMeshNumber(const char* keyword, std::int32_t value) {
  if (value < 1 || value > g_meshTable.numMeshes)
    FatalError(std::string("SPACE: ") + keyword + " must name a mesh of the run (1.." +
               std::to_string(g_meshTable.numMeshes) + "), not " + std::to_string(value));
}

// A map for the elements of `mesh`: a grid, or flexible-mesh data on the model's own mesh.
std::vector<double> ReadElementMap(const std::string& what, MeshData& mesh, const DateTime& start,
                                   const DateTime& end) {
  // "file_name" and "item_number" are read from whatever section the caller has open, so the map
  // sits inside that section.
  std::string fileName;
  std::int32_t item = 1;
  SkfReadInputFile("file_name", fileName, "");
  SkfReadInt("item_number", item, 1);
  if (Trim(fileName).empty()) FatalError(what + ": \"file_name\" of the map is missing in " + SkfCurrentPath());
  InputDataSpec spec;
  spec.format = 2;
  spec.n = 1;
  spec.items = {item};
  spec.reference = {0.0};
  spec.timeInterpolation = {1};
  spec.softStartType = 0;
  FemDataOpen(spec, fileName, 1, &item, nullptr, nullptr, true);
  // Series and line data are refused. A grid is accepted, and so is flexible-mesh data, but only
  // when it maps one-to-one onto the model's elements.
  if (spec.kind == InputDataKind::kSeries || spec.kind == InputDataKind::kLine)
    FatalError(what + ": " + fileName + " is not a map (a grid or data on the model's mesh)");
  FemDataMapToMesh(spec, mesh, InputDataPlace::kElements);
  if (spec.kind == InputDataKind::kMesh && !spec.identityMap)
    FatalError(what + ": the map " + fileName + " is on another mesh than the model's");
  std::vector<double> field(static_cast<std::size_t>(mesh.elements.numElements), 0.0);
  // The map is evaluated once, at time 0; it does not vary later in the run.
  EvaluateInputDataField(spec, 0.0, field.data());
  FemDataClose(spec);
  (void)start;
  (void)end;
  // The result is shifted to 1-based element numbering with entry 0 left at 0.0. For example, 3
  // elements give out = {0, f0, f1, f2}.
  std::vector<double> out(field.size() + 1, 0.0);
  for (std::size_t i = 0; i < field.size(); ++i) out[i + 1] = field[i];
  return out;
}

// Reads the count and the per-component settings; every later reader sizes its vectors by
// numComponents.
void ReadComponents(TransportModule& tr) {
  TransportSettings& s = tr.settings;
  SkfOpenSectionOrDefaults("COMPONENTS");
  SkfReadInt("number_of_components", s.numComponents, 1);
  if (s.numComponents <= 0) FatalError("Number of components must be a positive number");
  // A huge count that fails to allocate ends as a fatal error instead of an exception.
  try {
    s.components.resize(static_cast<std::size_t>(s.numComponents));
  } catch (const std::bad_alloc&) {
    FatalError("SetupEquationTR: Out of memory");
  }
  for (std::int32_t k = 1; k <= s.numComponents; ++k) {
    ComponentTR& c = s.components[static_cast<std::size_t>(k - 1)];
    SkfOpenSectionOrDefaults(ComponentSection(k));
    SkfReadOption("type", c.type, {1}, 1, "1: dissolved component");
    SkfReadOption("dimension", c.dimension, {2}, 2, "2: depth-integrated");
    std::string def = "Concentration - component " + std::to_string(k);
    SkfReadString("description", c.description, def);
    SkfReadInt("QUM_type", c.qumType, 999);
    SkfReadInt("QUM_unit", c.qumUnit, 0);
    SkfReadDouble("minimum_value", c.minValue, -1e30);
    SkfReadDouble("maximum_value", c.maxValue, 1e30);
    // Written as a negated comparison, so a NaN limit fails the check as well as a reversed pair.
    if (!(c.minValue <= c.maxValue))
      FatalError(SkfCurrentPath() + ": minimum_value " + FormatNumber(c.minValue) + " is larger than maximum_value " +
                 FormatNumber(c.maxValue));
    SkfCloseSection();
  }
  SkfCloseSection();
}

// Nests DISPERSION, HORIZONTAL_DISPERSION and COMPONENT_k. The four closes at the end balance
// those opens plus the per-type subsection.
void ReadDispersion(TransportModule& tr, MeshData& mesh) {
  const std::int32_t nc = tr.settings.numComponents;
  tr.dispersion.assign(static_cast<std::size_t>(nc), DispersionSettings{});
  SkfOpenSectionOrDefaults("DISPERSION");
  SkfOpenSectionOrDefaults("HORIZONTAL_DISPERSION");
  for (std::int32_t k = 1; k <= nc; ++k) {
    DispersionSettings& d = tr.dispersion[static_cast<std::size_t>(k - 1)];
    SkfOpenSectionOrDefaults(ComponentSection(k));
    SkfReadInt("type", d.type, 1);
    if (d.type == 1 || d.type == 2) {
      const bool coefficient = d.type == 1;
      SkfOpenSectionOrDefaults(coefficient ? "DISPERSION_COEFFICIENT" : "SCALED_EDDY_VISCOSITY");
      SkfReadInt("format", d.format, 0);
      if (d.format == 0) {
        if (coefficient) SkfReadDouble("constant_value", d.value, 0.01);
        else SkfReadDouble("sigma", d.value, 1.0);
        // The negated comparison also rejects NaN.
        if (!(d.value >= 0.0)) FatalError("Dispersion must not be negative: " + Where(coefficient ? "constant_value" : "sigma"));
        // The constant fills a 1-based field of numElements + 1 entries, the same layout
        // ReadElementMap returns.
        d.field.assign(static_cast<std::size_t>(mesh.elements.numElements) + 1, d.value);
      } else if (d.format == 2) {
        d.field = ReadElementMap("Dispersion", mesh, tr.simStart, tr.simEnd);
        for (std::size_t e = 1; e < d.field.size(); ++e)
          if (!(d.field[e] >= 0.0)) FatalError("Dispersion must not be negative: the map of " + SkfCurrentPath());
      } else {
        FatalError("Format not supported for dispersion coef.");
      }
      SkfReadDouble("minimum_dispersion", d.dMin, 0.0);
      SkfReadDouble("maximum_dispersion", d.dMax, 1e10);
      if (!(d.dMin >= 0.0) || !(d.dMin <= d.dMax))
        FatalError("Dispersion limits must satisfy 0 <= minimum_dispersion <= maximum_dispersion in " + SkfCurrentPath());
      SkfCloseSection();
      // dispersionOn makes SetupAD allocate dispersion arrays. eddyDispersion makes
      // UpdateForcingsTR recompute the coefficients in every call, because they follow the flow's
      // eddy viscosity.
      tr.dispersionOn = true;
      if (!coefficient) tr.eddyDispersion = true;
    } else if (d.type == 3) {
      // No temperature/salinity module declares dispersion coefficients in this build.
      FatalError("Dispersion map from TS module is not declared");
    } else if (d.type != 0) {
      FatalError("Type not supported for dispersion");
    }
    SkfCloseSection();
  }
  SkfCloseSection();
  SkfCloseSection();
}

// Decay of type 0 reads nothing further. For a positive type, format 0 fixes the rate and format 1
// opens a series that UpdateForcingsTR samples.
void ReadDecay(TransportModule& tr) {
  const std::int32_t nc = tr.settings.numComponents;
  tr.decay.assign(static_cast<std::size_t>(nc), DecaySettings{});
  SkfOpenSectionOrDefaults("DECAY");
  for (std::int32_t k = 1; k <= nc; ++k) {
    DecaySettings& d = tr.decay[static_cast<std::size_t>(k - 1)];
    SkfOpenSectionOrDefaults(ComponentSection(k));
    SkfReadInt("type", d.type, 0);
    if (d.type < 0) FatalError("Type not supported for decay: " + Where("type"));
    if (d.type > 0) {
      SkfReadInt("format", d.format, 0);
      if (d.format == 0) {
        SkfReadDouble("constant_value", d.rate, 0.0);
        if (!(d.rate >= 0.0)) FatalError("Decay rate must not be negative: " + Where("constant_value"));
      } else if (d.format == 1) {
        SkfReadInputFile("file_name", d.fileName, "");
        SkfReadInt("item_number", d.item, 1);
        d.series.format = 1;
        d.series.n = 1;
        d.series.items = {d.item};
        d.series.reference = {0.0};
        d.series.timeInterpolation = {1};
        d.series.softStartType = 0;
        // The series is opened against the simulation's start and end, so it is evaluated in
        // seconds of the run.
        FemDataOpen(d.series, d.fileName, 1, &d.item, &tr.simStart, &tr.simEnd, false);
        if (d.series.kind != InputDataKind::kSeries)
          FatalError("Decay: " + d.fileName + " is not a time series (.vds0)");
      } else {
        FatalError("Format not supported for decay");
      }
    }
    SkfCloseSection();
  }
  SkfCloseSection();
}

// Only precipitation carries per-component settings. Infiltration must be type 0, and any positive
// number of sources is a fatal error.
void ReadPrecipitationInfiltrationSources(TransportModule& tr) {
  const std::int32_t nc = tr.settings.numComponents;
  tr.precipitation.assign(static_cast<std::size_t>(nc), PrecipitationTR{});
  SkfOpenSectionOrDefaults("PRECIPITATION_EVAPORATION");
  for (std::int32_t k = 1; k <= nc; ++k) {
    PrecipitationTR& p = tr.precipitation[static_cast<std::size_t>(k - 1)];
    SkfOpenSectionOrDefaults(ComponentSection(k));
    SkfReadOption("type_of_precipitation", p.type, {0, 1}, 0,
                  "0: the water added carries the element's concentration, 1: a given concentration");
    // For type 0 the concentration stays 0.0; SetupTR then marks that component with NaN in the
    // solver's source concentrations.
    if (p.type == 1) SkfReadDouble("precipitation_concentration", p.concentration, 0.0);
    SkfCloseSection();
  }
  SkfCloseSection();
  SkfOpenSectionOrDefaults("INFILTRATION");
  std::int32_t type = 0;
  SkfReadOption("type", type, {0}, 0, "the flow has no infiltration in this build");
  SkfCloseSection();
  SkfOpenSectionOrDefaults("SOURCES");
  std::int32_t sources = 0;
  SkfReadInt("number_of_sources", sources, 0);
  if (sources < 0) FatalError("Type not supported for sources");
  if (sources > 0) FatalError("SetupSourceAD: Not implemented");
  SkfCloseSection();
}

// Per-component initial values. A constant leaves initialField[i] empty, which is how
// InitialStateTR tells it apart from a map.
void ReadInitialConditions(TransportModule& tr, MeshData& mesh) {
  const std::int32_t nc = tr.settings.numComponents;
  tr.initialType.assign(static_cast<std::size_t>(nc), 1);
  tr.initialFormat.assign(static_cast<std::size_t>(nc), 0);
  tr.initialValue.assign(static_cast<std::size_t>(nc), 0.0);
  tr.initialField.assign(static_cast<std::size_t>(nc), {});
  SkfOpenSectionOrDefaults("INITIAL_CONDITIONS");
  for (std::int32_t k = 1; k <= nc; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    SkfOpenSectionOrDefaults(ComponentSection(k));
    SkfReadInt("type", tr.initialType[i], 1);
    if (tr.initialType[i] != 1) FatalError("Initial condition type not supported");
    SkfReadInt("format", tr.initialFormat[i], 0);
    if (tr.initialFormat[i] == 0) SkfReadDouble("constant_value", tr.initialValue[i], 0.0);
    else if (tr.initialFormat[i] == 2) tr.initialField[i] = ReadElementMap("Initial condition", mesh, tr.simStart, tr.simEnd);
    else FatalError("Initial condition format not supported");
    SkfCloseSection();
  }
  SkfCloseSection();
}

// Builds one BoundaryCodeTR per mesh section, in the order of mesh.sections. SetupTR relies on
// that order to index tr.boundary with a section's index.
void ReadBoundaryConditions(TransportModule& tr, const MeshData& mesh) {
  const std::int32_t nc = tr.settings.numComponents;
  SkfOpenSectionOrDefaults("BOUNDARY_CONDITIONS");
  // Sections for codes the mesh does not have are refused: they would silently do nothing.
  std::set<std::int32_t> codes;
  for (const MeshSection& s : mesh.sections) codes.insert(s.code);
  // Checks every direct subsection named CODE_<n> against the mesh's codes. For example, "CODE_3"
  // passes when the mesh has code 3, while "CODE_3a" fails because end stops at 'a'.
  if (g_setup.current != nullptr) {
    for (int i = 1; i <= skfGetNoSections(g_setup.current); ++i) {
      const SkfBlock* b = skfSectionByNum(g_setup.current, i);
      const std::string name = b != nullptr ? skfGetName(b) : "";
      if (name.rfind("CODE_", 0) != 0) continue;
      char* end = nullptr;
      const long code = std::strtol(name.c_str() + 5, &end, 10);
      if (end == nullptr || *end != '\0' || codes.count(static_cast<std::int32_t>(code)) == 0)
        FatalError("BOUNDARY_CONDITIONS: " + name + " names a boundary code the mesh does not have (line " +
                   std::to_string(skfGetLine(b)) + ")");
    }
  }
  tr.boundary.clear();
  for (const MeshSection& s : mesh.sections) {
    BoundaryCodeTR b;
    b.code = s.code;
    // The solver's types are filled with kBoundaryADInside before reading, then overwritten by
    // "type", whose default is 1.
    b.type.assign(static_cast<std::size_t>(nc), kBoundaryADInside);
    b.data.resize(static_cast<std::size_t>(nc));
    SkfOpenSectionOrDefaults(SkfNumberedName("CODE", s.code));
    for (std::int32_t k = 1; k <= nc; ++k) {
      const std::size_t i = static_cast<std::size_t>(k - 1);
      SkfOpenSectionOrDefaults(ComponentSection(k));
      SkfReadInt("type", b.type[i], 1);
      const std::int32_t t = b.type[i];
      if (t < 1 || t > 5) FatalError("Format not supported for data input");
      // Only the value types carry data. A constant (format 0) needs nothing more here, while a
      // time series (format 1) is opened against the run's period.
      if (t == kBoundaryADValue || t == kBoundaryADValueMix) {
        ReadInputDataSpec(b.data[i], 1);
        if (b.data[i].format != 0 && b.data[i].format != 1) FatalError("Format not supported for data input");
        ExpectInputData(b.data[i], {quantity::kAny}, SkfCurrentPath());
        if (b.data[i].format == 1) FemDataOpen(b.data[i], &tr.simStart, &tr.simEnd, false);
      }
      SkfCloseSection();
    }
    SkfCloseSection();
    tr.boundary.push_back(std::move(b));
  }
  SkfCloseSection();
}

// Refreshes the forcings that vary with time t, in seconds of the run: decay rates, boundary
// values and dispersion.
void UpdateForcingsTR(TransportModule& tr, const HDModule& hd, double t) {
  ADSolver& ad = tr.ad;
  const std::int32_t nc = ad.nc;
  double value = 0.0;
  for (std::int32_t k = 0; k < nc; ++k) {
    DecaySettings& d = tr.decay[static_cast<std::size_t>(k)];
    if (d.type > 0 && d.format == 1) {
      EvaluateInputData(d.series, t, &value);
      // A negative series value is clipped to zero; for example, -0.2 gives rate 0.
      d.rate = value > 0.0 ? value : 0.0;
    }
    // Components without decay always get 0, even if a rate was read.
    ad.decayRate[static_cast<std::size_t>(k)] = d.type > 0 ? d.rate : 0.0;
  }
  for (BoundaryCodeTR& b : tr.boundary) {
    for (std::int32_t k = 0; k < nc; ++k) {
      const std::int32_t type = b.type[static_cast<std::size_t>(k)];
      if (type != kBoundaryADValue && type != kBoundaryADValueMix) continue;
      EvaluateInputData(b.data[static_cast<std::size_t>(k)], t, &value);
      // ad.boundaryValue is laid out slot-major: entry slot * nc + k. Every slot of the code gets
      // the same value.
      for (const std::int32_t s : b.slots) ad.boundaryValue[static_cast<std::size_t>(s) * nc + k] = value;
    }
  }
  // Constant dispersion is computed once, in the call from InitialStateTR before started is set.
  // Eddy-scaled dispersion is recomputed in every call.
  if (tr.eddyDispersion || (tr.dispersionOn && tr.started == false)) {
    for (std::int32_t k = 0; k < nc; ++k) {
      const DispersionSettings& d = tr.dispersion[static_cast<std::size_t>(k)];
      // A transport on the device scales the device's eddy viscosity there, in each sub-step.
      if ((d.type != 1 && d.type != 2) || (d.type == 2 && ad.device)) continue;
      CalcDispersionAD2D(HostLoops{}, DispersionViewTR(tr, hd, k));
    }
  }
}

}  // namespace

// The view points into d.field and ad.disp without copying them. The eddy viscosity array is used
// only when it holds more than numElements entries, i.e. a 1-based array; otherwise nu is null.
DispersionViewAD2D DispersionViewTR(TransportModule& tr, const HDModule& hd, std::int32_t k) {
  ADSolver& ad = tr.ad;
  const DispersionSettings& d = tr.dispersion[static_cast<std::size_t>(k)];
  const std::vector<double>& nu = hd.forcing.eddy.horizontal.nu;
  DispersionViewAD2D v;
  v.numElements = ad.numElements, v.nc = ad.nc, v.k = k;
  v.field = d.field.data();
  v.eddy = d.type == 2;
  v.nu = nu.size() > static_cast<std::size_t>(ad.numElements) ? nu.data() : nullptr;
  v.dMin = d.dMin, v.dMax = d.dMax;
  v.disp = ad.disp.data();
  return v;
}

void SetupTR(TransportModule& tr, HDModule& hd, MeshData& mesh, std::int32_t selectedMode,
             std::int32_t runStartStep, std::int32_t numSteps, double overallStep) {
  // The whole module is reset, so a second call discards all earlier state, including the outputs
  // and timings.
  tr = TransportModule{};
  tr.simStart = hd.simStart;
  tr.simEnd = hd.simEnd;
  tr.overallStep = overallStep;
  TransportSettings& s = tr.settings;
  SkfOpenSection("TRANSPORT_MODULE");
  SkfReadInt("mode", s.mode, selectedMode);
  // The mode read must match the caller's selected mode, and only mode 2 is accepted.
  if (s.mode != selectedMode || s.mode != 2) FatalError("mode is illegal");
  SkfOpenSectionOrDefaults("EQUATION");
  SkfReadInt("formulation", s.formulation, 1);
  if (s.formulation < 1 || s.formulation > 4) FatalError("EQUATION: formulation must be 1 to 4, not " + std::to_string(s.formulation));
  SkfCloseSection();
  SkfOpenSectionOrDefaults("TIME");
  SkfReadInt("start_time_step", s.startStep, runStartStep);
  // The module may start later than the run, but not before it; StepTR skips steps before
  // startStep.
  if (s.startStep < runStartStep) FatalError("Illegal start time step");
  SkfCloseSection();
  SkfOpenSectionOrDefaults("SPACE");
  SkfReadInt("number_of_2D_mesh_geometry", s.mesh2DGeometry, 1);
  SkfReadInt("number_of_2D_mesh_velocity", s.mesh2DVelocity, 1);
  SkfReadInt("number_of_3D_mesh_geometry", s.mesh3DGeometry, 1);
  SkfReadInt("number_of_3D_mesh_velocity", s.mesh3DVelocity, 1);
  SkfReadInt("number_of_3D_mesh_concentration", s.mesh3DConcentration, 1);
  SkfReadInt("number_of_2D_mesh_concentration", s.mesh2DConcentration, 1);
  SkfCloseSection();
  CheckMeshNumber("number_of_2D_mesh_geometry", s.mesh2DGeometry);
  CheckMeshNumber("number_of_2D_mesh_velocity", s.mesh2DVelocity);
  CheckMeshNumber("number_of_2D_mesh_concentration", s.mesh2DConcentration);
  ReadComponents(tr);
  const std::int32_t nc = s.numComponents;

  ADSolution& sm = tr.ad.method;
  SkfOpenSectionOrDefaults("SOLUTION_TECHNIQUE");
  // The drying depth of the flow is passed on, with 0.01 used when the flow's own is not positive.
  InitSolutionMethodAD(sm, mesh, tr.ad.gradients, hd.floodDry.dryingDepth > 0.0 ? hd.floodDry.dryingDepth : 0.01);
  SkfCloseSection();
  // The sub-step controls and the violation policy come from the hydrodynamic solution settings,
  // not from this section.
  sm.cflSubsteps = hd.solution.cflSubstepsAD;
  sm.dtMin = hd.solution.dtMinAD;
  sm.dtMax = hd.solution.dtMaxAD;
  tr.ad.violations.errorLevel = hd.solution.errorLevel;
  tr.ad.violations.maxErrors = hd.solution.maxErrors;

  ReadDispersion(tr, mesh);
  ReadDecay(tr);
  ReadPrecipitationInfiltrationSources(tr);
  ReadInitialConditions(tr, mesh);
  ReadBoundaryConditions(tr, mesh);

  // The core on the hydrodynamic mesh and metric face geometry.
  const ADSolution method = sm;
  // The method and gradient workspace read above are held aside across SetupAD and put back
  // afterwards. Whatever SetupAD leaves in those members is replaced.
  GradientWorkspace gradients = std::move(tr.ad.gradients);
  SetupAD(tr.ad, mesh, nc, FaceMetricsHD(hd, mesh), tr.dispersionOn);
  tr.ad.method = method;
  tr.ad.gradients = std::move(gradients);
  // The gradient workspace is built only for second order, and only if SOLUTION_TECHNIQUE did not
  // already build one.
  if (tr.ad.gradients.gx1.empty() && method.spaceScheme >= 2) SetupGradientWorkspace(mesh, tr.ad.gradients);
  for (std::int32_t k = 0; k < nc; ++k) {
    const ComponentTR& c = s.components[static_cast<std::size_t>(k)];
    tr.ad.cMin[static_cast<std::size_t>(k)] = c.minValue;
    tr.ad.cMax[static_cast<std::size_t>(k)] = c.maxValue;
    const PrecipitationTR& p = tr.precipitation[static_cast<std::size_t>(k)];
    // NaN marks a component whose added water carries the element's own concentration. useSourceC,
    // set when any component has type 1, lets HostArraysAD pass the source array.
    tr.ad.sourceC[static_cast<std::size_t>(k)] =
        p.type == 1 ? p.concentration : std::numeric_limits<double>::quiet_NaN();
    if (p.type == 1) tr.ad.useSourceC = true;
  }
  // Open boundary faces: those of the open codes (2 and above) of the mesh.
  std::vector<std::int32_t> faceSection(static_cast<std::size_t>(mesh.faces.numFaces) + 1, -1);
  // faceSection maps each face to the index in mesh.sections of its open section, or to -1. Codes
  // below 2 are not open boundaries.
  for (std::size_t i = 0; i < mesh.sections.size(); ++i)
    if (mesh.sections[i].code >= 2)
      for (const std::int32_t f : mesh.sections[i].faces) faceSection[static_cast<std::size_t>(f)] = static_cast<std::int32_t>(i);
  // The callback gives the boundary type of component k at face f, and 0 for faces outside the
  // open codes.
  SetupBoundaryFacesAD(tr.ad, mesh, [&](std::int32_t f, std::int32_t k) {
    const std::int32_t i = faceSection[static_cast<std::size_t>(f)];
    return i < 0 ? 0 : tr.boundary[static_cast<std::size_t>(i)].type[static_cast<std::size_t>(k)];
  });
  // Each solver slot is appended to its code's list; for example, slot 1 on a face of
  // mesh.sections[2] goes to tr.boundary[2].slots. This relies on every slot's face lying in an
  // open section, because -1 would be used as an index.
  for (std::int32_t slot = 1; slot <= tr.ad.numSlots; ++slot)
    tr.boundary[static_cast<std::size_t>(faceSection[static_cast<std::size_t>(tr.ad.slotFace[static_cast<std::size_t>(slot)])])]
        .slots.push_back(slot);

  // Called while "TRANSPORT_MODULE" is still open, since the outputs are read from its "OUTPUTS"
  // subsection.
  SetupOutputsTR(tr, mesh, runStartStep, numSteps, overallStep);
  SkfCloseSection();

  // The four tasks match the TRTimingTask enumerators 1 to 4.
  CreateTimingTable(tr.timings, "Transport Simulation", 4);
  AddTiming(tr.timings, kTRTimeForcing, "Update forcings");
  AddTiming(tr.timings, kTRTimeSolve, "Solve Advection-Dispersion eq.");
  AddTiming(tr.timings, kTRTimeOther, "Other calculation");
  AddTiming(tr.timings, kTRTimeTotal, "Total");
  tr.active = true;
}

// Concentrations are stored element-major at e * nc + k with elements from 1. For example, nc = 2,
// e = 3 and k = 1 give index 7.
void InitialStateTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh, const double* h) {
  ADSolver& ad = tr.ad;
  const std::int32_t nc = ad.nc;
  (void)mesh;
  for (std::int32_t k = 0; k < nc; ++k) {
    const std::vector<double>& field = tr.initialField[static_cast<std::size_t>(k)];
    const double value = tr.initialValue[static_cast<std::size_t>(k)];
    for (std::int32_t e = 1; e <= ad.numElements; ++e)
      ad.c[static_cast<std::size_t>(e) * nc + k] = field.empty() ? value : field[static_cast<std::size_t>(e)];
  }
  // The amounts come from the depths given, or from the flow's current depths when h is null.
  InitAmountsAD(ad, h != nullptr ? h : hd.h.data());
  ad.time = tr.settings.startStep * tr.overallStep;
  // Forcings are updated before started is set, so constant dispersion is computed here exactly
  // once.
  UpdateForcingsTR(tr, hd, ad.time);
  tr.started = true;
  OutputsTR& o = tr.outputs;
  o.initialMass.assign(static_cast<std::size_t>(nc), 0.0);
  const double* area = VolumeAreasHD(hd, mesh);
  // The initial mass of each component, over the flow's volume areas, is the reference of the mass
  // budget output.
  for (std::int32_t k = 0; k < nc; ++k) o.initialMass[static_cast<std::size_t>(k)] = CalcBudgetAD(ad, area, k).mass;
}

// Returns 0 without work while inactive or before the start step, so callers may call it for every
// sub-step.
std::int32_t StepTR(TransportModule& tr, HDModule& hd, const MeshData& mesh, std::int32_t n, double t) {
  if (!tr.active || n < tr.settings.startStep) return 0;
  const FaceFluxViewHD flow = FaceFluxesHD(hd, mesh);
  // A module that starts after the run's start takes its amounts from the depths at the start
  // of the sub-step it first advances.
  if (!tr.started) {
    FetchStateHD(hd);  // (a device keeps the flow's state)
    InitialStateTR(tr, hd, mesh, flow.hStart);
  }
  StartTiming(tr.timings, kTRTimeTotal);
  StartTiming(tr.timings, kTRTimeForcing);
  // Forcings are evaluated at the start of the sub-step, t - dt, matching the solver's time during
  // the advance.
  UpdateForcingsTR(tr, hd, t - flow.dt);
  StopTiming(tr.timings, kTRTimeForcing);
  StartTiming(tr.timings, kTRTimeSolve);
  tr.ad.time = t - flow.dt;
  // A sub-step of zero length skips the advance, but its discharges are still accumulated, with
  // delta 0.
  if (flow.dt > 0.0 && AdvanceAD(tr.ad, mesh, flow) < 0) {
    // Both timers are stopped on failure, so the timing table stays balanced.
    StopTiming(tr.timings, kTRTimeSolve);
    StopTiming(tr.timings, kTRTimeTotal);
    return -1;
  }
  tr.ad.time = t;
  StopTiming(tr.timings, kTRTimeSolve);
  StartTiming(tr.timings, kTRTimeOther);
  // With a device, its section data are fetched first, so the discharge accumulation reads current
  // values.
  if (tr.ad.device) tr.ad.device.fetchSections();
  UpdateDischargesTR(tr, hd, mesh, flow.dt);
  StopTiming(tr.timings, kTRTimeOther);
  StopTiming(tr.timings, kTRTimeTotal);
  return 0;
}

// Sub-step counts and the number of CFL violations, only for an active module.
void PrintSummaryTR(const TransportModule& tr) {
  if (!tr.active) return;
  const ADSolver& ad = tr.ad;
  PrintSubStepSummary("Transport equations", ad.numSubSteps, ad.minSubStep, ad.maxSubStep, ad.sumSubSteps,
                      ad.violations.count);
}

void PrintTimingsTR(const TransportModule& tr) {
  if (tr.active) PrintTimingTable(tr.timings);
}
