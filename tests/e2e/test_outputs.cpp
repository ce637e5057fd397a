// Result files of whole runs: every computed item, the bed in use and the mass budget of a
// closed basin, the record after a failure, inundation statistics on cancel, files left by a
// killed run (also before their first step), write failures (the file-size limit, a deleted
// result folder), result files another run writes, and an output folder that cannot be made.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/DataFile.h"
#include "e2e/Process.h"
#include "hd/Density.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::ProcessResult;
using tavrintest::ProcessSpec;
using tavrintest::ReadFile;

using tavrintest::ChannelMesh;  // closed, bed 1 m below the datum

// Water at rest 1 m deep set moving at 0.5 m/s: it sloshes between the walls. `sections` go
// into "HYDRODYNAMIC_MODULE" before the outputs.
std::string CaseText(int steps, const std::string& outputs, const std::string& sections = "") {
  return "TesselHD {\n  TIME {\n    start_time = 2000, 1, 1, 0, 0, 0\n    time_step_interval = 1\n"
         "    number_of_time_steps = " + std::to_string(steps) + "\n  }\n  MODULE_SELECTION { }\n"
         "  DOMAIN { file_name = \"channel.mesh\" }\n  HYDRODYNAMIC_MODULE {\n    mode = 2\n    CORIOLIS { type = 0 }\n"
         "    INITIAL_CONDITIONS { type = 1\n      u_velocity_constant = 0.5 }\n" + sections +
         "    OUTPUTS {\n" + outputs + "\n    }\n  }\n}\n";
}

std::string Output(int k, const std::string& body) {
  return "      OUTPUT_" + std::to_string(k) + " {\n        include = 1\n" + body + "\n      }\n";
}

class OutputRun : public tavrintest::EngineTest {
 protected:
  void SetUp() override { dir_.write("channel.mesh", ChannelMesh(20)); }
  // Step numbers of the records of a result file; empty when it does not open.
  std::vector<std::int32_t> Steps(const std::string& name) const {
    DataFile df;
    int st = 0;
    std::vector<std::int32_t> steps;
    if (VdsOpenRead(df, dir_.file(name), {}, &st) != 0) return steps;
    for (std::int64_t k = 0; k < df.time.count; ++k) steps.push_back(VdsStepNumber(df, k));
    VdsClose(df, &st);
    return steps;
  }
};

// Every item the engine computes is written with the value the run used, and the files' node
// levels are the bed the run used after "DEPTH" (here a map that lowers the 1 m deep channel
// to 2 m). The closed basin's budget, in the log and in its file, holds the rain to round-off.
TEST_F(OutputRun, EveryComputedItemTheBedInUseAndTheBudget) {
  std::string map = "element,Bed\n";
  for (int e = 1; e <= 40; ++e) map += std::to_string(e) + ",-2\n";
  dir_.write("bed.csv", map);
  const ProcessResult made = tavrintest::MapFromCsv(dir_.path(), "bed.csv", "channel.mesh", "bed.vdsu", "Bed:100079");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string forcing =
      "    DEPTH { type = 1\n format = 2\n file_name = \"bed.vdsu\" }\n"
      "    WIND_FORCING { type = 1\n format = 0\n constant_speed = 10\n constant_direction = 270 }\n"
      "    PRECIPITATION_EVAPORATION { type_of_precipitation = 1\n PRECIPITATION { constant_value = 86.4 }\n"
      "      type_of_evaporation = 1\n EVAPORATION { constant_value = 43.2 } }\n";
  const char* keywords[] = {"STILL_WATER_DEPTH", "DENSITY", "WIND_U_VELOCITY", "WIND_V_VELOCITY", "WIND_SPEED",
                            "WIND_DIRECTION", "AIR_PRESSURE", "PRECIPITATION", "EVAPORATION", "DRAG_COEFFICIENT",
                            "EDDY_VISCOSITY", "BED_SHEARSTRESS", "BED_SHEARSTRESS_X_COMPONENT",
                            "BED_SHEARSTRESS_Y_COMPONENT"};
  std::string items = "PARAMETERS_2D {\n";
  for (const char* k : keywords) items += std::string(k) + " = 1\n";
  const ProcessResult r = Run(CaseText(3, "number_of_outputs = 2\nprint_total_mass_budget = 1\n" +
                                              Output(1, "file_name = \"all.vdsu\"\n" + items + "}") +
                                              Output(2, "file_name = \"res/budget.vds0\"\ntype = 3"),
                                       forcing));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << Log();
  const std::string log = Log();
  for (const std::string& text : {std::string(" Total mass budget (m3)\n"), std::string("  Initial volume           : 80\n"),
                                  "  File   : " + dir_.file("res/budget.vds0")})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  {
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file("res/budget.vds0")), 0);
    ASSERT_EQ(df.time.count, 4);
    ASSERT_EQ(df.itemCount, 9);
    EXPECT_EQ(df.items[0].name, "Total volume");
    EXPECT_EQ(df.items[8].name, "Volume error");
    for (std::int64_t k = 0; k < df.time.count; ++k) {
      float total = 0.0f, error = 1.0f;
      VdsReadDynamic(df, 1, k, &total, 1);
      VdsReadDynamic(df, 9, k, &error, 1);
      EXPECT_NEAR(total, 80.0 + 40.0 * 5e-7 * static_cast<double>(k), 1e-5) << k;  // 43.2 mm/day net rain
      EXPECT_LT(std::fabs(error), 1e-10) << k;
    }
    VdsClose(df);
  }
  DataFile df;
  ASSERT_EQ(VdsOpenRead(df, dir_.file("all.vdsu")), 0);
  ASSERT_EQ(df.itemCount, 17);
  std::vector<float> bed;
  ASSERT_EQ(VdsReadStaticFloat(df, 4, bed), 0);
  for (const float z : bed) EXPECT_NEAR(z, -2.0, 1e-6);
  // Element 10 at the last step, by item name.
  auto value = [&](const std::string& name) {
    for (int i = 1; i <= df.itemCount; ++i)
      if (df.items[static_cast<std::size_t>(i - 1)].name == name) {
        std::vector<float> v(40);
        EXPECT_EQ(VdsReadDynamic(df, i, 3, v.data(), 40), 0);
        return static_cast<double>(v[9]);
      }
    ADD_FAILURE() << "no item " << name;
    return 0.0;
  };
  EXPECT_NEAR(value("Still water depth"), 2.0, 1e-6);
  EXPECT_NEAR(value("Density"), DensityEOS(10.0, 13.2), 1e-3);
  // Wind from the west (270 degrees) blows towards +x.
  EXPECT_NEAR(value("Wind U velocity"), 10.0, 1e-5);
  EXPECT_NEAR(value("Wind V velocity"), 0.0, 1e-5);
  EXPECT_NEAR(value("Wind speed"), 10.0, 1e-5);
  EXPECT_NEAR(value("Wind direction"), 270.0, 1e-4);
  EXPECT_NEAR(value("Air pressure"), 101300.0, 1e-2);
  EXPECT_NEAR(value("Precipitation rate"), 1e-6, 1e-12);  // 86.4 mm/day in m/s
  EXPECT_NEAR(value("Evaporation rate"), 5e-7, 1e-12);
  EXPECT_GT(value("Eddy viscosity"), 0.0);
  // Manning 32 in 2 m of water: c_f = g / M^2 / h^(1/3); the stress is that of the friction term.
  const double cf = value("Drag coefficient"), u = value("U velocity"), v = value("V velocity");
  EXPECT_NEAR(cf, 9.81 / (32.0 * 32.0) / std::cbrt(2.0), 2e-4);
  EXPECT_GT(std::fabs(u), 0.01);
  const double tx = 1010.0 * cf * std::hypot(u, v) * u, ty = 1010.0 * cf * std::hypot(u, v) * v;
  EXPECT_NEAR(value("Bed shearstress - x-component"), tx, 1e-4 * std::fabs(tx));
  EXPECT_NEAR(value("Bed shearstress - y-component"), ty, 1e-4 * std::fabs(tx));
  EXPECT_NEAR(value("Bed shearstress"), std::hypot(tx, ty), 1e-4 * std::fabs(tx));
  VdsClose(df);
}

TEST_F(OutputRun, FailureRecordAndInundationOnCancel) {
  const std::string outputs = "number_of_outputs = 2\n" +
                              Output(1, "file_name = \"area.vdsu\"\ntime_step_frequency = 5") +
                              Output(2, "file_name = \"flood.vdsu\"\ntype = 5\ntime_step_frequency = 1000000\n"
                                        "INUNDATION { threshold_height = 0.5 }");
  // A failed module step ends the run with code 3 after the timings. A folder of the kill
  // file's name does not cancel it: it is ignored with a warning.
  ASSERT_TRUE(std::filesystem::create_directory(dir_.file("case._kill_")));
  ProcessResult r = Run(CaseText(10, outputs), {{"TAVRIN_FAULT_STEP", "4"}}, {}, TESSELHD_FAULT_EXE);
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  const std::string failed = tavrintest::Unfolded(tavrintest::Unfolded(Log()), 9);
  for (const std::string& text : {"The kill file " + dir_.file("case._kill_") + " is a folder", std::string("COMPUTATION ENDED"),
                                  std::string("Overall Timings")})
    EXPECT_NE(failed.find(text), std::string::npos) << text << "\n" << failed;
  EXPECT_TRUE(EndsWith(failed, "\n  Abnormal run completion\n")) << failed;
  std::filesystem::remove(dir_.file("case._kill_"));
  EXPECT_EQ(Steps("area.vdsu"), (std::vector<std::int32_t>{0, -1}));
  EXPECT_EQ(Steps("flood.vdsu"), (std::vector<std::int32_t>{0, -1}));
  {
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file("area.vdsu")), 0);
    // The time the computation reached inside the failed step 4.
    EXPECT_GT(VdsStepTime(df, 1), 3.0);
    EXPECT_LE(VdsStepTime(df, 1), 4.0);
    VdsClose(df);
  }
  // Cancelled through the kill file after the current step (a stale one is removed at the
  // start): the inundation statistics are written at the last step.
  dir_.write("case._kill_", "");
  const pid_t pid = StartSlowRun(CaseText(100000, outputs));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  dir_.write("case._kill_", "");
  r = tavrintest::WaitProcess(pid, dir_.path(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(Log().find("COMPUTATION ENDED"), std::string::npos);
  EXPECT_TRUE(EndsWith(Log(), "\n  Run cancelled by user\n")) << Log();
  const std::vector<std::int32_t> area = Steps("area.vdsu"), flood = Steps("flood.vdsu");
  ASSERT_EQ(flood.size(), 2u);
  EXPECT_EQ(flood[0], 0);
  EXPECT_GT(flood[1], 0);
  ASSERT_FALSE(area.empty());
  EXPECT_GE(flood[1], area.back());  // the step the run stopped at
  EXPECT_LT(flood[1], area.back() + 5);
}

TEST_F(OutputRun, KilledRunLeavesEveryCompletedStepReadable) {
  const pid_t pid =
      StartSlowRun(CaseText(100000, "number_of_outputs = 3\n" + Output(1, "file_name = \"area.vdsu\"") +
                                        Output(2, "file_name = \"p.vds0\"\nformat = 0\nnumber_of_points = 1\n"
                                                  "POINT_1 { x = 3.5\n y = 0.5 }") +
                                        Output(3, "file_name = \"late.vdsu\"\nfirst_time_step = 99999")),
                   5);
  tavrintest::WaitUntil([&] { return Steps("p.vds0").size() >= 5; });
  kill(pid, SIGKILL);
  const ProcessResult r = tavrintest::WaitProcess(pid, dir_.path(), 60);
  EXPECT_EQ(r.signal, SIGKILL);
  for (const char* name : {"area.vdsu", "p.vds0"}) {
    SCOPED_TRACE(name);
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file(name)), 0);
    ASSERT_GE(df.time.count, 5);
    std::vector<float> v(static_cast<std::size_t>(df.items[0].elements));
    for (std::int64_t k = 0; k < df.time.count; ++k) {
      EXPECT_EQ(VdsStepNumber(df, k), k);
      ASSERT_EQ(VdsReadDynamic(df, 3, k, v.data(), static_cast<std::int64_t>(v.size())), 0);  // V velocity
      ASSERT_EQ(VdsReadDynamic(df, 1, k, v.data(), static_cast<std::int64_t>(v.size())), 0);
      for (const float x : v) EXPECT_LT(std::fabs(x), 0.5f) << k;  // levels, never garbage
    }
    VdsClose(df);
  }
  // A file whose first step never came opens, with its mesh and no records.
  DataFile late;
  ASSERT_EQ(VdsOpenRead(late, dir_.file("late.vdsu")), 0);
  EXPECT_EQ(late.time.count, 0);
  EXPECT_EQ(late.itemCount, 3);
  VdsClose(late);
}

TEST_F(OutputRun, WriteFailuresStopTheRun) {
  // Result files may not grow past 128 KiB (the log stays far below): the step that would cross
  // it fails, the run stops with the data-file message and the steps before stay readable.
  dir_.write("channel.mesh", ChannelMesh(400));
  dir_.write("case.skf", CaseText(40, "number_of_outputs = 1\n" + Output(1, "file_name = \"area.vdsu\"")));
  ProcessSpec sh = Spec("/bin/sh");
  sh.args = {"-c", std::string("trap '' XFSZ; ulimit -f 256; exec ") + TESSELHD_EXE + " case.skf"};
  ProcessResult r = tavrintest::RunProcess(sh, dir_.path());
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(tavrintest::Unfolded(Log()).find("Fatal error: VDS Error: "), std::string::npos) << Log();
  const std::vector<std::int32_t> steps = Steps("area.vdsu");
  EXPECT_FALSE(steps.empty());
  EXPECT_LT(steps.size(), 41u);
  // Without the trap the file-size limit is a signal, reported like the others.
  sh.args = {"-c", std::string("ulimit -f 256; exec ") + TESSELHD_EXE + " case.skf"};
  r = tavrintest::RunProcess(sh, dir_.path());
  EXPECT_EQ(r.exitCode, SIGXFSZ) << r.out << r.err;
  EXPECT_TRUE(EndsWith(Log(), "\nFile size limit exceeded\nAbnormal completion\n")) << Log();

  // A result folder deleted while the run writes it.
  dir_.write("channel.mesh", ChannelMesh(20));
  const pid_t pid = StartSlowRun(CaseText(100000, "number_of_outputs = 1\n" + Output(1, "file_name = \"res/area.vdsu\"")));
  tavrintest::WaitUntil([&] { return Steps("res/area.vdsu").size() >= 3; });
  // Meanwhile another setup file naming the same result file is refused, the file untouched.
  dir_.write("other.skf", CaseText(2, "number_of_outputs = 1\n" + Output(1, "file_name = \"res/area.vdsu\"")));
  ProcessSpec other = Spec();
  other.args = {dir_.file("other.skf")};
  const std::string capture = dir_.file("other");
  std::filesystem::create_directory(capture);
  const ProcessResult o = tavrintest::RunProcess(other, capture);
  EXPECT_EQ(o.exitCode, 1) << o.out << o.err;
  EXPECT_NE(tavrintest::Unfolded(ReadFile(dir_.file("other.log"))).find("another run is writing this file"),
            std::string::npos) << ReadFile(dir_.file("other.log"));
  EXPECT_GE(Steps("res/area.vdsu").size(), 3u);
  std::filesystem::remove_all(dir_.file("res"));
  r = tavrintest::WaitProcess(pid, dir_.path(), 60);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(tavrintest::Unfolded(Log()).find("for " + dir_.file("res/area.vdsu") + ": the file was deleted while the run writes it"),
            std::string::npos) << Log();

  dir_.write("channel.mesh", ChannelMesh(20));
  dir_.write("blocker", "a file where a folder should be");
  r = Run(CaseText(2, "number_of_outputs = 1\n" + Output(1, "file_name = \"blocker/area.vdsu\"")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(tavrintest::Unfolded(Log()).find("OpenOutputFiles: Unable to create the folder of "), std::string::npos)
      << Log();
}

}  // namespace
