// Cost of the open boundaries in a solver step: a channel of NX x NX square cells (1,000,000
// quadrilaterals and 2 x 1,000 open faces by default) stepped with the same fixed step twice,
// once with both ends closed (land) and once with open ends, and the per-step times compared.
// A step is what StepHD does around the solver: UpdateBoundaryHD, AdvanceStagesHD,
// AccumulateBoundaryVolumesHD and CalcVelocityFromFlux. Open-end pairs: discharge in / Flather
// out (outer states through the Riemann solver), level / level with incoming characteristic
// (direct fluxes). First order in space and time, the cheapest step and so the largest share.
// The two set-ups are stepped in alternating blocks so that a busy machine slows both alike;
// the figure is the median step time over the blocks.
//
// Usage: bench_boundary [NX [BLOCKS]]   (default 1000 and 15 blocks of 4 steps)
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "base/Log.h"
#include "hd/HDModule.h"
#include "mesh/Domain.h"
#include "setup/SetupFile.h"
#include "support/Channel.h"

namespace {

using tavrinbench::Clock;
using tavrinbench::CpuSeconds;
using tavrinbench::Median;
using tavrinbench::Seconds;

void InitState(HDModule& hd, MeshData& mesh) {
  hd = HDModule{};
  hd.mode = 2;
  const std::int32_t ne = mesh.elements.numElements;
  hd.numElements = ne;
  for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) mesh.nodes.z[n] = -2.0;
  for (auto* a : {&hd.eta, &hd.d, &hd.h, &hd.p, &hd.q, &hd.u, &hd.v, &hd.volumeCorrection}) a->assign(ne + 1, 0.0);
  hd.cosLat.assign(ne + 1, 1.0);
  hd.wet.assign(ne + 1, kWet);
  hd.wetOld.assign(ne + 1, kWet);
  for (std::int32_t e = 1; e <= ne; ++e) {
    hd.d[e] = 2.0;
    hd.h[e] = 2.0 + 0.01 * (mesh.elements.xc[e] < 0.0 ? 1.0 : 0.0);
    hd.p[e] = 0.5 * hd.h[e];
  }
  hd.sigma.assign(ne + 1, 0.0);
  CalcVelocityFromFlux(hd);
}

void Boundaries(HDModule& hd, MeshData& mesh, const std::string& body) {
  const std::string path = "/tmp/tavrin_bench_boundary_" + std::to_string(getpid()) + ".skf";
  {
    std::ofstream out(path);
    out << "TesselHD {\n HYDRODYNAMIC_MODULE {\n  BOUNDARY_CONDITIONS {\n" << body << "\n  }\n }\n}\n";
  }
  SkfOpenFile(path, false);
  SkfOpenTarget("TesselHD");
  SkfOpenSection("HYDRODYNAMIC_MODULE");
  hd.simStart = MakeDateTime(CalendarDate{2020, 1, 1, 0, 0, 0.0});
  hd.simEnd = AddSeconds(hd.simStart, 1e6);
  SetupBoundCondHD(hd, mesh);
  SkfCloseSection();
  SkfCloseFile();
  std::remove(path.c_str());
  SetupSolverHD(hd, mesh);
}

void Step(HDModule& hd, MeshData& mesh, double t, double dt) {
  UpdateBoundaryHD(hd, mesh, t);
  AdvanceStagesHD(hd, mesh, dt);
  AccumulateBoundaryVolumesHD(hd, dt);
  CalcVelocityFromFlux(hd);
}


}  // namespace

int main(int argc, char** argv) {
  const int nx = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int blocks = argc > 2 ? std::atoi(argv[2]) : 15;
  const int perBlock = 4;
  ResetMeshTables();
  MeshData mesh;
  tavrintest::ChannelSpec spec;
  spec.nx = spec.ny = nx;
  spec.dx = spec.dy = 10.0;
  spec.westCode = 2;
  spec.eastCode = 3;
  tavrintest::MakeChannelMesh(spec, mesh);
  std::int32_t open = 0;
  for (const MeshSection& s : mesh.sections)
    if (s.code >= 2) open += s.NumFaces();
  std::printf("bench_boundary: %d elements, %d faces, %d open boundary faces, %d threads\n",
              mesh.elements.numElements, mesh.faces.numFaces, open, omp_get_max_threads());

  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"discharge in / Flather out",
       "CODE_2 {\n type = 7\n constant_value = 5000.0\n type_of_soft_start = 0\n}\n"
       "CODE_3 {\n type = 12\n type_of_data = 1\n constant_values = 0.0, 0.5, 0.0\n type_of_soft_start = 0\n}\n"},
      {"level / level with incoming characteristic",
       "CODE_2 {\n type = 6\n constant_value = 0.01\n type_of_soft_start = 0\n}\n"
       "CODE_3 {\n type = 10\n constant_value = 0.0\n type_of_soft_start = 0\n}\n"},
  };
  for (const Case& c : cases) {
    HDModule closed, opened;
    InitState(closed, mesh);
    Boundaries(closed, mesh, "CODE_2 {\n type = 1\n}\nCODE_3 {\n type = 1\n}\n");
    InitState(opened, mesh);
    Boundaries(opened, mesh, c.body);
    const double dt = 0.45 * 10.0 / (0.5 + std::sqrt(9.81 * 2.01));
    std::vector<double> tClosed, tOpen;
    double t = 0.0;
    Step(closed, mesh, dt, dt);  // warm-up
    Step(opened, mesh, dt, dt);
    for (int b = 0; b < blocks; ++b) {
      for (HDModule* hd : {&closed, &opened}) {
        const auto t0 = Clock::now();
        for (int k = 0; k < perBlock; ++k) Step(*hd, mesh, t + (k + 2) * dt, dt);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count() / perBlock;
        (hd == &closed ? tClosed : tOpen).push_back(s);
      }
      t += perBlock * dt;
    }
    const double a = Median(tClosed), o = Median(tOpen);
    std::printf("  %-44s closed %.4f s/step, open %.4f s/step, boundary share %+.2f %%\n", c.name, a, o,
                100.0 * (o - a) / a);
  }
  return 0;
}
