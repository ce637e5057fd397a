// Validation of the shallow-water solver against exact dam-break solutions on structured
// channels of quadrilaterals and of triangles: the wet-bed dam break (rarefaction and shock) with
// its L1 depth error and observed order for the first- and second-order schemes, the dry-bed dam
// break (volume budget with flooding and drying, the wet front against the exact front), and a
// circular dam break on meshes symmetric under x -> -x and y -> -y, which must stay symmetric.
//
// TAVRIN_DAMBREAK_STUDY=1 adds the 1000-cell channel to the wet-bed study and prints the tables
// quoted in docs/numerics.md ("Validation: dam breaks").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hd/HDModule.h"
#include "hd/PhysicalConstants.h"
#include "mesh/Domain.h"
#include "support/Channel.h"
#include "support/HDState.h"

namespace {

constexpr double kG = 9.81;

bool Study() {
  const char* s = std::getenv("TAVRIN_DAMBREAK_STUDY");
  return s != nullptr && s[0] != '\0' && s[0] != '0';
}

// ---------------------------------------------------------------------------------------------
// Exact solutions of the dam break on a flat bed, fluid at rest, dam at x = 0, time t > 0.

// Wet bed (hL > hR > 0): left rarefaction, right shock. The star depth solves
// 2 (c* - cL) + (h* - hR) sqrt(g/2 (1/h* + 1/hR)) = 0, the rarefaction relation on the left
// and the shock relation on the right, by Newton from the two-rarefaction estimate.
struct StokerSolution {
  double hL, hR, hStar, uStar, shockSpeed;
  StokerSolution(double left, double right) : hL(left), hR(right) {
    const double cL = std::sqrt(kG * hL), cR = std::sqrt(kG * hR);
    double h = std::pow(0.5 * (cL + cR), 2) / kG;
    for (int it = 0; it < 50; ++it) {
      const double G = 0.5 * kG * (1.0 / h + 1.0 / hR);
      const double f = 2.0 * (std::sqrt(kG * h) - cL) + (h - hR) * std::sqrt(G);
      const double df = std::sqrt(kG / h) + std::sqrt(G) - (h - hR) * kG / (4.0 * h * h * std::sqrt(G));
      const double step = f / df;
      h -= step;
      if (std::fabs(step) < 1e-15 * h) break;
    }
    hStar = h;
    uStar = 2.0 * (cL - std::sqrt(kG * hStar));
    shockSpeed = hStar * uStar / (hStar - hR);
  }
  double Depth(double x, double t) const {
    const double xi = x / t, cL = std::sqrt(kG * hL), cStar = std::sqrt(kG * hStar);
    if (xi <= -cL) return hL;
    if (xi <= uStar - cStar) return std::pow(2.0 * cL - xi, 2) / (9.0 * kG);
    if (xi <= shockSpeed) return hStar;
    return hR;
  }
};

// Dry bed (hR = 0): a rarefaction whose front runs at 2 sqrt(g h0).
[[maybe_unused]] double RitterDepth(double h0, double x, double t) {
  const double c0 = std::sqrt(kG * h0), xi = x / t;
  if (xi <= -c0) return h0;
  if (xi >= 2.0 * c0) return 0.0;
  return std::pow(2.0 * c0 - xi, 2) / (9.0 * kG);
}

// ---------------------------------------------------------------------------------------------

struct Scheme {
  const char* name;
  int order;   // 1: first order in space and time; 2: the second-order set below
  int solver;  // type_of_Riemann_solver
};
const Scheme kFirstRoe{"1st Roe", 1, 1};
const Scheme kSecondHllc{"2nd HLLC", 2, 4};
const Scheme kSecondRoe{"2nd Roe", 2, 1};

class DamBreak : public ::testing::Test {
 protected:
  void SetUp() override { ResetMeshTables(); }
  void TearDown() override { ResetMeshTables(); }

  void Mesh(const tavrintest::ChannelSpec& spec) {
    ResetMeshTables();
    tavrintest::MakeChannelMesh(spec, mesh_);
  }

  // Still-water depth d(x, y) (default: a flat bed 1 m below the datum), water depth h(x, y);
  // flooding and drying type `floodDry`.
  void Init(const std::function<double(double, double)>& depth, const Scheme& scheme, int floodDry,
            const std::function<double(double, double)>& bed = {}) {
    auto still = [&](double x, double y) { return bed ? bed(x, y) : 1.0; };
    for (std::int32_t n = 1; n <= mesh_.nodes.numNodes; ++n) mesh_.nodes.z[n] = -still(mesh_.nodes.x[n], mesh_.nodes.y[n]);
    SolutionMethodHD sm;
    sm.riemannSolver = scheme.solver;
    sm.faceAverageD = 1;
    if (scheme.order == 2) {
      sm.spaceOrder = sm.timeOrder = 2;
      sm.gradientMethod = 4;
      sm.gradientLimiter = 3;
      sm.faceValueLimiter = 2;
      sm.preserveDU = -1;
      sm.faceLimitDry = -1;
    }
    FloodDrySettings fd;
    fd.type = floodDry;
    if (floodDry > 0) {
      fd.dryingDepth = 1e-4;
      fd.floodingDepth = 1e-3;
      fd.massDepth = 1e-3;
    }
    tavrintest::InitSolverState(hd_, mesh_, sm, fd, [&](std::int32_t e, double& d, double& h) {
      d = still(mesh_.elements.xc[e], mesh_.elements.yc[e]);
      h = depth(mesh_.elements.xc[e], mesh_.elements.yc[e]);
    });
    initialVolume_ = TotalVolumeHD(hd_, mesh_);
    clipped_ = 0.0;
    time_ = 0.0;
    steps_ = 0;
  }
  FloodDryState State() { return tavrintest::FloodDryStateOf(hd_); }
  // One sub-step of the CFL step (CFL number cfl_), fitted into what is left of [time, tEnd].
  void Step(double tEnd) {
    const double dt = CalcTimeStepHD(hd_.numElements, hd_.wet.data(), hd_.h.data(), hd_.u.data(), hd_.v.data(),
                                     TimeStepLengthsHD(hd_, mesh_), time_, tEnd, 1e-6, 1e3, cfl_,
                                     hd_.sigma.data());
    AdvanceStagesHD(hd_, mesh_, dt);
    if (hd_.floodDry.type > 0) {
      FloodDryState st = State();
      CheckFloodDryHD(hd_.floodDry, mesh_, st);
      clipped_ += SumVolumeCorrection(st);
    }
    CalcVelocityFromFlux(hd_);
    time_ = tEnd - time_ <= dt * (1.0 + 1e-9) ? tEnd : time_ + dt;
    ++steps_;
  }
  // Steps to tEnd; `after` sees the state after every step.
  void RunTo(double tEnd, const std::function<void()>& after = {}) {
    while (time_ < tEnd) {
      Step(tEnd);
      if (after) after();
    }
  }
  // Volume error relative to the start: sum h A minus the volume clipping added.
  double VolumeDrift() const {
    return std::fabs(TotalVolumeHD(hd_, mesh_) - clipped_ - initialVolume_) / initialVolume_;
  }
  // Smallest depth and whether every depth and flux is finite.
  std::pair<double, bool> DepthCheck() const {
    double lowest = 1e300;
    bool finite = true;
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
      lowest = std::min(lowest, hd_.h[e]);
      finite = finite && std::isfinite(hd_.h[e]) && std::isfinite(hd_.p[e]) && std::isfinite(hd_.q[e]);
    }
    return {lowest, finite};
  }

  MeshData mesh_;
  HDModule hd_;
  double initialVolume_ = 0.0, clipped_ = 0.0, time_ = 0.0;
  int steps_ = 0;
  // The engine's default CFL number: with the element length scale min(shortest edge,
  // 4 area / perimeter) it holds on quadrilaterals and triangles.
  double cfl_ = 1.0;
};

// ---------------------------------------------------------------------------------------------
// Channels: 1000 m long, dam at x = 500 m (wet bed) or x = 300 m (dry bed), square cells, two
// cells across (each split into two triangles on the triangle meshes, all along the same
// diagonal so the triangles do not line up with the flow in a symmetric way).

struct Shape {
  const char* name;
  tavrintest::CellSplit split;
};
const Shape kShapes[] = {{"quadrilaterals", tavrintest::CellSplit::kQuads},
                         {"triangles", tavrintest::CellSplit::kOneWay}};

tavrintest::ChannelSpec ChannelOf(int cellsAlong, tavrintest::CellSplit split) {
  tavrintest::ChannelSpec spec;
  spec.nx = cellsAlong;
  spec.ny = 2;
  spec.dx = spec.dy = 1000.0 / cellsAlong;
  spec.xMid = 500.0;
  spec.split = split;
  return spec;
}

class OnChannel : public DamBreak, public ::testing::WithParamInterface<Shape> {};

// Wet bed: 1 m against 0.1 m, 60 s (the rarefaction head reaches x = 312 m, the shock 680 m).
constexpr double kWetEnd = 60.0;

// L1 depth error relative to the exact volume, over the whole channel (the solution is uniform
// across it).
double WetBedError(const HDModule& hd, const MeshData& mesh, const StokerSolution& exact) {
  double num = 0.0, den = 0.0;
  for (std::int32_t e = 1; e <= hd.numElements; ++e) {
    const double a = mesh.elements.area[e], he = exact.Depth(mesh.elements.xc[e] - 500.0, kWetEnd);
    num += a * std::fabs(hd.h[e] - he);
    den += a * he;
  }
  return num / den;
}

TEST_P(OnChannel, WetBedFirstOrderConverges) {
  const Shape shape = GetParam();
  const StokerSolution exact(1.0, 0.1);
  std::vector<int> resolutions{100, 200, 400};
  if (Study()) resolutions.push_back(1000);
  std::vector<double> errors;
  for (int n : resolutions) {
    Mesh(ChannelOf(n, shape.split));
    Init([](double x, double) { return x < 500.0 ? 1.0 : 0.1; }, kFirstRoe, 0);
    RunTo(kWetEnd);
    errors.push_back(WetBedError(hd_, mesh_, exact));
    const auto [lowest, finite] = DepthCheck();
    EXPECT_TRUE(finite) << n;
    EXPECT_GT(lowest, 0.09) << n;  // nothing undershoots the right state
    EXPECT_LT(VolumeDrift(), 1e-12) << n;
    if (Study()) std::printf("wet %s %s n=%5d steps=%5d L1=%.5f\n", shape.name, kFirstRoe.name, n, steps_, errors.back());
  }
  for (std::size_t k = 1; k < errors.size(); ++k) {
    const double order = std::log(errors[k - 1] / errors[k]) / std::log(double(resolutions[k]) / resolutions[k - 1]);
    if (Study()) std::printf("wet %s order %d->%d: %.3f\n", shape.name, resolutions[k - 1], resolutions[k], order);
    // A shock and the corners of a rarefaction: first order gives about 0.75 in L1.
    EXPECT_GT(order, 0.6) << resolutions[k];
  }
  EXPECT_LT(errors[0], 0.03);
  EXPECT_LT(errors[2], 0.01);
}

TEST_P(OnChannel, WetBedSecondOrderBeatsFirstOrder) {
  // Spatial and temporal second order (gradient method 4, limiter 3, face-value limiter 2,
  // preserve dU, first order beside thin water), HLLC (solver 4) and Roe (solver 1).
  const Shape shape = GetParam();
  const StokerSolution exact(1.0, 0.1);
  for (const int n : {100, 200}) {
    Mesh(ChannelOf(n, shape.split));
    Init([](double x, double) { return x < 500.0 ? 1.0 : 0.1; }, kFirstRoe, 0);
    RunTo(kWetEnd);
    const double first = WetBedError(hd_, mesh_, exact);
    for (const Scheme& scheme : {kSecondRoe, kSecondHllc}) {
      Init([](double x, double) { return x < 500.0 ? 1.0 : 0.1; }, scheme, 0);
      RunTo(kWetEnd);
      const double second = WetBedError(hd_, mesh_, exact);
      if (Study()) std::printf("wet %s %s n=%5d L1=%.5f (first order %.5f)\n", shape.name, scheme.name, n, second, first);
      EXPECT_LT(second, first) << scheme.name << " " << n;
      EXPECT_LT(VolumeDrift(), 1e-12) << scheme.name << " " << n;
    }
  }
}

// Dry bed: 1 m against a dry bank from x = 300 m, 60 s (the exact front reaches 675.85 m).
constexpr double kDryDam = 300.0;
constexpr double kDryEnd = 60.0;

TEST_P(OnChannel, DryBedFirstOrderFront) {
  const Shape shape = GetParam();
  const double c0 = std::sqrt(kG * 1.0), travel = 2.0 * c0 * kDryEnd;
  for (const Scheme& scheme : {kFirstRoe, Scheme{"1st HLLC", 1, 4}})
    for (int n : {100, 200, 400}) {
      Mesh(ChannelOf(n, shape.split));
      Init([](double x, double) { return x < kDryDam ? 1.0 : 0.0; }, scheme, 1);
      const double dryingDepth = hd_.floodDry.dryingDepth;
      auto front = [&] {
        double x = -1e300;
        for (std::int32_t e = 1; e <= hd_.numElements; ++e)
          if (hd_.h[e] > dryingDepth) x = std::max(x, mesh_.elements.xc[e]);
        return x;
      };
      double last = front(), lowest = 1e300, drift = 0.0;
      bool monotone = true, finite = true;
      RunTo(kDryEnd, [&] {
        const double x = front();
        monotone = monotone && x >= last;
        last = x;
        const auto [lo, fin] = DepthCheck();
        lowest = std::min(lowest, lo);
        finite = finite && fin;
        drift = std::max(drift, VolumeDrift());
      });
      const double lag = (kDryDam + travel - last) / travel;
      if (Study())
        std::printf("dry %s %s n=%4d front=%.2f lag=%.2f m (%.1f%%)\n", shape.name, scheme.name, n, last,
                    lag * travel, 100.0 * lag);
      EXPECT_TRUE(finite) << scheme.name << " " << n;
      EXPECT_GE(lowest, 0.0) << scheme.name << " " << n;
      EXPECT_LT(drift, 1e-12) << scheme.name << " " << n;
      EXPECT_TRUE(monotone) << scheme.name << " " << n;
      // Flooded elements carry no momentum, so the front lags the exact one: 27 % of the travel
      // on quadrilaterals, 40-44 % on triangles at every resolution. It must not lag by half.
      EXPECT_GT(lag, 0.0) << scheme.name << " " << n;
      EXPECT_LT(lag, 0.5) << scheme.name << " " << n;
    }
}

TEST_P(OnChannel, DryBedSecondOrderFront) {
  // Second order over the dry bank (type 1 with a mass depth of 1 mm, type 2 with a film depth
  // of 0.1 mm): the front must stay behind the exact one, every depth non-negative and finite,
  // the volume kept. Type 2 keeps the momentum of the thin water behind the tip, so its front,
  // taken at 1 mm against the place where the exact depth is 1 mm, lags less on 200 cells than
  // on 100, and on 200 cells by 8 % of the travel on quadrilaterals (9.5 % when the films a
  // front fills lost their momentum) and 11 % on triangles.
  const Shape shape = GetParam();
  const double c0 = std::sqrt(kG * 1.0), travel = 2.0 * c0 * kDryEnd;
  const double at1mm = kDryDam + kDryEnd * (2.0 * c0 - 3.0 * std::sqrt(kG * 1e-3));
  for (int type : {1, 2})
    for (const Scheme& scheme : {kSecondRoe, kSecondHllc}) {
      double coarseLag = 1.0;
      for (int n : {100, 200}) {
        Mesh(ChannelOf(n, shape.split));
        Init([](double x, double) { return x < kDryDam ? 1.0 : 0.0; }, scheme, type);
        const double dryingDepth = hd_.floodDry.dryingDepth;
        double last = -1e300, lowest = 1e300, drift = 0.0, speed = 0.0;
        bool finite = true;
        RunTo(kDryEnd, [&] {
          for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
            if (hd_.h[e] > dryingDepth) last = std::max(last, mesh_.elements.xc[e]);
            speed = std::max({speed, std::fabs(hd_.u[e]), std::fabs(hd_.v[e])});
          }
          const auto [lo, fin] = DepthCheck();
          lowest = std::min(lowest, lo);
          finite = finite && fin;
          drift = std::max(drift, VolumeDrift());
        });
        const double lag = (kDryDam + travel - last) / travel;
        double front = -1e300;
        for (std::int32_t e = 1; e <= hd_.numElements; ++e)
          if (hd_.h[e] > 1e-3) front = std::max(front, mesh_.elements.xc[e]);
        const double lag1mm = (at1mm - front) / travel;
        const std::string what = std::string(scheme.name) + " type " + std::to_string(type) + " " +
                                 std::to_string(n);
        if (Study())
          std::printf("dry2 %s %s n=%4d front=%.2f lag=%.1f%% at 1 mm %.1f%% max speed %.2f\n", shape.name,
                      what.c_str(), n, last, 100.0 * lag, 100.0 * lag1mm, speed);
        EXPECT_TRUE(finite) << what;
        EXPECT_GE(lowest, 0.0) << what;
        EXPECT_LT(drift, 1e-12) << what;
        EXPECT_GT(lag, 0.0) << what;
        EXPECT_LT(lag, 0.5) << what;
        EXPECT_LT(speed, 2.0 * c0 * 1.05) << what;  // no faster than the dry front
        if (type == 2) {
          EXPECT_LT(lag1mm, coarseLag) << what;
          if (n == 200) EXPECT_LT(lag1mm, shape.split == tavrintest::CellSplit::kQuads ? 0.09 : 0.11) << what;
        }
        coarseLag = lag1mm;
      }
    }
}

// Planar surface oscillating in a paraboloid (Thacker): bed d = h0 (1 - r^2 / a^2), surface
// zeta = (eta h0 / a^2) (2 x cos wt + 2 y sin wt - eta), velocity (-eta w sin wt, eta w cos wt),
// w = sqrt(2 g h0) / a; the shoreline moves over the dry slope. After one and two periods the
// state is the initial one again.
TEST_F(DamBreak, ThackerPlanarSurfaceInAParaboloid) {
  const double a = 1.0, h0 = 0.1, eta = 0.5, w = std::sqrt(2.0 * kG * h0) / a, period = 2.0 * M_PI / w;
  auto bed = [&](double x, double y) { return h0 * (1.0 - (x * x + y * y) / (a * a)); };
  auto exact = [&](double x, double y, double t) {
    return std::max(0.0, eta * h0 / (a * a) * (2.0 * x * std::cos(w * t) + 2.0 * y * std::sin(w * t) - eta) +
                             bed(x, y));
  };
  // The test: 40 x 40 cells over one period; the study (TAVRIN_DAMBREAK_STUDY=1) adds finer
  // meshes and a second period.
  const std::vector<int> sizes = Study() ? std::vector<int>{40, 80} : std::vector<int>{40};
  const int periods = Study() ? 2 : 1;
  for (const int n : sizes)
    for (const Scheme& scheme : {kFirstRoe, kSecondHllc}) {
      tavrintest::ChannelSpec spec;
      spec.nx = spec.ny = n;
      spec.dx = spec.dy = 4.0 / n;
      Mesh(spec);
      Init([&](double x, double y) { return exact(x, y, 0.0); }, scheme, 1, bed);
      for (std::int32_t e = 1; e <= hd_.numElements; ++e)
        if (hd_.wet[e] == kWet) hd_.q[e] = hd_.h[e] * eta * w;
      CalcVelocityFromFlux(hd_);
      cfl_ = 0.45;
      for (int k = 1; k <= periods; ++k) {
        RunTo(k * period);
        // Relative L1 error of h, and the mean velocity (exactly (0, eta w) at whole periods).
        double err = 0.0, mass = 0.0, pSum = 0.0, qSum = 0.0, vol = 0.0, vmax = 0.0;
        for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
          const double he = exact(mesh_.elements.xc[e], mesh_.elements.yc[e], k * period), A = mesh_.elements.area[e];
          err += std::fabs(hd_.h[e] - he) * A;
          mass += he * A;
          pSum += hd_.p[e] * A;
          qSum += hd_.q[e] * A;
          vol += hd_.h[e] * A;
          vmax = std::max(vmax, std::hypot(hd_.u[e], hd_.v[e]));
        }
        const double kept = qSum / vol / (eta * w);
        if (Study())
          std::printf("thacker n=%3d %s period %d: relative L1 of h %.4f, mean v %.3f of exact, mean u %.4f, "
                      "steps %d, max speed %.2f\n",
                      n, scheme.name, k, err / mass, kept, pSum / vol, steps_, vmax);
        if (n == 40 && k == 1) {
          // Measured: L1 0.32 / 0.19 and 0.62 / 0.77 of the velocity kept (first / second
          // order); both converge (docs/numerics.md). Second order must beat first order.
          EXPECT_LT(err / mass, scheme.order == 1 ? 0.35 : 0.21) << scheme.name;
          EXPECT_GT(kept, scheme.order == 1 ? 0.55 : 0.7) << scheme.name;
          EXPECT_LT(std::fabs(pSum / vol), 0.05 * eta * w) << scheme.name;
        }
      }
      EXPECT_LT(VolumeDrift(), 1e-12) << scheme.name;
    }
}

// The same circular dam break on a projected mesh of 1 km cells and on a "LONG/LAT" mesh of the
// same cells in radians at the equator (cos(latitude) within 5e-6 of 1): the metric factors must
// give the same flow, and the volume in m3 must be kept.
TEST_F(DamBreak, GeographicMeshMatchesTheProjectedOne) {
  const double radius = EarthRadius();
  std::vector<double> projected;
  for (const bool geographic : {false, true}) {
    tavrintest::ChannelSpec spec;
    spec.nx = spec.ny = 40;
    spec.dx = spec.dy = geographic ? 1000.0 / radius : 1000.0;
    Mesh(spec);
    const double scale = geographic ? radius : 1.0;
    Init([&](double x, double y) { return std::hypot(x * scale, y * scale) < 8000.0 ? 2.0 : 1.0; }, kFirstRoe, 0);
    if (geographic) {
      hd_.geographic = true;
      for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.cosLat[e] = std::cos(mesh_.elements.yc[e]);
      SetupSolverHD(hd_, mesh_);
      initialVolume_ = TotalVolumeHD(hd_, mesh_);
    }
    cfl_ = 0.45;
    RunTo(300.0);
    if (!geographic) {
      projected = hd_.h;
      EXPECT_NEAR(initialVolume_, (1.0 * 40 * 40 + 1.0 * 200) * 1e6, 0.2 * initialVolume_);
    } else {
      double worst = 0.0, moved = 0.0;
      for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
        worst = std::max(worst, std::fabs(hd_.h[e] - projected[e]));
        moved = std::max(moved, std::fabs(hd_.h[e] - (std::hypot(mesh_.elements.xc[e], mesh_.elements.yc[e]) * radius < 8000.0 ? 2.0 : 1.0)));
      }
      EXPECT_GT(moved, 0.1);
      EXPECT_LT(worst, 1e-3);  // of depths 1 to 2 m, waves of a few decimetres
    }
    EXPECT_LT(VolumeDrift(), 1e-12);
  }
}

// Circular dam break: 2 m of water inside r < 20 m, 1 m outside, in a closed 100 m x 100 m
// basin centred on the origin; after 60 steps the state mirrors in x, in y and in the
// diagonal x = y to rounding.
TEST_F(DamBreak, CircularDamBreakStaysSymmetric) {
  for (const Shape shape : {Shape{"quadrilaterals", tavrintest::CellSplit::kQuads},
                            Shape{"union-jack triangles", tavrintest::CellSplit::kUnionJack}})
    for (const Scheme& scheme : {kFirstRoe, Scheme{"1st HLLC", 1, 4}, kSecondRoe, kSecondHllc}) {
      tavrintest::ChannelSpec spec;
      spec.nx = spec.ny = 40;
      spec.dx = spec.dy = 2.5;
      spec.split = shape.split;
      Mesh(spec);
      Init([](double x, double y) { return x * x + y * y < 400.0 ? 2.0 : 1.0; }, scheme, 0);
      // Second order on these right triangles grows (bounded) mirror asymmetries above CFL
      // 0.6 (docs/numerics.md).
      cfl_ = scheme.order == 1 ? 1.0 : 0.6;
      for (int s = 0; s < 60; ++s) Step(1e9);
      // Partner elements by centroid.
      std::map<std::pair<long long, long long>, std::int32_t> at;
      auto key = [](double x, double y) { return std::make_pair(std::llround(x * 1e6), std::llround(y * 1e6)); };
      for (std::int32_t e = 1; e <= hd_.numElements; ++e) at[key(mesh_.elements.xc[e], mesh_.elements.yc[e])] = e;
      double pMax = 0.0;
      for (std::int32_t e = 1; e <= hd_.numElements; ++e) pMax = std::max({pMax, std::fabs(hd_.p[e]), std::fabs(hd_.q[e])});
      ASSERT_GT(pMax, 0.1);
      double hx = 0.0, hy = 0.0, hd = 0.0, fx = 0.0, fy = 0.0, fd = 0.0;
      for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
        const double x = mesh_.elements.xc[e], y = mesh_.elements.yc[e];
        const auto ix = at.find(key(-x, y)), iy = at.find(key(x, -y)), id = at.find(key(y, x));
        ASSERT_TRUE(ix != at.end() && iy != at.end() && id != at.end()) << shape.name << " " << x << " " << y;
        const std::int32_t a = ix->second, b = iy->second, c = id->second;
        hx = std::max(hx, std::fabs(hd_.h[e] - hd_.h[a]) / hd_.h[e]);
        hy = std::max(hy, std::fabs(hd_.h[e] - hd_.h[b]) / hd_.h[e]);
        hd = std::max(hd, std::fabs(hd_.h[e] - hd_.h[c]) / hd_.h[e]);
        fx = std::max({fx, std::fabs(hd_.p[e] + hd_.p[a]), std::fabs(hd_.q[e] - hd_.q[a])});
        fy = std::max({fy, std::fabs(hd_.p[e] - hd_.p[b]), std::fabs(hd_.q[e] + hd_.q[b])});
        fd = std::max({fd, std::fabs(hd_.p[e] - hd_.q[c]), std::fabs(hd_.q[e] - hd_.p[c])});
      }
      const std::string what = std::string(shape.name) + " " + scheme.name;
      // Second order: the limiters' switches amplify the rounding of mirrored sums a little
      // (the wall faces' reconstruction adds its own).
      const double tol = scheme.order == 1 ? 1e-12 : 1e-8;
      EXPECT_LT(hx, tol) << what;
      EXPECT_LT(hy, tol) << what;
      EXPECT_LT(fx, tol * pMax) << what;
      EXPECT_LT(fy, tol * pMax) << what;
      // The diagonal x = y is a symmetry of the quadrilateral mesh only.
      if (shape.split == tavrintest::CellSplit::kQuads || scheme.order == 1) {
        EXPECT_LT(hd, tol) << what;
        EXPECT_LT(fd, tol * pMax) << what;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(DamBreak, OnChannel, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace
