// Structured rectangular meshes for the validation tests: nx x ny cells of dx x dy centred on
// (xMid, yMid), kept as quadrilaterals or split into triangles. Node coordinates are computed
// as xMid + dx (i - nx / 2), so with even nx and ny a mesh centred on the origin is mirrored
// exactly (bit for bit) by x -> -x and y -> -y. The mesh is complete (validated, oriented,
// faces, geometry, connectivity); boundary nodes are land nodes except at ends given
// an open code.
#pragma once

#include "mesh/MeshData.h"

namespace tavrintest {

enum class CellSplit {
  kQuads,      // every cell one quadrilateral
  kOneWay,     // every cell split along the same diagonal (lower left to upper right)
  kUnionJack,  // diagonals alternating with the parity of i + j: with even nx and ny the mesh
               // keeps every symmetry of the rectangle (and of the square when nx == ny, dx == dy)
};

struct ChannelSpec {
  int nx = 10, ny = 2;
  double dx = 1.0, dy = 1.0;
  double xMid = 0.0, yMid = 0.0;
  CellSplit split = CellSplit::kQuads;
  // Boundary codes of the nodes at the two ends (x minimum and x maximum, corners included):
  // 1 keeps them land; 2 and up make the end faces an open boundary of that code.
  int westCode = 1, eastCode = 1;
};

// Fills `mesh` (the run's shape table must be empty or hold compatible shapes).
void MakeChannelMesh(const ChannelSpec& spec, MeshData& mesh);

}  // namespace tavrintest
