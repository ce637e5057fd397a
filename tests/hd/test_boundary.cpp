// Open boundaries on structured channels: levels at rest, a dry channel filled by a discharge
// (volume budget), a long wave leaving through a Flather boundary, a cyclic channel, a discharge
// into a geographic channel, single boundary-face fluxes, the cubic roots, open-end gradients,
// the level corrections and the set-up errors. (Uniform flow at the normal depth is the
// validation case manning_channel.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/Log.h"
#include "hd/HDModule.h"
#include "hd/PhysicalConstants.h"
#include "io/MeshFiles.h"
#include "mesh/Domain.h"
#include "mesh/MeshGeometry.h"
#include "setup/SetupFile.h"
#include "support/Channel.h"
#include "support/HDState.h"
#include "support/SetupFileTest.h"
#include "support/TestSupport.h"

namespace {

constexpr double kG = 9.81;

class Boundary : public tavrintest::SetupFileTest {
 protected:

  // Channel of nx x ny square cells of `dx` (split as given) with the given end codes, from
  // x = 0, after closing what an earlier run in the same test opened; still-water depth d(x),
  // level eta(x), velocity u(x).
  void Channel(int nx, int ny, double dx, int west, int east,
               tavrintest::CellSplit split = tavrintest::CellSplit::kQuads) {
    TearDown();
    time_ = clipped_ = 0.0;
    tavrintest::ChannelSpec spec;
    spec.nx = nx;
    spec.ny = ny;
    spec.dx = spec.dy = dx;
    spec.xMid = 0.5 * nx * dx;
    spec.yMid = 0.5 * ny * dx;
    spec.split = split;
    spec.westCode = west;
    spec.eastCode = east;
    tavrintest::MakeChannelMesh(spec, mesh_);
  }
  void State(const std::function<double(double)>& d, const std::function<double(double)>& eta,
             const std::function<double(double)>& u, int floodDry = 0) {
    for (std::int32_t n = 1; n <= mesh_.nodes.numNodes; ++n) mesh_.nodes.z[n] = -d(mesh_.nodes.x[n]);
    FloodDrySettings fd;
    fd.type = floodDry;
    if (floodDry > 0) {
      fd.dryingDepth = 1e-4;
      fd.floodingDepth = fd.massDepth = 1e-3;
    }
    tavrintest::InitSolverState(hd_, mesh_, SolutionMethodHD{}, fd, [&](std::int32_t e, double& de, double& h) {
      de = d(mesh_.elements.xc[e]);
      h = std::max(0.0, eta(mesh_.elements.xc[e]) + de);
    });
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.p[e] = hd_.h[e] * u(mesh_.elements.xc[e]);
    CalcVelocityFromFlux(hd_);
  }
  // Reads HYDRODYNAMIC_MODULE { BOUNDARY_CONDITIONS { body } } and sets the boundaries and the
  // solver up.
  void Boundaries(const std::string& body) {
    OpenSetup(" HYDRODYNAMIC_MODULE {\n  BOUNDARY_CONDITIONS {\n" + body + "\n  }\n }", "HYDRODYNAMIC_MODULE");
    hd_.simStart = MakeDateTime(CalendarDate{2020, 1, 1, 0, 0, 0.0});
    hd_.simEnd = AddSeconds(hd_.simStart, 1e6);
    SetupBoundCondHD(hd_, mesh_);
    SkfCloseSection();
    SetupSolverHD(hd_, mesh_);
    volume0_ = TotalVolumeHD(hd_, mesh_);
  }
  // One step of `dt` (the CFL step when dt <= 0) as StepHD takes it.
  double Step(double dt = 0.0) {
    if (dt <= 0.0) dt = CflStep();
    time_ += dt;
    UpdateBoundaryHD(hd_, mesh_, time_);
    AdvanceStagesHD(hd_, mesh_, dt);
    AccumulateBoundaryVolumesHD(hd_, dt);
    if (hd_.floodDry.type > 0) {
      FloodDryState st = tavrintest::FloodDryStateOf(hd_);
      CheckFloodDryHD(hd_.floodDry, mesh_, st);
      clipped_ += SumVolumeCorrection(st);
    }
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.eta[e] = hd_.h[e] - hd_.d[e];
    CalcVelocityFromFlux(hd_);
    return dt;
  }
  void RunTo(double t) {
    while (time_ < t - 1e-9) Step(std::min(t - time_, CflStep()));
  }
  // The CFL step over the lengths the module's step uses (metric ones on "LONG/LAT" meshes).
  double CflStep() {
    return CalcTimeStepHD(hd_.numElements, hd_.wet.data(), hd_.h.data(), hd_.u.data(), hd_.v.data(),
                          TimeStepLengthsHD(hd_, mesh_), time_, time_ + 1e3, 1e-6, 1e3, 0.45, hd_.sigma.data());
  }
  double MaxAbs(const std::vector<double>& a) const {
    double m = 0.0;
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) m = std::max(m, std::fabs(a[e]));
    return m;
  }

  MeshData mesh_;
  HDModule hd_;
  double time_ = 0.0, volume0_ = 0.0, clipped_ = 0.0;
};

auto Const(double v) {
  return [v](double) { return v; };
}

}  // namespace

// Equal prescribed levels at both ends of a lake at rest (uneven bed): every level-type boundary
// and the free outflow keep it at rest.
TEST_F(Boundary, EqualLevelsStayAtRest) {
  for (const int type : {6, 10, 12, 9}) {
    SCOPED_TRACE(type);
    Channel(20, 2, 10.0, 2, 3);
    State([](double x) { return 2.0 + 0.5 * std::sin(x / 30.0); }, Const(type == 10 ? 0.0 : 0.3), Const(0.0));
    const std::string level = type == 10 ? "0.0" : "0.3";
    const std::string code = " type = " + std::to_string(type) + "\n constant_value" +
                             (type == 12 ? "s = " + level + ", 0.0, 0.0" : " = " + level) +
                             (type == 12 ? "\n type_of_data = 1" : "") + "\n type_of_soft_start = 0\n";
    Boundaries("CODE_2 {\n" + code + "}\nCODE_3 {\n" + code + "}\n");
    for (int k = 0; k < 50; ++k) Step();
    EXPECT_LT(MaxAbs(hd_.p), 1e-12);
    EXPECT_LT(MaxAbs(hd_.q), 1e-12);
    EXPECT_LT(std::fabs(TotalVolumeHD(hd_, mesh_) - volume0_), 1e-9 * volume0_);
  }
}

// A dry channel filled by a discharge at one end: the delivered volume is the time integral of
// the discharge, in the boundary inflow and in the water held, with one and two stages.
TEST_F(Boundary, DischargeFillsDryChannel) {
  for (const int order : {1, 2}) {
    SCOPED_TRACE(order);
    Channel(30, 3, 5.0, 2, 1);
    State(Const(0.5), Const(-0.5), Const(0.0), 1);
    hd_.floodDry = FloodDrySettings{};  // the default depths: water enters no faster than h_mass allows
    hd_.floodDry.type = 1;
    hd_.solution.timeOrder = order;
    ASSERT_EQ(hd_.wet[1], kDry);
    Boundaries("CODE_2 {\n type = 7\n approach = 3\n constant_value = 20.0\n type_of_soft_start = 0\n}\n");
    while (time_ < 30.0) Step(std::min(0.1, 30.0 - time_));
    const double expected = 20.0 * 30.0;
    const double held = TotalVolumeHD(hd_, mesh_) - clipped_ - volume0_;
    EXPECT_NEAR(hd_.boundaryInflow, expected, 1e-9 * expected);
    EXPECT_NEAR(held, expected, 1e-9 * expected);
    EXPECT_EQ(hd_.boundaryOutflow, 0.0);
    EXPECT_EQ(hd_.wet[1], kWet);  // the water has spread in
    EXPECT_GT(hd_.h[mesh_.elements.numElements / 2], 0.0);
  }
}

// A long wave running out of the channel: through a Flather boundary (level 0, velocity 0) less
// than 5 % of it comes back; a wall there sends it all back.
TEST_F(Boundary, FlatherLetsLongWaveLeave) {
  auto remaining = [this](int eastType) {
    Channel(200, 1, 10.0, 2, eastType == 1 ? 1 : 3);
    const double d = 10.0, a = 0.05, c = std::sqrt(kG * d);
    auto eta = [=](double x) { return a * std::exp(-std::pow((x - 800.0) / 80.0, 2)); };
    State(Const(d), eta, [=](double x) { return eta(x) * c / d; });
    const std::string flather =
        " type = 12\n type_of_data = 1\n constant_values = 0.0, 0.0, 0.0\n type_of_soft_start = 0\n";
    Boundaries("CODE_2 {\n" + flather + "}\n" + (eastType == 1 ? "" : "CODE_3 {\n" + flather + "}\n"));
    RunTo(60.0);
    double peak = 0.0;
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) peak = std::max(peak, hd_.eta[e]);
    RunTo(260.0);  // the wave has reached the east end and gone (or come back half-way)
    return MaxAbs(hd_.eta) / peak;
  };
  EXPECT_LT(remaining(12), 0.05);
  EXPECT_GT(remaining(1), 0.5);
}

// A periodic channel (west end cyclic with the east end): a bump moving with the flow keeps
// the volume to round-off at second order, and a uniform flow stays uniform at first order.
TEST_F(Boundary, CyclicChannelConservesMass) {
  auto run = [this](const std::function<double(double)>& eta, double u, int order, int steps) {
    Channel(40, 2, 5.0, 2, 3);
    State(Const(2.0), eta, Const(u));
    hd_.solution.timeOrder = order;
    Boundaries("CODE_2 {\n type = 15\n code_cyclic = 3\n}\nCODE_3 {\n type = 15\n code_cyclic = 2\n}\n");
    for (int k = 0; k < steps; ++k) Step();
  };
  run([](double x) { return 0.2 * std::exp(-std::pow((x - 100.0) / 20.0, 2)); }, 0.5, 2, 300);
  EXPECT_NEAR(TotalVolumeHD(hd_, mesh_), volume0_, 1e-13 * volume0_);
  EXPECT_EQ(hd_.boundaryInflow, 0.0);
  // The bump has crossed the cyclic faces (the time covers more than a channel length).
  EXPECT_GT(time_ * (0.5 + std::sqrt(kG * 2.0)), 200.0);
  run(Const(0.0), 0.7, 1, 50);
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
    EXPECT_NEAR(hd_.h[e], 2.0, 1e-12);
    EXPECT_NEAR(hd_.u[e], 0.7, 1e-12);
  }
}

// On a "LONG/LAT" mesh (a channel at 60 degrees north, nodes in radians, cells of about 100 m
// north-south by 50 m east-west) a discharge boundary delivers the prescribed volume in m3 and
// the channel holds it.
TEST_F(Boundary, DischargeIntoAGeographicChannelDeliversThePrescribedVolume) {
  const double cell = 100.0 / EarthRadius();
  tavrintest::ChannelSpec spec;
  spec.nx = 20;
  spec.ny = 2;
  spec.dx = spec.dy = cell;
  spec.yMid = 60.0 * kDegreesToRadians;
  spec.westCode = 2;
  tavrintest::MakeChannelMesh(spec, mesh_);
  mesh_.projection = "LONG/LAT";
  State(Const(1.0), Const(0.0), Const(0.0));
  hd_.geographic = true;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.cosLat[e] = std::cos(mesh_.elements.yc[e]);
  Boundaries("CODE_2 {\n type = 7\n constant_value = 5.0\n type_of_soft_start = 0\n}\n");
  RunTo(600.0);
  const double expected = 5.0 * 600.0;
  EXPECT_NEAR(hd_.boundaryInflow, expected, 1e-9 * expected);
  EXPECT_NEAR(TotalVolumeHD(hd_, mesh_) - volume0_, expected, 1e-9 * expected);
}

// Largest and smallest real roots, with three roots, one root, and the double root of the
// velocity boundary at rest, where the cosine argument rounds to about +-1.
TEST_F(Boundary, CubicRoots) {
  EXPECT_NEAR(CubicRootLargest(-6.0, 11.0, -6.0), 3.0, 1e-12);
  EXPECT_NEAR(CubicRootSmallest(-6.0, 11.0, -6.0), 1.0, 1e-12);
  EXPECT_NEAR(CubicRootLargest(-2.0, 1.0, -2.0), 2.0, 1e-12);
  EXPECT_NEAR(CubicRootSmallest(-2.0, 1.0, -2.0), 2.0, 1e-12);
  for (double h = 0.01; h < 100.0; h *= 1.37) {
    const double c = std::sqrt(kG * h);
    // EXPECT_NEAR fails on NaN as well.
    EXPECT_NEAR(CubicRootSmallest(-2.0 * c, -4.0 * c * c, 8.0 * c * c * c), -2.0 * c, 1e-6 * c) << h;
    EXPECT_NEAR(CubicRootLargest(-2.0 * c, -4.0 * c * c, 8.0 * c * c * c), 2.0 * c, 1e-4 * c) << h;
  }
}

// Face fluxes of single boundary faces: a dry discharge face delivers its water; a velocity
// boundary with the cubic depth carries exactly the prescribed normal flux; a Flather face
// with the interior above the prescribed level lets water out; type 4 inflow takes both
// prescribed components, outflow the interior's tangential velocity; every open face stands
// on its own bed.
TEST_F(Boundary, FaceFluxes) {
  const std::int32_t wet[3] = {0, 1, 0};
  const double h[3] = {0.0, 2.0, 0.0}, d[3] = {0.0, 2.0, 0.0}, p[3] = {0.0, 0.4, 0.0}, q[3] = {0.0, 0.6, 0.0};
  StateViewHD2D a{.wet = wet, .h = h, .d = d, .p = p, .q = q};
  // Face 1 between nodes 1 and 2 with its bed at the element's still-water depth; face 2
  // between nodes 3 and 4 half a metre deeper (a bed sloping down to the boundary).
  const std::int32_t faceNodeStart[4] = {0, 0, 2, 4}, faceNodeList[4] = {1, 2, 3, 4};
  const double nodeZ[5] = {0.0, -2.0, -2.0, -2.4, -2.6};
  const MeshViewHD2D m{.faceNodeStart = faceNodeStart, .faceNodeList = faceNodeList, .nodeZ = nodeZ};
  OptionsHD2D o;
  o.hEps = 1e-3;
  BoundaryFaceHD b;
  b.element = 1;
  BoundaryShares s;
  // Every face faces east (normal (1, 0)) and is 3 m long.
  auto flux = [&](const StateViewHD2D& v, std::int32_t f) { BoundaryFluxHD2D(m, v, o, b, f, 1.0, 0.0, 3.0, s); };

  const std::int32_t dry[3] = {0, 0, 0};
  StateViewHD2D ad = a;
  ad.wet = dry;
  b.type = kBoundaryDischarge;
  b.b1 = 0.7;
  flux(ad, 1);
  EXPECT_DOUBLE_EQ(s.mass, -2.1);
  EXPECT_EQ(s.p, 0.0);

  b.type = kBoundaryVelocityCubic;
  b.b1 = -0.3;  // inflow through the east face
  b.b2 = 0.1;
  flux(a, 1);
  EXPECT_NEAR(s.mass, 2.0 * -0.3 * 3.0, 1e-12);

  b.type = kBoundaryFlather;
  b.b1 = -0.1;
  b.b2 = b.b3 = 0.0;
  const double none[3] = {0.0, 0.0, 0.0};
  a.p = a.q = none;  // still water at 2 m
  flux(a, 1);
  EXPECT_GT(s.mass, 0.0);
  b.b1 = 0.0;
  flux(a, 1);
  EXPECT_NEAR(s.mass, 0.0, 1e-15);

  // Type 4 against the Riemann flux of the expected outer state.
  a.p = p;
  a.q = q;
  auto expected = [&](double uo, double vo) {
    const RiemannSide in{1, 2.0, 2.0, 2.0, 0.2, 0.3, 0.4, 0.6}, out{1, 2.0, 2.0, 2.0, uo, vo, 2.0 * uo, 2.0 * vo};
    double df = 2.0;
    RiemannFlux f{};
    RiemannFluxHD(in, out, 1.0, 0.0, 1e-3, kRiemannRoe, 1, 3.0, df, f);
    return f;
  };
  b.type = kBoundaryVelocity;
  b.b1 = 0.5;  // out of the domain: the interior's v = 0.3 stays
  b.b2 = -0.2;
  flux(a, 1);
  EXPECT_DOUBLE_EQ(s.mass, expected(0.5, 0.3).mass);
  EXPECT_DOUBLE_EQ(-s.q, expected(0.5, 0.3).fy);
  b.b1 = -0.5;  // into the domain: both prescribed
  flux(a, 1);
  EXPECT_DOUBLE_EQ(-s.q, expected(-0.5, -0.2).fy);

  // An open face takes the depth over its own bed, not the element's, whatever the inner faces
  // do: a free outflow of p = 0.4 at the level 0 over the face 2.5 m deep gives the element the
  // momentum p^2 / 2.5 + g eta^2 / 2 (the pressure over the bed is the bed slope's part).
  b.type = kBoundaryOutflow;
  a.q = none;  // h = 2, p = 0.4 as before
  for (const int mode : {0, 1, 2}) {
    o.faceAverageD = mode;
    flux(a, 2);
    EXPECT_NEAR(s.mass, 0.4 * 3.0, 1e-12) << mode;
    EXPECT_NEAR(s.p, -0.4 * 0.4 / 2.5 * 3.0, 1e-12) << mode;
  }

  // Level and discharge into a supercritical reach (0.5 m deep at 4 m/s, Froude 1.8): the face
  // carries the prescribed state's flux whole, whatever the element holds; into a dry element
  // the discharge alone.
  b.type = kBoundaryLevelDischarge;
  b.b1 = -1.5;  // 0.5 m over the face's bed 2 m below the datum
  b.b2 = 2.0;
  const double hShallow[3] = {0.0, 0.7, 0.0}, pIn[3] = {0.0, -1.0, 0.0};
  a.h = hShallow;
  a.p = pIn;
  flux(a, 1);
  EXPECT_NEAR(s.mass, -2.0 * 3.0, 1e-12);
  const double fx = (0.5 * 16.0 + 0.5 * kG * (0.5 * 0.5 - 2.0 * 2.0)) * 3.0;
  EXPECT_NEAR(s.p, -fx + kG * 3.0 * (0.7 - 2.0) * 2.0, 1e-9);
  flux(ad, 1);
  EXPECT_DOUBLE_EQ(s.mass, -6.0);
}

// Elements with a node on an open end get least-squares gradients over their neighbours (the
// wall's mirror point across walls) that are exact for a field varying along the channel, on
// quadrilaterals and on both triangle splits: the Green-Gauss gradients from node values give
// half the slope there. An element beside an inactive one keeps the gradient it has.
TEST_F(Boundary, OpenEndGradientsAreExact) {
  for (const auto split : {tavrintest::CellSplit::kQuads, tavrintest::CellSplit::kOneWay,
                           tavrintest::CellSplit::kUnionJack}) {
    Channel(8, 2, 10.0, 2, 3, split);
    State(Const(2.0), Const(0.0), Const(0.0));
    Boundaries("CODE_2 {\n type = 9\n constant_value = 0.0\n}\nCODE_3 {\n type = 9\n constant_value = 0.0\n}\n");
    const BoundaryConditionsHD& b = hd_.boundary;
    const std::int32_t ne = hd_.numElements;
    std::vector<double> phi(ne + 1), gx(ne + 1, 7.0), gy(ne + 1, 7.0);
    std::vector<std::int32_t> active(ne + 1, 1);
    for (std::int32_t e = 1; e <= ne; ++e) phi[e] = 3.0 - 0.2 * mesh_.elements.xc[e];
    // Every element touching an end node is listed: the cells of the end squares (x 0..10, 70..80).
    std::int32_t touching = 0;
    for (std::int32_t e = 1; e <= ne; ++e) touching += std::fabs(mesh_.elements.xc[e] - 40.0) > 30.0 ? 1 : 0;
    ASSERT_EQ(static_cast<std::int32_t>(b.gradElement.size()), touching) << static_cast<int>(split);
    active[b.gradNeighbour[0]] = 0;
    OpenFaceGradientsHD(b, active.data(), phi.data(), gx.data(), gy.data());
    EXPECT_EQ(gx[b.gradElement[0]], 7.0);
    for (std::size_t k = 1; k < b.gradElement.size(); ++k) {
      const std::int32_t e = b.gradElement[k];
      bool besideInactive = false;
      for (std::int32_t j = b.gradStart[k]; j < b.gradStart[k + 1]; ++j) besideInactive |= active[b.gradNeighbour[j]] == 0;
      if (besideInactive) continue;
      EXPECT_NEAR(gx[e], -0.2, 1e-12) << static_cast<int>(split) << " element " << e;
      EXPECT_NEAR(gy[e], 0.0, 1e-12) << static_cast<int>(split) << " element " << e;
    }
  }
}

// Corrections of a prescribed level 0.1 m along the straight east end of a channel (running
// north): geostrophic and wind set-up tilt it (it falls northwards by f u / g with an eastward
// flow, rises by tau / (g h) with a northward surface forcing, untouched at the tilting point);
// a pressure field 10 hPa above the neutral pressure lowers it by 1000 / (1010 g) m (inverse
// barometer) on every face, and not at all with the correction off.
TEST_F(Boundary, LevelTiltingAndPressureCorrection) {
  auto levels = [this](const std::string& corrections, const std::function<void()>& forcing) {
    Channel(4, 4, 100.0, 1, 3);
    State(Const(5.0), Const(0.0), Const(0.2));
    Boundaries("CODE_3 {\n type = 6\n constant_value = 0.1\n type_of_soft_start = 0\n" + corrections + "}\n");
    forcing();
    UpdateBoundaryHD(hd_, mesh_, 0.0);
    const BoundaryCodeHD& c = hd_.boundary.codes.back();
    std::vector<std::pair<double, double>> yb;  // (y, b1) of each face
    for (std::int32_t k = 0; k < c.numFaces; ++k) {
      const BoundaryFaceHD& b = hd_.boundary.faces[static_cast<std::size_t>(c.firstSlot + k)];
      yb.emplace_back(mesh_.faces.yc[b.face], b.b1);
    }
    return yb;
  };
  const double f = 1e-4, tau = 2e-4, slope = -f * 0.2 / kG + tau / (kG * 5.0);
  const auto tilted = levels(" type_of_coriolis_correction = 1\n type_of_wind_correction = 1\n type_of_tilting_point = 3\n",
                             [&] {
                               std::fill(hd_.work.coriolis.begin(), hd_.work.coriolis.end(), f);
                               std::fill(hd_.work.forceY.begin(), hd_.work.forceY.end(), tau);
                             });
  ASSERT_EQ(tilted.size(), 4u);
  for (const auto& [y, b1] : tilted) EXPECT_NEAR(b1, 0.1 + slope * (y - 200.0), 1e-12) << y;
  for (const int correction : {0, 1}) {
    const auto pressed = levels(" type_of_pressure_correction = " + std::to_string(correction) + "\n", [this] {
      WindSettings& wind = hd_.forcing.wind;
      wind.pressureVaries = 1;
      wind.pressure.assign(static_cast<std::size_t>(hd_.numElements) + 1, wind.neutralPressure + 1000.0);
    });
    for (const auto& [y, b1] : pressed)
      EXPECT_NEAR(b1, 0.1 - correction * 1000.0 / (1010.0 * kG), 1e-12) << correction << " " << y;
  }
}

// Set-up errors of the boundary conditions.
TEST_F(Boundary, SetupErrors) {
  auto dies = [this](const std::string& body, const std::function<void()>& alter, const char* message) {
    EXPECT_EXIT(
        {
          Channel(4, 2, 10.0, 2, 3);
          State(Const(1.0), Const(0.0), Const(0.0));
          if (alter) alter();
          Boundaries(body);
        },
        ::testing::ExitedWithCode(1), message);
  };
  const std::string cyclic = "CODE_2 {\n type = 15\n code_cyclic = 3\n}\nCODE_3 {\n type = 15\n code_cyclic = 2\n}\n";
  dies("CODE_2 {\n type = 3\n}\n", {}, "Format not supported for data input");
  dies("CODE_2 {\n type = 14\n}\n", {}, "Format not supported for data input");
  dies("CODE_2 {\n type = 15\n code_cyclic = 7\n}\n", {}, "SetupBoundCondHD: Cyclic boundary not identified");
  dies("CODE_2 {\n type = 15\n code_cyclic = 3\n}\n", {}, "SetupBoundCondHD: Cyclic boundary not identified");
  dies(cyclic, [this] { mesh_.sections.back().faces.pop_back(); }, "SetupBoundCondHD: The number of faces must be the same");
  dies(cyclic, [this] { mesh_.faces.length[mesh_.sections.back().faces[0]] *= 1.00001; },
       "SetupBoundCondHD: Length of faces must be identical");
  dies("", [this] { mesh_.sections[0].code = -1; }, "SetupBoundCondHD: No internal boundaries are allowed");
  dies("CODE_2 {\n type = 6\n type_of_coriolis_correction = 1\n type_of_tilting_point = 4\n point_tilting = 4\n}\n",
       {}, "SetupBoundCondHD: Illegal value of tilting point");
  dies("CODE_2 {\n type = 6\n type_of_wind_correction = 1\n}\n",
       [this] {
         Channel(4, 3, 10.0, 2, 3);
         State(Const(1.0), Const(0.0), Const(0.0));
         auto& faces = mesh_.sections[1].faces;  // code 2: drop the middle face, two pieces
         faces.erase(faces.begin() + 1);
       },
       "SetupBoundCondHD: Only one section allowed when coriolis/");
}

// Through the module's set-up and step: the section is read inside "HYDRODYNAMIC_MODULE" (with
// the defaults echoed), and a step delivers the discharge into the inflow volume.
TEST_F(Boundary, ReadBySetupAndStep) {
  // Two triangles of a 10 m square; the east side (nodes 2 and 3) is open with code 2.
  dir_.write("m.mesh", "4 NON-UTM\n1 0 0 -2 1\n2 10 0 -1 2\n3 10 10 -1 2\n4 0 10 -2 1\n2 3 21\n1 1 2 4\n2 2 3 4\n");
  OpenSetup(
      " DOMAIN {\n  file_name = \"m.mesh\"\n }\n HYDRODYNAMIC_MODULE {\n  mode = 2\n  CORIOLIS { type = 0 }\n  BED_RESISTANCE { type = 0 }\n"
      "  BOUNDARY_CONDITIONS {\n   CODE_2 {\n    type = 7\n    approach = 3\n    constant_value = 1.5\n"
      "    type_of_soft_start = 0\n   }\n  }\n }");
  DomainSettings domain;
  SetupSpaceDiscretization(domain);
  HDModule hd;
  hd.simStart = MakeDateTime(CalendarDate{2020, 1, 1, 0, 0, 0.0});
  hd.simEnd = AddSeconds(hd.simStart, 10.0);
  SetupHD(hd, 2, 2, 0, 1.0);
  InitialStateHD(hd, g_meshTable.meshes[0]);
  ASSERT_EQ(hd.boundary.faces.size(), 2u);
  EXPECT_EQ(hd.boundary.faces[1].type, kBoundaryDischarge);
  const double v0 = TotalVolumeHD(hd, g_meshTable.meshes[0]);
  ASSERT_EQ(StepHD(hd, g_meshTable.meshes[0], 0.5, 0.5), 0);
  EXPECT_NEAR(hd.boundaryInflow, 0.75, 1e-12);
  EXPECT_NEAR(TotalVolumeHD(hd, g_meshTable.meshes[0]) - v0, 0.75, 1e-12);
  const std::string log = LogText();
  EXPECT_NE(log.find("internal_land_boundary_type : 1 (default)"), std::string::npos);
  EXPECT_NE(log.find("type_secondary : 1 (default)"), std::string::npos);
}
