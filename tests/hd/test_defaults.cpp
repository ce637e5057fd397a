// Defaults that give a sound run: the hydrodynamic module set up from a setup file with every
// solver keyword at its default and stepped as the run driver steps it. The CFL step holds on
// right triangles in first and second order, over wet and dry beds (a dam break, a lake at rest
// round an island, a discharge into a dry channel), squares keep their step, and the minimum step
// never overrides the CFL step unless a user asks for it, which is reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "base/Log.h"
#include "hd/HDModule.h"
#include "mesh/Domain.h"
#include "mesh/MeshGeometry.h"
#include "setup/SetupFile.h"
#include "support/Channel.h"
#include "support/SetupFileTest.h"
#include "support/TestSupport.h"

namespace {

constexpr double kG = 9.81;

// Second order in space and time; every other solver keyword at its default.
const char* const kSecondOrder =
    "SOLUTION_TECHNIQUE { scheme_of_time_integration = 2\n scheme_of_space_discretization_horizontal = 2 }\n";

class Defaults : public tavrintest::SetupFileTest {
 protected:
  // The channel `spec` as the run's mesh with still-water depth bed(x, y) (default 1 m), and the
  // module set up from HYDRODYNAMIC_MODULE { mode = 2, body } (in order_) for overall steps of
  // `step` s.
  void Setup(const tavrintest::ChannelSpec& spec, const std::string& body, double step,
             const std::function<double(double, double)>& bed = {}) {
    MeshData& mesh = g_meshTable.meshes[0];
    tavrintest::MakeChannelMesh(spec, mesh);
    g_meshTable.numMeshes = 1;
    mesh.number = 1;
    if (bed) {
      for (std::int32_t n = 1; n <= mesh.nodes.numNodes; ++n) mesh.nodes.z[n] = -bed(mesh.nodes.x[n], mesh.nodes.y[n]);
      CalcElementValues(mesh);
    }
    const std::string order = order_ == 2 ? kSecondOrder : "";
    OpenSetup(" HYDRODYNAMIC_MODULE {\n  mode = 2\n" + order + body + "\n  CORIOLIS { type = 0 }\n }");
    hd_.simStart = MakeDateTime(CalendarDate{2020, 1, 1, 0, 0, 0.0});
    hd_.simEnd = AddSeconds(hd_.simStart, 1e5);
    SetupHD(hd_, 2, 2, 0, step);
    InitialStateHD(hd_, Mesh());
    step_ = step;
  }
  MeshData& Mesh() const { return g_meshTable.meshes[0]; }
  // Water depth h(x, y) at rest over the set-up state, classified as the initial state is.
  void Depth(const std::function<double(double, double)>& h) {
    const MeshData& mesh = Mesh();
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
      hd_.h[e] = h(mesh.elements.xc[e], mesh.elements.yc[e]);
      hd_.eta[e] = hd_.h[e] - hd_.d[e];
      hd_.wet[e] = hd_.h[e] > 0.0 ? kWet : kDry;
    }
  }
  // Overall steps to `end` seconds as the run driver takes them; the fastest current is kept.
  // Returns the run status (negative: blow-up).
  int RunTo(double end) {
    for (; time_ < end - 1e-9; time_ += step_) {
      double t0 = time_;
      const double t1 = time_ + step_;
      while (std::fabs(t1 - t0) > 1e-6) {
        const double dt = CalcSubStepHD(hd_, Mesh(), t0, t1);
        t0 += dt;
        if (StepHD(hd_, Mesh(), t0, dt) != 0) return -1;
        EndSubStepHD(hd_, dt);
        for (std::int32_t e = 1; e <= hd_.numElements; ++e) fastest_ = std::max(fastest_, std::hypot(hd_.u[e], hd_.v[e]));
      }
    }
    return 0;
  }

  HDModule hd_;
  int order_ = 1;
  double step_ = 1.0, time_ = 0.0, fastest_ = 0.0;
};

class DefaultsInOrder : public Defaults, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    Defaults::SetUp();
    order_ = GetParam();
  }
};

tavrintest::ChannelSpec RightTriangles(int nx, int ny, double dx) {
  tavrintest::ChannelSpec spec;
  spec.nx = nx;
  spec.ny = ny;
  spec.dx = spec.dy = dx;
  spec.split = tavrintest::CellSplit::kOneWay;
  return spec;
}

}  // namespace

// Dam breaks on right triangles of 10 m, 1 m of water against 0.1 m and against a dry bed. With
// the shortest edge as length scale the wet-bed break blew up within 9 sub-steps.
TEST_P(DefaultsInOrder, DamBreakOnRightTriangles) {
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry bed" : "wet bed");
    TearDown();
    hd_ = HDModule{};
    time_ = fastest_ = 0.0;
    Setup(RightTriangles(60, 4, 10.0), dry ? "FLOOD_AND_DRY { type = 1 }" : "", 30.0);
    Depth([&](double x, double) { return x < 0.0 ? 1.0 : (dry ? 0.0 : 0.1); });
    const double v0 = TotalVolumeHD(hd_, Mesh());
    ASSERT_EQ(RunTo(60.0), 0);
    EXPECT_LT(fastest_, 2.0 * std::sqrt(kG));  // no faster than a front over a dry bed
    EXPECT_NEAR(TotalVolumeHD(hd_, Mesh()) - hd_.clippedVolume, v0, 1e-12 * v0);
    EXPECT_EQ(LogText(9).find("CFL condition violated"), std::string::npos);
  }
}

// A lake at rest round an island that rises above it, on triangles of 5 m with flooding and
// drying: it stays at rest (with the shortest edge, currents of 50 m/s grew).
TEST_P(DefaultsInOrder, LakeAtRestRoundAnIslandOnTriangles) {
  auto bed = [](double x, double y) { return 1.0 - 2.0 * std::exp(-(x * x + y * y) / 300.0); };
  Setup(RightTriangles(20, 20, 5.0), "FLOOD_AND_DRY { type = 1 }", 60.0, bed);
  ASSERT_GT(std::count(hd_.wet.begin() + 1, hd_.wet.end(), kDry), 0);
  ASSERT_EQ(RunTo(600.0), 0);
  EXPECT_LT(fastest_, 1e-10);
}

// A discharge of 20 m3/s for 60 s into a dry channel of right triangles of 1 m delivers what
// was asked (with the shortest edge the clipping of negative depths added 150 %).
TEST_P(DefaultsInOrder, DischargeIntoADryChannelOnTriangles) {
  tavrintest::ChannelSpec spec = RightTriangles(30, 3, 1.0);
  spec.westCode = 2;
  Setup(spec,
        "FLOOD_AND_DRY { type = 1 }\nBOUNDARY_CONDITIONS {\n CODE_2 {\n  type = 7\n"
        "  constant_value = 20.0\n  type_of_soft_start = 0\n }\n}",
        10.0, [](double, double) { return 0.0; });
  ASSERT_EQ(RunTo(60.0), 0);
  const double asked = 20.0 * 60.0;
  EXPECT_NEAR(TotalVolumeHD(hd_, Mesh()), asked, 0.01 * asked);
  EXPECT_NEAR(hd_.boundaryInflow, asked, 1e-9 * asked);
  EXPECT_LT(hd_.clippedVolume, 1e-3 * asked);
}

INSTANTIATE_TEST_SUITE_P(Order, DefaultsInOrder, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 1 ? "first" : "second"; });

// Squares keep the step of their side; a right triangle takes the diameter of its inscribed
// circle. A fine mesh at a long overall step takes its CFL step (the former default minimum of
// 0.01 s held it above), and a user's "dt_min_HD" above it is reported once.
TEST_F(Defaults, MinimumStepNeverOverridesTheCFLStep) {
  for (const auto split : {tavrintest::CellSplit::kQuads, tavrintest::CellSplit::kOneWay}) {
    for (const char* minimum : {"", "SOLUTION_TECHNIQUE { dt_min_HD = 0.01 }"}) {
      SCOPED_TRACE(std::string(split == tavrintest::CellSplit::kQuads ? "squares " : "triangles ") + minimum);
      TearDown();
      hd_ = HDModule{};
      time_ = 0.0;
      tavrintest::ChannelSpec spec = RightTriangles(10, 2, 0.02);
      spec.split = split;
      Setup(spec, minimum, 1.0);
      const double side = 0.02, c = std::sqrt(kG * 1.0);
      const double length = split == tavrintest::CellSplit::kQuads ? side : 2.0 * side / (2.0 + std::sqrt(2.0));
      const double dt = CalcSubStepHD(hd_, Mesh(), 0.0, 1.0);
      if (minimum[0] == '\0') {
        // 0.0032 s for the squares, exactly the step of their side.
        if (split == tavrintest::CellSplit::kQuads) { EXPECT_EQ(dt, FitTimeStep(side / (2.0 * c), 1.0)); }
        EXPECT_NEAR(dt, FitTimeStep(length / (2.0 * c), 1.0), 1e-12 * dt);
      } else {
        EXPECT_NEAR(dt, FitTimeStep(0.01, 1.0), 1e-12);
        CalcSubStepHD(hd_, Mesh(), dt, 1.0);
      }
      const std::string log = LogText(9);
      const std::string warning = "Warning: \"dt_min_HD\" (0.01 s) is longer than the stable time step";
      const std::size_t at = log.find(warning);
      EXPECT_EQ(at != std::string::npos, minimum[0] != '\0') << log;
      if (at != std::string::npos) {
        EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;  // once
        EXPECT_NE(log.find("CFL condition violated in HD calculation"), std::string::npos) << log;
      } else {
        EXPECT_EQ(log.find("CFL condition violated"), std::string::npos) << log;
      }
    }
  }
}
