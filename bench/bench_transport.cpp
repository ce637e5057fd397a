// Cost of the transport against the hydrodynamic sub-step it rides on: a random triangle mesh
// of about 1,000,000 elements, the wet dam break of bench_solver, and the advection-dispersion
// core advanced over each hydrodynamic sub-step on its face-flux view. Pairs: first-order flow
// (Roe, one stage) with first-order upwind transport (one stage); second-order flow (two
// stages) with second-order transport (kept stencil, Barth-Jespersen, two stages). For 1, 2
// and 4 components; the heap allocations of the timed transport steps are counted.
//
// Usage: bench_transport [NX [STEPS]]   mesh of about 2 NX^2 triangles (default 708), STEPS
// timed steps (default 5). Figures are medians of wall and CPU seconds (the machine is shared);
// each transport step takes exactly the sub-steps its criterion asks for (printed).
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "BenchTiming.h"
#include "hd/HDModule.h"
#include "mesh/Domain.h"
#include "support/HDState.h"
#include "support/RandomMesh.h"
#include "transport/ADSolver.h"

namespace {

using tavrinbench::Clock;
using tavrinbench::CpuSeconds;
using tavrinbench::Median;
using tavrinbench::Seconds;

long g_allocations = 0;
bool g_counting = false;

void InitDamBreak(HDModule& hd, MeshData& mesh, int order, double xMid) {
  for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) mesh.nodes.z[n] = -1.0;
  SolutionMethodHD sm;
  sm.spaceOrder = order;
  sm.timeOrder = order;
  sm.riemannSolver = order == 1 ? 1 : 4;
  sm.faceAverageD = order == 1 ? 0 : 1;
  if (order == 2) {
    sm.gradientMethod = 4;
    sm.gradientLimiter = 3;
    sm.faceValueLimiter = 2;
    sm.preserveDU = -1;
    sm.faceLimitDry = -1;
  }
  FloodDrySettings fd;
  fd.type = 0;
  tavrintest::InitSolverState(hd, mesh, sm, fd, [&](std::int32_t e, double& d, double& h) {
    d = 1.0;
    h = (mesh.elements.xc[e] < xMid ? 1.0 : 0.5) + d;
  });
}

}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const int nx = argc > 1 ? std::atoi(argv[1]) : 708;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 5;
  ResetMeshTables();
  MeshData& mesh = g_meshTable.meshes[0];
  g_meshTable.numMeshes = 1;
  tavrintest::RandomMeshSpec spec;
  spec.nx = spec.ny = nx;
  tavrintest::MakeRandomMesh(spec, mesh);
  std::printf("mesh: %d elements; %d timed steps; medians, seconds per step (wall / CPU)\n",
              mesh.elements.numElements, steps);
  // TAVRIN_BENCH_THREADS / TAVRIN_BENCH_ORDERS ("1", "2" or "12") and TAVRIN_BENCH_COMPONENTS
  // ("124", "1", ...) restrict the runs (profiling); TAVRIN_BENCH_CFL sets the sub-step criterion.
  const char* threadList = std::getenv("TAVRIN_BENCH_THREADS");
  const char* orderList = std::getenv("TAVRIN_BENCH_ORDERS");
  const char* componentList = std::getenv("TAVRIN_BENCH_COMPONENTS");
  auto chosen = [](const char* list, int value) { return list == nullptr || std::strchr(list, '0' + value) != nullptr; };
  for (const int threads : {1, 2}) {
    if (!chosen(threadList, threads)) continue;
    omp_set_num_threads(threads);
    for (const int order : {1, 2}) {
      if (!chosen(orderList, order)) continue;
      HDModule hd;
      InitDamBreak(hd, mesh, order, 0.5 * nx);
      for (const int nc : {1, 2, 4}) {
        if (!chosen(componentList, nc)) continue;
        ADSolver ad;
        SetupAD(ad, mesh, nc, FaceMetricHD{}, false);
        ad.method.spaceScheme = order;
        ad.method.timeScheme = order;
        ad.method.gradientMethod = 4;
        ad.method.gradientLimiter = 3;
        ad.method.faceValueLimiter = 2;
        ad.method.dtMin = 1e-9;
        ad.method.dtMax = 1e9;
        // TAVRIN_BENCH_CFL: the sub-step criterion (below 1: several sub-steps per flow step).
        if (const char* cfl = std::getenv("TAVRIN_BENCH_CFL")) ad.method.cflSubsteps = std::atof(cfl);
        if (order == 2) PrepareGradient(mesh, 4, 3, 1, ad.gradients);
        for (std::int32_t e = 1; e <= ad.numElements; ++e)
          for (int k = 0; k < nc; ++k) ad.c[static_cast<std::size_t>(e) * nc + k] = mesh.elements.xc[e] < 0.5 * nx ? 1.0 : 0.0;
        InitAmountsAD(ad, hd.h.data());
        std::vector<double> hdWall, hdCpu, trWall, trCpu;
        long allocations = 0;
        std::int32_t subSteps = 0;
        for (int s = -1; s < steps; ++s) {
          double c0 = CpuSeconds();
          auto t0 = Clock::now();
          const double dt = CalcTimeStepHD(hd.numElements, hd.wet.data(), hd.h.data(), hd.u.data(), hd.v.data(),
                                           mesh.elements.lengthScale.data(), 0.0, 1e6, 1e-6, 1e6, 0.9, hd.sigma.data());
          AdvanceStagesHD(hd, mesh, dt);
          CalcVelocityFromFlux(hd);
          const double w1 = Seconds(t0), c1 = CpuSeconds() - c0;
          c0 = CpuSeconds();
          t0 = Clock::now();
          g_allocations = 0;
          g_counting = s >= 0;
          subSteps = AdvanceAD(ad, mesh, FaceFluxesHD(hd, mesh));
          g_counting = false;
          const double w2 = Seconds(t0), c2 = CpuSeconds() - c0;
          if (s < 0) continue;
          allocations += g_allocations;
          hdWall.push_back(w1);
          hdCpu.push_back(c1);
          trWall.push_back(w2);
          trCpu.push_back(c2);
        }
        // Concentrations and amounts summed bit by bit: equal sums before and after a change
        // that claims the same results.
        unsigned long long bits = 0;
        for (std::size_t i = 0; i < ad.c.size(); ++i) {
          unsigned long long b[2];
          std::memcpy(&b[0], &ad.c[i], sizeof(double));
          std::memcpy(&b[1], &ad.m[i], sizeof(double));
          bits = bits * 1099511628211ull + (b[0] ^ (b[1] << 1));
        }
        const double share = Median(trCpu) / Median(hdCpu) / subSteps;
        std::printf("threads %d, order %d, %d component(s): flow %.3f / %.3f, transport %.3f / %.3f "
                    "(%d sub-step(s)), per transport sub-step %.1f %% of the flow step (CPU), "
                    "allocations per step %.1f, result hash %016llx\n",
                    threads, order, nc, Median(hdWall), Median(hdCpu), Median(trWall), Median(trCpu), subSteps,
                    100.0 * share, static_cast<double>(allocations) / steps, bits);
      }
    }
  }
  return 0;
}
