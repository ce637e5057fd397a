// Files shared by the data-file, input and vdstool tests: small flexible-mesh files, axis files
// and vdstool run in-process.
#pragma once

#include <string>
#include <vector>

#include "base/DataFile.h"
#include "mesh/MeshData.h"

namespace tavrintest {

// Creates `file` with a triangle (nodes 1, 2, 3) and a quadrilateral (nodes 2, 4, 5, 3) at node
// coordinates x[5], y[5], leaving the record open for dynamic writes of item 1 ("Depth",
// bathymetry, one value per element).
bool CreateTwoElementMesh(DataFile& df, const std::string& file, const double* x, const double* y);

// The nine static items of a mesh file, written in file order: node identifiers, x, y, z and
// codes, then element identifiers, types, node counts and node lists. True when all are written.
struct MeshStatics {
  std::vector<std::int32_t> nodeIds;
  std::vector<double> x, y;
  std::vector<float> z;
  std::vector<std::int32_t> codes, elementIds, types, counts, nodes;
};
bool WriteMeshStatics(DataFile& df, const MeshStatics& m);

// `mesh` (header and statics from the mesh itself) with one step of one item "Depth" holding
// `values` (one per element unless a test wants a wrong size).
void WriteMeshMap(const MeshData& mesh, const std::string& file, const std::vector<float>& values);

// A point (.vds0), line (.vds1) or grid (.vds2) file on `axis` with one item per entry of
// `itemTypes`: steps[k][i] holds the values of item i at step k (x fastest), steps `stepSeconds`
// apart from `start`, or at `times` (seconds from `start`) where given. Returns false when the
// file cannot be written.
struct AxisFile {
  VdsSpatialAxis axis;
  std::vector<std::int32_t> itemTypes = {999};
  std::vector<std::string> names;   // "Item 1", ... where not given
  std::vector<std::int32_t> units;  // the item types' own where not given
  std::vector<double> times;        // a non-equidistant calendar axis
  std::vector<std::vector<std::vector<float>>> steps;
  double stepSeconds = 3600.0;
  std::string start = "2020-01-01 00:00:00";
  std::string projection = "NON-UTM";
  double x0 = 0.0, y0 = 0.0, orientation = 0.0;
  bool hasLand = false;  // with a land value (float custom block 4)
  float land = 0.0f;
};
bool WriteAxisFile(const std::string& file, const AxisFile& spec);

// vdstool run in-process on `args` (the command and its arguments): exit code and both streams.
struct ToolResult {
  int code;
  std::string out, err;
};
ToolResult RunVdsTool(std::vector<std::string> args);

// Nodes (positions, levels, codes) and elements (identifiers, types, node lists) of two meshes
// compared entry by entry, the positions of `a` scaled by `scale`.
void ExpectSameMesh(const MeshData& a, const MeshData& b, double scale = 1.0);

}  // namespace tavrintest
