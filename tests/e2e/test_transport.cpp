// End-to-end runs with the transport module: a tidal channel whose components stay uniform and
// keep their mass to rounding, with every output kind written, and every kind of bad transport
// input stopped with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>

#include "e2e/Process.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::ProcessResult;

// A channel of 8 x 2 squares of 10 m, 2 m deep; node code 2 (the west end) is open to a tide.
std::string ChannelMesh() {
  // Builds the 8-column channel with a flat bed at -2.0 and node codes that check the west end
  // first: the corners (0,0) and (0,2) take code 2, not 1. The rest of j == 0 and j == 2 (south
  // and north edges) and of i == 8 (east end) take 1, and interior nodes take 0.
  return tavrintest::ChannelMesh(
      8, [](int) { return -2.0; }, [](int i, int j) { return i == 0 ? 2 : (j == 0 || j == 2 || i == 8 ? 1 : 0); }, 10.0);
}

// hdMode goes into both MODULE_SELECTION and HYDRODYNAMIC_MODULE so the two agree. The 600 s soft
// start on code 2 spans half of the 20 x 60 = 1200 s run. Only the TRANSPORT_MODULE body differs
// from case to case.
std::string SetupText(const std::string& transport, const std::string& hdSolution = "", const std::string& hdMode = "2") {
  return "TesselHD {\n"
         "  TIME {\n start_time = 2004, 1, 1, 0, 0, 0\n time_step_interval = 60\n number_of_time_steps = 20\n }\n"
         "  MODULE_SELECTION {\n mode_of_hydrodynamic_module = " + hdMode + "\n mode_of_transport_module = 2\n }\n"
         "  DOMAIN { file_name = \"channel.mesh\" }\n"
         "  HYDRODYNAMIC_MODULE { mode = " + hdMode + "\n CORIOLIS { type = 0 }\n FLOOD_AND_DRY { type = 1 }\n" + hdSolution +
         "\n"
         "    BOUNDARY_CONDITIONS { CODE_2 { type = 6\n format = 0\n constant_value = 0.3\n"
         "      type_of_soft_start = 1\n soft_time_interval = 600 } } }\n"
         "  TRANSPORT_MODULE {\n" + transport + "\n  }\n}\n";
}

// Each test writes channel.mesh into its own run directory before any Run, since every setup here
// names that file.
class TransportRun : public tavrintest::EngineTest {
 protected:
  void SetUp() override { dir_.write("channel.mesh", ChannelMesh()); }
};

// The tide fills the channel from the sea boundary, which brings water at the channel's own
// concentrations (7.3 and 1): both stay uniform and every budget closes, with first- and
// second-order flow, also for a module that starts three steps after the run.
TEST_F(TransportRun, UniformComponentsKeepUniformAndTheirMassWithTheLiveFlow) {
  // The empty string keeps the hydrodynamic defaults, so the same transport case runs once per
  // flow setup.
  for (const char* hdSolution : {"", "SOLUTION_TECHNIQUE { scheme_of_time_integration = 2\n"
                                     "scheme_of_space_discretization_horizontal = 2 }"}) {
    // Labels each failure with the flow setup that produced it.
    SCOPED_TRACE(hdSolution);
    // Only component 1 has a boundary section on code 2. The section output's line at x = 40 from
    // y = 0 to 20 crosses the 80 m by 20 m channel at its middle.
    const ProcessResult r = Run(SetupText(
        "mode = 2\n"
        "TIME { start_time_step = 3 }\n"
        "COMPONENTS { number_of_components = 2 }\n"
        "SOLUTION_TECHNIQUE { scheme_of_time_integration = 3\n scheme_of_space_discretization_horizontal = 2 }\n"
        "INITIAL_CONDITIONS { COMPONENT_1 { constant_value = 7.3 }\n COMPONENT_2 { constant_value = 1 } }\n"
        "BOUNDARY_CONDITIONS { CODE_2 { COMPONENT_1 { type = 2\n constant_value = 7.3 } } }\n"
        "OUTPUTS { number_of_outputs = 3\n print_total_mass_budget = 1\n"
        "  OUTPUT_1 { include = 1\n file_name = \"map.vdsu\"\n PARAMETERS_2D { MASS_2 = 1 } }\n"
        "  OUTPUT_2 { include = 1\n file_name = \"budget.vds0\"\n type = 3 }\n"
        "  OUTPUT_3 { include = 1\n file_name = \"section.vds0\"\n type = 4\n format = 1\n"
        "    LINE { x_first = 40\n y_first = 0\n x_last = 40\n y_last = 20 } } }", hdSolution));
    // ASSERT stops here so the log parsing below never runs on a failed run.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
    const std::string log = Log();
    for (const char* text : {" Transport equations", "Transport Simulation", "Solve Advection-Dispersion eq.",
                             "Total mass budget - Concentration - component 2", "Normal run completion"})
      EXPECT_NE(log.find(text), std::string::npos) << text;
    for (const char* file : {"map.vdsu", "budget.vds0", "section.vds0"})
      EXPECT_TRUE(tavrintest::FileExists(dir_.file(file)));
    // Each pattern captures the number after the label, allowing a sign, a decimal point and an
    // exponent.
    const std::regex inflow(R"(Boundary inflow\s+: ([-0-9.e+]+))"), error(R"(Mass error\s+: ([-0-9.e+]+))"),
        mass(R"(Final mass\s+: ([-0-9.e+]+))");
    std::smatch m;
    // Each pass searches rest from its start for the three figures, then cuts rest after the mass
    // error. The second pass therefore reads component 2's budget, which relies on each block
    // printing all three figures before the next block begins.
    std::string rest = log;
    double totals[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(std::regex_search(rest, m, mass));
      const double total = totals[k] = std::stod(m[1]);
      ASSERT_TRUE(std::regex_search(rest, m, inflow));
      // The rising tide brings water in at the west end, so both components must show inflow.
      EXPECT_GT(std::stod(m[1]), 0.0);
      ASSERT_TRUE(std::regex_search(rest, m, error));
      // The tolerance is relative to the final mass: a final mass of 1000 allows an error below
      // 1e-8.
      EXPECT_LT(std::fabs(std::stod(m[1])), 1e-11 * total);
      rest = m.suffix();
    }
    // Uniform concentrations 7.3 and 1 in the same water.
    EXPECT_NEAR(totals[0] / totals[1], 7.3, 1e-12 * 7.3);
  }
}

// Each case replaces only the TRANSPORT_MODULE body. The run must stop with exit code 1, show its
// message somewhere and never reach normal completion.
TEST_F(TransportRun, BadInputStopsWithAClearMessage) {
  struct Case {
    const char* name;
    std::string transport;
    const char* message;
  };
  const Case cases[] = {
      {"mode", "mode = 1", "mode is illegal"},
      {"start step", "mode = 2\nTIME { start_time_step = -1 }", "Illegal start time step"},
      {"no components", "mode = 2\nCOMPONENTS { number_of_components = 0 }", "Number of components must be a positive number"},
      {"component type", "mode = 2\nCOMPONENTS { COMPONENT_1 { type = 3 } }", "type: value 3 is not defined"},
      {"limits", "mode = 2\nCOMPONENTS { COMPONENT_1 { minimum_value = 2\nmaximum_value = 1 } }", "is larger than maximum_value"},
      {"time scheme", "mode = 2\nSOLUTION_TECHNIQUE { scheme_of_time_integration = 4 }", "scheme_of_time_integration: value 4"},
      {"negative dispersion", "mode = 2\nDISPERSION { HORIZONTAL_DISPERSION { COMPONENT_1 { DISPERSION_COEFFICIENT { constant_value = -1 } } } }",
       "Dispersion must not be negative"},
      {"dispersion format", "mode = 2\nDISPERSION { HORIZONTAL_DISPERSION { COMPONENT_1 { DISPERSION_COEFFICIENT { format = 1 } } } }",
       "Format not supported for dispersion coef."},
      {"dispersion from TS", "mode = 2\nDISPERSION { HORIZONTAL_DISPERSION { COMPONENT_1 { type = 3 } } }",
       "Dispersion map from TS module is not declared"},
      {"dispersion type", "mode = 2\nDISPERSION { HORIZONTAL_DISPERSION { COMPONENT_1 { type = 9 } } }", "Type not supported for dispersion"},
      {"negative decay", "mode = 2\nDECAY { COMPONENT_1 { type = 1\nconstant_value = -1 } }", "Decay rate must not be negative"},
      {"decay format", "mode = 2\nDECAY { COMPONENT_1 { type = 1\nformat = 2 } }", "Format not supported for decay"},
      {"decay series too short", "mode = 2\nDECAY { COMPONENT_1 { type = 1\nformat = 1\nfile_name = \"tide.vds0\" } }",
       "does not cover the entire simulation"},
      {"sources", "mode = 2\nSOURCES { number_of_sources = 1 }", "SetupSourceAD: Not implemented"},
      {"infiltration", "mode = 2\nINFILTRATION { type = 1 }", "type: value 1 is not defined"},
      {"initial type", "mode = 2\nINITIAL_CONDITIONS { COMPONENT_1 { type = 2 } }", "Initial condition type not supported"},
      {"initial format", "mode = 2\nINITIAL_CONDITIONS { COMPONENT_1 { format = 1 } }", "Initial condition format not supported"},
      {"boundary type", "mode = 2\nBOUNDARY_CONDITIONS { CODE_2 { COMPONENT_1 { type = 6 } } }", "Format not supported for data input"},
      {"boundary code", "mode = 2\nBOUNDARY_CONDITIONS { CODE_5 { COMPONENT_1 { type = 1 } } }",
       "CODE_5 names a boundary code the mesh does not have"},
      {"map on another mesh", "mode = 2\nINITIAL_CONDITIONS { COMPONENT_1 { format = 2\nfile_name = \"other.vdsu\" } }",
       "is on another mesh than the model's"},
      {"output type", "mode = 2\nOUTPUTS { number_of_outputs = 1\nOUTPUT_1 { include = 1\nfile_name = \"a.vdsu\"\ntype = 5 } }",
       "WriteOutputTR: Output type not supported"},
  };
  // The "decay series too short" case needs a tide.vds0 in the run directory. It is copied byte
  // for byte from the quickstart example through rdbuf.
  std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/examples/quickstart/tide.vds0", std::ios::binary);
  std::ofstream(dir_.file("tide.vds0"), std::ios::binary) << in.rdbuf();
  // A map on a mesh of two triangles, not the channel's.
  dir_.write("other.mesh", "4 NON-UTM\n1 0 0 -1 1\n2 80 0 -1 1\n3 80 20 -1 1\n4 0 20 -1 1\n2 3 21\n1 1 2 3\n2 1 3 4\n");
  // Values 1 and 2 for the two elements of other.mesh, which has the channel's 80 m by 20 m extent
  // but a different element layout.
  dir_.write("other.csv", "element,Concentration\n1,1\n2,2\n");
  // Builds other.vdsu for the "map on another mesh" case; without it that case would fail for
  // another reason than the mesh mismatch.
  ASSERT_EQ(tavrintest::MapFromCsv(dir_.path(), "other.csv", "other.mesh", "other.vdsu", "Concentration:999").exitCode,
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Run(SetupText(c.transport));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // Unfolded joins continuation lines, so a message wrapped across lines still matches as one
    // text.
    const std::string all = tavrintest::Unfolded(r.out + r.err + Log());
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
    // A case that reports its message but still completes normally also fails here.
    EXPECT_EQ(all.find("Normal run completion"), std::string::npos);
  }
}

}  // namespace
