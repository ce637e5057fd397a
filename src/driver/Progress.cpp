/*
 * Reports the progress of a time-stepping run as tagged lines (STATUS, MESSAG, PROGRE, COMSPD,
 * TIMLFT and labels) to a message file named after the log, to standard output, or nowhere, and
 * can also redraw a live line on a terminal's standard error. All functions share the global
 * g_progress. ProgressInit picks the output and the kill file, ProgressStartLoop sets the step
 * range and the clocks, and ProgressStep runs once per step, with ProgressSubStep and
 * ProgressIteration reporting inside a step. ProgressEnd closes up. A regular file with the kill
 * name, checked after every step, tells the caller to stop.
 */
#include "driver/Progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Termination.h"
#include "platform/System.h"

// Shared by every function below. `unit` is -1 for no output, 0 for standard output (MESSAG lines
// only), or else an open file descriptor. When `wallClock` is set, it replaces WallSeconds as the
// time source.
ProgressState g_progress;

namespace {

// Formats seconds as hh:mm:ss rounded to the nearest second, e.g. 3725.4 gives 01:02:05. Negative,
// infinite or NaN input shows as 00:00:00, and hours do not wrap at 24.
std::string Clock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const long long s = static_cast<long long>(seconds + 0.5);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

double Now() {
  const ProgressState& p = g_progress;
  return p.wallClock != nullptr ? p.wallClock() : WallSeconds();
}

// Remaining wall time after `done` of `total` steps in `elapsed` seconds; -1 (no estimate) before
// any progress.
double Remaining(double done, double total, double elapsed) {
  // Extrapolates the pace so far: 25 of 100 steps done in 50 s leaves 50 * 75 / 25 = 150 s.
  if (!(done > 0.0) || !(elapsed > 0.0)) return -1.0;
  return std::max(0.0, elapsed * (total - done) / done);
}

// The live line after `done` steps since n0 (fractional inside a step) at `t` simulated seconds.
void LiveLine(double done, double t, bool force) {
  ProgressState& p = g_progress;
  if (!p.liveLine) return;
  const double wall = Now();
  // Redraws at most every 0.5 s of wall time unless forced; a negative liveWallLast always draws.
  if (!force && p.liveWallLast >= 0.0 && wall - p.liveWallLast < 0.5) return;
  p.liveWallLast = wall;
  const double total = p.lastStep - p.startStep;
  const double percent = total > 0 ? 100.0 * done / total : 100.0;
  const double elapsed = wall - p.wallStart;
  // At or past the last step nothing is left. Otherwise Remaining may give -1, and
  // ProgressLineText then omits the "left" part.
  const double left = done >= total ? 0.0 : Remaining(done, total, elapsed);
  WriteAll(STDERR_FILENO, "\r" + ProgressLineText(percent, AddSeconds(p.startDate, t), elapsed, left) + " ");
}

}  // namespace

std::string ProgressLineText(double percent, const DateTime& date, double elapsed, double left) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "  %5.1f%%", std::clamp(percent, 0.0, 100.0));
  std::string text = std::string(buf) + "  " + FormatDateTime(date) + "  elapsed " + Clock(elapsed);
  if (left >= 0.0) text += "  left " + Clock(left);
  return text;
}

std::string ProgressBaseName(const std::string& logName) {
  return StripExtension(StripExtension(logName, ".log"), ".inp");
}

void ProgressWrite(const char* tag, const std::string& value) {
  ProgressState& p = g_progress;
  if (p.unit < 0) return;
  if (p.unit == 0) {
    if (std::strcmp(tag, "MESSAG") == 0) WriteAll(STDOUT_FILENO, value + "\n");
    return;
  }
  if (WriteAll(p.unit, std::string(tag) + " " + value + "\n")) return;
  // The message file only feeds a viewer: a run is not given up for it. It is closed with a
  // warning, and the log keeps the run's account.
  const std::string why = std::strerror(errno);
  ::close(p.unit);
  p.unit = -1;
  Warning("Writing the progress message file " + p.messageFile + " failed (" + why +
          "); progress is no longer reported there");
}

void ProgressInit(const std::string& logName) {
  ProgressState& p = g_progress;
  const std::string base = ProgressBaseName(logName);
  p.messageFile = base + "._spi_";
  p.killFile = base + "._kill_";
  p.killSeen = false;
  const char* mode = std::getenv("TAVRIN_PROGRESS");
  if (mode != nullptr && std::strcmp(mode, "NONE") == 0) {
    p.unit = -1;
  } else if (mode != nullptr && std::strcmp(mode, "STDOUT") == 0) {
    p.unit = 0;
  } else {
    // Truncated on each start, so the file holds only this run's lines.
    const int fd = ::open(p.messageFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) FatalError("Unable to open VxPgv2 message file: " + p.messageFile);
    p.unit = fd;
    p.liveLine = (mode == nullptr || mode[0] == '\0') && isatty(STDERR_FILENO);
  }
  // A kill file left by an earlier run is removed. Only a regular file cancels: anything else
  // of that name (a folder) would cancel every run at once, so it is ignored with a warning.
  ::unlink(p.killFile.c_str());
  struct stat st {};
  // unlink has just run, so a name still present here is one it could not remove, such as a
  // folder. lstat looks at a symlink itself, not at its target.
  if (::lstat(p.killFile.c_str(), &st) == 0)
    Warning("The kill file " + p.killFile + " is " + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") +
            " and cannot be removed: it is ignored; only a regular file of that name cancels the run");
  ProgressWrite("STALBL", "Simulation date and time [YYYY-MM-DD hh:mm:ss]");
  ProgressWrite("MESLBL", "Simulation info");
  ProgressWrite("MESSAG", "Initializing");
  ProgressWrite("PROGRE", "0");
}

void ProgressStartLoop(int n0, int N, const DateTime& startDate, double stepSeconds) {
  ProgressState& p = g_progress;
  p.startStep = n0;
  p.lastStep = N;
  p.lastReportedStep = n0;
  p.startDate = startDate;
  p.stepSeconds = stepSeconds;
  // Maps steps since n0 onto 0..1000 for PROGRE, e.g. n0 = 0 and N = 200 give 5 per step. An empty
  // range gives 0, so progress stays 0 instead of dividing by zero.
  p.scale = N > n0 ? 1000.0 / (N - n0) : 0.0;
  p.cpuStart = ProcessCpuSeconds();
  p.cpuLast = 0.0;
  p.wallStart = Now();
  p.wallLast = p.wallStart;
  p.reportWallLast = p.wallStart;
  p.activeSum = 0.0;
  p.activeCount = 0;
  ProgressWrite("STATUS", FormatDateTime(AddSeconds(startDate, n0 * stepSeconds)));
  ProgressWrite("MESLBL", "Simulation time step");
  ProgressWrite("MESSAG", "Time step: " + std::to_string(n0));
  ProgressWrite("PROGRE", "0");
  LiveLine(0.0, n0 * stepSeconds, true);
}

bool ProgressStep(int n, double activeElements) {
  ProgressState& p = g_progress;
  p.activeSum += activeElements;
  ++p.activeCount;
  const double c = ProcessCpuSeconds() - p.cpuStart;
  // Reports after each 2 s of process CPU time since the last report, and always on the last step.
  if (c - p.cpuLast >= 2.0 || n == p.lastStep) {
    const double wall = Now();
    const double w = p.activeSum / static_cast<double>(p.activeCount);
    // Steps per CPU second, weighted by the mean number of active elements per step. The clamp
    // below keeps the value within long long range before the cast.
    const double speed = c > 0.0 ? (n - p.startStep) / c * w : 0.0;
    const long long comspd = std::max(0LL, static_cast<long long>(std::min(speed, 9.0e18)));
    const double progre = std::min(1000.0, (n - p.startStep) * p.scale);
    long long left = 0;
    if (n != p.lastStep && n > p.lastReportedStep) {
      // Remaining steps times the wall time per step since the previous report: 100 steps left
      // after 10 steps in 4 s gives 40 s.
      const double est = (p.lastStep - n) * (wall - p.wallLast) / (n - p.lastReportedStep);
      left = std::max(0LL, static_cast<long long>(std::min(est, 9.0e18)));
    }
    ProgressWrite("STATUS", FormatDateTime(AddSeconds(p.startDate, n * p.stepSeconds)));
    ProgressWrite("MESSAG", "Time step: " + std::to_string(n));
    ProgressWrite("COMSPD", std::to_string(comspd));
    ProgressWrite("PROGRE", std::to_string(static_cast<long long>(progre)));
    ProgressWrite("TIMLFT", std::to_string(left));
    p.cpuLast = c;
    p.lastReportedStep = n;
    p.wallLast = wall;
    p.reportWallLast = wall;
  }
  LiveLine(n - p.startStep, n * p.stepSeconds, n == p.lastStep);
  return ProgressKillCheck();
}

void ProgressSubStep(int n, double t) {
  ProgressState& p = g_progress;
  if (p.unit < 0 && !p.liveLine) return;
  const double wall = Now();
  if (wall - p.reportWallLast < kProgressInsideStepSeconds) return;
  p.reportWallLast = wall;
  // Steps done since n0, with the part of step n + 1 reached at t.
  const double inStep = p.stepSeconds > 0.0 ? std::clamp(t / p.stepSeconds - n, 0.0, 1.0) : 0.0;
  const double done = n - p.startStep + inStep;
  const double total = p.lastStep - p.startStep;
  const double left = Remaining(done, total, wall - p.wallStart);
  ProgressWrite("STATUS", FormatDateTime(AddSeconds(p.startDate, t)));
  ProgressWrite("PROGRE", std::to_string(static_cast<long long>(std::min(1000.0, done * p.scale))));
  if (left >= 0.0) ProgressWrite("TIMLFT", std::to_string(static_cast<long long>(std::min(left, 9.0e18))));
  LiveLine(done, t, true);
}

void ProgressIteration(int n, int iteration) {
  ProgressWrite("MESSAG", "Time step " + std::to_string(n) + ", Iteration: " + std::to_string(iteration));
}

bool ProgressKillCheck() {
  ProgressState& p = g_progress;
  // Returns true at most once after ProgressInit; later calls return false even while the file is
  // still there.
  if (p.killSeen) return false;
  if (p.killFile.empty()) return false;
  struct stat st {};
  if (::stat(p.killFile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    p.killSeen = true;
    return true;
  }
  return false;
}

void ProgressEnd() {
  ProgressState& p = g_progress;
  if (p.liveLine) {
    WriteAll(STDERR_FILENO, "\n");
    p.liveLine = false;
  }
  if (p.unit > 0) ::close(p.unit);
  p.unit = -1;
}
