/*
 * Builds a structured rectangular mesh. Nodes are numbered row by row from 1, and each cell
 * becomes either one quadrilateral or two triangles. The mesh then goes through the run's set-up
 * sequence: safety check, validation, orientation and geometry. All messages from validation and
 * geometry are discarded.
 */
#include "support/Channel.h"

#include <string>
#include <vector>

#include "mesh/MeshGeometry.h"

namespace tavrintest {

void MakeChannelMesh(const ChannelSpec& spec, MeshData& m) {
  m = MeshData{};
  m.projection = "NON-UTM";
  const int nx = spec.nx, ny = spec.ny;
  AllocateNodes(m.nodes, std::int64_t(nx + 1) * (ny + 1));
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      const bool edge = i == 0 || j == 0 || i == nx || j == ny;
      // Counts from the centre. With nx = 10 and dx = 1, i = 0 gives xMid - 5 and i = 10 gives
      // xMid + 5.
      const double x = spec.xMid + spec.dx * (i - 0.5 * nx);
      const double y = spec.yMid + spec.dy * (j - 0.5 * ny);
      // The end codes win at the corners. Other edge nodes get 1 and interior nodes get 0.
      const int code = i == 0 ? spec.westCode : (i == nx ? spec.eastCode : (edge ? 1 : 0));
      AddNode(m.nodes, j * (nx + 1) + i + 1, x, y, -1.0, code);
    }
  // Capacity for the triangle case: two elements and six node slots per cell, which also covers
  // the quadrilateral case.
  AllocateElementsBasic(m.elements, std::int64_t(2) * nx * ny, std::int64_t(6) * nx * ny);
  std::int32_t id = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // Corners of the cell counter-clockwise from lower left. With nx = 10, cell (0, 0) gives 1,
      // 2, 13, 12.
      const std::int32_t n1 = j * (nx + 1) + i + 1, n2 = n1 + 1, n3 = n2 + nx + 1, n4 = n1 + nx + 1;
      // The flag only matters for the triangle splits; for kOneWay it is always true.
      const bool rising = spec.split == CellSplit::kOneWay || (i + j) % 2 == 0;
      if (spec.split == CellSplit::kQuads) {
        const std::int32_t q[4] = {n1, n2, n3, n4};
        AddElement(m.elements, ++id, 25, 4, q);
      } else if (rising) {
        const std::int32_t a[3] = {n1, n2, n3}, b[3] = {n1, n3, n4};
        AddElement(m.elements, ++id, 21, 3, a);
        AddElement(m.elements, ++id, 21, 3, b);
      } else {
        const std::int32_t a[3] = {n1, n2, n4}, b[3] = {n2, n3, n4};
        AddElement(m.elements, ++id, 21, 3, a);
        AddElement(m.elements, ++id, 21, 3, b);
      }
    }
  CheckMeshSafety(m);
  // Both message lists are local and dropped when the function returns.
  std::vector<std::string> unused, warnings;
  ValidateMesh(m, unused);
  OrientElements(m);
  SetupMeshGeometry(m, warnings);
}

}  // namespace tavrintest
