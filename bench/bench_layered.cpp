// Layered mesh set-up: a random 2-D mesh of triangles and quadrilaterals (200 x 250 cells,
// about 80k elements, or nx ny from the arguments) on a sloping bed, extruded with 10 sigma
// layers and with 5 sigma layers over 10 z-levels. Times the extrusion with its faces,
// sections and geometry, and one update of the node levels and volumes for a new surface
// (the step a layered flow would repeat), and gives the heap the layered record holds per
// layered element (glibc mallinfo2 before and after).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mesh/Domain.h"
#include "mesh/LayeredMesh.h"
#include "support/RandomMesh.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::size_t HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void Run(const MeshData& m2, std::int32_t kind) {
  auto vm = std::make_shared<VerticalMesh>();
  vm->spec.kind = kind;
  vm->spec.numSigma = kind == 1 ? 10 : 5;
  std::vector<std::string> warnings;
  vm->sigmaLevels = SigmaLevels(vm->spec, warnings);
  if (kind == 2) {
    vm->spec.zSigma = -2.0;
    vm->spec.numZ = 10;
    vm->spec.zThickness.assign(10, 1.0);
    vm->zInterfaces = ZLevelInterfaces(vm->spec);
  }
  const std::size_t heap0 = HeapInUse();
  auto t0 = Clock::now();
  MeshData m3;
  SetupLayeredMesh(m2, vm, m3, warnings);
  auto t1 = Clock::now();
  const std::size_t heap1 = HeapInUse();
  std::vector<double> etaNode(static_cast<std::size_t>(m2.nodes.numNodes) + 1, 0.5);
  std::vector<double> etaElement(static_cast<std::size_t>(m2.elements.numElements) + 1, 0.5);
  auto t2 = Clock::now();
  UpdateLayerLevels(m3, m2, etaNode, etaElement);
  auto t3 = Clock::now();
  std::printf("%-16s %9d elements %9d faces  set-up %7.3f s  levels %7.3f s  %6.0f B/element\n",
              kind == 1 ? "sigma 10" : "sigma 5 + z 10", m3.elements.numElements, m3.faces.numFaces,
              Seconds(t0, t1), Seconds(t2, t3),
              double(heap1 - heap0) / double(m3.elements.numElements));
}

}  // namespace

int main(int argc, char** argv) {
  tavrintest::RandomMeshSpec spec;
  spec.nx = argc > 2 ? std::atoi(argv[1]) : 200;
  spec.ny = argc > 2 ? std::atoi(argv[2]) : 250;
  spec.dx = spec.dy = 10.0;
  spec.quadFraction = 0.3;
  ResetMeshTables();
  MeshData m2;
  tavrintest::MakeRandomMesh(spec, m2);
  // Bed sloping from -2 m to -12 m across the mesh.
  const double width = spec.nx * spec.dx;
  for (std::int32_t n = 1; n <= m2.nodes.numNodes; ++n) m2.nodes.z[n] = -2.0 - 10.0 * m2.nodes.x[n] / width;
  for (std::int32_t e = 1; e <= m2.elements.numElements; ++e) {
    double z = 0.0;
    for (std::int32_t k = 1; k <= m2.elements.NumNodes(e); ++k) z += m2.nodes.z[m2.elements.Node(e, k)];
    m2.elements.zc[e] = z / m2.elements.NumNodes(e);
  }
  std::printf("2-D mesh: %d elements, %d nodes\n", m2.elements.numElements, m2.nodes.numNodes);
  Run(m2, 1);
  Run(m2, 2);
  return 0;
}
