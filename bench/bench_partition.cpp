// Partitions of large meshes for the scaling estimate of runs over many processes: random
// triangle meshes of 1 and 4 million elements (the test generator) cut by the graph
// partitioner into 16 .. 4096 parts. Per part count: elements per part, the edge cut (faces
// between parts), the largest halo of a part (node-neighbour halo, what the engine keeps), the
// largest number of neighbouring parts and the partitioning time. Usage:
//   bench_partition [million elements ...] [-parts P ...]   (default 1 4, parts 16 64 256 1024 4096)
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/Domain.h"
#include "parallel/Partition.h"
#include "support/RandomMesh.h"

namespace {

struct Figures {
  std::int64_t cut = 0, largestHalo = 0, largestNeighbours = 0;
};

// Halo sizes of all parts in one pass over the nodes: an element belongs to the halo of every
// other part that owns an element around one of its nodes.
Figures Measure(const MeshData& m, const std::vector<std::int32_t>& part, int np) {
  Figures f;
  for (std::int32_t k = 1; k <= m.faces.numFaces; ++k)
    if (m.faces.right[k] > 0 && part[m.faces.left[k]] != part[m.faces.right[k]]) ++f.cut;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // (part, halo element)
  std::vector<std::pair<std::int32_t, std::int32_t>> links;  // (part, neighbour part)
  for (std::int32_t n = 1; n <= m.nodes.numNodes; ++n) {
    const std::int32_t j0 = m.nodes.elemStart[n], j1 = m.nodes.elemStart[n + 1];
    for (std::int32_t a = j0; a < j1; ++a)
      for (std::int32_t b = j0; b < j1; ++b) {
        const std::int32_t pa = part[m.nodes.elemList[a]], pb = part[m.nodes.elemList[b]];
        if (pa == pb) continue;
        pairs.emplace_back(pa, m.nodes.elemList[b]);
        links.emplace_back(pa, pb);
      }
  }
  for (auto* v : {&pairs, &links}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  std::vector<std::int64_t> halo(static_cast<std::size_t>(np) + 1, 0), nb(static_cast<std::size_t>(np) + 1, 0);
  for (const auto& p : pairs) ++halo[static_cast<std::size_t>(p.first)];
  for (const auto& l : links) ++nb[static_cast<std::size_t>(l.first)];
  f.largestHalo = *std::max_element(halo.begin(), halo.end());
  f.largestNeighbours = *std::max_element(nb.begin(), nb.end());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> millions, parts;
  bool readingParts = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-parts") {
      readingParts = true;
      continue;
    }
    (readingParts ? parts : millions).push_back(std::atoi(argv[i]));
  }
  if (millions.empty()) millions = {1, 4};
  if (parts.empty()) parts = {16, 64, 256, 1024, 4096};
  std::printf("%10s %6s %10s %10s %12s %10s %8s\n", "elements", "parts", "per part", "edge cut", "largest halo",
              "neighbours", "seconds");
  for (const int mio : millions) {
    ResetMeshTables();
    MeshData mesh;
    tavrintest::RandomMeshSpec spec;
    spec.nx = 1000;
    spec.ny = mio * 500;
    spec.seed = 7;
    tavrintest::MakeRandomMesh(spec, mesh);
    for (const int np : parts) {
      PartitionSettings s;
      s.type = kPartitionGraph;
      s.options = PresetMetisOptions(np);
      const double t0 = omp_get_wtime();
      const std::vector<std::int32_t> part = PartitionElements(mesh, s, np, {});
      const double seconds = omp_get_wtime() - t0;
      const Figures f = Measure(mesh, part, np);
      std::printf("%10d %6d %10d %10lld %12lld %10lld %8.1f\n", mesh.elements.numElements, np,
                  mesh.elements.numElements / np, static_cast<long long>(f.cut),
                  static_cast<long long>(f.largestHalo), static_cast<long long>(f.largestNeighbours), seconds);
      std::fflush(stdout);
    }
  }
}
