// Runs the engine as a child process with its own environment and working folder, capturing
// standard output and standard error, with a time limit.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tavrintest {

struct ProcessResult {
  int exitCode = -1;    // exit status, or -1 when ended by a signal
  int signal = 0;       // signal that ended the process, 0 when it exited
  bool timedOut = false;
  std::string out, err;
};

struct ProcessSpec {
  std::string exe;
  std::vector<std::string> args;           // without argv[0]
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unset;          // removed from the environment
  std::string cwd;
  double timeoutSeconds = 60.0;
};

// Starts the process; returns its pid. Output goes to files in `captureDir`.
pid_t StartProcess(const ProcessSpec& spec, const std::string& captureDir);
// Waits for it (killing it with SIGKILL after the time limit) and collects the output.
ProcessResult WaitProcess(pid_t pid, const std::string& captureDir, double timeoutSeconds);
ProcessResult RunProcess(const ProcessSpec& spec, const std::string& captureDir);
// A run of `exe` in `dir` with `env` added, free of the caller's progress (unless `env` sets
// it), build-mode, log-path and OpenMP settings.
ProcessSpec EngineSpec(const std::string& exe, const std::string& dir, std::map<std::string, std::string> env = {});

// vdstool from-csv writing the element table `csv` on `mesh` as the map `map` with `item`
// (names relative to the folder `dir`, where it runs).
ProcessResult MapFromCsv(const std::string& dir, const std::string& csv, const std::string& mesh,
                         const std::string& map, const std::string& item);

// Polls `done` every 10 ms for up to `seconds`; whether it came true.
bool WaitUntil(const std::function<bool()>& done, double seconds = 30.0);

// Base of the end-to-end fixtures: runs of the engine on case.skf in a scratch folder. No run
// may time out or leave a sanitizer report.
class EngineTest : public ::testing::Test {
 protected:
  // A run of `exe` on case.skf with `env` added and `args` after the setup file.
  ProcessSpec Spec(const char* exe = TESSELHD_EXE, std::map<std::string, std::string> env = {},
                   const std::vector<std::string>& args = {}) const;
  // Writes `setup` to case.skf (when not empty) and runs the engine on it.
  ProcessResult Run(const std::string& setup, std::map<std::string, std::string> env = {},
                    const std::vector<std::string>& args = {}, const char* exe = TESSELHD_EXE);
  // Starts a run of `setup` whose steps sleep `sleepMs` each and waits until it computes.
  pid_t StartSlowRun(const std::string& setup, int sleepMs = 2);
  static ProcessResult Checked(ProcessResult r);
  std::string Log() const { return ReadFile(dir_.file("case.log")); }
  static bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  TempDir dir_;
};

// A .mesh text of a channel of nx x 2 squares of `size` m (nodes row by row from (0, 0)).
// `bed(i)` is the bed level of node column i; `code(i, j)` the boundary code of node (i, j),
// by default 1 on the whole rim (a closed channel).
std::string ChannelMesh(int nx, const std::function<double(int)>& bed = [](int) { return -1.0; },
                        const std::function<int(int, int)>& code = {}, double size = 1.0);

}  // namespace tavrintest
