/*
 * Sends message lines to an open log descriptor, or to standard output when none is open. It keeps
 * g_logSignalFd equal to that descriptor so the signal handlers can append to the log. Text from
 * PrintPartial gathers in g_log.pending until PrintLine or EndLine adds a newline and WriteMessage
 * passes the whole line to WriteAll. A failed log write closes the log and calls the installed
 * failure handler. The file also holds text helpers for trimming, banners, 70-column splitting and
 * number formatting.
 */
#include "base/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/System.h"

LogState g_log;
volatile sig_atomic_t g_logSignalFd = -1;

// Only a descriptor above 0 counts as a log, so a unit of -1 falls back to standard output.
static int MessageUnit() { return g_log.unit > 0 ? g_log.unit : STDOUT_FILENO; }

namespace {
void (*g_logWriteFailure)(const std::string& message) = nullptr;

// Writes one finished line to the message unit. A log that takes no more (disk full, file-size
// limit, a removed device) is closed, so that later messages reach the console, and the
// failure goes to the handler the termination layer installs (a fatal error).
void WriteMessage(const std::string& line) {
  const int unit = MessageUnit();
  if (WriteAll(unit, line) || unit == STDOUT_FILENO) return;
  // errno is read before close can change it.
  const std::string why = std::strerror(errno);
  const std::string name = g_log.fileName;
  // The handlers' copy is cleared before close, so a signal never writes to a closed or reused
  // descriptor.
  g_logSignalFd = -1;
  ::close(g_log.unit);
  g_log.unit = -1;
  g_log.pending.clear();
  if (g_logWriteFailure != nullptr) g_logWriteFailure("Writing the log file " + name + " failed: " + why);
}
}  // namespace

void SetLogWriteFailureHandler(void (*handler)(const std::string& message)) { g_logWriteFailure = handler; }

std::string LogFileName(const std::string& setupFile, int processId, int numProcesses) {
  // For example, setup file "run/case.inp" and process 2 of 4 pass "run/case_p2.inp" to
  // ReplaceExtension.
  if (numProcesses > 1 && processId > 0) {
    const std::string leaf = PathLeaf(setupFile);
    const std::size_t dot = leaf.find_last_of('.');
    const std::string folder = setupFile.substr(0, setupFile.size() - leaf.size());
    const std::string base = dot == std::string::npos ? leaf : leaf.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : leaf.substr(dot + 1);
    return ReplaceExtension(folder + base + "_p" + std::to_string(processId) + "." + ext, ".log");
  }
  return ReplaceExtension(setupFile, ".log");
}

bool LogOpen(const std::string& fileName) {
  LogClose();
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  g_log.unit = fd;
  g_log.fileName = fileName;
  g_logSignalFd = fd;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[64], clock[64];
  std::strftime(date, sizeof date, "Date: %Y-%m-%d", &tm);
  std::strftime(clock, sizeof clock, "Time: %H:%M:%S", &tm);
  PrintLine(date);
  PrintLine(clock);
  return true;
}

void LogClose() {
  if (g_log.unit > 0) {
    // A partial line is finished before closing, so its text still reaches the file.
    if (!g_log.pending.empty()) EndLine();
    g_logSignalFd = -1;
    ::fsync(g_log.unit);
    ::close(g_log.unit);
  }
  g_log.unit = -1;
}

bool LogIsOpen() { return g_log.unit > 0; }

std::string TrimRight(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  return std::string(text.substr(0, n));
}

std::string Trim(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
  return TrimRight(text.substr(b));
}

void PrintLine(std::string_view text) {
  std::string line = std::move(g_log.pending);
  // The clear is needed because the contents of a moved-from string are unspecified.
  g_log.pending.clear();
  line += TrimRight(text);
  line += '\n';
  WriteMessage(line);
}

void PrintPartial(std::string_view text) { g_log.pending.append(text); }

void EndLine() {
  std::string line = std::move(g_log.pending);
  g_log.pending.clear();
  line += '\n';
  WriteMessage(line);
}

std::string BannerText(std::string_view text) {
  const std::string t = Trim(text);
  // For example, "Run" gives 32 '=', a blank, "Run", a blank and 33 '=', which makes 70 columns.
  // Text of 68 or more characters gets no padding and is not cut.
  if (t.empty()) return std::string(70, '=');
  const int len = static_cast<int>(t.size());
  const int left = len >= 68 ? 0 : (68 - len) / 2;
  std::string line(static_cast<std::size_t>(left), '=');
  line += ' ';
  line += t;
  line += ' ';
  if (line.size() < 70) line.append(70 - line.size(), '=');
  return line;
}

void Banner(std::string_view text) {
  PrintLine("");
  PrintLine(BannerText(text));
}

void IndentedMessage(std::string_view format, std::string_view value) {
  std::string out = "  ";
  // Only the first '%' is replaced, and without one the value is dropped.
  const std::size_t pct = format.find('%');
  if (pct == std::string_view::npos) {
    out += format;
  } else {
    out += format.substr(0, pct);
    out += value;
    out += format.substr(pct + 1);
  }
  PrintLine(out);
}

void IndentedMessage(std::string_view format, long long value) {
  IndentedMessage(format, std::to_string(value));
}

void PrintLongText(std::string_view text) {
  const std::string t = Trim(text);
  if (t.empty()) {
    PrintLine("");
    return;
  }
  // For example, 150 characters print as lines of 70, 70 and 10.
  for (std::size_t i = 0; i < t.size(); i += 70) PrintLine(std::string_view(t).substr(i, 70));
}

bool StdoutIsStderr() {
  struct stat a {}, b {};
  return fstat(STDOUT_FILENO, &a) == 0 && fstat(STDERR_FILENO, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void PrintLines(std::string_view text) {
  std::size_t start = 0;
  // A trailing '\n' adds no empty line, but an empty line between two others is printed: "a\n\nb"
  // gives three lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    PrintLine(text.substr(start, end - start));
    start = end + 1;
  }
}

void WriteConsole(std::string_view text, bool toStdout, bool toStderr) {
  if (toStdout && toStderr && StdoutIsStderr()) toStderr = false;
  if (toStdout) WriteAll(STDOUT_FILENO, text);
  if (toStderr) WriteAll(STDERR_FILENO, text);
}

std::string FormatNumber(double value, int significant) {
  // A value that is not finite gives as many '*' as there are significant digits, 10 by default.
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(significant), '*');
  if (std::fabs(value) <= 1e-100) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", significant, value);
  return buf;
}
