// Random unstructured 2-D meshes for the property tests: a rectangle of nx x ny cells whose
// interior nodes are moved at random, each cell split into two triangles along a random
// diagonal or, with probability `quadFraction`, kept as a quadrilateral. The mesh is complete
// (validated, oriented, faces, geometry, connectivity) and lives in the caller's record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/MeshData.h"

namespace tavrintest {

struct RandomMeshSpec {
  int nx = 10, ny = 10;
  double dx = 1.0, dy = 1.0;
  double x0 = 0.0, y0 = 0.0;
  double jitter = 0.25;        // interior node movement as a fraction of the cell size
  double quadFraction = 0.0;   // share of cells kept as quadrilaterals
  std::uint32_t seed = 1;
  std::string projection = "NON-UTM";
};

// Fills `mesh` (the run's shape table must be empty or hold compatible shapes).
void MakeRandomMesh(const RandomMeshSpec& spec, MeshData& mesh);

// A mesh written out by hand: nodes numbered 1.. in list order, elements of 3, 4, 6 or 8 nodes
// (triangle, quadrilateral and their 6- and 8-node kinds). Not set up.
struct HandNode {
  double x, y, z = -1.0;
  std::int32_t code = 1;
};
MeshData HandMesh(const std::vector<HandNode>& nodes, const std::vector<std::vector<std::int32_t>>& elements,
                  const std::string& projection = "NON-UTM");
// The set-up a run gives a mesh: safety checks, identifier validation (`validate`),
// orientation, faces and geometry.
void SetUpMesh(MeshData& mesh, std::vector<std::string>& warnings, bool validate = true);

}  // namespace tavrintest
