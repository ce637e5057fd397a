// The shallow-water solver on closed random meshes: a lake at rest over an uneven bed stays at
// rest for every solver and face-depth option, the face pressures balance linear fields, a dam
// break conserves the volume and the face-flux view accounts for it, flooded faces and the
// thin-water ramp, and the velocity filter. (The long second-order lake at rest with islands is
// the validation case lake_at_rest.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hd/HDModule.h"
#include "hd/KernelsHD2D.h"
#include "mesh/Domain.h"
#include "support/HDState.h"
#include "support/RandomMesh.h"

namespace {

class Solver : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMeshTables();
    tavrintest::RandomMeshSpec spec;
    spec.nx = spec.ny = 10;
    spec.quadFraction = 0.3;
    tavrintest::MakeRandomMesh(spec, mesh_);
  }
  void TearDown() override { ResetMeshTables(); }

  // A closed basin: bed depth from the node depths `depth(x, y)`, level eta(x, y).
  template <class Depth, class Level>
  void Init(Depth depth, Level level, int solver, int faceAverageD, int order, int floodDry,
            double massDepth = 1e-3) {
    for (std::int32_t n = 1; n <= mesh_.nodes.numNodes; ++n) mesh_.nodes.z[n] = -depth(mesh_.nodes.x[n], mesh_.nodes.y[n]);
    SolutionMethodHD sm;
    sm.riemannSolver = solver;
    sm.faceAverageD = faceAverageD;
    sm.spaceOrder = order;
    sm.timeOrder = order;
    sm.faceValueLimiter = order == 2 ? 2 : 0;
    sm.gradientLimiter = order == 2 ? 3 : 0;
    sm.faceLimitDry = order == 2 ? -1 : 0;
    sm.gradientMethod = 4;
    FloodDrySettings fd;
    fd.type = floodDry;
    if (floodDry == 2) {
      // One threshold: the film depth.
      fd.dryingDepth = fd.floodingDepth = fd.massDepth = massDepth;
    } else if (floodDry > 0) {
      // The default thresholds scaled: drying at 1/20 and flooding at 1/2 of the mass depth.
      fd.dryingDepth = massDepth / 20.0;
      fd.floodingDepth = massDepth / 2.0;
      fd.massDepth = massDepth;
    }
    // d: the mean of the node depths; h from the level, never negative.
    auto init = [&](std::int32_t e, double& d, double& h) {
      double sum = 0.0;
      const std::int32_t nn = mesh_.elements.NumNodes(e);
      for (std::int32_t k = 1; k <= nn; ++k) sum -= mesh_.nodes.z[mesh_.elements.Node(e, k)];
      d = sum / nn;
      h = std::max(0.0, level(mesh_.elements.xc[e], mesh_.elements.yc[e]) + d);
    };
    tavrintest::InitSolverState(hd_, mesh_, sm, fd, init);
    initialVolume_ = TotalVolumeHD(hd_, mesh_);
    clipped_ = 0.0;
  }
  FloodDryState State() { return tavrintest::FloodDryStateOf(hd_); }
  // Steps of the CFL step (CFL number cfl_).
  void Run(int steps) {
    for (int s = 0; s < steps; ++s) {
      const double dt = CalcTimeStepHD(hd_.numElements, hd_.wet.data(), hd_.h.data(), hd_.u.data(), hd_.v.data(),
                                       mesh_.elements.lengthScale.data(), 0.0, 1.0, 1e-6, 1.0, cfl_, hd_.sigma.data());
      AdvanceStagesHD(hd_, mesh_, dt);
      if (hd_.floodDry.type > 0) {
        FloodDryState st = State();
        CheckFloodDryHD(hd_.floodDry, mesh_, st);
        clipped_ += RecordClippedVolumesHD(hd_, mesh_);
      }
      CalcVelocityFromFlux(hd_);
    }
  }
  double MaxSpeed() const {
    double m = 0.0;
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) m = std::max({m, std::fabs(hd_.u[e]), std::fabs(hd_.v[e])});
    return m;
  }
  double Clipped() const { return clipped_; }
  MeshData mesh_;
  HDModule hd_;
  double initialVolume_ = 0.0;
  double clipped_ = 0.0;  // volume added by clipping negative depths
  double cfl_ = 1.0;  // the engine's default
};

double Bed(double x, double y) { return 2.0 + 0.8 * std::sin(0.9 * x) * std::cos(0.7 * y); }

}  // namespace

// A lake at rest stays at rest for every solver, face-depth option and order: over an uneven bed
// without flooding and drying, and with the level cutting the bed (elements above it dry, the
// shore elements flooded or wet) for type 1 with mass depths of a millimetre and the default
// 0.1 m (thick flooded shores) and for type 2 with film depths of 0.01 and 1 mm (its kernels
// ignore the solver's face-depth option), without clipping.
TEST_F(Solver, LakeAtRestStaysAtRest) {
  auto shore = [](double x, double y) { return 0.4 + 0.25 * x - 0.8 * std::cos(0.6 * y); };
  struct Wetting { int type; double massDepth; };
  for (const Wetting w : {Wetting{0, 0.0}, Wetting{1, 1e-3}, Wetting{1, 0.1}, Wetting{2, 1e-5}, Wetting{2, 1e-3}})
    for (int order : {1, 2})
      for (int solver : {0, 1, 2, 3, 4})
        for (int faceD : {1, 2}) {
          if (w.type == 2 && (faceD == 2 || solver == 0)) continue;
          const std::string what = "type " + std::to_string(w.type) + " depth " + std::to_string(w.massDepth) +
                                   " order " + std::to_string(order) + " solver " + std::to_string(solver) +
                                   " face_average_d " + std::to_string(faceD);
          if (w.type == 0) {
            Init(Bed, [](double, double) { return 0.3; }, solver, faceD, order, 0);
            // The central flux has no dissipation: one-stage steps amplify the rounding unless
            // they are short.
            cfl_ = solver == 0 && order == 1 ? 0.5 : 1.0;
          } else {
            Init(shore, [](double, double) { return 0.0; }, solver, faceD, order, w.type, w.massDepth);
            // At 0.9 the shortest-edge step is unstable on these random triangles (docs/numerics.md).
            cfl_ = 0.45;
            ASSERT_GT(std::count(hd_.wet.begin() + 1, hd_.wet.end(), kDry), 0) << what;
          }
          Run(300);
          EXPECT_EQ(Clipped(), 0.0) << what;
          EXPECT_LT(MaxSpeed(), 1e-10) << what;
        }
}

// With a uniform depth over a steep plane bed (level and still-water depth linear), the face
// pressures at the face centres with their excess over the face and the bed-slope part with
// the element's level add up to the exact force -integral of g h grad eta on every element of
// a random mesh of triangles; without the excess triangles are off by a
// share of g |grad d|^2 times the cell size.
TEST_F(Solver, FacePressuresBalanceLinearFieldsOnEveryElement) {
  tavrintest::RandomMeshSpec spec;
  spec.nx = 9;
  spec.ny = 7;
  spec.dx = 6.0;
  spec.dy = 4.0;
  MeshData m;
  tavrintest::MakeRandomMesh(spec, m);
  const double g = kGravity, dx = 0.05, dy = -0.02, ex = -dx, ey = -dy;
  auto eta = [&](double x, double y) { return 2.0 + ex * x + ey * y; };
  auto dep = [&](double x, double y) { return 1.5 + dx * x + dy * y; };
  double worst = 0.0, worstWithout = 0.0;
  for (std::int32_t e = 1; e <= m.elements.numElements; ++e) {
    double fx = 0.0, fy = 0.0, bx = 0.0, by = 0.0;
    const double etaC = eta(m.elements.xc[e], m.elements.yc[e]);
    for (std::int32_t k = 1; k <= m.elements.NumFaces(e); ++k) {
      const std::int32_t f = m.elements.Face(e, k);
      const double sign = m.faces.left[f] == e ? 1.0 : -1.0;
      const double nx = sign * m.faces.nx[f], ny = sign * m.faces.ny[f], len = m.faces.length[f];
      const double etaF = eta(m.faces.xc[f], m.faces.yc[f]), dF = dep(m.faces.xc[f], m.faces.yc[f]);
      const double centre = 0.5 * g * etaF * etaF + g * etaF * dF;
      const double excess = FacePressureExcessHD(AlongFaceHD(ex, ey, nx, ny), AlongFaceHD(dx, dy, nx, ny), len,
                                                 etaF + dF);
      fx -= nx * len * centre;
      fy -= ny * len * centre;
      bx -= nx * len * excess;
      by -= ny * len * excess;
      fx += g * nx * len * etaC * dF;
      fy += g * ny * len * etaC * dF;
    }
    const double a = m.elements.area[e];
    const double hC = etaC + dep(m.elements.xc[e], m.elements.yc[e]);
    const double scale = g * a * hC * std::hypot(ex, ey);
    worst = std::max(worst, std::hypot(fx + bx + g * a * hC * ex, fy + by + g * a * hC * ey) / scale);
    worstWithout = std::max(worstWithout, std::hypot(fx + g * a * hC * ex, fy + g * a * hC * ey) / scale);
  }
  EXPECT_LT(worst, 1e-10);
  EXPECT_GT(worstWithout, 1e-3);
}

TEST_F(Solver, DamBreakConservesTheVolume) {
  for (int order : {1, 2})
    for (int solver : {1, 2, 3, 4}) {
      for (int floodDry : {0, 1, 2}) {
        // Wet dam break, or a dry bank on the right when flooding and drying is on (mass depth
        // 1 mm, both orders).
        auto level = [floodDry](double x, double) { return x < 5.0 ? 1.0 : (floodDry ? -3.0 : 0.1); };
        Init([](double, double) { return 1.0; }, level, solver, 1, order, floodDry, 1e-3);
        Run(200);
        if (floodDry == 2) {
          // Positive without clipping: no volume added, and the volume itself conserved.
          EXPECT_EQ(Clipped(), 0.0);
          for (std::int32_t e = 1; e <= hd_.numElements; ++e) ASSERT_GE(hd_.h[e], 0.0);
        }
        const double volume = TotalVolumeHD(hd_, mesh_) - Clipped();
        EXPECT_NEAR(volume, initialVolume_, 1e-12 * initialVolume_)
            << "order " << order << " solver " << solver << " flood and dry " << floodDry;
        EXPECT_GT(MaxSpeed(), 0.1);  // it did move
        EXPECT_LT(MaxSpeed(), 2.0 * std::sqrt(9.81 * 2.0));  // and no faster than the dry front
      }
    }
}

// Type 2 in a sub-domain: the draining factors the exchange gives the halo elements are the
// ones the faces use (here none may flow at all, so a dam break stays where it is).
TEST_F(Solver, WetDryStageTakesTheExchangedDrainingFactors) {
  Init([](double, double) { return 1.0; }, [](double x, double) { return x < 5.0 ? 1.0 : 0.0; }, 2, 1, 1, 2);
  const std::vector<double> before = hd_.h;
  int calls = 0;
  hd_.work.exchangeElementValues = [&](double* drain) {
    ++calls;
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) drain[e] = 0.0;
  };
  Run(3);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(hd_.h, before);
}

// The face-flux view that the modules riding on the flow read: per element, the volume change
// of each sub-step is what its faces carried in, plus the mass source and the clipped volume,
// to round-off; summed over the closed basin, the boundary faces carry nothing.
TEST_F(Solver, FaceFluxViewReproducesTheVolumeChangeOfEachSubStep) {
  // A dam break onto a dry bank with islands under rain: walls, flooded and dry faces, clipping.
  auto level = [](double x, double) { return x < 5.0 ? 1.0 : -3.0; };
  auto bed = [](double x, double y) { return 1.0 + 0.5 * std::sin(x) * std::cos(y) - (y > 7.0 ? 2.0 : 0.0); };
  for (int order : {1, 2})
    for (int solver : {1, 4}) {
      Init(bed, level, solver, 1, order, 1, 0.1);
      for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.work.massSource[e] = e % 3 == 0 ? 1e-3 : 0.0;
      hd_.work.massSources = true;
      double maxError = 0.0, maxChange = 0.0;
      for (int step = 0; step < 40; ++step) {
        Run(1);
        const FaceFluxViewHD v = FaceFluxesHD(hd_, mesh_);
        ASSERT_EQ(v.numElements, hd_.numElements);
        std::vector<double> inflow(hd_.numElements + 1, 0.0);
        double boundary = 0.0;
        for (std::int32_t f = 1; f <= v.numFaces; ++f) {
          const std::int32_t L = mesh_.faces.left[f], R = mesh_.faces.right[f];
          inflow[L] -= v.faceFlux[f] * v.dt;
          if (R > 0) inflow[R] += v.faceFlux[f] * v.dt;
          else boundary += v.faceFlux[f] * v.dt;
        }
        EXPECT_EQ(boundary, 0.0);
        double change = 0.0, budget = 0.0;
        for (std::int32_t e = 1; e <= v.numElements; ++e) {
          const double dv = v.area[e] * (v.hEnd[e] - v.hStart[e]);
          const double expected = inflow[e] + v.SourceVolume(e) + v.ClippedVolume(e);
          maxError = std::max(maxError, std::fabs(dv - expected));
          maxChange = std::max(maxChange, std::fabs(dv));
          change += dv;
          budget += v.SourceVolume(e) + v.ClippedVolume(e);
        }
        EXPECT_NEAR(change, budget, 1e-12 * initialVolume_) << "order " << order << " solver " << solver;
      }
      EXPECT_GT(maxChange, 1e-3);
      EXPECT_LT(maxError, 1e-12 * initialVolume_) << "order " << order << " solver " << solver;
      EXPECT_GT(clipped_, 0.0);
      EXPECT_GT(MaxSpeed(), 0.1);
    }
}

TEST_F(Solver, FloodedNeighboursAndTheRampFactor) {
  // Everything dry except a wet element and its neighbour, flooded, whose bed lies below the
  // wet level: the face is a Riemann face, the flooded element takes mass but no momentum.
  Init([](double, double) { return 1.0; }, [](double, double) { return -2.0; }, 1, 1, 1, 1);
  const std::int32_t a = 50;
  std::int32_t f = 0, b = 0;
  for (std::int32_t k = 1; k <= mesh_.elements.NumFaces(a) && b == 0; ++k) {
    f = mesh_.elements.Face(a, k);
    b = mesh_.faces.left[f] == a ? mesh_.faces.right[f] : mesh_.faces.left[f];
  }
  ASSERT_GT(b, 0);
  hd_.h[a] = 1.5;
  hd_.wet[a] = kWet;
  hd_.h[b] = 0.0005;
  hd_.wet[b] = kFlooded;
  AdvanceStagesHD(hd_, mesh_, 0.01);
  EXPECT_GT(hd_.h[b], 0.0005);
  EXPECT_EQ(hd_.p[b], 0.0);
  EXPECT_EQ(hd_.q[b], 0.0);
  EXPECT_NEAR(TotalVolumeHD(hd_, mesh_), (1.5 * mesh_.elements.area[a] + 0.0005 * mesh_.elements.area[b]), 1e-14);
  EXPECT_NE(hd_.work.faceMass[f], 0.0);

  // Two flooded neighbours exchange nothing.
  Init([](double, double) { return 1.0; }, [](double, double) { return -0.9995; }, 1, 1, 1, 1);
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) ASSERT_EQ(hd_.wet[e], kFlooded);
  hd_.h[b] = 0.0008;
  AdvanceStagesHD(hd_, mesh_, 0.01);
  EXPECT_EQ(hd_.h[b], 0.0008);

  // A thin wet element (mass depth 0.1 m, h = 0.15 m) gets the ramp factor sin(pi / 4) on its
  // momentum sources; below the mass depth it gets none.
  Init([](double, double) { return 0.15; }, [](double, double) { return 0.0; }, 1, 1, 1, 1);
  hd_.floodDry.massDepth = 0.1;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.work.forceX[e] = 1.0;
  AdvanceStagesHD(hd_, mesh_, 0.01);
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) ASSERT_NEAR(hd_.p[e], 0.01 * std::sin(M_PI / 4.0), 1e-15);
  Init([](double, double) { return 0.09; }, [](double, double) { return 0.0; }, 1, 1, 1, 1);
  hd_.floodDry.massDepth = 0.1;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.work.forceX[e] = 1.0;
  AdvanceStagesHD(hd_, mesh_, 0.01);
  EXPECT_EQ(hd_.p[1], 0.0);
}

TEST_F(Solver, VelocityFilterSmoothsTheField) {
  Init([](double, double) { return 1.0; }, [](double, double) { return 0.0; }, 1, 1, 2, 0);
  hd_.p[7] = 1.0;  // one element moving in a resting lake
  CalcVelocityFilter2D(hd_, mesh_, 0.5);
  EXPECT_LT(hd_.p[7], 1.0);  // the state itself changed
  EXPECT_GT(hd_.p[7], 0.5);
  std::int32_t moved = 0;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) moved += e != 7 && hd_.p[e] > 0.0;
  std::int32_t neighbours = 0;
  for (std::int32_t k = 1; k <= mesh_.elements.NumFaces(7); ++k) neighbours += mesh_.faces.right[mesh_.elements.Face(7, k)] > 0;
  EXPECT_EQ(moved, neighbours);  // its wet neighbours picked some up
}
