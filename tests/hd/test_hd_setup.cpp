// Hydrodynamic set-up: the solution-technique defaults and their echo, the equation choices,
// the GPU refusals and the initial state with dry and flooded elements.
#include <gtest/gtest.h>

#include <string>

#include "base/Log.h"
#include "hd/HDModule.h"
#include "hd/HotStart.h"
#include "io/MeshFiles.h"
#include "mesh/Domain.h"
#include "setup/SetupFile.h"
#include "support/AllocationCounter.h"
#include "support/SetupFileTest.h"
#include "support/TestSupport.h"

namespace {

// Two triangles of a 10 m square; node 3 (10, 10) has its bed above the datum (+0.5 m).
const char* const kMesh =
    "4 NON-UTM\n1 0 0 -2 1\n2 10 0 -0.3 1\n3 10 10 0.5 1\n4 0 10 -2 1\n2 3 21\n1 1 2 4\n2 2 3 4\n";

class HDSetup : public tavrintest::SetupFileTest {
 protected:
  // Reads DOMAIN and HYDRODYNAMIC_MODULE { body } with a 60 s overall step, after closing what
  // an earlier Run in the same test opened. The mesh is plain Cartesian ("NON-UTM"), which has
  // no latitude: Coriolis forcing is off.
  HDModule Run(const std::string& body, bool gpu = false, double duration = 0.0) {
    TearDown();
    dir_.write("m.mesh", kMesh);
    OpenSetup(" DOMAIN {\n  file_name = \"m.mesh\"\n }\n HYDRODYNAMIC_MODULE {\n" + body + "\n  CORIOLIS { type = 0 }\n }");
    DomainSettings domain;
    SetupSpaceDiscretization(domain);
    HDModule hd;
    hd.simStart = MakeDateTime(CalendarDate{2020, 1, 1, 0, 0, 0.0});
    hd.simEnd = AddSeconds(hd.simStart, duration);
    SetupHD(hd, 2, 2, 0, 60.0, gpu);
    InitialStateHD(hd, g_meshTable.meshes[0]);
    return hd;
  }
};

// A grid over the 10 m square (cells of 1 m, centres 0.5 .. 9.5) starting 2020-01-01, hourly
// steps; item i of step k holds value(i, k, x, y).
template <class F>
void WriteSquareGrid(const std::string& file, int items, int steps, F value, int n = 10) {
  tavrintest::AxisFile g;
  g.axis.dimension = 2;
  g.axis.n[0] = g.axis.n[1] = n;
  g.axis.origin[0] = g.axis.origin[1] = 0.5;
  g.axis.step[0] = g.axis.step[1] = 1.0;
  g.itemTypes.assign(static_cast<std::size_t>(items), 999);
  g.steps.assign(static_cast<std::size_t>(steps), std::vector<std::vector<float>>(static_cast<std::size_t>(items)));
  for (int k = 0; k < steps; ++k)
    for (int i = 0; i < items; ++i)
      for (int j = 0; j < n; ++j)
        for (int q = 0; q < n; ++q)
          g.steps[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)].push_back(
              static_cast<float>(value(i + 1, k, 0.5 + q, 0.5 + j)));
  ASSERT_TRUE(tavrintest::WriteAxisFile(file, g));
}

}  // namespace

// Every solver keyword at its default, echoed as such (in sections the file leaves out one level
// below the section's line), and the defaults that follow second order in space and flooding and
// drying type 1.
TEST_F(HDSetup, SolutionTechniqueDefaultsAndEcho) {
  HDModule hd = Run("mode = 2");
  EXPECT_EQ(hd.solution.dtMinHD, 1e-6);  // far below any stable step: the CFL step rules
  EXPECT_EQ(hd.solution.bedResistanceDiscretization, 1);
  EXPECT_EQ(hd.solution.cflCorrectionHD, 0);
  EXPECT_EQ(hd.formulation, 1);
  std::string log = LogText();
  for (const char* line :
       {"Section: SOLUTION_TECHNIQUE (default)", "scheme_of_time_integration : 1 (default)",
        "scheme_of_space_discretization_horizontal : 1 (default)", "type_of_entropy_fix : 1 (default)",
        "CFL_critical_HD : 1 (default)", "dt_min_HD : 1e-06 (default)", "dt_max_HD : 60 (default)",
        "Section: INITIAL_CONDITIONS (default)", "Section: FLOOD_AND_DRY (default)",
        "Section: TIME (default)", "time_step_factor : 1 (default)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(log.find("\n      type_of_Riemann_solver : 1 (default)"), std::string::npos) << log;

  hd = Run("FLOOD_AND_DRY { type = 1 }\nSOLUTION_TECHNIQUE {\n"
           "scheme_of_space_discretization_horizontal = 2\n}\nEQUATION { formulation = 4 }");
  EXPECT_EQ(hd.formulation, 1);
  EXPECT_EQ(hd.solution.faceValueLimiter, 2);
  EXPECT_EQ(hd.solution.preserveDU, -1);
  EXPECT_EQ(hd.solution.faceAverageD, 1);
  EXPECT_EQ(hd.solution.bedResistanceDiscretization, 2);
  EXPECT_EQ(hd.solution.cflCorrectionHD, 1);
  log = LogText();
  for (const char* line : {"face_value_limiter : 2 (default)", "CFL_correction_HD : 1 (default)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(HDSetup, InitialStateClassifiesDryAndFloodedElements) {
  // Element 1: mean node levels -1.433 (wet at eta 0); element 2: mean (-0.3 + 0.5 - 2)/3 = -0.6,
  // so eta = -0.55 leaves 0.05 m: flooded; eta = -0.7 dry.
  HDModule hd = Run("FLOOD_AND_DRY { type = 1 }\nINITIAL_CONDITIONS { type = 1\n"
                    "surface_elevation_constant = -0.55\n u_velocity_constant = 0.5 }");
  ASSERT_EQ(hd.numElements, 2);
  EXPECT_EQ(hd.wet[1], kWet);
  EXPECT_EQ(hd.wet[2], kFlooded);
  EXPECT_NEAR(hd.h[2], 0.05, 1e-12);
  EXPECT_EQ(hd.u[2], 0.0);
  EXPECT_EQ(hd.p[2], 0.0);
  EXPECT_NEAR(hd.p[1], 0.5 * hd.h[1], 1e-12);
  EXPECT_NEAR(hd.blowUpElevation, 1000.0 + hd.d[1], 1e-12);
  hd.p[1] = 0.3;
  CalcVelocityFromFlux(hd);
  EXPECT_NEAR(hd.u[1], 0.3 / hd.h[1], 1e-15);
  EXPECT_EQ(hd.u[2], 0.0);

  hd = Run("FLOOD_AND_DRY { type = 1 }\nINITIAL_CONDITIONS { type = 1\n surface_elevation_constant = -0.7 }");
  EXPECT_EQ(hd.wet[2], kDry);
  EXPECT_EQ(hd.h[2], 0.0);
  EXPECT_EQ(hd.p[2], 0.0);
  const std::string wetStart = LogText(9);
  // A start without water, or without a wet element, is warned about; a wet start is not.
  Run("FLOOD_AND_DRY { type = 1 }\nINITIAL_CONDITIONS { type = 1\n surface_elevation_constant = -5 }");
  const std::string empty = LogText(9);
  Run("FLOOD_AND_DRY { type = 1\n mass_depth = 5 }\nINITIAL_CONDITIONS { type = 1\n surface_elevation_constant = 0 }");
  const std::string flooded = LogText(9);
  const std::string noWater = "The initial water volume is 0: every element is dry at the start";
  const std::string noWet = "Every element is dry at the start (no element is wet; initial water volume";
  EXPECT_EQ(wetStart.find("Warning: The initial water volume"), std::string::npos) << wetStart;
  EXPECT_EQ(wetStart.find(noWet), std::string::npos) << wetStart;
  EXPECT_NE(empty.find(noWater), std::string::npos) << empty;
  EXPECT_NE(flooded.find(noWet), std::string::npos) << flooded;
}

TEST_F(HDSetup, SubStepsAllocateNothing) {
  if (!tavrintest::AllocationCountingAvailable()) GTEST_SKIP() << "allocation counting is off in sanitizer builds";
  // Second order in space and time, flooding and drying, the velocity limiter and the filter:
  // after the first steps (the gradient stencil is kept then) a sub-step allocates nothing.
  HDModule hd = Run("FLOOD_AND_DRY { type = 1 }\nINITIAL_CONDITIONS { type = 1\n"
                    "surface_elevation_constant = -0.2\n u_velocity_constant = 0.3 }\n"
                    "SOLUTION_TECHNIQUE {\nscheme_of_time_integration = 2\n"
                    "scheme_of_space_discretization_horizontal = 2\ntype_of_filtering = 1\n}", false, 600.0);
  double t = 0.0;
  auto steps = [&](int n) {
    for (int k = 0; k < n; ++k) {
      const double dt = CalcSubStepHD(hd, g_meshTable.meshes[0], t, t + 60.0);
      t += dt;
      ASSERT_EQ(StepHD(hd, g_meshTable.meshes[0], t, dt), 0);
    }
  };
  steps(3);
  tavrintest::CountAllocations(true);
  steps(5);
  tavrintest::CountAllocations(false);
  EXPECT_EQ(tavrintest::Allocations(), 0);
  EXPECT_GT(hd.numSubSteps, 5);
  // The counter does count.
  tavrintest::CountAllocations(true);
  std::vector<double> one(3);
  tavrintest::CountAllocations(false);
  EXPECT_EQ(tavrintest::Allocations(), 1);
}

// Constants that look like another quantity are warned about: a Manning M of 0.03 is an n.
TEST_F(HDSetup, ImplausibleConstantsAreWarnedAbout) {
  Run("BED_RESISTANCE { type = 4\n MANNING_NUMBER { constant_value = 0.03 } }");
  const std::string log = LogText(9);
  EXPECT_NE(log.find("Warning: MANNING_NUMBER: constant_value 0.03 is implausible for Manning's M (expected 1 .. "
                     "200 m^(1/3)/s); a Manning M below 1 looks like Manning's n (M = 1/n)"),
            std::string::npos)
      << log;
}

// Type 2 interpolates a grid to the centroids; a grid not covering the mesh is logged.
TEST_F(HDSetup, InitialConditionsFromDataFiles) {
  // Type 2: the surface elevation from a grid, interpolated to the centroids (10/3, 10/3) and
  // (20/3, 20/3); velocities zero.
  WriteSquareGrid(dir_.file("eta.vds2"), 1, 1, [](int, int, double x, double y) { return 0.1 + 0.01 * x + 0.02 * y; });
  HDModule hd = Run("INITIAL_CONDITIONS { type = 2\n file_name_2d = \"eta.vds2\" }");
  EXPECT_NEAR(hd.eta[1], 0.1 + 0.3 * 10.0 / 3.0 * 0.1, 1e-6);
  EXPECT_NEAR(hd.eta[2], 0.1 + 0.3 * 20.0 / 3.0 * 0.1, 1e-6);
  EXPECT_NEAR(hd.h[2], hd.eta[2] + 0.6, 1e-6);
  EXPECT_EQ(hd.u[1], 0.0);
  // A grid over the lower left 6 x 6 m: the centroid (20/3, 20/3) lies outside and takes the
  // value of the nearest grid point (5.5, 5.5). (A grid beside the mesh is refused.)
  WriteSquareGrid(dir_.file("small.vds2"), 1, 1, [](int, int, double x, double) { return x; }, 6);
  hd = Run("INITIAL_CONDITIONS { type = 2\n file_name_2d = \"small.vds2\" }");
  EXPECT_NEAR(hd.eta[1], 10.0 / 3.0, 1e-6);
  EXPECT_NEAR(hd.eta[2], 5.5, 1e-6);
  EXPECT_NE(LogText().find("1 of 2 elements lie outside the data of"), std::string::npos) << LogText();

  // Type 3: h, u, v (items 1 .. 3) and, when asked for, the still-water depth (item 4). Element
  // 2 gets a total depth of 0.05 m: flooded, so its velocity is dropped.
  WriteSquareGrid(dir_.file("full.vds2"), 4, 1, [](int item, int, double x, double y) {
    return item == 1 ? 2.0 - 0.2925 * (x + y) / 2.0 : item == 2 ? 0.5 : item == 3 ? -0.25 : 3.0;
  });
  hd = Run("FLOOD_AND_DRY { type = 1 }\nINITIAL_CONDITIONS { type = 3\n file_name_2d = \"full.vds2\" }");
  const double h1 = 2.0 - 0.2925 * 10.0 / 3.0, h2 = 0.05;
  EXPECT_NEAR(hd.h[1], h1, 1e-5);
  EXPECT_NEAR(hd.d[1], (2.0 + 0.3 + 2.0) / 3.0, 1e-12);  // the mesh's depth is kept
  EXPECT_NEAR(hd.eta[1], hd.h[1] - hd.d[1], 1e-12);
  EXPECT_NEAR(hd.p[1], 0.5 * hd.h[1], 1e-6);
  EXPECT_NEAR(hd.q[1], -0.25 * hd.h[1], 1e-6);
  EXPECT_NEAR(hd.h[2], h2, 1e-5);
  EXPECT_EQ(hd.wet[2], kFlooded);
  EXPECT_EQ(hd.u[2], 0.0);
  hd = Run("INITIAL_CONDITIONS { type = 3\n file_name_2d = \"full.vds2\"\n still_water_depth_item_no = 4 }");
  EXPECT_NEAR(hd.d[1], 3.0, 1e-6);
  EXPECT_NEAR(hd.eta[1], hd.h[1] - 3.0, 1e-6);

  // A hot start (type 3) switches the soft starts off with a log line, unless
  // "soft_start_on_hot_start" keeps them, which is warned about; a cold start keeps them.
  const std::string wind = "WIND_FORCING { type = 1\n format = 0\n constant_speed = 10\n soft_time_interval = 3600 }\n";
  for (const char* keep : {"", "soft_start_on_hot_start = true\n"}) {
      hd = Run(wind + "INITIAL_CONDITIONS { type = 3\n file_name_2d = \"full.vds2\"\n" + keep + "}");
    const std::string log = LogText(9);
    if (keep[0] == '\0') {
      EXPECT_EQ(hd.forcing.wind.softStartType, 0);
      EXPECT_NE(log.find("Hot start: the soft starts of 1 boundary or forcing value are switched off"),
                std::string::npos) << log;
    } else {
      EXPECT_EQ(hd.forcing.wind.softStartType, 2);
      EXPECT_NE(log.find("Warning: Hot start (initial conditions type 3) with soft starts: 1 boundary or forcing "
                         "value is ramped in again"), std::string::npos) << log;
    }
  }
  hd = Run(wind + "INITIAL_CONDITIONS { type = 0 }");
  EXPECT_EQ(hd.forcing.wind.softStartType, 2);
  EXPECT_EQ(CountSoftStartsHD(hd, false), 1);
}

TEST_F(HDSetup, DepthFromAMap) {
  // Type 1 replaces the bathymetry by the map's bed level; type 2 adds a change to the mesh's.
  WriteSquareGrid(dir_.file("bed.vds2"), 1, 2, [](int, int k, double, double) { return k == 0 ? -4.0 : -5.0; });
  HDModule hd = Run("DEPTH { type = 1\n format = 2\n file_name = \"bed.vds2\" }");
  EXPECT_NEAR(hd.d[1], 4.0, 1e-6);
  EXPECT_NEAR(hd.d[2], 4.0, 1e-6);
  // Format 3 varies in time: at 30 minutes the bed lies half-way; h is kept, eta follows.
  hd = Run("DEPTH { type = 2\n format = 3\n file_name = \"bed.vds2\" }", false, 3600.0);
  const double d0 = hd.dMesh[1];
  EXPECT_NEAR(hd.d[1], d0 + 4.0, 1e-6);
  const double h = hd.h[1];
  UpdateDepthHD(hd, 1800.0);
  EXPECT_NEAR(hd.d[1], d0 + 4.5, 1e-6);
  EXPECT_EQ(hd.h[1], h);
  EXPECT_NEAR(hd.eta[1], h - hd.d[1], 1e-12);
}

// Every value an option keyword does not define stops the set-up naming the keyword; so do the
// GPU refusals, a list of the wrong length, a setting without what it needs and data files that
// cannot serve.
TEST_F(HDSetup, RefusedChoices) {
  WriteSquareGrid(dir_.file("one.vds2"), 1, 1, [](int, int, double, double) { return 0.0; });
  WriteSquareGrid(dir_.file("tiny.vds2"), 1, 1, [](int, int, double x, double) { return x; }, 2);
  const char* const second = "scheme_of_space_discretization_horizontal = 2\n";
  const struct {
    std::string body;
    bool gpu;
    const char* message;
    double duration = 0.0;
  } cases[] = {
      {"EQUATION { formulation = 2 }", false, "non-hydrostatic"},
      {"EQUATION { formulation = 3 }", true, "The non-hydrostaic formulation is not available using GPU"},
      {"SOLUTION_TECHNIQUE { type_of_Riemann_solver = 2 }", true, "This type of Riemann solver is not available"},
      {"SOLUTION_TECHNIQUE { gradient_limiter = 3 }", true, "This type of gradient limiter is not available"},
      {"SOLUTION_TECHNIQUE { type_of_Riemann_solver = 9 }", false, "type_of_Riemann_solver: value 9 is not defined"},
      {"SOLUTION_TECHNIQUE { scheme_of_time_integration = 5 }", false, "scheme_of_time_integration: value 5"},
      {"SOLUTION_TECHNIQUE { scheme_of_space_discretization_horizontal = 7 }", false,
       "scheme_of_space_discretization_horizontal: value 7"},
      {"SOLUTION_TECHNIQUE { gradient_limiter = 99 }", false, "gradient_limiter: value 99"},
      {"SOLUTION_TECHNIQUE { type_of_entropy_fix = 5 }", false, "type_of_entropy_fix: value 5"},
      {"SOLUTION_TECHNIQUE { type_of_land_condition = 9 }", false, "type_of_land_condition: value 9"},
      {"SOLUTION_TECHNIQUE { bed_resistance_discretization = 9 }", false, "bed_resistance_discretization: value 9"},
      {"SOLUTION_TECHNIQUE { " + std::string(second) + "face_value_limiter = 9 }", false,
       "face_value_limiter: value 9"},
      {"SOLUTION_TECHNIQUE { " + std::string(second) + "type_of_filtering = 9 }", false,
       "type_of_filtering: value 9"},
      {"SOLUTION_TECHNIQUE { " + std::string(second) + "gradient_calculation = 0 }", false,
       "gradient_calculation: value 0 is not defined (allowed: 1, 2, 3, 4, 5)"},
      {"SOLUTION_TECHNIQUE { " + std::string(second) + "gradient_calculation = 9 }", false,
       "gradient_calculation: value 9"},
      {"INITIAL_CONDITIONS { type = 7 }", false, "INITIAL_CONDITIONS: Type not supported (type: value 7"},
      {"DEPTH { type = 5 }", false, "Type not supported (type: value 5"},
      {"WIND_FORCING { type = 1\n format = 1\n file_name = \"w.vds0\"\n neutral_pressure = 1000 }", false,
       "\"neutral_pressure\" needs a pressure field (format 3)"},
      {"BOUNDARY_CONDITIONS { CODE_1 { type = 12\n type_of_data = 1\n constant_values = 1, 2 } }", false,
       "constant_values: 2 values given, 3 expected"},
      {"mode = 1", false, "mode is illegal"},
      // Keywords this engine cannot honour stop the run with their names instead of being ignored.
      {"TIME { time_step_factor = 2 }", false, "\"time_step_factor\" 2 is not"},
      {"TIME { start_time_step = 5 }", false, "\"start_time_step\" 5 is not"},
      // An item the file does not have, a file that is not there, an empty name, a grid beside the
      // mesh, a time-varying bathymetry of one step that cannot cover an hour, an unknown format.
      {"INITIAL_CONDITIONS { type = 2\n file_name_2d = \"one.vds2\"\n surface_elevation_item_no = 2 }", false,
       "Invalid number of items in VDS file"},
      {"INITIAL_CONDITIONS { type = 2\n file_name_2d = \"none.vds2\" }", false, "Error Reading data file"},
      {"INITIAL_CONDITIONS { type = 3 }", false, "file_name_2d"},
      {"INITIAL_CONDITIONS { type = 2\n file_name_2d = \"tiny.vds2\" }", false, "no element of the mesh lies inside"},
      {"DEPTH { type = 1\n format = 3\n file_name = \"one.vds2\" }", false, "does not cover the entire simulation",
       3600.0},
      {"DEPTH { type = 1\n format = 1\n file_name = \"one.vds2\" }", false, "Format not supported"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(Run(c.body, c.gpu, c.duration), ::testing::ExitedWithCode(1), tavrintest::Folded(c.message)) << c.body;
}
