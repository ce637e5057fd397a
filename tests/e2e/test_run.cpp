// End-to-end runs of the engine as a process: normal runs, progress modes, threads, signals,
// crash guards, failed computations, the run lock, the command line and every kind of bad input
// (the kill file, a failed step and the file-size limit are run with result files, test_outputs).
#include <cstdio>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "e2e/Process.h"
#include "parallel/GpuRuntime.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::ProcessResult;
using tavrintest::ProcessSpec;
using tavrintest::ReadFile;

// The square mesh is plain Cartesian ("NON-UTM"): no latitude, so Coriolis forcing is off.
// The log with warnings and fatal errors unfolded (their continuation lines joined).
std::string Joined(const std::string& text) { return tavrintest::Unfolded(tavrintest::Unfolded(text), 9); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

std::string SetupText(const std::string& time, const std::string& extra = "",
                  const std::string& modules = "") {
  return "TesselHD {\n  TIME {\n" + time + "\n  }\n  MODULE_SELECTION {\n" + modules +
         "\n  }\n  HYDRODYNAMIC_MODULE { mode = 2\n FLOOD_AND_DRY { type = 1 } CORIOLIS { type = 0 } }\n"
         "  DOMAIN { file_name = \"square.mesh\" }\n" + extra + "}\n";
}

const std::string kTenSteps =
    "    start_time = 2004, 2, 28, 23, 0, 0\n    time_step_interval = 600\n"
    "    number_of_time_steps = 10";

class EngineRun : public tavrintest::EngineTest {
 protected:
  // Starts a run of 100000 slowed steps and waits until it computes.
  pid_t StartLongRun() { return StartSlowRun(SetupText("    number_of_time_steps = 100000")); }
  void SetUp() override {
    // Two triangles on a 10 m square, dry land: the mesh every run here reads. Nothing is wet,
    // so every overall step is one sub-step.
    dir_.write("square.mesh",
               "4 NON-UTM\n1 0 0 1 1\n2 10 0 1 1\n3 10 10 1 1\n4 0 10 1 1\n"
               "2 3 21\n1 1 2 3\n2 1 3 4\n");
  }
};

TEST_F(EngineRun, NormalRunWritesTheWholeLogAndProgressFile) {
  const ProcessResult r = Run(SetupText(kTenSteps));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  const std::string log = Log();
  const char* inOrder[] = {"Target: TesselHD", "Computing Environment", "Local process id     : -1",
                           "Number of threads    : ", "Thread wait policy   : OMP_WAIT_POLICY=PASSIVE",
                           "  Section: TIME", "    start_time : 2004 2 28 23 0 0 ",
                           "    time_step_interval : 600",
                           "Simulation period: 2004-02-28 23:00:00 - 2004-02-29 00:40:00",
                           "    mode_of_hydrodynamic_module : 2 (default)",
                           "    mode : 2", "COMPUTATION STARTED", "COMPUTATION ENDED",
                           " Shallow water equations", "  Number of time steps     : 10",
                           "  Minimum time step (s)    : 600", "  Average time step (s)    : 600",
                           "Hydrodynamic Simulation Timings", "Overall Timings", "Pre-processing",
                           "Calculation", "Post-processing", "Total", "Memory Usage",
                           "Peak memory usage (MB) : ", "Number of threads on CPU: "};
  std::size_t at = 0;
  for (const char* text : inOrder) {
    const std::size_t found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << log;
    at = found;
  }
  EXPECT_TRUE(EndsWith(log, "\n  Normal run completion\n")) << log;
  // The square is dry land: the only warning says so.
  const std::size_t warning = log.find("Warning");
  EXPECT_EQ(log.find("Warning: The initial water volume is 0"), warning) << log;
  EXPECT_EQ(log.find("Warning", warning + 1), std::string::npos) << log;
  const std::string progress = ReadFile(dir_.file("case._spi_"));
  EXPECT_EQ(progress.rfind("STALBL Simulation date and time [YYYY-MM-DD hh:mm:ss]\n"
                           "MESLBL Simulation info\nMESSAG Initializing\nPROGRE 0\n", 0), 0u)
      << progress;
  EXPECT_NE(progress.find("STATUS 2004-02-29 00:40:00\nMESSAG Time step: 10\n"), std::string::npos);
  EXPECT_NE(progress.find("PROGRE 1000\nTIMLFT 0\n"), std::string::npos) << progress;
  EXPECT_FALSE(tavrintest::FileExists(dir_.file("case.lock")));  // removed at the end
  // The speed: element updates per CPU second, from the elements the sub-steps computed.
  const std::size_t speed = progress.rfind("COMSPD ");
  ASSERT_NE(speed, std::string::npos) << progress;
  EXPECT_GT(std::stoll(progress.substr(speed + 7)), 0) << progress;
}

// Progress on standard output or nowhere; a run of no steps still computes (and ends normally),
// and lists the setup-file entries nothing read.
TEST_F(EngineRun, ProgressModesZeroStepsAndUnreadEntries) {
  ProcessResult r = Run(SetupText(kTenSteps, "  SYSTEM { number_of_threads = 1 }\n"), {{"TAVRIN_PROGRESS", "STDOUT"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Initializing\nTime step: 0\nTime step: 10\n");
  EXPECT_NE(Log().find("Number of threads    : 1 (SYSTEM number_of_threads)"), std::string::npos) << Log();
  EXPECT_FALSE(tavrintest::FileExists(dir_.file("case._spi_")));
  r = Run(SetupText("    number_of_time_steps = 0\n    time_step_intervall = 5",
                    "  SYSTEM { MaxIOHandles = 512 }\n  EXTRA { x = 1 }\n"),
          {{"TAVRIN_PROGRESS", "NONE"}}, {"//comment-argument", "-threads", "1"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(tavrintest::FileExists(dir_.file("case._spi_")));
  const std::string log = Log();
  EXPECT_NE(log.find("COMPUTATION STARTED"), std::string::npos);
  EXPECT_NE(log.find("COMPUTATION ENDED"), std::string::npos);
  for (const char* text : {"  Number of time steps     : 0\n  Minimum time step (s)    : 0\n", "    MaxIOHandles : 512",
                           "Warning: 2 setup-file entries were not read (misspelt or unused):\n",
                           "TesselHD.TIME.time_step_intervall (line 4)", "TesselHD.EXTRA (line 13)",
                           "Number of threads    : 1 (command line -threads)"})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  EXPECT_TRUE(EndsWith(log, "  Normal run completion\n"));
}

// "-gpu 1 0": a build without the CUDA runtime computes on the CPU with a warning; a build with
// it refuses on a machine without a device, and checks and names the device where there is one.
TEST_F(EngineRun, GpuDeviceSelection) {
  const ProcessResult r = Run(SetupText("    number_of_time_steps = 0"), {}, {"-gpu", "1", "0"});
  const std::string log = Log();
  const DeviceInventoryGpu devices = QueryDevicesGpu();
  if (!GpuRuntimeAvailable()) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(log.find("GPU execution is not available in this build"), std::string::npos) << log;
  } else if (devices.status != 0 || devices.devices.empty()) {
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(log.find("Fatal error: CUDA device not detected"), std::string::npos) << log;
    EXPECT_EQ(log.find("Normal run completion"), std::string::npos) << log;
  } else {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(log.find("Selected device number  : 0"), std::string::npos) << log;
  }
}

TEST_F(EngineRun, FailedComputationAndEscapedExceptions) {
  // A failed module step is checked with its result files (OutputRun); here a bad sub-step.
  ProcessResult r = Run(SetupText(kTenSteps), {{"TAVRIN_FAULT_SUBSTEP", "2"}}, {}, TESSELHD_FAULT_EXE);
  EXPECT_EQ(r.exitCode, 3);
  std::string log = Log();
  EXPECT_NE(log.find("Run-time error: the hydrodynamic sub-step length ********** s at time 600 s "
                     "(overall step 2) is not a positive number"), std::string::npos) << log;
  EXPECT_NE(log.find("  Number of time steps     : 1\n"), std::string::npos) << log;
  EXPECT_TRUE(EndsWith(log, "\n  Abnormal run completion\n"));

  // An exception escaping the run, also from a parallel region, is a fatal error, not a crash.
  struct Case { const char* variable; const char* message; };
  for (const Case c : {Case{"TAVRIN_FAULT_THROW", "Fatal error: Out of memory"},
                       Case{"TAVRIN_FAULT_THROW_PARALLEL", "Fatal error: Unexpected error: fault injected in a"}}) {
    r = Run(SetupText(kTenSteps), {{c.variable, "2"}}, {}, TESSELHD_FAULT_EXE);
    EXPECT_EQ(r.exitCode, 1) << c.variable << r.out << r.err;
    const std::string text = Log();
    const std::size_t at = text.find(c.message);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("Fatal error", at + 1), std::string::npos) << "reported twice:\n" << text;
    EXPECT_TRUE(EndsWith(text, "\nAbnormal completion\n")) << text;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("See the log file " + dir_.file("case.log")), std::string::npos) << r.err;
  }
}

// SIGXFSZ is raised for real by the file-size limit in OutputRun.WriteFailuresStopTheRun.
TEST_F(EngineRun, SignalsEndTheRunWithTheirNumber) {
  struct Case { int sig; const char* message; };
  for (const Case c : {Case{SIGTERM, "Termination request"}, Case{SIGINT, "Control-C send"},
                       Case{SIGHUP, "Hangup: the terminal or session of the run was closed"},
                       Case{SIGQUIT, "Quit request"}, Case{SIGPIPE, "Broken pipe: the reader of the output has gone"}}) {
    const pid_t pid = StartLongRun();
    kill(pid, c.sig);
    const ProcessResult r = Checked(tavrintest::WaitProcess(pid, dir_.path(), 60));
    EXPECT_EQ(r.exitCode, c.sig) << c.message;
    EXPECT_EQ(r.out, std::string(c.message) + "\n");
    EXPECT_TRUE(EndsWith(Log(), std::string("\n") + c.message + "\nAbnormal completion\n")) << Log();
    EXPECT_FALSE(tavrintest::FileExists(dir_.file("case.lock")));
  }
}

TEST_F(EngineRun, OneRunPerSetupFile) {
  const pid_t pid = StartLongRun();
  // A second run of the same setup file is refused before it touches the log.
  const std::string capture = dir_.file("second");
  ASSERT_EQ(mkdir(capture.c_str(), 0755), 0);
  ProcessResult r = Checked(tavrintest::RunProcess(Spec(), capture));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Another run (process id " + std::to_string(pid) + ") is using this setup file"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the lock " + dir_.file("case.lock") + " is held"), std::string::npos) << r.out;
  EXPECT_NE(Log().find("COMPUTATION STARTED"), std::string::npos);
  // A killed run leaves its lock file, which the next run takes over.
  kill(pid, SIGKILL);
  tavrintest::WaitProcess(pid, dir_.path(), 60);
  ASSERT_TRUE(tavrintest::FileExists(dir_.file("case.lock")));
  r = Run(SetupText(kTenSteps));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(Joined(Log()).find("The lock " + dir_.file("case.lock") + " left by an earlier run (process id " +
                                             std::to_string(pid) + ") that has ended was taken over"),
            std::string::npos) << Log();
}

// Each bad input: exit code 1 and the message on the console or in the log.
TEST_F(EngineRun, BadInputStopsWithAClearMessage) {
  struct Case { const char* name; std::string setup; const char* message; };
  const std::string t = kTenSteps;
  const Case cases[] = {
      {"empty file", "", "SKF target: TesselHD not found"},
      {"binary garbage", std::string("\x7f" "ELF\x01\x02\0\0garbage", 14), "near line 1 and colum"},
      {"bad keyword", "TesselHD {\n  TIME {\n    a b = 1\n  }\n}\n", "near line 3 and colum"},
      {"missing TIME", "TesselHD {\n  MODULE_SELECTION { }\n}\n", "SKF section: TIME not found"},
      {"hydrodynamic mode 0", SetupText(t, "", "mode_of_hydrodynamic_module = 0"),
       "The Hydrodynnamic module must be included"},
      {"differing mode", SetupText(t, "", "mode_of_hydrodynamic_module = 1"), "mode is illegal"},
      {"transport without its section", SetupText(t, "", "mode_of_transport_module = 2"),
       "SKF section: TRANSPORT_MODULE not found"},
      {"mud transport", SetupText(t, "", "mode_of_mud_transport_module = 2"),
       "Mud transport module: module not available in this build"},
      {"MaxIOHandles low", SetupText(t, "  SYSTEM { MaxIOHandles = 100 }\n"),
       "MaxIOHandles must be between 512 - 2048 !"},
      {"MaxIOHandles high", SetupText(t, "  SYSTEM { MaxIOHandles = 4096 }\n"),
       "MaxIOHandles must be between 512 - 2048 !"},
      {"zero time step", SetupText("time_step_interval = 0"), "time_step_interval must be a positive"},
      {"negative time step", SetupText("time_step_interval = -30"), "time_step_interval must be a positive"},
      {"negative steps", SetupText("number_of_time_steps = -1"), "number_of_time_steps must not be negative"},
      {"month 13", SetupText("start_time = 2004, 13, 1, 0, 0, 0"), "start_time 2004-13-01 00:00:00 is not a valid"},
      {"text for a number", SetupText("time_step_interval = \"fast\""),
       "keyword time_step_interval in section TesselHD.TIME, line 3: the value \"fast\" cannot be"},
      {"period past 9999", SetupText("time_step_interval = 1e9\nnumber_of_time_steps = 2000000"),
       "ends after the year 9999"},
      {"start_time of 5", SetupText("start_time = 2004, 4, 1, 0, 0"), "start_time needs 6 values (year, month, day, hour, minute, second), not 5"},
      {"start_time of 7", SetupText("start_time = 2004, 4, 1, 0, 0, 0, 0"), "start_time needs 6 values"},
      {"negative threads", SetupText(t, "  SYSTEM { number_of_threads = -2 }\n"), "SYSTEM: number_of_threads must be 0"},
      {"mesh device", Replace(SetupText(t), "square.mesh", "zero.mesh"), "zero.mesh (not a regular file"},
      {"mesh pipe", Replace(SetupText(t), "square.mesh", "pipe.mesh"), "pipe.mesh (not a regular file"},
  };
  ASSERT_EQ(mkfifo(dir_.file("pipe.mesh").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", dir_.file("zero.mesh").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_.file("case.skf"), std::ios::binary) << c.setup;
    const ProcessResult r = Run("");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string all = tavrintest::Unfolded(r.out + r.err + Log());
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
  }
  // A night build keeps stop messages off standard output.
  const ProcessResult r = Run("Other { a = 1 }\n", {{"BUILDMODE", "NIGHT"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(EndsWith(Log(), "SKF target: TesselHD not found\nAbnormal completion\n")) << Log();
}

// A layered run sets up and logs its layered mesh, writes and checks its geometry file and
// stops before the time loop: no layered flow step exists.
TEST_F(EngineRun, LayeredRunWritesItsMeshAndStopsBeforeTheTimeLoop) {
  dir_.write("deep.mesh", "4 NON-UTM\n1 0 0 -4 1\n2 10 0 -1 1\n3 10 10 -2 1\n4 0 10 -3 1\n"
                          "2 3 21\n1 1 2 3\n2 1 3 4\n");
  const std::string domain =
      "  DOMAIN { file_name = \"deep.mesh\"\n number_of_dimensions = 3\n number_of_layers = 4\n"
      " vertical_mesh_type_overall = 2\n type_of_bathymetry_adjustment = 3\n layered_mesh_file = \"layers.vdsu\" }\n";
  std::string setup = SetupText(kTenSteps);
  const std::string plain = "  DOMAIN { file_name = \"square.mesh\" }\n";
  setup.replace(setup.find(plain), plain.size(), domain);
  const ProcessResult r = Run(setup);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::string log = Joined(Log());
  for (const char* text : {"Vertical discretisation", "Vertical mesh type         : 2 (sigma/z-level)",
                           "Layered mesh written to", "Layered (3-D) flow is not available in this build"})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  EXPECT_EQ(log.find("COMPUTATION STARTED"), std::string::npos);
  EXPECT_EQ(log.find("Normal run completion"), std::string::npos);
  EXPECT_TRUE(std::ifstream(dir_.file("layers.vdsu")).good());
}

TEST_F(EngineRun, CommandLines) {
  // A named pipe as the setup file is refused at once instead of waited on; a setup file named
  // like a log is refused untouched.
  ASSERT_EQ(mkfifo(dir_.file("pipe.skf").c_str(), 0644), 0);
  const std::string logNamed = dir_.write("case.log", SetupText(kTenSteps));
  const std::string good = dir_.write("case.skf", SetupText(kTenSteps));
  const std::string exe = TESSELHD_EXE, usage = "Usage: " + exe + " skf-file";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;  // texts the streams must hold
  };
  std::vector<Case> cases = {
      {{}, 1, usage, "Usage: "},  // no log open: also on standard error
      {{"--help"}, 0, usage + " [-threads N]", ""},
      {{"--help"}, 0, "--version", ""},
      {{"--version"}, 0, std::string("tesselhd (Tavrin FM) ") + TAVRIN_VERSION + "\n", ""},
      {{dir_.file("pipe.skf")}, 1, "Unable to open " + dir_.file("pipe.skf") + " (not a regular file", ""},
      {{dir_.file("nothing.skf")}, 1, exe + ": Unable to open " + dir_.file("nothing.skf"), ""},
      {{dir_.path()}, 1, "Unable to open", ""},
      {{logNamed}, 1, "", "extension .log"},
  };
  for (const auto& args : std::vector<std::vector<std::string>>{
           {good, "-gpu"}, {good, "-gpu", "x"}, {good, "-gpu", "0"}, {good, "-gpu", "2", "0"},
           {good, "-gpu", "1", "-1"}, {good, "-threads"}, {good, "-threads", "-1"}, {good, "-threads", "x"},
           {"-threads", "2", good}})
    cases.push_back({args, 1, "Usage: ", ""});
  for (const Case& c : cases) {
    ProcessSpec spec = Spec();
    spec.args = c.args;
    const ProcessResult r = Checked(tavrintest::RunProcess(spec, dir_.path()));
    SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.args == std::vector<std::string>{"--version"}) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  EXPECT_EQ(ReadFile(logNamed), SetupText(kTenSteps));
  EXPECT_FALSE(tavrintest::FileExists(dir_.file("--help.log")));
}

}  // namespace

TEST_F(EngineRun, DefaultForcingOnAProjectedMesh) {
  // A wet square in UTM zone 32 with a tilted level and no forcing sections: Manning friction,
  // Coriolis from the latitude (PROJ) and the constant eddy viscosity act by default, and the
  // log echoes their settings.
  dir_.write("utm.mesh",
             "4 UTM-32\n1 500000 5000000 -5 1\n2 500100 5000000 -5 1\n3 500100 5000100 -5 1\n"
             "4 500000 5000100 -5 1\n2 3 21\n1 1 2 3\n2 1 3 4\n");
  const std::string setup =
      "TesselHD {\n  TIME {\n    start_time = 2000, 1, 1, 0, 0, 0\n    time_step_interval = 10\n"
      "    number_of_time_steps = 6\n  }\n  MODULE_SELECTION { }\n"
      "  DOMAIN { file_name = \"utm.mesh\" }\n"
      "  HYDRODYNAMIC_MODULE {\n    mode = 2\n"
      "    INITIAL_CONDITIONS { type = 1\n surface_elevation_constant = 0.1\n u_velocity_constant = 0.2 }\n"
      "  }\n}\n";
  const ProcessResult r = Run(setup);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string log = Log();
  EXPECT_TRUE(EndsWith(log, "\n  Normal run completion\n")) << log;
  for (const char* line : {"Section: BED_RESISTANCE (default)", "Section: MANNING_NUMBER (default)",
                           "constant_value : 32 (default)", "Section: CORIOLIS (default)",
                           "Section: WIND_FORCING (default)", "Section: TIDAL_POTENTIAL (default)",
                           "Section: PRECIPITATION_EVAPORATION (default)", "Section: EDDY_VISCOSITY (default)",
                           "constant_value : 0.002 (default)", "Update forcings"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("BLOW-UP"), std::string::npos) << log;
}
