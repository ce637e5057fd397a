/*
 * Runs test executables as child processes and collects how they ended. StartProcess forks, reads
 * stdin from /dev/null, writes stdout and stderr to stdout.txt and stderr.txt in the capture
 * folder, sets the working folder and environment, then execs. WaitProcess polls the child until
 * it exits or a deadline passes, then reads those two files back, so both calls need the same
 * capture folder. EngineTest runs the engine on case.skf in its scratch folder, and ChannelMesh
 * writes the text of a small quadrilateral mesh.
 */
#include "e2e/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/TestSupport.h"

// The child passes environ to execve, so it inherits the environment as changed by the unsetenv
// and setenv calls below.
extern char** environ;

namespace tavrintest {

pid_t StartProcess(const ProcessSpec& spec, const std::string& captureDir) {
  const std::string outFile = captureDir + "/stdout.txt";
  const std::string errFile = captureDir + "/stderr.txt";
  const pid_t pid = fork();
  // The parent gets the child's pid here; a failed fork's -1 is returned as it is.
  if (pid != 0) return pid;
  // Child: only async-signal-safe work would be strictly required; the test process is
  // single-threaded at this point in practice, and the child execs at once.
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = open("/dev/null", O_RDONLY);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // The capture files are opened before chdir, so a relative capture folder is resolved against
  // the parent's working folder. A failed chdir or exec exits with 127, which WaitProcess reports
  // as the exit code.
  if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(127);
  for (const auto& name : spec.unset) unsetenv(name.c_str());
  // Names are unset before `env` is applied, so a name in both lists ends up set to its `env`
  // value.
  for (const auto& [k, v] : spec.env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.exe.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execve(spec.exe.c_str(), argv.data(), environ);
  _exit(127);
}

ProcessResult WaitProcess(pid_t pid, const std::string& captureDir, double timeoutSeconds) {
  ProcessResult r;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The blocking waitpid reaps the killed child, so `status` records SIGKILL: `signal` becomes
      // 9 and `exitCode` stays -1.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = ReadFile(captureDir + "/stdout.txt");
  r.err = ReadFile(captureDir + "/stderr.txt");
  return r;
}

ProcessResult RunProcess(const ProcessSpec& spec, const std::string& captureDir) {
  return WaitProcess(StartProcess(spec, captureDir), captureDir, spec.timeoutSeconds);
}

ProcessSpec EngineSpec(const std::string& exe, const std::string& dir, std::map<std::string, std::string> env) {
  ProcessSpec spec;
  spec.exe = exe;
  spec.cwd = dir;
  // The caller's progress setting is removed unless `env` sets TAVRIN_PROGRESS itself.
  if (!env.count("TAVRIN_PROGRESS")) spec.unset.push_back("TAVRIN_PROGRESS");
  for (const char* name : {"BUILDMODE", "TAVRIN_LOG_NOPATH", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_NUM_THREADS"})
    spec.unset.push_back(name);
  spec.env = std::move(env);
  return spec;
}

ProcessResult MapFromCsv(const std::string& dir, const std::string& csv, const std::string& mesh,
                         const std::string& map, const std::string& item) {
  ProcessSpec tool = EngineSpec(VDSTOOL_EXE, dir);
  tool.args = {"from-csv", csv, map, "--mesh", mesh, "--item", item};
  return RunProcess(tool, dir);
}

ProcessSpec EngineTest::Spec(const char* exe, std::map<std::string, std::string> env,
                             const std::vector<std::string>& args) const {
  ProcessSpec spec = EngineSpec(exe, dir_.path(), std::move(env));
  // The setup file always comes first, before the caller's `args`.
  spec.args.push_back(dir_.file("case.skf"));
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return spec;
}

ProcessResult EngineTest::Run(const std::string& setup, std::map<std::string, std::string> env,
                              const std::vector<std::string>& args, const char* exe) {
  // With an empty `setup`, the case.skf already in the folder is run again.
  if (!setup.empty()) dir_.write("case.skf", setup);
  return Checked(RunProcess(Spec(exe, std::move(env), args), dir_.path()));
}

pid_t EngineTest::StartSlowRun(const std::string& setup, int sleepMs) {
  std::remove(dir_.file("case.log").c_str());  // wait for this run's log, not the last one's
  dir_.write("case.skf", setup);
  // The fault build sleeps at each step, which keeps the run going long enough for the test to act
  // on it.
  const pid_t pid = StartProcess(Spec(TESSELHD_FAULT_EXE, {{"TAVRIN_FAULT_SLEEP_MS", std::to_string(sleepMs)}}),
                                 dir_.path());
  // If the marker never appears, only a failed expectation is recorded; the pid is still returned.
  EXPECT_TRUE(WaitUntil([&] { return Log().find("COMPUTATION STARTED") != std::string::npos; }));
  return pid;
}

ProcessResult EngineTest::Checked(ProcessResult r) {
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
  return r;
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  // `done` is checked before the deadline, so a condition that is already true returns true even
  // when `seconds` is 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ChannelMesh(int nx, const std::function<double(int)>& bed, const std::function<int(int, int)>& code,
                        double size) {
  // The mesh has three rows of nx + 1 nodes; with nx = 2 there are 9 nodes, numbered 1 + i + 3j.
  std::string mesh = std::to_string(3 * (nx + 1)) + " NON-UTM\n";
  for (int j = 0; j <= 2; ++j)
    for (int i = 0; i <= nx; ++i) {
      const int c = code ? code(i, j) : (i == 0 || i == nx || j == 0 || j == 2 ? 1 : 0);
      mesh += std::to_string(1 + i + (nx + 1) * j) + " " + std::to_string(size * i) + " " + std::to_string(size * j) + " " +
              std::to_string(bed(i)) + " " + std::to_string(c) + "\n";
    }
  mesh += std::to_string(2 * nx) + " 4 25\n";
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < nx; ++i) {
      // Element 1 + i + nx*j has corners n, n+1, n+nx+2, n+nx+1; with nx = 2 and i = j = 0 these
      // are nodes 1 2 5 4, going round the square counterclockwise.
      const int n = 1 + i + (nx + 1) * j;
      mesh += std::to_string(1 + i + nx * j) + " " + std::to_string(n) + " " + std::to_string(n + 1) + " " +
              std::to_string(n + nx + 2) + " " + std::to_string(n + nx + 1) + "\n";
    }
  return mesh;
}

}  // namespace tavrintest
