// Validation of the shallow-water solver against exact dam-break solutions on structured
// channels of quadrilaterals and of triangles: the wet-bed dam break (rarefaction and shock) with
// its L1 depth error and observed order for the first- and second-order schemes, the dry-bed dam
// break (volume budget with flooding and drying, the wet front against the exact front), and a
// circular dam break on meshes symmetric under x -> -x and y -> -y, which must stay symmetric in
// double precision. The validation suite runs the same channels (and the paraboloid and the
// geographic dam break) through the whole engine on quadrilaterals.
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

  // A flat bed 1 m below the datum (the channel's), water depth h(x, y); flooding and drying type
  // `floodDry`.
  void Init(const std::function<double(double, double)>& depth, const Scheme& scheme, int floodDry) {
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
      d = 1.0;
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

// First order converges at about 0.75 in L1 (a shock and the corners of a rarefaction). Second
// order in space and time (gradient method 4, limiter 3, face-value limiter 2, preserve dU, first
// order beside thin water), Roe and HLLC, beats it at every resolution.
TEST_P(OnChannel, WetBedConvergesAndSecondOrderBeatsFirstOrder) {
  const Shape shape = GetParam();
  const StokerSolution exact(1.0, 0.1);
  auto depth = [](double x, double) { return x < 500.0 ? 1.0 : 0.1; };
  std::vector<int> resolutions{100, 200, 400};
  if (Study()) resolutions.push_back(1000);
  std::vector<double> errors;
  for (int n : resolutions) {
    Mesh(ChannelOf(n, shape.split));
    Init(depth, kFirstRoe, 0);
    RunTo(kWetEnd);
    errors.push_back(WetBedError(hd_, mesh_, exact));
    const auto [lowest, finite] = DepthCheck();
    EXPECT_TRUE(finite) << n;
    EXPECT_GT(lowest, 0.09) << n;  // nothing undershoots the right state
    EXPECT_LT(VolumeDrift(), 1e-12) << n;
    if (Study()) std::printf("wet %s %s n=%5d steps=%5d L1=%.5f\n", shape.name, kFirstRoe.name, n, steps_, errors.back());
    if (n > 200) continue;
    for (const Scheme& scheme : {kSecondRoe, kSecondHllc}) {
      Init(depth, scheme, 0);
      RunTo(kWetEnd);
      const double second = WetBedError(hd_, mesh_, exact);
      if (Study()) std::printf("wet %s %s n=%5d L1=%.5f\n", shape.name, scheme.name, n, second);
      EXPECT_LT(second, errors.back()) << scheme.name << " " << n;
      EXPECT_LT(VolumeDrift(), 1e-12) << scheme.name << " " << n;
    }
  }
  for (std::size_t k = 1; k < errors.size(); ++k) {
    const double order = std::log(errors[k - 1] / errors[k]) / std::log(double(resolutions[k]) / resolutions[k - 1]);
    if (Study()) std::printf("wet %s order %d->%d: %.3f\n", shape.name, resolutions[k - 1], resolutions[k], order);
    EXPECT_GT(order, 0.6) << resolutions[k];
  }
  EXPECT_LT(errors[0], 0.03);
  EXPECT_LT(errors[2], 0.01);
}

// Dry bed: 1 m against a dry bank from x = 300 m, 60 s (the exact front reaches 675.85 m). Every
// run keeps depths finite and non-negative and the volume, and its front (the furthest element
// above the drying depth) behind the exact one: flooded elements carry no momentum, so it lags by
// 27 % of the travel on quadrilaterals, 40-44 % on triangles in first order, whatever the
// resolution; it must not lag by half. In first order the front never moves back. In second order
// no water runs faster than the dry front; type 2 (film depth 0.1 mm) keeps the momentum of the
// thin water behind the tip, so its front, taken at 1 mm against the place where the exact depth
// is 1 mm, lags less on 200 cells than on 100, and on 200 cells by 8 % of the travel on
// quadrilaterals (9.5 % when the films a front fills lost their momentum) and 11 % on triangles.
constexpr double kDryDam = 300.0;
constexpr double kDryEnd = 60.0;

TEST_P(OnChannel, DryBedFrontAndVolume) {
  const Shape shape = GetParam();
  const double c0 = std::sqrt(kG * 1.0), travel = 2.0 * c0 * kDryEnd;
  const double at1mm = kDryDam + kDryEnd * (2.0 * c0 - 3.0 * std::sqrt(kG * 1e-3));
  const struct {
    Scheme scheme;
    int type;
    std::vector<int> sizes;
  } runs[] = {{kFirstRoe, 1, {100, 200, 400}}, {Scheme{"1st HLLC", 1, 4}, 1, {100, 200, 400}},
              {kSecondRoe, 1, {100, 200}},     {kSecondHllc, 1, {100, 200}},
              {kSecondRoe, 2, {100, 200}},     {kSecondHllc, 2, {100, 200}}};
  for (const auto& run : runs) {
    const Scheme& scheme = run.scheme;
    double coarseLag = 1.0;
    for (int n : run.sizes) {
      const std::string what = std::string(scheme.name) + " type " + std::to_string(run.type) + " " + std::to_string(n);
      Mesh(ChannelOf(n, shape.split));
      Init([](double x, double) { return x < kDryDam ? 1.0 : 0.0; }, scheme, run.type);
      const double dryingDepth = hd_.floodDry.dryingDepth;
      auto front = [&](double above) {
        double x = -1e300;
        for (std::int32_t e = 1; e <= hd_.numElements; ++e)
          if (hd_.h[e] > above) x = std::max(x, mesh_.elements.xc[e]);
        return x;
      };
      double last = front(dryingDepth), lowest = 1e300, drift = 0.0, speed = 0.0;
      bool monotone = true, finite = true;
      RunTo(kDryEnd, [&] {
        const double x = front(dryingDepth);
        monotone = monotone && x >= last;
        last = x;
        for (std::int32_t e = 1; e <= hd_.numElements; ++e)
          speed = std::max({speed, std::fabs(hd_.u[e]), std::fabs(hd_.v[e])});
        const auto [lo, fin] = DepthCheck();
        lowest = std::min(lowest, lo);
        finite = finite && fin;
        drift = std::max(drift, VolumeDrift());
      });
      const double lag = (kDryDam + travel - last) / travel, lag1mm = (at1mm - front(1e-3)) / travel;
      if (Study())
        std::printf("dry %s %s front=%.2f lag=%.1f%% at 1 mm %.1f%% max speed %.2f\n", shape.name, what.c_str(), last,
                    100.0 * lag, 100.0 * lag1mm, speed);
      EXPECT_TRUE(finite) << what;
      EXPECT_GE(lowest, 0.0) << what;
      EXPECT_LT(drift, 1e-12) << what;
      EXPECT_GT(lag, 0.0) << what;
      EXPECT_LT(lag, 0.5) << what;
      EXPECT_TRUE(scheme.order == 2 || monotone) << what;
      EXPECT_TRUE(scheme.order == 1 || speed < 2.0 * c0 * 1.05) << what << ": " << speed;
      if (run.type == 2) {
        EXPECT_LT(lag1mm, coarseLag) << what;
        EXPECT_TRUE(n != 200 || lag1mm < (shape.split == tavrintest::CellSplit::kQuads ? 0.09 : 0.11)) << what;
      }
      coarseLag = lag1mm;
    }
  }
}

// Circular dam break: 2 m of water inside r < 20 m, 1 m outside, in a closed 100 m x 100 m
// basin centred on the origin; after 60 steps (the waves have reflected from the walls) the state
// mirrors in x, in y and in the diagonal x = y to rounding.
TEST_F(DamBreak, CircularDamBreakStaysSymmetric) {
  for (const Shape shape : {Shape{"quadrilaterals", tavrintest::CellSplit::kQuads},
                            Shape{"union-jack triangles", tavrintest::CellSplit::kUnionJack}})
    for (const Scheme& scheme : {kFirstRoe, Scheme{"1st HLLC", 1, 4}, kSecondRoe, kSecondHllc}) {
      tavrintest::ChannelSpec spec;
      spec.nx = spec.ny = 20;
      spec.dx = spec.dy = 5.0;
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
