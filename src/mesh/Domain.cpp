/*
 * Reads the "DOMAIN" section into the global mesh table. For each of the "number_of_meshes" meshes
 * it reads the mesh file with options chosen by its extension, then sets the projection, validates
 * the mesh, adjusts the bed, orients the elements and sets up cartography and geometry. A 3-D run
 * puts a layered mesh built from each 2-D mesh in the next table slot. Mesh steps raise MeshError,
 * which SetupSpaceDiscretization turns into fatal errors; warnings are collected per step and
 * flushed to the log.
 */
#include "mesh/Domain.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/Log.h"
#include "base/Termination.h"
#include "mesh/Cartography.h"
#include "mesh/LayeredMesh.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshReaders.h"
#include "setup/SetupFile.h"

namespace {

// rfind from position 0 can only match at the start, so this is true exactly when text begins with
// prefix (always for an empty prefix).
bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Logs and then clears the collected warnings, so each step starts with an empty list.
void FlushWarnings(std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) Warning(w);
  warnings.clear();
}

// Steps 3 to 9 for one mesh; the "Mesh" sub-section (if any) is the current position.
void ReadOneMesh(MeshData& mesh, const DomainSettings& settings) {
  std::vector<std::string> warnings;
  std::string fileName;
  SkfReadInputFile("file_name", fileName, "");
  if (fileName.empty()) throw MeshError("DOMAIN: \"file_name\" is empty: no mesh file given");
  mesh.fileName = fileName;

  // 3. The reader by extension.
  MeshReadOptions options;
  const std::string ext = MeshFileExtension(fileName);
  // A "vds2" mesh with "type_of_grid" 2 needs a separate grid file, also "vds2"; any grid type
  // other than 1 or 2 is refused.
  if (ext == "vds2") {
    SkfReadInt("type_of_element", options.typeOfElement, 25);
    SkfReadInt("type_of_grid", options.typeOfGrid, 1);
    if (options.typeOfGrid == 2) {
      SkfReadInputFile("filename_grid", options.gridFile, "");
      if (MeshFileExtension(options.gridFile) != "vds2") throw MeshError("Illegal input file");
    } else if (options.typeOfGrid != 1) {
      throw MeshError("Grid type not supported");
    }
  } else if (ext == "vds3") {
    SkfReadInt("type_of_element", options.typeOfElement, 33);
  } else if (ext == "2dm") {
    SkfReadInt("QUM_unit_XY", options.unitXY, kUnitMetre);
    SkfReadInt("QUM_unit_Z", options.unitZ, kUnitMetre);
    SkfReadInt("element_attribute", options.elementAttribute, -1);
  }
  MeshReadReport report;
  ReadMeshFile(mesh, fileName, options, report);
  for (const std::string& w : report.warnings) warnings.push_back(w);
  // Each label/value pair reported by the reader becomes one log line.
  for (const auto& [label, value] : report.values) PrintLine(MeshLogLine(label, value));
  FlushWarnings(warnings);

  // 4. Projection, degrees to radians, validation.
  if (mesh.projection.empty()) ReadCoordinateType(mesh, "UTM-32", warnings);
  FlushWarnings(warnings);
  // Long/lat coordinates are turned from degrees into radians once, before validation and geometry
  // setup.
  if (mesh.IsLongLat()) {
    NodeTable& nd = mesh.nodes;
    for (std::int32_t n = 1; n <= nd.numNodes; ++n) {
      nd.x[n] *= kDegreesToRadians;
      nd.y[n] *= kDegreesToRadians;
    }
  }
  std::int32_t checkMesh = 1;
  SkfReadInt("check_mesh", checkMesh, 1);
  // CheckMeshSafety runs whatever "check_mesh" says; only ValidateMesh depends on it, and its
  // collected lines are printed before its error is rethrown.
  CheckMeshSafety(mesh);
  if (checkMesh > 0) {
    std::vector<std::string> unused;
    try {
      ValidateMesh(mesh, unused);
    } catch (const MeshError&) {
      for (const std::string& line : unused) PrintLine(line);
      throw;
    }
  }

  // 5. Bed-level adjustment.
  if (mesh.dimension == 1 || mesh.dimension == 2) {
    double datum = 0.0;
    SkfReadDouble("datum_depth", datum, 0.0);
    for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) mesh.nodes.z[n] -= datum;
    // Both depths default to the highest bed level, which leaves AdjustBedLevels without effect:
    // no node satisfies zmax < z.
    const double zmax = HighestBedLevel(mesh);
    double minimumDepth = zmax, thresholdDepth = zmax;
    SkfReadDouble("minimum_depth", minimumDepth, zmax);
    SkfReadDouble("thresshold_depth", thresholdDepth, zmax);
    AdjustBedLevels(mesh, minimumDepth, thresholdDepth);
  }
  // 6. Reordering for sub-domains: the keywords are read; the mesh keeps the order as read
  // until the run is split into sub-domains.
  if (mesh.dimension == 2) {
    std::int32_t domains = settings.numDomains, reordering = settings.typeOfReordering;
    SkfReadInt("number_of_domains", domains, 16);
    SkfReadInt("type_of_reordering", reordering, 1);
  }
  // 7. The bed level as read and adjusted.
  mesh.nodes.z0.assign(mesh.nodes.z.begin(), mesh.nodes.z.end());

  // Orientation: clockwise elements are turned (one warning with the count).
  const std::int32_t turned = OrientElements(mesh);
  if (turned > 0)
    Warning(std::to_string(turned) + " element" + (turned == 1 ? " was" : "s were") +
            " given clockwise; their node order was reversed");

  // 9 (step 8, the layered mesh, follows below). Projection origin and conversions first.
  try {
    // Errors from building the cartography are rethrown with a fixed prefix added to their
    // message.
    mesh.cartography = std::make_shared<Cartography>(mesh.projection);
  } catch (const MeshError& e) {
    throw MeshError(std::string("Bad call to VxCartGetOrigin: ") + e.what());
  }
  mesh.origin[0] = mesh.cartography->OriginX();
  mesh.origin[1] = mesh.cartography->OriginY();
  SetupMeshGeometry(mesh, warnings);
  FlushWarnings(warnings);
}

// Step 8 for a layered run: the vertical keywords, the bed fitted to the z-levels (the 2-D
// geometry and the bed copy follow the fitted bed), and the layered record built from the 2-D
// mesh in the next slot of the mesh table.
void SetupLayers(MeshData& mesh2d, DomainSettings& settings) {
  // Layers are only built on a 2-D mesh, and the layered mesh needs a free slot in the table.
  if (mesh2d.dimension != 2)
    throw MeshError("DOMAIN: \"number_of_dimensions\" 3 extrudes a 2-D mesh into layers; " + mesh2d.fileName +
                    " holds a mesh of dimension " + std::to_string(mesh2d.dimension));
  if (g_meshTable.numMeshes >= kMaxMeshes) throw MeshError("SetupSpaceDiscretization: Too many meshes");
  // The lowest node bed level (1e300 for a mesh without nodes) is handed to ReadVerticalSpec.
  double lowest = 1e300;
  for (std::int32_t n = 1; n <= mesh2d.nodes.numNodes; ++n) lowest = std::min(lowest, mesh2d.nodes.z[n]);
  auto vertical = std::make_shared<VerticalMesh>();
  ReadVerticalSpec(vertical->spec, lowest);
  SkfReadResultFile("layered_mesh_file", settings.layeredMeshFile, "");
  std::vector<std::string> warnings;
  vertical->sigmaLevels = SigmaLevels(vertical->spec, warnings);
  FlushWarnings(warnings);
  // For kind 2 the bed is fitted to the z-level interfaces; node values are recomputed only if a
  // node was raised, but z0 is refreshed in either case.
  if (vertical->spec.kind == 2) {
    vertical->zInterfaces = ZLevelInterfaces(vertical->spec);
    const std::int32_t raised = AdjustBedToZLevels(mesh2d, vertical->spec, vertical->zInterfaces);
    if (raised > 0) {
      PrintLine(MeshLogLine("Nodes raised to a z-level", std::to_string(raised)));
      CalcNodeValues(mesh2d);
    }
    mesh2d.nodes.z0.assign(mesh2d.nodes.z.begin(), mesh2d.nodes.z.end());
  }
  // The layered mesh takes the slot after its 2-D mesh and is reset before being filled; its
  // number is set afterwards.
  const int number = ++g_meshTable.numMeshes;
  MeshData& mesh3d = g_meshTable.meshes[number - 1];
  mesh3d = MeshData{};
  SetupLayeredMesh(mesh2d, std::move(vertical), mesh3d, warnings);
  mesh3d.number = number;
  FlushWarnings(warnings);
}

}  // namespace

void ReadCoordinateType(MeshData& mesh, const std::string& defaultType,
                        std::vector<std::string>& warnings) {
  std::string type;
  // A non-zero return means "coordinate_type" was absent and the default was used, which earns the
  // warning.
  if (SkfReadString("coordinate_type", type, defaultType) != 0)
    warnings.push_back("The mesh file names no projection and \"coordinate_type\" is not given: the "
                       "default \"" + defaultType + "\" is used; set \"coordinate_type\" in \"DOMAIN\" "
                       "(\"NON-UTM\" for plain Cartesian coordinates)");
  if (StartsWith(type, "UTM")) {
    // "UTM-33" without "zone" means zone 33: the zone in the text is the default of "zone".
    std::int32_t textZone = 32;
    bool hasTextZone = false;
    // The zone is the digits from the first digit to the end: "UTM-33" gives 33, while "UTM-33N"
    // fails the end check and keeps 32 as the default.
    const std::size_t digits = type.find_first_of("0123456789");
    if (digits != std::string::npos) {
      char* end = nullptr;
      const long z = std::strtol(type.c_str() + digits, &end, 10);
      if (end != nullptr && *end == '\0' && z >= -1000 && z <= 1000) {
        textZone = static_cast<std::int32_t>(z);
        hasTextZone = true;
      }
    }
    std::int32_t zone = textZone;
    // An explicit "zone" wins over the zone in the text; a disagreement is only warned about.
    const bool given = SkfReadInt("zone", zone, textZone) == 0;
    if (given && hasTextZone && zone != textZone)
      warnings.push_back("\"coordinate_type\" " + type + " and \"zone\" " + std::to_string(zone) +
                         " disagree; zone " + std::to_string(zone) + " is used");
    // Only zones 1 to 60 are accepted, and the projection is rewritten as "UTM-<zone>".
    if (zone < 1 || zone > 60) throw MeshError("Wrong UTM zone");
    mesh.projection = "UTM-" + std::to_string(zone);
  } else if (StartsWith(type, "NON")) {
    mesh.projection = "NON-UTM";
  } else if (StartsWith(type, "GEO") || type == "LONG/LAT") {
    mesh.projection = "LONG/LAT";
  } else {
    mesh.projection = type;
  }
}

double HighestBedLevel(const MeshData& mesh) {
  // A mesh without nodes gives -1e300.
  double zmax = -1e300;
  for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) zmax = std::max(zmax, mesh.nodes.z[n]);
  return zmax;
}

void AdjustBedLevels(MeshData& mesh, double minimumDepth, double thresholdDepth) {
  NodeTable& nd = mesh.nodes;
  for (std::int32_t n = 1; n <= nd.numNodes; ++n) {
    double& z = nd.z[n];
    // Only nodes with a positive id change: with minimum 0.5 and threshold 1.0 a bed level of 0.8
    // becomes 0.5, while 0.3 and 1.2 stay as they are.
    if (nd.id[n] > 0 && minimumDepth < z && z <= thresholdDepth) z = minimumDepth;
  }
}

void ResetMeshTables() {
  // Every slot is reset, not only the used ones, and the shapes are dropped too.
  for (MeshData& m : g_meshTable.meshes) m = MeshData{};
  g_meshTable.numMeshes = 0;
  g_shapes.shapes.clear();
}

void SetupSpaceDiscretization(DomainSettings& settings) {
  SkfOpenSection("DOMAIN");
  SkfReadInt("number_of_dimensions", settings.numDimensions, 2);
  SkfReadInt("number_of_meshes", settings.numMeshes, 1);
  if (settings.numDimensions != 2 && settings.numDimensions != 3)
    FatalError("DOMAIN: \"number_of_dimensions\" must be 2 or 3 (" +
               std::to_string(settings.numDimensions) + ")");
  if (settings.numMeshes < 1)
    FatalError("DOMAIN: \"number_of_meshes\" must be at least 1 (" +
               std::to_string(settings.numMeshes) + ")");
  // Each mesh is read in its "Mesh" sub-section instance only when more than one mesh is given;
  // otherwise the keywords come straight from "DOMAIN".
  for (int i = 1; i <= settings.numMeshes; ++i) {
    const bool sub = settings.numMeshes > 1;
    if (sub) SkfOpenSectionInstance("Mesh", i);
    // In a 3-D run every mesh uses two slots, so kMaxMeshes also counts the layered meshes.
    if (g_meshTable.numMeshes >= kMaxMeshes) FatalError("SetupSpaceDiscretization: Too many meshes");
    const int number = ++g_meshTable.numMeshes;
    MeshData& mesh = g_meshTable.meshes[number - 1];
    mesh = MeshData{};
    try {
      ReadOneMesh(mesh, settings);
    } catch (const MeshError& e) {
      FatalError(e.what());
    }
    mesh.number = number;
    // 8-9. Layered 3-D mesh.
    if (settings.numDimensions == 3) {
      try {
        SetupLayers(mesh, settings);
      } catch (const MeshError& e) {
        FatalError(e.what());
      }
    }
    if (sub) SkfCloseSection();
  }
  // 11. The mesh information of every mesh.
  for (int i = 0; i < g_meshTable.numMeshes; ++i) {
    PrintLine("");
    for (const std::string& line : MeshInformationLines(g_meshTable.meshes[i])) PrintLine(line);
    if (g_meshTable.meshes[i].vertical) {
      PrintLine("");
      for (const std::string& line : VerticalInformationLines(g_meshTable.meshes[i])) PrintLine(line);
    }
  }
  SkfCloseSection();
}
