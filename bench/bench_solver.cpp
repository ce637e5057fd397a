// Throughput of the shallow-water stage on random triangle meshes: a wet dam break (level 1 m
// on the left half, 0.5 m on the right, flat bed 1 m deep, closed walls) advanced by the CFL
// step (0.9) with CalcTimeStepHD + AdvanceStagesHD + CalcVelocityFromFlux, the loop of the run
// driver without forcing. Three configurations: first order; second order in space with one
// stage; second order in space and time (two stages); then the first and the last with flooding
// and drying of type 1 and of type 2 and its check after every step (the domain stays wet: the
// cost of the scheme itself). 1 and 2 threads.
//
// Usage: bench_solver            250,000 and 1,000,000 triangles (nx = ny = 354 and 708)
//        bench_solver NX [STEPS]  one mesh of about 2 NX^2 triangles
// TAVRIN_BENCH_NO_TRIAD=1 skips the bandwidth child, TAVRIN_BENCH_CONFIGS=a (letters a-g) runs
// only the configurations named (for runs under a profiler).
//
// Every mesh runs in its own child process so that its peak resident memory (VmHWM) is its
// own; the triad bandwidth is measured first, in another child, with 3 x 2^25 doubles.
//
// Figures:
//  - element updates per second = elements x time steps / wall seconds (a two-stage step is
//    one update; the per-stage rate is printed beside it), from the median step time of the
//    timed steps (the best step is printed too: the machine is shared, medians are the figure
//    to quote);
//  - a per-kernel split from separately timed steps that repeat the stages call by call: the
//    time step, the state copy, CalcDerivativeSW2D as a whole, the four gradient calls made
//    again with the solver's own arguments, and the solver's own seconds of the face loop and
//    of the gather + element update; the rest of the derivative is the level/active loops;
//  - the face loops (two-sided and one-sided face lists, each face once) with the gather; after
//    five steps from the same start both states must agree bit for bit;
//  - bytes moved per element update, counted from the arrays each loop touches: every array
//    indexed by the loop's element (or face) once per pass, neighbour gathers taken as cache
//    hits (the lower bound); the upper bound reads the face arrays at every face visit;
//  - peak memory per element: VmHWM after the mesh, and after each configuration (VmHWM is
//    reset through /proc/self/clear_refs before each configuration where the kernel allows).
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "hd/HDModule.h"
#include "mesh/Domain.h"
#include "mesh/Gradient.h"
#include "support/HDState.h"
#include "support/RandomMesh.h"

namespace {

using tavrinbench::Clock;
using tavrinbench::CpuSeconds;
using tavrinbench::Median;
using tavrinbench::Seconds;



// A field of /proc/self/status in bytes (the file gives kB).
double StatusBytes(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0.0;
  char line[256];
  double kb = 0.0;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
  std::fclose(f);
  return kb * 1024.0;
}

// Resets VmHWM to the current resident size; false where the kernel refuses.
bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}


struct Triad {
  double bw[3] = {0.0, 0.0, 0.0};  // bytes/s at 1 and 2 threads
};

// a[i] = b[i] + s c[i] over 2^25 doubles each; 24 bytes per index (the write-allocate of a is
// not counted, as in STREAM). Best of five.
Triad RunTriad() {
  const std::size_t n = std::size_t{1} << 25;
  std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
  const long ln = static_cast<long>(n);
  omp_set_num_threads(2);
#pragma omp parallel for schedule(static)
  for (long i = 0; i < ln; ++i) {
    a[i] = 0.0;
    b[i] = 1.0 + 1e-9 * static_cast<double>(i);
    c[i] = 2.0;
  }
  Triad t;
  const double s = 3.0;
  double* pa = a.get();
  const double* pb = b.get();
  const double* pc = c.get();
  for (const int threads : {1, 2}) {
    omp_set_num_threads(threads);
    double best = 1e30;
    for (int r = 0; r < 5; ++r) {
      const auto t0 = Clock::now();
#pragma omp parallel for schedule(static)
      for (long i = 0; i < ln; ++i) pa[i] = pb[i] + s * pc[i];
      best = std::min(best, Seconds(t0));
    }
    t.bw[threads] = 24.0 * static_cast<double>(n) / best;
    std::printf("triad  threads %d  %.2f GB/s (best of 5, %.1f ms)  check %.3f\n", threads,
                t.bw[threads] / 1e9, 1e3 * best, pa[n / 2]);
  }
  return t;
}

struct Config {
  const char* name;
  int spaceOrder, timeOrder, solver, faceAverageD;
  int floodDry = 0;  // flooding and drying type, its check after every step
};

const Config kConfigs[] = {
    {"(a) first order, Roe", 1, 1, 1, 0},
    {"(b) 2nd order space, 1 stage, Roe", 2, 1, 1, 1},
    {"(c) 2nd order space+time, solver 4", 2, 2, 4, 1},
    {"(d) (a) with flood-and-dry type 1", 1, 1, 1, 0, 1},
    {"(e) (a) with flood-and-dry type 2", 1, 1, 1, 0, 2},
    {"(f) (c) with flood-and-dry type 1", 2, 2, 4, 1, 1},
    {"(g) (c) with flood-and-dry type 2", 2, 2, 4, 1, 2},
};
constexpr int kNumConfigs = static_cast<int>(sizeof(kConfigs) / sizeof(kConfigs[0]));

// The wet dam break on `mesh` with the options of `c`.
void InitDamBreak(HDModule& hd, MeshData& mesh, const Config& c, double xMid) {
  for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) mesh.nodes.z[n] = -1.0;
  SolutionMethodHD sm;
  sm.spaceOrder = c.spaceOrder;
  sm.timeOrder = c.timeOrder;
  sm.riemannSolver = c.solver;
  sm.faceAverageD = c.faceAverageD;
  if (c.spaceOrder == 2) {
    sm.gradientMethod = 4;
    sm.gradientLimiter = 3;
    sm.faceValueLimiter = 2;
    sm.preserveDU = -1;
    sm.faceLimitDry = -1;
  }
  FloodDrySettings fd;
  fd.type = c.floodDry;
  if (c.floodDry == 2) fd.dryingDepth = fd.floodingDepth = fd.massDepth = 0.001;
  tavrintest::InitSolverState(hd, mesh, sm, fd, [&](std::int32_t e, double& d, double& h) {
    d = 1.0;
    h = (mesh.elements.xc[e] < xMid ? 1.0 : 0.5) + d;
  });
}

double TimeStep(HDModule& hd, const MeshData& mesh) {
  return CalcTimeStepHD(hd.numElements, hd.wet.data(), hd.h.data(), hd.u.data(), hd.v.data(),
                        mesh.elements.lengthScale.data(), 0.0, 1e6, 1e-6, 1e6, 0.9, hd.sigma.data());
}

void Step(HDModule& hd, MeshData& mesh) {
  const double dt = TimeStep(hd, mesh);
  AdvanceStagesHD(hd, mesh, dt);
  if (hd.floodDry.type > 0) {
    FloodDryState st = tavrintest::FloodDryStateOf(hd);
    CheckFloodDryHD(hd.floodDry, mesh, st);
  }
  CalcVelocityFromFlux(hd);
}

// Seconds per step of each part, from steps that repeat AdvanceStagesHD call by call.
struct Split {
  double timeStep = 0, copy = 0, derivative = 0, gradients = 0, face = 0, update = 0, clamp = 0, velocity = 0;
  double Step() const { return timeStep + copy + derivative + clamp + velocity; }
  // The level and active-flag loops of the derivative.
  double Rest() const { return derivative - gradients - face - update; }
};

void SplitStep(HDModule& hd, MeshData& mesh, Split& sp) {
  SolverWorkHD& w = hd.work;
  const SolutionMethodHD& sm = hd.solution;
  const std::int32_t ne = hd.numElements;
  const bool second = sm.spaceOrder >= 2;
  const int stages = sm.timeOrder == 2 ? 2 : 1;
  auto t0 = Clock::now();
  const double dt = TimeStep(hd, mesh);
  sp.timeStep += Seconds(t0);
  if (stages == 2) {
    t0 = Clock::now();
    std::copy(hd.h.begin(), hd.h.begin() + ne + 1, w.h0.begin());
    std::copy(hd.p.begin(), hd.p.begin() + ne + 1, w.p0.begin());
    std::copy(hd.q.begin(), hd.q.begin() + ne + 1, w.q0.begin());
    sp.copy += Seconds(t0);
  }
  for (int stage = 1; stage <= stages; ++stage) {
    const double tau = stages == 2 && stage == 1 ? 0.5 * dt : dt;
    if (second) {
      // The solver's four calls once more on the stage's state (its arrays are refilled by
      // the derivative below with the same values).
      const std::int32_t m = sm.gradientMethod, lim = sm.gradientLimiter, bc = sm.boundaryCorrection;
      const std::int32_t* active = w.active.data();
      t0 = Clock::now();
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, w.eta.data(), w.gxEta.data(), w.gyEta.data(), w.gradients);
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, hd.d.data(), w.gxD.data(), w.gyD.data(), w.gradients);
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, hd.p.data(), w.gxP.data(), w.gyP.data(), w.gradients);
      CalcGradientScalar2D(mesh, m, lim, bc, active, nullptr, hd.q.data(), w.gxQ.data(), w.gyQ.data(), w.gradients);
      sp.gradients += Seconds(t0);
    }
    const double f0 = w.faceSeconds, u0 = w.updateSeconds;
    t0 = Clock::now();
    CalcDerivativeSW2D(hd, mesh, tau);
    sp.derivative += Seconds(t0);
    sp.face += w.faceSeconds - f0;
    sp.update += w.updateSeconds - u0;
    if (stage < stages) {
      t0 = Clock::now();
      double* h = hd.h.data();
#pragma omp parallel for schedule(static)
      for (std::int32_t e = 1; e <= ne; ++e) h[e] = std::max(0.0, h[e]);
      sp.clamp += Seconds(t0);
    }
  }
  t0 = Clock::now();
  CalcVelocityFromFlux(hd);
  sp.velocity += Seconds(t0);
}

// Bytes per element update (one time step) counted from the arrays of each loop; `facesPerEl`
// faces and `visitsPerEl` face visits per element, `entries` stencil entries per element.
struct Traffic {
  double low = 0, high = 0, gradients = 0, face = 0, rest = 0;
};
Traffic CountBytes(const Config& c, bool faceOnce, double facesPerEl, double visitsPerEl, double entries) {
  const bool second = c.spaceOrder >= 2;
  const int stages = c.timeOrder == 2 ? 2 : 1;
  // Per step: time step (wet, h, u, v, lengthScale; sigma), velocity (wet, h, p, q; u, v), two
  // stages: the copy (h, p, q read and written).
  const double outside = (4 + 4 * 8 + 8) + (4 + 3 * 8 + 2 * 8) + (stages == 2 ? 6 * 8 : 0);
  // Per stage: level (h, d; eta) and active flags (wet; active).
  const double level = 24 + (second ? 8 : 0);
  // Gradient call: start, substitutes, phi, active, xc, yc, gx, gy per element; element, face,
  // wx, wy per entry; face centre per face (Barth-Jespersen).
  const double grad = second ? 4 * (4 + 4 + 8 + 4 + 16 + 16 + 24 * entries + 16 * facesPerEl) : 0.0;
  // Face evaluation: wet, eta, d, p, q, h per element (second order: xc, yc, lengthScale and
  // the eight gradients); left, right, id, length, nx, ny per face (second order: the face
  // centre and reconstruction point).
  const double evalEl = 4 + 5 * 8 + (second ? 3 * 8 + 8 * 8 : 0);
  const double evalFace = 3 * 4 + 3 * 8 + (second ? 4 * 8 : 0);
  // Element update: area, wet, drag, coriolis, curvature, forceX, forceY, massSource, h, p, q
  // read, h, p, q written (two stages: h0, p0, q0 read as well); faceStart, faceList.
  const double update = 7 * 8 + 4 + 6 * 8 + (stages == 2 ? 24 : 0) + 4 + 4 * visitsPerEl;
  double faceLow, faceHigh;
  if (faceOnce) {
    // Face loop writes mass and four shares per face; the gather reads left and the five per
    // face visit (low: once per face).
    faceLow = evalEl + evalFace * facesPerEl + 40 * facesPerEl + (4 + 40) * facesPerEl;
    faceHigh = evalEl + evalFace * facesPerEl + 40 * facesPerEl + (4 + 40) * visitsPerEl;
  } else {
    // Owner rule: the face arrays per visit (low: once per face), mass flux written once,
    // accumulators written and read back.
    faceLow = evalEl + evalFace * facesPerEl + 8 * facesPerEl + 2 * 24;
    faceHigh = evalEl + evalFace * visitsPerEl + 8 * facesPerEl + 2 * 24;
  }
  Traffic t;
  t.gradients = stages * grad;
  t.face = stages * faceLow;
  t.rest = outside + stages * (level + update);
  t.low = t.gradients + t.face + t.rest;
  t.high = t.low + stages * (faceHigh - faceLow);
  return t;
}

void RunMesh(int nx, int stepsWanted, const Triad& triad) {
  const double rssStart = StatusBytes("VmRSS");
  tavrintest::RandomMeshSpec layout;
  layout.nx = layout.ny = nx;
  layout.dx = layout.dy = 10.0;
  layout.quadFraction = 0.0;
  layout.seed = 42;
  ResetMeshTables();
  MeshData mesh;
  omp_set_num_threads(2);
  auto t0 = Clock::now();
  tavrintest::MakeRandomMesh(layout, mesh);
  const double meshSeconds = Seconds(t0);
  const std::int32_t ne = mesh.elements.numElements, nf = mesh.faces.numFaces;
  const double rssMesh = StatusBytes("VmRSS"), hwmMesh = StatusBytes("VmHWM");
  const double facesPerEl = static_cast<double>(nf) / ne;
  const double visitsPerEl =
      static_cast<double>(mesh.elements.faceStart[ne + 1] - mesh.elements.faceStart[1]) / ne;
  std::printf("\n=== mesh nx = ny = %d: %d triangles, %d faces, %d nodes (built in %.1f s)\n", nx, ne, nf,
              mesh.nodes.numNodes, meshSeconds);
  std::printf("memory: process start %.1f MB; after the mesh VmRSS %.1f MB = %.0f B/element, VmHWM %.1f MB = %.0f "
              "B/element\n",
              rssStart / 1e6, rssMesh / 1e6, rssMesh / ne, hwmMesh / 1e6, hwmMesh / ne);

  const double xMid = layout.x0 + 0.5 * layout.nx * layout.dx;

  // Rows: the three configurations.
  struct Row {
    double rate[3] = {0, 0, 0}, best[3] = {0, 0, 0}, cpuRate[3] = {0, 0, 0};
    double hwm = 0, rssAfter = 0;
    Split split[3];
    Traffic traffic;
    int steps[3] = {0, 0, 0};
    bool identical = false;
  };
  Row rows[kNumConfigs][2];
  bool peakReset = true;
  double entries = 0.0;
  const char* variantName[1] = {"face lists + gather"};

  // TAVRIN_BENCH_CONFIGS=ab runs only the configurations named (for profiling).
  const char* only = std::getenv("TAVRIN_BENCH_CONFIGS");
  for (int ci = 0; ci < kNumConfigs; ++ci) {
    const Config& c = kConfigs[ci];
    const int stages = c.timeOrder == 2 ? 2 : 1;
    if (only != nullptr && std::strchr(only, 'a' + ci) == nullptr) continue;
    for (int vi = 0; vi < 1; ++vi) {
      Row& row = rows[ci][vi];
      peakReset = ResetPeak() && peakReset;
      HDModule hd;
      omp_set_num_threads(2);
      InitDamBreak(hd, mesh, c, xMid);
      std::printf("%s, %s:\n", c.name, variantName[vi]);
      for (const int threads : {1, 2}) {
        omp_set_num_threads(threads);
        // Warm-up: page faults, the kept gradient stencil on the first second-order call.
        double warm = 0.0;
        for (int s = 0; s < 3; ++s) {
          t0 = Clock::now();
          Step(hd, mesh);
          warm = Seconds(t0);
        }
        const int steps = stepsWanted > 0 ? stepsWanted : std::clamp(static_cast<int>(4.0 / warm), 8, 40);
        std::vector<double> times, cpu;
        t0 = Clock::now();
        for (int s = 0; s < steps; ++s) {
          const auto ts = Clock::now();
          const double cs = CpuSeconds();
          Step(hd, mesh);
          times.push_back(Seconds(ts));
          cpu.push_back(CpuSeconds() - cs);
        }
        row.cpuRate[threads] = ne * threads / Median(cpu);
        const double total = Seconds(t0);
        const double med = Median(times), best = *std::min_element(times.begin(), times.end());
        row.rate[threads] = ne / med;
        row.best[threads] = ne / best;
        row.steps[threads] = steps;
        std::printf("  threads %d: %d steps in %.2f s; step median %.2f ms, best %.2f ms -> %.2f M el/s (%.2f per "
                    "core; best step %.2f); per stage %.2f M el/s; per CPU second %.2f M el/s\n",
                    threads, steps, total, 1e3 * med, 1e3 * best, ne / med / 1e6, ne / med / 1e6 / threads,
                    ne / best / 1e6, stages * ne / med / 1e6, row.cpuRate[threads] / threads / 1e6);
        // The split: the better of two rounds of steps for every part.
        const int splitSteps = std::max(4, steps / 2);
        Split bestSplit;
        for (int round = 0; round < 2; ++round) {
          Split sp;
          for (int s = 0; s < splitSteps; ++s) SplitStep(hd, mesh, sp);
          if (round == 0 || sp.Step() < bestSplit.Step()) bestSplit = sp;
        }
        for (double* x : {&bestSplit.timeStep, &bestSplit.copy, &bestSplit.derivative, &bestSplit.gradients,
                          &bestSplit.face, &bestSplit.update, &bestSplit.clamp, &bestSplit.velocity})
          *x /= splitSteps;
        row.split[threads] = bestSplit;
        const Split& sp = bestSplit;
        const double all = sp.Step();
        auto pc = [all](double x) { return 100.0 * x / all; };
        std::printf("    split per step (%.2f ms): gradients %.2f ms (%.0f%%), face loop %.2f ms (%.0f%%), gather + "
                    "element update %.2f ms (%.0f%%), level/active %.2f ms (%.0f%%), time step %.2f ms (%.0f%%), "
                    "state copy %.2f ms (%.0f%%), clamp %.2f ms (%.0f%%), velocities %.2f ms (%.0f%%)\n",
                    1e3 * all, 1e3 * sp.gradients, pc(sp.gradients), 1e3 * sp.face, pc(sp.face), 1e3 * sp.update,
                    pc(sp.update), 1e3 * sp.Rest(), pc(sp.Rest()), 1e3 * sp.timeStep, pc(sp.timeStep),
                    1e3 * sp.copy, pc(sp.copy), 1e3 * sp.clamp, pc(sp.clamp), 1e3 * sp.velocity, pc(sp.velocity));
      }
      if (c.spaceOrder >= 2) {
        const GradientStencil& st =
            SetupGradient(mesh, hd.solution.gradientMethod - 2, hd.solution.boundaryCorrection);
        entries = static_cast<double>(st.start[ne + 1] - st.start[1]) / ne;
      }
      row.traffic = CountBytes(c, vi == 0, facesPerEl, visitsPerEl, entries);
      row.hwm = StatusBytes("VmHWM");
      row.rssAfter = StatusBytes("VmRSS");
    }
    // 1 and 2 threads from the same start, five steps: the states must agree bit for bit.
    {
      HDModule a, b;
      InitDamBreak(a, mesh, c, xMid);
      InitDamBreak(b, mesh, c, xMid);
      for (int s = 0; s < 5; ++s) {
        omp_set_num_threads(1);
        Step(a, mesh);
        omp_set_num_threads(2);
        Step(b, mesh);
      }
      const bool same = std::memcmp(a.h.data(), b.h.data(), sizeof(double) * (ne + 1)) == 0 &&
                        std::memcmp(a.p.data(), b.p.data(), sizeof(double) * (ne + 1)) == 0 &&
                        std::memcmp(a.q.data(), b.q.data(), sizeof(double) * (ne + 1)) == 0;
      rows[ci][0].identical = same;
      // A fingerprint of the state after five steps, to compare builds bit for bit.
      std::uint64_t hash = 1469598103934665603ull;
      for (const auto* v : {&a.h, &a.p, &a.q}) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(v->data());
        for (std::size_t k = 0; k < sizeof(double) * (ne + 1); ++k) hash = (hash ^ bytes[k]) * 1099511628211ull;
      }
      std::printf("  state after five steps: fingerprint %016llx\n", static_cast<unsigned long long>(hash));
    }
  }

  std::printf("\nsummary, %d triangles (%.3f faces and %.1f face visits per element, %.1f stencil entries per "
              "element); rates from median steps, M element updates/s (one update = one element, one time step)\n",
              ne, facesPerEl, visitsPerEl, entries);
  std::printf("%-58s %8s %8s %6s %8s %8s %6s %8s %9s %9s %8s %8s %6s\n", "configuration", "1 thr", "2 thr", "eff.",
              "1t best", "2t best", "eff.", "1t CPU", "B/upd lo", "B/upd hi", "GB/s 1t", "% triad", "same");
  for (int ci = 0; ci < kNumConfigs; ++ci)
    for (int vi = 0; vi < 1; ++vi) {
      const Row& r = rows[ci][vi];
      const double eff = r.rate[2] / (2.0 * r.rate[1]), effBest = r.best[2] / (2.0 * r.best[1]);
      const double gbs = r.traffic.low * r.rate[1] / 1e9;
      char name[96];
      std::snprintf(name, sizeof name, "%s, %s", kConfigs[ci].name, variantName[vi]);
      std::printf("%-58s %8.2f %8.2f %5.0f%% %8.2f %8.2f %5.0f%% %8.2f %9.0f %9.0f %8.2f %7.0f%% %6s\n", name,
                  r.rate[1] / 1e6, r.rate[2] / 1e6, 100.0 * eff, r.best[1] / 1e6, r.best[2] / 1e6, 100.0 * effBest,
                  r.cpuRate[1] / 1e6, r.traffic.low, r.traffic.high, gbs,
                  triad.bw[1] > 0 ? 100.0 * gbs * 1e9 / triad.bw[1] : 0.0, r.identical ? "yes" : "NO");
    }
  std::printf("peak memory (VmHWM%s):\n", peakReset ? " reset before each configuration" : ", not resettable here: cumulative");
  std::printf("  mesh alone: VmRSS %.0f B/element, VmHWM while building %.0f B/element\n", rssMesh / ne, hwmMesh / ne);
  for (int ci = 0; ci < kNumConfigs; ++ci)
    for (int vi = 0; vi < 1; ++vi)
      std::printf("  %s, %-20s VmHWM %.0f B/element, HD share %.0f B/element\n", kConfigs[ci].name, variantName[vi],
                  rows[ci][vi].hwm / ne, (rows[ci][vi].hwm - rssMesh) / ne);
  std::fflush(stdout);
}

// Runs `f` in a child process and waits for it; false when it failed.
template <typename F>
bool InChild(F&& f) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    f();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The parent starts no threads: the children fork from a process without an OpenMP pool.
  int fds[2];
  Triad triad;
  // TAVRIN_BENCH_NO_TRIAD=1 leaves the bandwidth out (runs under a profiler).
  const char* noTriad = std::getenv("TAVRIN_BENCH_NO_TRIAD");
  if ((noTriad == nullptr || std::strcmp(noTriad, "1") != 0) && pipe(fds) == 0) {
    InChild([&] {
      close(fds[0]);
      const Triad t = RunTriad();
      if (write(fds[1], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) std::perror("pipe");
      close(fds[1]);
    });
    close(fds[1]);
    if (read(fds[0], &triad, sizeof triad) != static_cast<ssize_t>(sizeof triad)) std::printf("triad: no result\n");
    close(fds[0]);
  }
  std::vector<int> sizes = {354, 708};
  int steps = 0;
  if (argc > 1) sizes = {std::atoi(argv[1])};
  if (argc > 2) steps = std::atoi(argv[2]);
  bool ok = true;
  for (const int nx : sizes) ok = InChild([&] { RunMesh(nx, steps, triad); }) && ok;
  return ok ? 0 : 1;
}
