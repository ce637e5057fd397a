// Decoupled flow: a run that computes the flow stores it, a run in mode 1 replays it. The replay
// gives the computing run's levels and currents at the same steps, keeps its own mass budget
// closed, and refuses flow data of another mesh, a cut file and a period the data do not cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/DataFile.h"
#include "e2e/Process.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::ProcessResult;
using tavrintest::ReadFile;

// nx x 2 quadrilaterals of 1 m. The bed rises towards the western wall, which stands dry above
// the datum; the eastern end (node code 2) is open.
std::string ChannelMesh(int nx) {
  return tavrintest::ChannelMesh(
      nx, [nx](int i) { return i < nx / 2 ? -1.0 + 0.08 * (nx / 2 - i) : -1.0; },
      [nx](int i, int j) { return i == nx ? 2 : (i == 0 || j == 0 || j == 2 ? 1 : 0); });
}

// Water set moving east at 0.5 m/s drains through a free outflow; the shore moves as it drains.
std::string CaseText(int mode, int steps, const std::string& decoupling, const std::string& folder) {
  return "TesselHD {\n  TIME {\n    start_time = 2000, 1, 1, 0, 0, 0\n    time_step_interval = 1\n"
         "    number_of_time_steps = " + std::to_string(steps) + "\n  }\n"
         "  MODULE_SELECTION { mode_of_hydrodynamic_module = " + std::to_string(mode) + " }\n"
         "  DOMAIN { file_name = \"channel.mesh\" }\n  HYDRODYNAMIC_MODULE {\n    mode = " + std::to_string(mode) +
         "\n    CORIOLIS { type = 0 }\n"
         "    FLOOD_AND_DRY { type = 1\n drying_depth = 0.002\n flooding_depth = 0.005\n mass_depth = 0.005 }\n"
         "    INITIAL_CONDITIONS { type = 1\n      u_velocity_constant = 0.5 }\n"
         "    BOUNDARY_CONDITIONS { CODE_2 { type = 9 } }\n" + decoupling +
         "    OUTPUTS {\n      number_of_outputs = 2\n      print_total_mass_budget = 1\n"
         "      OUTPUT_1 { include = 1\n file_name = \"" + folder + "/area.vdsu\"\n"
         "        PARAMETERS_2D { TOTAL_WATER_DEPTH = 1\n SURFACE_ELEVATION = 1\n U_VELOCITY = 1\n V_VELOCITY = 1 } }\n"
         "      OUTPUT_2 { include = 1\n file_name = \"" + folder + "/budget.vds0\"\n type = 3 }\n"
         "    }\n  }\n}\n";
}

std::string Decoupling(const std::string& body) { return "    DECOUPLING {\n" + body + "\n    }\n"; }

// Every value of every item of every record of a result file, with the step numbers.
struct Records {
  std::vector<std::int32_t> steps;
  std::vector<std::vector<float>> values;  // per record, items one after the other
};

Records ReadRecords(const std::string& path) {
  Records r;
  DataFile df;
  int st = 0;
  if (VdsOpenRead(df, path, {}, &st) != 0) return r;
  for (std::int64_t k = 0; k < df.time.count; ++k) {
    r.steps.push_back(VdsStepNumber(df, k));
    std::vector<float> all;
    for (int i = 1; i <= df.itemCount; ++i) {
      std::vector<float> v(static_cast<std::size_t>(df.items[static_cast<std::size_t>(i - 1)].elements));
      VdsReadDynamic(df, i, k, v.data(), static_cast<std::int64_t>(v.size()), 0, &st);
      all.insert(all.end(), v.begin(), v.end());
    }
    r.values.push_back(std::move(all));
  }
  VdsClose(df, &st);
  return r;
}

class Decoupled : public tavrintest::EngineTest {
 protected:
  void SetUp() override { dir_.write("channel.mesh", ChannelMesh(40)); }
  // The log with fatal-error lines joined again.
  std::string Log() const { return tavrintest::Unfolded(EngineTest::Log()); }
};

// The replay's records match the computing run's at every stored step: depths to the stored
// precision, levels and currents to single precision.
void ExpectSameRecords(const Records& computed, const Records& replayed, int every) {
  ASSERT_FALSE(replayed.steps.empty());
  std::size_t matched = 0;
  for (std::size_t k = 0; k < replayed.steps.size(); ++k) {
    const std::int32_t step = replayed.steps[k];
    if (step % every != 0) continue;
    ASSERT_LT(static_cast<std::size_t>(step), computed.values.size());
    const std::vector<float>& a = computed.values[static_cast<std::size_t>(step)];
    const std::vector<float>& b = replayed.values[k];
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 2e-5) << "step " << step << " value " << i;
    ++matched;
  }
  EXPECT_GE(matched, 3u);
}

// The replay gives the computed flow and closes its own budget; flow data of another period,
// a cut file, a missing section and another mesh are refused.
TEST_F(Decoupled, ReplayGivesTheComputedFlowAndRefusesFlowThatDoesNotFit) {
  ProcessResult r = Run(CaseText(2, 20, Decoupling("include = 1\nfile_name = \"flow/every1.vds1\""), "computed"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
  // A second computing run stores the flow of five steps at a time in single precision.
  const std::string five = "include = 1\nfile_name = \"flow/every5.vds1\"\ntime_step_frequency = 5\nprecision = 1";
  r = Run(CaseText(2, 20, Decoupling(five), "computed5"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
  const Records computed = ReadRecords(dir_.file("computed/area.vdsu"));
  ASSERT_EQ(computed.steps.size(), 21u);

  r = Run(CaseText(1, 20, Decoupling("file_name = \"flow/every1.vds1\""), "replay"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
  std::string log = Log();
  EXPECT_NE(log.find(" Decoupled flow\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Normal run completion"), std::string::npos);
  EXPECT_EQ(log.find("Warning: DECOUPLING"), std::string::npos) << log;
  ExpectSameRecords(computed, ReadRecords(dir_.file("replay/area.vdsu")), 1);

  // The replay's own budget: what left through the boundary matches the volume lost.
  const Records budget = ReadRecords(dir_.file("replay/budget.vds0"));
  ASSERT_EQ(budget.values.size(), 21u);
  const std::vector<float>& last = budget.values.back();
  EXPECT_GT(last[5], 1.0f);                        // boundary outflow (m3)
  EXPECT_LT(std::fabs(last[8]), 1e-6f * last[0]);  // volume error against the total

  // Five steps an interval, single precision: the same records at the interval ends.
  r = Run(CaseText(1, 20, Decoupling("file_name = \"flow/every5.vds1\""), "replay5"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
  ExpectSameRecords(computed, ReadRecords(dir_.file("replay5/area.vdsu")), 5);

  // Flow data that do not fit the run are refused.
  const std::string flow = dir_.file("flow/every1.vds1"), cut = dir_.file("cut.vds1");
  std::filesystem::copy_file(flow, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(flow) - 500);
  const struct {
    std::string setup, message;
  } cases[] = {
      {CaseText(1, 21, Decoupling("file_name = \"flow/every1.vds1\""), "r"), "which does not cover the run"},
      {CaseText(1, 20, Decoupling("file_name = \"cut.vds1\""), "r"), "damaged or was cut short"},
      {CaseText(1, 20, "", "r"), "the section \"DECOUPLING\" with \"file_name\" is missing"},
      {"", "was written on another mesh"},  // the same setup on a longer channel
  };
  for (const auto& c : cases) {
    if (c.setup.empty()) dir_.write("channel.mesh", ChannelMesh(41));
    r = Run(c.setup.empty() ? CaseText(1, 20, Decoupling("file_name = \"flow/every1.vds1\""), "r") : c.setup);
    EXPECT_EQ(r.exitCode, 1) << c.message << "\n" << Log();
    EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Normal run completion"), std::string::npos);
  }
}

// A tracer scenario on the bundled estuary, coupled and then on its replayed flow: sea water
// at the estuary's own salinity keeps it uniform, a decaying dye is flushed out, and the
// component budgets close on the replay as on the coupled run.
TEST_F(Decoupled, TracerScenarioOnTheReplayedFlow) {
  const std::string example = std::string(TAVRIN_SOURCE_DIR) + "/examples/tracer/";
  for (const char* f : {"estuary.mesh", "tide.vds0"})
    std::filesystem::copy_file(example + f, dir_.file(f), std::filesystem::copy_options::overwrite_existing);
  // Intervals of one and of four overall steps (30 minutes and 2 hours).
  for (const int every : {1, 4}) {
    SCOPED_TRACE("time_step_frequency " + std::to_string(every));
    std::string text = ReadFile(example + "tracer.skf");
    auto replace = [&](const std::string& from, const std::string& to) {
      const std::size_t k = text.find(from);
      ASSERT_NE(k, std::string::npos) << from;
      text.replace(k, from.size(), to);
    };
    replace("COMPONENT_1 { constant_value = 0 }", "COMPONENT_1 { constant_value = 30 }");
    replace("number_of_time_steps = 48", "number_of_time_steps = 8");  // 4 hours of the flood
    replace("    OUTPUTS {\n      number_of_outputs = 0",
            "    DECOUPLING { include = 1\n file_name = \"flow.vds1\"\n time_step_frequency = " +
                std::to_string(every) + " }\n    OUTPUTS {\n      number_of_outputs = 0");
    std::filesystem::remove_all(dir_.file("coupled"));
    ProcessResult r = Run(text);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
    std::filesystem::rename(dir_.file("results"), dir_.file("coupled"));
    replace("mode_of_hydrodynamic_module = 2", "mode_of_hydrodynamic_module = 1");
    replace("  HYDRODYNAMIC_MODULE {\n    mode = 2", "  HYDRODYNAMIC_MODULE {\n    mode = 1");
    replace("DECOUPLING { include = 1\n", "DECOUPLING { ");
    r = Run(text);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();

    const Records coupled = ReadRecords(dir_.file("coupled/concentrations.vdsu"));
    const Records replay = ReadRecords(dir_.file("results/concentrations.vdsu"));
    ASSERT_EQ(coupled.values.size(), replay.values.size());
    ASSERT_GT(replay.values.size(), 4u);
    const std::size_t ne = replay.values.back().size() / 2;
    double salinity = 0.0, tracer = 0.0, dye = 0.0, lowest = 0.0;
    for (std::size_t k = 0; k < replay.values.size(); ++k)
      for (std::size_t e = 0; e < ne; ++e) {
        // Dry elements hold the delete value; inside a stored interval the replay counts an element
        // wet when either end of the interval is, so compare where both hold water.
        if (std::fabs(replay.values[k][e]) < 1e-30f || std::fabs(coupled.values[k][e]) < 1e-30f) continue;
        salinity = std::max(salinity, std::fabs(static_cast<double>(replay.values[k][e]) - 30.0));
        tracer = std::max(tracer, std::fabs(static_cast<double>(replay.values[k][ne + e] - coupled.values[k][ne + e])));
        dye = std::max(dye, static_cast<double>(coupled.values[k][ne + e]));
        lowest = std::min(lowest, static_cast<double>(replay.values[k][ne + e]));
      }
    EXPECT_LT(salinity, 30.0 * 1e-6);  // uniform to the file's single precision
    EXPECT_GT(dye, 0.5);
    EXPECT_GE(lowest, 0.0);
    // The replay's fluxes are the means over each stored interval: the dye follows the coupled
    // one closely with one step an interval (0.009 seen), more loosely with four (0.11 seen).
    EXPECT_LT(tracer, every == 1 ? 0.02 : 0.2) << "largest difference of the dye, coupled against replayed flow";
    const std::string log = Log();
    for (const char* component : {"Salinity", "Tracer"}) {
      const std::size_t at = log.find(std::string(" Total mass budget - ") + component);
      ASSERT_NE(at, std::string::npos) << log;
      const std::size_t e = log.find("Mass error               : ", at);
      ASSERT_NE(e, std::string::npos);
      const double error = std::stod(log.substr(e + 27));
      const double initial = std::stod(log.substr(log.find("Initial mass             : ", at) + 27));
      EXPECT_LT(std::fabs(error), 1e-11 * initial) << component;
    }
    std::printf("intervals of %d steps: largest dye difference, coupled against replayed flow, %.3g\n", every,
                tracer);
  }
}

}  // namespace
