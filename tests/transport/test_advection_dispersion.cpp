// The advection-dispersion core on prescribed flows: constancy of a uniform concentration under
// every scheme, the closed mass budget, closed-form solutions (advected and dispersed Gaussian,
// cosine bell in solid-body rotation, first-order decay) and the sub-step count.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "mesh/Domain.h"
#include "support/Channel.h"
#include "support/RandomMesh.h"
#include "transport/ADSolver.h"

namespace {

// A flow for the core: face volume fluxes, depths at the start and end of the sub-step that
// the fluxes, the sources and the clipped volumes explain exactly.
struct PrescribedFlow {
  std::vector<double> q, hStart, hEnd, area, source, clipped;
  std::vector<std::int32_t> wet;
  double dt = 1.0;
  FaceFluxViewHD View() const {
    FaceFluxViewHD v;
    v.numElements = static_cast<std::int32_t>(hStart.size()) - 1;
    v.numFaces = static_cast<std::int32_t>(q.size()) - 1;
    v.faceFlux = q.data();
    v.hStart = hStart.data();
    v.hEnd = hEnd.data();
    v.wet = wet.data();
    v.area = area.data();
    v.massSource = source.data();
    v.clipped = clipped.data();
    v.dt = dt;
    return v;
  }
  // hEnd from hStart by the continuity of the sub-step.
  void CloseContinuity(const MeshData& mesh) {
    const ElementTable& el = mesh.elements;
    for (std::int32_t e = 1; e <= el.numElements; ++e) {
      double out = 0.0;
      for (std::int32_t k = 1; k <= el.NumFaces(e); ++k) {
        const std::int32_t f = el.Face(e, k);
        out += mesh.faces.left[f] == e ? q[f] : -q[f];
      }
      hEnd[e] = hStart[e] - dt * out / area[e] + dt * source[e] + clipped[e] / area[e];
    }
  }
};

PrescribedFlow StillWater(const MeshData& mesh, double h, double dt) {
  PrescribedFlow f;
  const std::size_t ne = static_cast<std::size_t>(mesh.elements.numElements) + 1;
  f.q.assign(static_cast<std::size_t>(mesh.faces.numFaces) + 1, 0.0);
  f.hStart.assign(ne, h);
  f.hEnd.assign(ne, h);
  f.area = mesh.elements.area;
  f.source.assign(ne, 0.0);
  f.clipped.assign(ne, 0.0);
  f.wet.assign(ne, 1);
  f.dt = dt;
  return f;
}

// Face fluxes of the depth-integrated velocity field (u, v)(x, y) times h, by the midpoint rule
// (exact and divergence-free for linear fields).
template <class Velocity>
void SetVelocity(const MeshData& mesh, PrescribedFlow& f, double h, Velocity&& vel) {
  const FaceTable& fc = mesh.faces;
  for (std::int32_t k = 1; k <= fc.numFaces; ++k) {
    double u = 0.0, v = 0.0;
    vel(fc.xc[k], fc.yc[k], u, v);
    f.q[k] = h * (u * fc.nx[k] + v * fc.ny[k]) * fc.length[k];
  }
}

void MakeSolver(ADSolver& ad, MeshData& mesh, std::int32_t nc, bool dispersion, std::int32_t scheme, std::int32_t order,
           std::int32_t boundaryType) {
  ad = ADSolver{};
  SetupAD(ad, mesh, nc, FaceMetricHD{}, dispersion);
  ad.method.timeScheme = scheme;
  ad.method.spaceScheme = order;
  ad.method.gradientMethod = 4;
  ad.method.gradientLimiter = 3;
  ad.method.faceValueLimiter = 0;
  ad.method.hMin = 0.01;
  ad.method.dtMin = 1e-6;
  ad.method.dtMax = 1e9;
  if (order >= 2) PrepareGradient(mesh, ad.method.gradientMethod, ad.method.gradientLimiter, 1, ad.gradients);
  SetupBoundaryFacesAD(ad, mesh, [&](std::int32_t, std::int32_t) { return boundaryType; });
}

void SetUniform(ADSolver& ad, const PrescribedFlow& f, double value) {
  std::fill(ad.c.begin(), ad.c.end(), value);
  InitAmountsAD(ad, f.hStart.data());
}

// A random flow on a random mesh: divergence-free part from a stream function, a compressible
// part, open boundary faces, sources and sinks, clipped volumes and dry elements.
PrescribedFlow RandomFlow(const MeshData& mesh, std::mt19937& rng, double dt) {
  PrescribedFlow f = StillWater(mesh, 1.0, dt);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::vector<double> psi(static_cast<std::size_t>(mesh.nodes.numNodes) + 1);
  double meanArea = 0.0;
  for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e) meanArea += f.area[e] / mesh.elements.numElements;
  for (std::size_t n = 1; n < psi.size(); ++n) psi[n] = mesh.nodes.code[n] != 0 ? 0.0 : 1.0 * meanArea * U(rng);
  for (std::int32_t k = 1; k <= mesh.faces.numFaces; ++k)
    f.q[k] = psi[mesh.faces.Node(k, 2)] - psi[mesh.faces.Node(k, 1)] + 0.01 * meanArea * U(rng);
  for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e) {
    f.hStart[e] = 1.5 + U(rng);
    f.source[e] = 1e-3 * U(rng);
    if (e % 17 == 0) f.clipped[e] = 1e-3 * f.area[e];
    if (e % 23 == 0) {
      f.wet[e] = 0;
      f.hStart[e] = 0.004;
    }
  }
  // Dry elements neither lose nor gain water.
  for (std::int32_t k = 1; k <= mesh.faces.numFaces; ++k) {
    const std::int32_t L = mesh.faces.left[k], R = mesh.faces.right[k];
    if (f.wet[L] == 0 || (R > 0 && f.wet[R] == 0)) f.q[k] = 0.0;
  }
  for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e)
    if (f.wet[e] == 0) f.source[e] = f.clipped[e] = 0.0;
  f.CloseContinuity(mesh);
  for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e) EXPECT_GT(f.hEnd[e], 0.0);
  return f;
}

// Variants of the constancy test: plain, with dispersion, on a "LONG/LAT" mesh (radian areas
// and lengths throughout, so without dispersion, whose distances are metric).
enum Variant { kPlain, kDispersion, kGeographic };

class Constancy : public ::testing::TestWithParam<std::tuple<int, int, Variant>> {
 protected:
  void SetUp() override { ResetMeshTables(); }
  void TearDown() override { ResetMeshTables(); }
};

TEST_P(Constancy, UniformConcentrationStaysUniform) {
  const auto [scheme, order, variant] = GetParam();
  const bool dispersion = variant == kDispersion, geographic = variant == kGeographic;
  tavrintest::RandomMeshSpec spec;
  spec.nx = spec.ny = 10;
  spec.quadFraction = 0.3;
  if (geographic) {
    spec.projection = "LONG/LAT";
    spec.dx = spec.dy = 2e-5;
    spec.x0 = 0.1;
    spec.y0 = 0.9;
  }
  MeshData mesh;
  tavrintest::MakeRandomMesh(spec, mesh);
  std::mt19937 rng(7);
  for (const double value : {1.0, 7.3}) {
    ADSolver ad;
    MakeSolver(ad, mesh, 2, dispersion, scheme, order, kBoundaryADInside);
    if (dispersion)
      for (std::size_t i = 0; i < ad.disp.size(); ++i) ad.disp[i] = 0.05 * (1 + i % 3);
    PrescribedFlow f = RandomFlow(mesh, rng, 1.0);
    SetUniform(ad, f, value);
    std::int32_t subSteps = 0;
    for (int step = 0; step < 6; ++step) {
      subSteps += AdvanceAD(ad, mesh, f.View());
      f.hStart = f.hEnd;
      f.CloseContinuity(mesh);
    }
    EXPECT_GT(subSteps, 6);
    double worst = 0.0;
    for (std::size_t i = ad.nc; i < ad.c.size(); ++i) worst = std::max(worst, std::fabs(ad.c[i] - value));
    EXPECT_LT(worst, 1e-12 * value);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, Constancy,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(1, 2),
                                            ::testing::Values(kPlain, kDispersion, kGeographic)));

class AdvectionDispersion : public ::testing::Test {
 protected:
  void SetUp() override { ResetMeshTables(); }
  void TearDown() override { ResetMeshTables(); }
};

// Mass: the amount in the elements equals the initial amount plus boundary inflow minus outflow,
// plus sources, minus decay, plus clipping, with open boundaries of every kind. Steps whose
// sub-step count changes from step to step (the count's guess taken back) give the bits of
// steps that never guess, and budgets equal to round-off; the lean body of first-order
// advection gives the bits of the general one.
TEST_F(AdvectionDispersion, MassBudgetCloses) {
  tavrintest::RandomMeshSpec spec;
  spec.nx = spec.ny = 12;
  spec.quadFraction = 0.2;
  MeshData mesh;
  tavrintest::MakeRandomMesh(spec, mesh);
  std::mt19937 rng(3);
  // (time scheme, space order): second order with dispersion, and first-order advection alone.
  for (const auto& [scheme, order] : {std::pair{1, 2}, std::pair{3, 2}, std::pair{1, 1}}) {
    ADSolver ad;
    MakeSolver(ad, mesh, 3, order == 2, scheme, order, kBoundaryADInside);
    SetupBoundaryFacesAD(ad, mesh, [](std::int32_t f, std::int32_t k) { return 2 + (f + k) % 4; });
    std::fill(ad.boundaryValue.begin(), ad.boundaryValue.end(), 0.5);
    std::fill(ad.disp.begin(), ad.disp.end(), 0.02);  // empty without dispersion
    ad.decayRate = {0.0, 0.3, 0.0};
    ad.cMin = {0.1, -1e30, -1e30};
    ad.cMax = {1e30, 1e30, 0.6};
    ad.sourceC = {2.0, std::nan(""), 0.0};
    ad.useSourceC = true;
    PrescribedFlow f = RandomFlow(mesh, rng, 0.3);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    for (double& c : ad.c) c = U(rng);
    InitAmountsAD(ad, f.hStart.data());
    ADSolver twin = ad;  // never guesses its count (its view reads ad's constant mesh arrays)
    double initial[3];
    for (int k = 0; k < 3; ++k) initial[k] = CalcBudgetAD(ad, f.area.data(), k).mass;
    for (int step = 0; step < 5; ++step) {
      f.dt = step % 2 == 0 ? 0.3 : 0.1;
      f.CloseContinuity(mesh);
      AdvanceAD(ad, mesh, f.View());
      twin.lastCount = 0;
      AdvanceAD(twin, mesh, f.View());
      f.hStart = f.hEnd;
    }
    EXPECT_EQ(ad.m, twin.m);
    EXPECT_EQ(ad.c, twin.c);
    // (Second order in one stage counts in a pass of its own.)
    EXPECT_EQ(ad.discardedPasses >= 2, scheme != 1 || order != 2) << "scheme " << scheme << " order " << order;
    for (int k = 0; k < 3; ++k) {
      const BudgetAD b = CalcBudgetAD(ad, f.area.data(), k), t = CalcBudgetAD(twin, f.area.data(), k);
      const double expected = initial[k] + b.inflow - b.outflow + b.source - b.decayed + b.clipped;
      EXPECT_NEAR(b.mass, expected, 1e-12 * initial[k]) << "scheme " << scheme << " order " << order << " component " << k;
      for (const auto& [x, y] : {std::pair{b.source, t.source}, std::pair{b.decayed, t.decayed},
                                 std::pair{b.clipped, t.clipped}, std::pair{b.inflow, t.inflow}})
        EXPECT_NEAR(x, y, 1e-14 * initial[k]) << "scheme " << scheme << " order " << order << " component " << k;
      EXPECT_GT(b.inflow + b.outflow, 0.0);
      if (k == 1) { EXPECT_GT(b.decayed, 0.0); }
      if (k == 0) { EXPECT_GT(b.clipped, 0.0); }
      if (k == 2) { EXPECT_LT(b.clipped, 0.0); }
    }
  }
  // First-order advection alone with limits that clip nothing: the elements with only inside
  // faces and no added water take a lean body; limits just inside the open ones send every
  // element through the general body, with the same bits and budgets (one and three components,
  // several sub-steps, counts that change from step to step, thin elements).
  PrescribedFlow f = RandomFlow(mesh, rng, 0.3);
  for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e)
    if (e % 5 != 0) f.source[e] = 0.0;
  const PrescribedFlow start = f;
  for (const std::int32_t nc : {1, 3}) {
    ADSolver lean;
    MakeSolver(lean, mesh, nc, false, 1, 1, kBoundaryADInside);
    SetupBoundaryFacesAD(lean, mesh, [](std::int32_t face, std::int32_t k) { return 2 + (face + k) % 4; });
    std::fill(lean.boundaryValue.begin(), lean.boundaryValue.end(), 0.5);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    for (double& c : lean.c) c = U(rng);
    f = start;
    InitAmountsAD(lean, f.hStart.data());
    ADSolver general = lean;
    general.cMin.assign(static_cast<std::size_t>(nc), -1e29);
    general.cMax.assign(static_cast<std::size_t>(nc), 1e29);
    std::int32_t subSteps = 0, plain = 0;
    for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e)
      plain += lean.plain[static_cast<std::size_t>(e)] != 0 && f.source[e] == 0.0 && f.clipped[e] == 0.0 ? 1 : 0;
    EXPECT_GT(plain, mesh.elements.numElements / 3);
    for (int step = 0; step < 5; ++step) {
      f.dt = step % 2 == 0 ? 0.3 : 0.1;
      f.CloseContinuity(mesh);
      subSteps += AdvanceAD(lean, mesh, f.View());
      AdvanceAD(general, mesh, f.View());
      f.hStart = f.hEnd;
    }
    EXPECT_GT(subSteps, 5);
    EXPECT_EQ(lean.m, general.m);
    EXPECT_EQ(lean.c, general.c);
    for (std::int32_t k = 0; k < nc; ++k) {
      const BudgetAD a = CalcBudgetAD(lean, f.area.data(), k), b = CalcBudgetAD(general, f.area.data(), k);
      EXPECT_EQ(a.source, b.source);
      EXPECT_EQ(a.clipped, b.clipped);
      EXPECT_EQ(a.inflow, b.inflow);
      EXPECT_EQ(a.outflow, b.outflow);
    }
  }
}

struct Moments {
  double mass = 0.0, mean = 0.0, variance = 0.0;
};
Moments XMoments(const ADSolver& ad, const MeshData& mesh) {
  Moments m;
  const ElementTable& el = mesh.elements;
  for (std::int32_t e = 1; e <= el.numElements; ++e) m.mass += ad.c[e] * el.area[e];
  for (std::int32_t e = 1; e <= el.numElements; ++e) m.mean += ad.c[e] * el.area[e] * el.xc[e] / m.mass;
  for (std::int32_t e = 1; e <= el.numElements; ++e)
    m.variance += ad.c[e] * el.area[e] * (el.xc[e] - m.mean) * (el.xc[e] - m.mean) / m.mass;
  return m;
}

// A Gaussian in a channel: its centroid moves with the flow, its variance grows by 2 D T (at
// first order without dispersion: by 2 D_num T, D_num = u dx (1 - u tau / dx) / 2).
TEST_F(AdvectionDispersion, GaussianMovesAndSpreadsAsPredicted) {
  struct Case {
    double u, D;
    int order, scheme;
  };
  const Case cases[] = {{0.5, 0.5, 2, 3}, {0.0, 0.5, 2, 1}, {0.5, 0.0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u " << c.u << " D " << c.D << " order " << c.order);
    ResetMeshTables();
    MeshData mesh;
    tavrintest::ChannelSpec spec;
    spec.nx = 200;
    spec.ny = 1;
    tavrintest::MakeChannelMesh(spec, mesh);
    ADSolver ad;
    MakeSolver(ad, mesh, 1, c.D > 0.0, c.scheme, c.order, 0);
    if (c.D > 0.0) std::fill(ad.disp.begin(), ad.disp.end(), c.D);
    const double dt = 1.0;
    PrescribedFlow f = StillWater(mesh, 2.0, dt);
    SetVelocity(mesh, f, 2.0, [&](double, double, double& u, double& v) {
      u = c.u;
      v = 0.0;
    });
    for (std::int32_t k = 1; k <= mesh.faces.numFaces; ++k)
      if (mesh.faces.right[k] == 0) f.q[k] = 0.0;
    const double sigma0 = 6.0, x0 = -30.0;
    for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e) {
      const double x = mesh.elements.xc[e] - x0;
      ad.c[e] = std::exp(-x * x / (2 * sigma0 * sigma0));
    }
    InitAmountsAD(ad, f.hStart.data());
    const Moments before = XMoments(ad, mesh);
    const int steps = 80;
    std::int32_t n = 0;
    for (int s = 0; s < steps; ++s) n = AdvanceAD(ad, mesh, f.View());
    const Moments after = XMoments(ad, mesh);
    const double T = steps * dt, tau = dt / n;
    EXPECT_NEAR(after.mass, before.mass, 1e-12 * before.mass);
    EXPECT_NEAR(after.mean - before.mean, c.u * T, 0.02);
    const double Dnum = c.order == 1 ? 0.5 * c.u * 1.0 * (1.0 - c.u * tau / 1.0) : 0.0;
    const double growth = after.variance - before.variance;
    EXPECT_NEAR(growth, 2.0 * (c.D + Dnum) * T, 0.06 * 2.0 * (c.D + Dnum) * T + 0.5);
  }
}

// A cosine bell carried once around by solid-body rotation: the bounds 0 <= c <= 1 hold with
// one and three stages (to 1e-3 of the range at a sub-step criterion of 0.8), and the L1 error falls with the resolution at the scheme's order.
TEST_F(AdvectionDispersion, RotatingCosineBellKeepsBoundsAndConverges) {
  const double omega = 2.0 * M_PI / 10.0;  // one turn in 10 s
  std::vector<double> errors;
  for (const int n : {12, 24, 48}) {
    for (const int scheme : {1, 3}) {
      if (scheme == 1 && n != 24) continue;
      ResetMeshTables();
      MeshData mesh;
      tavrintest::ChannelSpec spec;
      spec.nx = spec.ny = n;
      spec.dx = spec.dy = 2.0 / n;
      spec.split = tavrintest::CellSplit::kUnionJack;
      spec.westCode = spec.eastCode = 2;
      tavrintest::MakeChannelMesh(spec, mesh);
      ADSolver ad;
      MakeSolver(ad, mesh, 1, false, scheme, 2, kBoundaryADClean);
      PrescribedFlow f = StillWater(mesh, 1.0, 10.0 / 40);
      SetVelocity(mesh, f, 1.0, [&](double x, double y, double& u, double& v) {
        u = -omega * y;
        v = omega * x;
      });
      auto bell = [](double x, double y) {
        const double r = std::hypot(x - 0.5, y) / 0.3;
        return r < 1.0 ? 0.5 * (1.0 + std::cos(M_PI * r)) : 0.0;
      };
      const ElementTable& el = mesh.elements;
      for (std::int32_t e = 1; e <= el.numElements; ++e) ad.c[e] = bell(el.xc[e], el.yc[e]);
      InitAmountsAD(ad, f.hStart.data());
      double lo = 0.0, hi = 1.0;
      for (int s = 0; s < 40; ++s) {
        AdvanceAD(ad, mesh, f.View());
        for (std::int32_t e = 1; e <= el.numElements; ++e) {
          lo = std::min(lo, ad.c[e]);
          hi = std::max(hi, ad.c[e]);
        }
      }
      EXPECT_GE(lo, -1e-3) << "n " << n << " scheme " << scheme;
      EXPECT_LE(hi, 1.0 + 1e-12) << "n " << n << " scheme " << scheme;
      if (scheme != 3) continue;
      double l1 = 0.0;
      for (std::int32_t e = 1; e <= el.numElements; ++e) l1 += std::fabs(ad.c[e] - bell(el.xc[e], el.yc[e])) * el.area[e];
      errors.push_back(l1);
    }
  }
  ASSERT_EQ(errors.size(), 3u);
  const double order = std::log2(errors[1] / errors[2]);
  EXPECT_GT(std::log2(errors[0] / errors[1]), 0.9);
  EXPECT_GT(order, 1.0) << errors[0] << " " << errors[1] << " " << errors[2];
}

// Decay is the exact factor exp(-k dt) whatever k dt, and its loss is in the budget; 1 m/s over
// 20 m squares with a 60 s step takes 60 / (0.8 x 20 s) rounded up = 4 sub-steps and no
// concentration goes negative; a minimum sub-step that forbids them is counted as a violation;
// a long replayed interval with dispersion takes the count its criterion predicts.
TEST_F(AdvectionDispersion, DecayIsExactAndSubStepsFollowTheCriterion) {
  MeshData mesh;
  tavrintest::ChannelSpec spec;
  spec.nx = 20;
  spec.ny = 3;
  spec.dx = spec.dy = 20.0;
  spec.westCode = spec.eastCode = 2;
  tavrintest::MakeChannelMesh(spec, mesh);
  ADSolver ad;
  MakeSolver(ad, mesh, 1, false, 1, 1, kBoundaryADClean);
  PrescribedFlow f = StillWater(mesh, 1.0, 60.0);
  SetUniform(ad, f, 1.0);
  ad.decayRate = {0.05};
  for (int s = 0; s < 3; ++s) EXPECT_EQ(AdvanceAD(ad, mesh, f.View()), 1);
  const double expected = std::exp(-0.05 * 180.0);
  for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e) EXPECT_NEAR(ad.c[e], expected, 1e-14);
  const BudgetAD b = CalcBudgetAD(ad, f.area.data(), 0);
  const double volume = 20.0 * 20.0 * 60.0;
  EXPECT_NEAR(b.decayed, volume * (1.0 - expected), 1e-9 * volume);

  ad.decayRate = {0.0};
  SetVelocity(mesh, f, 1.0, [](double, double, double& u, double& v) {
    u = 1.0;
    v = 0.0;
  });
  for (std::int32_t k = 1; k <= mesh.faces.numFaces; ++k)
    if (mesh.faces.right[k] == 0 && std::fabs(mesh.faces.nx[k]) < 0.5) f.q[k] = 0.0;
  for (int s = 0; s < 3; ++s) EXPECT_EQ(AdvanceAD(ad, mesh, f.View()), 4);
  for (std::int32_t e = 1; e <= mesh.elements.numElements; ++e) EXPECT_GE(ad.c[e], 0.0);
  EXPECT_EQ(ad.violations.count, 0);
  // "dt_min_AD" of 30 s holds the sub-steps at 2: each step is a violation.
  ad.method.dtMin = 30.0;
  for (int s = 0; s < 3; ++s) EXPECT_EQ(AdvanceAD(ad, mesh, f.View()), 2);
  EXPECT_EQ(ad.violations.count, 3);

  // A replayed flow interval of an hour (what a decoupled run hands the transport in one piece):
  // a channel of ten 20 m squares drains from 2 m to 0.5 m through its open east end, every
  // element losing the same volume, with dispersion 0.3 m2/s. The worst element is the last one:
  // outflow 10/6 m3/s over its volume at the end, 400 m2 x 0.5 m, plus the exchange with its one
  // neighbour, 0.3 x 20 / 20 x (1 + 1) / 2 over 400 m2 (the two depths stay equal, so the
  // exchange never outgrows the element's own depth): r = 9.0833e-3 / s and n = ceil(3600 r / 0.8)
  // = 41, whatever the time scheme. A front of 1 behind 0 keeps within [0, 1].
  {
    MeshData drain;
    tavrintest::ChannelSpec drainSpec;
    drainSpec.nx = 10;
    drainSpec.ny = 1;
    drainSpec.dx = drainSpec.dy = 20.0;
    drainSpec.eastCode = 2;
    tavrintest::MakeChannelMesh(drainSpec, drain);
    const double interval = 3600.0, qd = 1.0 / 6.0;
    for (const auto& [scheme, order] : {std::pair{1, 1}, std::pair{3, 2}}) {
      SCOPED_TRACE(testing::Message() << "scheme " << scheme << " order " << order);
      ADSolver tr;
      MakeSolver(tr, drain, 1, true, scheme, order, kBoundaryADInside);
      std::fill(tr.disp.begin(), tr.disp.end(), 0.3);
      PrescribedFlow flow = StillWater(drain, 2.0, interval);
      const FaceTable& fc = drain.faces;
      for (std::int32_t k = 1; k <= fc.numFaces; ++k)
        flow.q[k] = std::fabs(fc.nx[k]) > 0.5 ? qd * (fc.xc[k] + 100.0) / 20.0 * fc.nx[k] : 0.0;
      flow.CloseContinuity(drain);
      for (std::int32_t e = 1; e <= drain.elements.numElements; ++e) ASSERT_NEAR(flow.hEnd[e], 0.5, 1e-12);
      for (std::int32_t e = 1; e <= drain.elements.numElements; ++e) tr.c[e] = drain.elements.xc[e] < 0.0 ? 1.0 : 0.0;
      InitAmountsAD(tr, flow.hStart.data());
      EXPECT_EQ(AdvanceAD(tr, drain, flow.View()), 41);
      for (std::int32_t e = 1; e <= drain.elements.numElements; ++e) {
        EXPECT_GE(tr.c[e], 0.0) << "element " << e;
        EXPECT_LE(tr.c[e], 1.0 + 1e-12) << "element " << e;
      }
      EXPECT_EQ(tr.violations.count, 0);
    }
  }
}

}  // namespace
