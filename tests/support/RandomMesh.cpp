/*
 * MakeRandomMesh builds a grid mesh with jittered interior nodes and random cell splits, all drawn
 * from one seeded generator. HandMesh stores caller-listed nodes and elements without set-up, and
 * SetUpMesh then runs the same set-up sequence on such a mesh. The order of random draws fixes the
 * result: x then y per interior node, then one or two coin draws per cell.
 */
#include "support/RandomMesh.h"

#include <random>
#include <vector>

#include "mesh/Domain.h"
#include "mesh/MeshGeometry.h"

namespace tavrintest {

void MakeRandomMesh(const RandomMeshSpec& spec, MeshData& m) {
  // With a given standard library, the same spec and seed always rebuild the same mesh.
  std::mt19937 rng(spec.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), coin(0.0, 1.0);
  m = MeshData{};
  m.projection = spec.projection;
  const int nx = spec.nx, ny = spec.ny;
  AllocateNodes(m.nodes, std::int64_t(nx + 1) * (ny + 1));
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      const bool edge = i == 0 || j == 0 || i == nx || j == ny;
      double x = spec.x0 + spec.dx * i, y = spec.y0 + spec.dy * j;
      // Edge nodes stay on the rectangle. Interior nodes move at most jitter times the cell size
      // each way; with jitter 0.25 and dx 1, that is up to 0.25.
      if (!edge) {
        x += spec.jitter * spec.dx * unit(rng);
        y += spec.jitter * spec.dy * unit(rng);
      }
      AddNode(m.nodes, j * (nx + 1) + i + 1, x, y, -1.0, edge ? 1 : 0);
    }
  AllocateElementsBasic(m.elements, std::int64_t(2) * nx * ny, std::int64_t(6) * nx * ny);
  std::int32_t id = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const std::int32_t n1 = j * (nx + 1) + i + 1, n2 = n1 + 1, n3 = n2 + nx + 1,
                         n4 = n1 + nx + 1;
      // The second coin is drawn only when the cell is not a quadrilateral. With quadFraction 0,
      // every cell therefore consumes two draws.
      if (coin(rng) < spec.quadFraction) {
        const std::int32_t q[4] = {n1, n2, n3, n4};
        AddElement(m.elements, ++id, 25, 4, q);
      } else if (coin(rng) < 0.5) {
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
  std::vector<std::string> unused, warnings;
  ValidateMesh(m, unused);
  OrientElements(m);
  SetupMeshGeometry(m, warnings);
}

MeshData HandMesh(const std::vector<HandNode>& nodes, const std::vector<std::vector<std::int32_t>>& elements,
                  const std::string& projection) {
  MeshData m;
  m.projection = projection;
  AllocateNodes(m.nodes, static_cast<std::int64_t>(nodes.size()));
  for (std::size_t i = 0; i < nodes.size(); ++i)
    AddNode(m.nodes, static_cast<std::int32_t>(i + 1), nodes[i].x, nodes[i].y, nodes[i].z, nodes[i].code);
  // Eight node slots per element, enough for the largest listed element kind.
  AllocateElementsBasic(m.elements, static_cast<std::int64_t>(elements.size()),
                        static_cast<std::int64_t>(elements.size()) * 8);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& e = elements[i];
    // Any list size other than 3, 4 or 6 takes the last code.
    const std::int32_t type = e.size() == 3 ? 21 : e.size() == 4 ? 25 : e.size() == 6 ? 23 : 27;
    AddElement(m.elements, static_cast<std::int32_t>(i + 1), type, static_cast<std::int32_t>(e.size()), e.data());
  }
  return m;
}

void SetUpMesh(MeshData& m, std::vector<std::string>& warnings, bool validate) {
  CheckMeshSafety(m);
  std::vector<std::string> unused;
  // With validate false the identifier check is skipped; its messages are discarded either way.
  if (validate) ValidateMesh(m, unused);
  OrientElements(m);
  SetupMeshGeometry(m, warnings);
}

}  // namespace tavrintest
