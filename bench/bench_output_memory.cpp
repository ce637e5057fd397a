// Memory of many small outputs: N one-point result files (.vds0, two items) on a small mesh,
// opened together as a run opens its outputs, then written for STEPS steps. Reports the growth
// of the process's peak resident memory (VmHWM) over the opening and the writing, per file.
//
// Usage: bench_output_memory [N [STEPS [FOLDER]]]   default 100 files, 10 steps, $TMPDIR or /tmp.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/Outputs.h"
#include "mesh/Domain.h"
#include "platform/System.h"
#include "support/RandomMesh.h"

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 10;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = (argc > 3 ? std::string(argv[3]) : (tmp != nullptr && *tmp ? tmp : "/tmp")) +
                             "/bench_output_memory_" + std::to_string(getpid());
  ResetMeshTables();
  MeshData& mesh = g_meshTable.meshes[0];
  g_meshTable.numMeshes = 1;
  tavrintest::RandomMeshSpec spec;
  spec.nx = spec.ny = 20;
  tavrintest::MakeRandomMesh(spec, mesh);
  const double mb = 1024.0 * 1024.0;
  const double before = static_cast<double>(PeakMemoryBytes()) / mb;

  std::vector<OutputSpec> outputs(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    OutputSpec& out = outputs[static_cast<std::size_t>(k)];
    out.number = k + 1;
    out.include = 1;
    out.kind = VdsKind::kVds0;
    out.region = OutputRegion::kPoints;
    out.positions = {OutputPosition{5.5, 5.5, 1}};
    out.pointNames = {"Point " + std::to_string(k + 1)};
    out.lastStep = steps;
    out.writtenName = folder + "/p" + std::to_string(k + 1) + ".vds0";
    DateTime start{};
    out.file.printSummary = false;
    OpenOutputFile(out, mesh, start, 1.0, {"Surface elevation", "U velocity"}, {100000, 100100});
    out.file.printSummary = false;
  }
  const double opened = static_cast<double>(PeakMemoryBytes()) / mb;
  std::vector<double> level(static_cast<std::size_t>(mesh.elements.numElements) + 1, 0.25);
  for (int s = 0; s <= steps; ++s)
    for (OutputSpec& out : outputs) {
      for (int item = 1; item <= 2; ++item) {
        ExtractData(out, mesh, level.data(), nullptr, false);
        WriteOutputItem(out, item, s, s);
      }
      EndOutputStep(out, s);
    }
  const double written = static_cast<double>(PeakMemoryBytes()) / mb;
  for (OutputSpec& out : outputs) {
    CloseOutputFile(out);
    std::remove(out.writtenName.c_str());
  }
  ::rmdir(folder.c_str());
  std::printf("%d one-point outputs, %d steps\n", n, steps);
  std::printf("peak memory before opening   %8.1f MB\n", before);
  std::printf("peak memory after opening    %8.1f MB  (+%.2f MB per file)\n", opened, (opened - before) / n);
  std::printf("peak memory after writing    %8.1f MB  (+%.2f MB per file)\n", written, (written - before) / n);
  return 0;
}
