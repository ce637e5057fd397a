// Cost of a full-mesh result output against the solver step it follows: a random triangle mesh
// of about 1,000,000 elements, the wet dam break of bench_solver advanced by first-order steps
// (Roe, one stage) at 1 and 2 threads, and a .vdsu output of three items (surface elevation, U and V
// velocity) written after every step: extraction of the element values to floats, the writes
// and the end-of-step flush (the file is synchronised so a killed run keeps the step).
//
// Usage: bench_outputs [NX [STEPS [FOLDER]]]   mesh of about 2 NX^2 triangles (default 708),
//        STEPS timed steps (default 10), the result file in FOLDER (default: $TMPDIR or /tmp).
// Figures are medians over the timed steps (the machine is shared); the file is removed after.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "hd/HDModule.h"
#include "io/Outputs.h"
#include "mesh/Domain.h"
#include "support/HDState.h"
#include "support/RandomMesh.h"

namespace {

using tavrinbench::Clock;
using tavrinbench::CpuSeconds;
using tavrinbench::Median;
using tavrinbench::Seconds;




void InitDamBreak(HDModule& hd, MeshData& mesh, double xMid) {
  for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) mesh.nodes.z[n] = -1.0;
  SolutionMethodHD sm;  // first order, Roe, one stage
  FloodDrySettings floodDry;
  floodDry.type = 0;
  tavrintest::InitSolverState(hd, mesh, sm, floodDry, [&](std::int32_t e, double& d, double& h) {
    d = 1.0;
    h = (mesh.elements.xc[e] < xMid ? 1.0 : 0.5) + d;
  });
}

void SolverStep(HDModule& hd, MeshData& mesh) {
  const double dt = CalcTimeStepHD(hd.numElements, hd.wet.data(), hd.h.data(), hd.u.data(), hd.v.data(),
                                   mesh.elements.lengthScale.data(), 0.0, 1e6, 1e-6, 1e6, 0.9, hd.sigma.data());
  AdvanceStagesHD(hd, mesh, dt);
  CalcVelocityFromFlux(hd);
  for (std::int32_t e = 1; e <= hd.numElements; ++e) hd.eta[e] = hd.h[e] - hd.d[e];
}

}  // namespace

int main(int argc, char** argv) {
  const int nx = argc > 1 ? std::atoi(argv[1]) : 708;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 10;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = argc > 3 ? argv[3] : (tmp != nullptr && *tmp ? tmp : "/tmp");
  ResetMeshTables();
  MeshData& mesh = g_meshTable.meshes[0];
  g_meshTable.numMeshes = 1;
  tavrintest::RandomMeshSpec spec;
  spec.nx = spec.ny = nx;
  tavrintest::MakeRandomMesh(spec, mesh);
  const std::int32_t ne = mesh.elements.numElements;
  std::printf("mesh: %d elements, %d nodes; %d timed steps\n", ne, mesh.nodes.numNodes, steps);
  for (const int threads : {1, 2}) {
    omp_set_num_threads(threads);
    HDModule hd;
    InitDamBreak(hd, mesh, 0.5 * nx);

    OutputSpec out;
    out.number = 1;
    out.include = 1;
    out.kind = VdsKind::kVdsu;
    out.region = OutputRegion::kArea;
    out.wholeMesh = true;
    out.elements.resize(static_cast<std::size_t>(ne));
    for (std::int32_t e = 1; e <= ne; ++e) out.elements[static_cast<std::size_t>(e - 1)] = e;
    out.firstStep = 0;
    out.lastStep = steps + 2;
    out.writtenName = folder + "/bench_outputs_" + std::to_string(getpid()) + ".vdsu";
    out.title = "bench_outputs";
    DateTime start{};
    out.file.printSummary = false;
    OpenOutputFile(out, mesh, start, 1.0, {"Surface elevation", "U velocity", "V velocity"},
                   {100000, 100100, 100101});
    out.file.printSummary = false;

    std::vector<double> solver, extract, write, total, solverCpu, outputCpu;
    for (int s = -1; s < steps; ++s) {  // step -1 warms up both
      const double c0 = CpuSeconds();
      auto t0 = Clock::now();
      SolverStep(hd, mesh);
      const double ts = Seconds(t0);
      const double c1 = CpuSeconds();
      const double* items[3] = {hd.eta.data(), hd.u.data(), hd.v.data()};
      double te = 0.0, tw = 0.0;
      const auto t1 = Clock::now();
      for (int i = 0; i < 3; ++i) {
        auto a = Clock::now();
        ExtractData(out, mesh, items[i], hd.wet.data(), true);
        te += Seconds(a);
        a = Clock::now();
        WriteOutputItem(out, i + 1, s + 1, s + 1.0);
        tw += Seconds(a);
      }
      const auto a = Clock::now();
      EndOutputStep(out, s + 1);
      tw += Seconds(a);
      const double tt = Seconds(t1);
      const double c2 = CpuSeconds();
      if (s < 0) continue;
      solverCpu.push_back(c1 - c0);
      outputCpu.push_back(c2 - c1);
      solver.push_back(ts);
      extract.push_back(te);
      write.push_back(tw);
      total.push_back(tt);
    }
    CloseOutputFile(out);
    std::remove(out.writtenName.c_str());
    const double ms = Median(solver), mo = Median(total);
    std::printf("threads %d\n", threads);
    std::printf("first-order solver step      %8.2f ms (median)\n", 1e3 * ms);
    std::printf("output step (3 items)        %8.2f ms (median): extraction %.2f ms, write + flush %.2f ms\n",
                1e3 * mo, 1e3 * Median(extract), 1e3 * Median(write));
    std::printf("output / solver step         %8.1f %%   (%.1f MB per step)\n", 100.0 * mo / ms,
                3.0 * 4.0 * ne / 1e6);
    std::printf("process CPU: solver %.2f ms, output %.2f ms per step\n", 1e3 * Median(solverCpu),
                1e3 * Median(outputCpu));
  }
  return 0;
}
