// Cost of the forcing terms beside the shallow-water step, on a random triangle mesh of about
// 1,000,000 elements (nx = ny = 708) on a UTM mesh (zone 32, so that latitudes, the meridian
// convergence and the tidal species factors come from PROJ), 2 threads:
//  (a) first order: UpdateForcingHD with every term that needs no data file on (Manning
//      friction, wind with the linear friction law and rotation, an atmospheric-pressure
//      gradient, Coriolis, the six fixed tidal constituents, precipitation and evaporation),
//      eddy viscosity off, against the plain step (CalcTimeStepHD + AdvanceStagesHD +
//      CalcVelocityFromFlux);
//  (b) second order in space (one stage): the Smagorinsky update with its viscous terms
//      (UpdateEddyHD) against the plain second-order step.
// Steps alternate between plain and forced on the same state; the figures are medians of the
// timed steps (the machine is shared). Usage: bench_forcing [NX [STEPS]].
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "base/Log.h"
#include "hd/HDModule.h"
#include "mesh/Cartography.h"
#include "mesh/Domain.h"
#include "setup/SetupFile.h"
#include "support/RandomMesh.h"

namespace {

using tavrinbench::Clock;
using tavrinbench::CpuSeconds;
using tavrinbench::Median;
using tavrinbench::Seconds;


const char* const kSections =
    " BED_RESISTANCE { type = 4 }\n"
    " WIND_FORCING { type = 1\n format = 0\n constant_speed = 15\n constant_direction = 250 }\n"
    " CORIOLIS { type = 2 }\n"
    " TIDAL_POTENTIAL { type = 3 }\n"
    " PRECIPITATION_EVAPORATION { type_of_precipitation = 1\n PRECIPITATION { constant_value = 5 }\n"
    "  type_of_evaporation = 1\n EVAPORATION { constant_value = 2 } }\n";

void ReadForcing(HDModule& hd, MeshData& mesh, const std::string& sections) {
  const std::string path = "/tmp/bench_forcing.skf";
  std::ofstream("/tmp/bench_forcing.skf") << "TesselHD {\n HYDRODYNAMIC_MODULE {\n" << sections << "\n }\n}\n";
  SkfOpenFile(path, false);
  LogOpen("/tmp/bench_forcing.log");
  SkfOpenTarget("TesselHD");
  SkfOpenSection("HYDRODYNAMIC_MODULE");
  SetupForcingHD(hd, &mesh);
  SkfCloseSection();
  SkfCloseFile();
  LogClose();
}

void Init(HDModule& hd, MeshData& mesh, int spaceOrder, const std::string& sections) {
  hd = HDModule{};
  hd.mode = 2;
  const std::int32_t ne = mesh.elements.numElements;
  hd.numElements = ne;
  for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) mesh.nodes.z[n] = -1.0;
  for (auto* a : {&hd.eta, &hd.d, &hd.h, &hd.p, &hd.q, &hd.u, &hd.v, &hd.volumeCorrection}) a->assign(ne + 1, 0.0);
  hd.cosLat.assign(ne + 1, 1.0);
  hd.tanLat.assign(ne + 1, 1.0);
  hd.wet.assign(ne + 1, kWet);
  hd.wetOld.assign(ne + 1, kWet);
  double x0 = mesh.elements.xc[1], x1 = x0;
  for (std::int32_t e = 1; e <= ne; ++e) x0 = std::min(x0, mesh.elements.xc[e]), x1 = std::max(x1, mesh.elements.xc[e]);
  const double xMid = 0.5 * (x0 + x1);
  for (std::int32_t e = 1; e <= ne; ++e) {
    hd.d[e] = 1.0;
    hd.h[e] = (mesh.elements.xc[e] < xMid ? 1.0 : 0.5) + hd.d[e];
    hd.eta[e] = hd.h[e] - hd.d[e];
  }
  SolutionMethodHD& sm = hd.solution;
  sm.spaceOrder = spaceOrder;
  if (spaceOrder == 2) {
    sm.gradientMethod = 4;
    sm.gradientLimiter = 3;
    sm.faceValueLimiter = 2;
    sm.preserveDU = -1;
    sm.faceLimitDry = -1;
    sm.faceAverageD = 1;
  }
  hd.floodDry.type = 0;
  hd.sigma.assign(ne + 1, 0.0);
  hd.simStart = MakeDateTime(CalendarDate{2020, 1, 1, 0, 0, 0.0});
  hd.simEnd = AddSeconds(hd.simStart, 864000.0);
  ReadForcing(hd, mesh, sections);
  // An atmospheric-pressure field (as a format-3 wind would give): its gradient term is on.
  if (hd.forcing.wind.type > 0) hd.forcing.wind.pressureVaries = 1;
  SetupSolverHD(hd, mesh);
  InitialForcingHD(hd, mesh);
  for (std::int32_t e = 1; e <= ne; ++e) hd.forcing.wind.pressure[e] = 101300.0 + 1e-3 * mesh.elements.yc[e];
}

double Step(HDModule& hd, MeshData& mesh, double t) {
  const double dt = CalcTimeStepHD(hd.numElements, hd.wet.data(), hd.h.data(), hd.u.data(), hd.v.data(),
                                   mesh.elements.lengthScale.data(), 0.0, 1e6, 1e-6, 1e6, 0.9, hd.sigma.data());
  AdvanceStagesHD(hd, mesh, dt);
  CalcVelocityFromFlux(hd);
  return t + dt;
}

}  // namespace

int main(int argc, char** argv) {
  const int nx = argc > 1 ? std::atoi(argv[1]) : 708;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 20;
  omp_set_num_threads(2);
  ResetMeshTables();
  MeshData mesh;
  tavrintest::RandomMeshSpec spec;
  spec.nx = spec.ny = nx;
  spec.dx = spec.dy = 10.0;
  spec.x0 = 400000.0;
  spec.y0 = 5000000.0;
  spec.projection = "UTM-32";
  tavrintest::MakeRandomMesh(spec, mesh);
  mesh.cartography = std::make_shared<Cartography>("UTM-32");
  const std::int32_t ne = mesh.elements.numElements;
  std::printf("bench_forcing: %d elements, %d threads, %d timed steps per figure\n", ne, omp_get_max_threads(), steps);

  // (a) First order with every term on.
  {
    HDModule hd;
    auto t0 = Clock::now();
    Init(hd, mesh, 1, std::string(kSections) + " EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }\n");
    std::printf("(a) set-up of the forcings %.2f s\n", Seconds(t0));
    std::vector<double> plain, forced, update;
    double t = 0.0;
    for (int k = 0; k < 2 + 2 * steps; ++k) {
      const bool withForcing = k % 2 == 1;
      t0 = Clock::now();
      if (withForcing) {
        UpdateForcingHD(hd, mesh, t, 1.0);
        update.push_back(Seconds(t0));
      }
      t = Step(hd, mesh, t);
      if (k >= 2) (withForcing ? forced : plain).push_back(Seconds(t0));
    }
    // The parts of the update, timed one by one.
    std::vector<double> parts[4];
    for (int k = 0; k < steps; ++k) {
      ForcingHD& fc = hd.forcing;
      auto t1 = Clock::now();
      CalcResistanceBed(fc.resistance, t, ne, hd.wet.data(), hd.h.data(), hd.u.data(), hd.v.data(), hd.work.drag.data());
      parts[0].push_back(Seconds(t1));
      t1 = Clock::now();
      UpdateWind(fc.wind, t, ne);
      parts[1].push_back(Seconds(t1));
      t1 = Clock::now();
      UpdateTide(fc.tide, t, ne);
      parts[2].push_back(Seconds(t1));
      t1 = Clock::now();
      CalcNetPrecipitationRate(fc.precipitation, t, ne);
      parts[3].push_back(Seconds(t1));
    }
    std::printf("    parts: resistance %.1f ms, wind %.1f ms, tide %.1f ms, precipitation %.1f ms\n",
                1e3 * Median(parts[0]), 1e3 * Median(parts[1]), 1e3 * Median(parts[2]), 1e3 * Median(parts[3]));
    const double p = Median(plain), f = Median(forced), u = Median(update);
    std::printf("(a) first order: plain step %.1f ms, with forcing %.1f ms, forcing update %.1f ms: %+.1f %%\n",
                1e3 * p, 1e3 * f, 1e3 * u, 100.0 * (f / p - 1.0));
    std::printf("    (update alone over the plain step: %.1f %%)\n", 100.0 * u / p);
  }
  // (b) Second order with Smagorinsky.
  {
    HDModule hd;
    Init(hd, mesh, 2, " CORIOLIS { type = 0 }\n EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 3 } }\n");
    std::vector<double> plain, forced, eddy;
    double t = 0.0;
    for (int k = 0; k < 2 + 2 * steps; ++k) {
      const bool withEddy = k % 2 == 1;
      // The viscous terms add to the momentum sources: start each forced step from zero.
      std::fill(hd.work.forceX.begin(), hd.work.forceX.end(), 0.0);
      std::fill(hd.work.forceY.begin(), hd.work.forceY.end(), 0.0);
      const auto t0 = Clock::now();
      if (withEddy) {
        UpdateEddyHD(hd.forcing.eddy, hd, mesh, hd.work.forceX.data(), hd.work.forceY.data());
        eddy.push_back(Seconds(t0));
      }
      t = Step(hd, mesh, t);
      if (k >= 2) (withEddy ? forced : plain).push_back(Seconds(t0));
    }
    const double p = Median(plain), f = Median(forced), u = Median(eddy);
    std::printf("(b) second order: plain step %.1f ms, with Smagorinsky %.1f ms, eddy update %.1f ms: %+.1f %%\n",
                1e3 * p, 1e3 * f, 1e3 * u, 100.0 * (f / p - 1.0));
    std::printf("    (update alone over the plain step: %.1f %%)\n", 100.0 * u / p);
  }
  return 0;
}
