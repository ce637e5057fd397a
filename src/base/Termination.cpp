#include "base/Termination.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/Log.h"

namespace {

std::string Fold(std::string_view head, std::size_t width, std::string_view message) {
  const std::string text = Trim(message);
  std::string out(head);
  out += std::string_view(text).substr(0, width);
  out += '\n';
  const std::string indent(head.size(), ' ');
  for (std::size_t i = width; i < text.size(); i += width) {
    out += indent;
    out += std::string_view(text).substr(i, width);
    out += '\n';
  }
  return out;
}

bool NightBuild() {
  const char* mode = std::getenv("BUILDMODE");
  return mode != nullptr && std::strcmp(mode, "NIGHT") == 0;
}

// State read by the signal handlers; plain integers only.
volatile sig_atomic_t g_signalEntered = 0;
volatile sig_atomic_t g_signalNight = 0;
// The run lock file (a plain character array, so the handlers may unlink it).
char g_lockFile[4096] = {};

void RemoveRunLock() {
  if (g_lockFile[0] != '\0') ::unlink(g_lockFile);
  g_lockFile[0] = '\0';
}

// Signals whose default action ends the process; an inherited "ignore" of these is kept.
constexpr int kIgnorableSignals[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
constexpr int kHandledSignals[] = {SIGABRT, SIGILL, SIGINT, SIGSEGV, SIGTERM, SIGFPE,
                                   SIGHUP,  SIGQUIT, SIGPIPE, SIGXFSZ};

void WriteRaw(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;  // EINTR cannot be retried safely forever here; give up quietly
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void SignalHandler(int sig, siginfo_t* info, void*) {
  if (g_signalEntered) _exit(sig);  // a second signal (or a fault inside this handler)
  g_signalEntered = 1;
  RemoveRunLock();
  const char* message = SignalMessage(sig, info != nullptr ? info->si_code : 0);
  const int logFd = g_logSignalFd;
  if (logFd > 0) {
    WriteRaw(logFd, "\n");
    WriteRaw(logFd, message);
    WriteRaw(logFd, "\n");
  }
  if (!g_signalNight) {
    WriteRaw(STDOUT_FILENO, message);
    WriteRaw(STDOUT_FILENO, "\n");
  }
  if (logFd <= 0) {
    WriteRaw(STDERR_FILENO, message);
    WriteRaw(STDERR_FILENO, "\n");
  } else {
    WriteRaw(logFd, "Abnormal completion\n");
  }
  _exit(sig);
}

// The thread that is ending the run. Several threads may fail at once (every thread of a
// parallel region throwing, each reaching the terminate handler): the first writes its message
// and the end of the log and ends the process; the others wait for that, so the log holds one
// fatal error and ends with the completion word. The ending thread itself may come back here
// (a log write failing while the end is written).
std::atomic<std::thread::id> g_endingThread{};

void EnterRunEnd() {
  std::thread::id none{};
  const std::thread::id self = std::this_thread::get_id();
  if (g_endingThread.compare_exchange_strong(none, self) || none == self) return;
  for (;;) ::pause();  // the ending thread ends the process (_exit), a signal's handler likewise
}

}  // namespace

std::string FormatFatalError(std::string_view message) { return Fold("Fatal error: ", 57, message); }
std::string FormatWarning(std::string_view message) { return Fold("Warning: ", 61, message); }

void FatalError(std::string_view message) {
  EnterRunEnd();
  const std::string lines = FormatFatalError(message);
  PrintLine("");
  PrintLines(lines);
  // Without a log, standard output already has it; standard error gets it unless it is the
  // same file (a terminal).
  if (LogIsOpen()) WriteConsole(lines + "See the log file " + g_log.fileName + "\n", false, true);
  else if (!StdoutIsStderr()) WriteConsole(lines, false, true);
  Stop(1);
}

void FatalErrorFromException(std::exception_ptr error) {
  std::string what = "an unknown exception";
  try {
    if (error) std::rethrow_exception(error);
    what = "an internal error (terminate without an exception)";
  } catch (const std::bad_alloc&) {
    FatalError("Out of memory: the run needs more memory than the machine can give");
  } catch (const std::length_error& e) {
    FatalError(std::string("Out of memory: an array would exceed the largest size possible (") + e.what() + ")");
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  FatalError("Unexpected error: " + what);
}

namespace {
[[noreturn]] void TerminateHandler() { FatalErrorFromException(std::current_exception()); }
}  // namespace

void InstallTerminateHandler() { std::set_terminate(TerminateHandler); }

void Warning(std::string_view message) {
  PrintLine("");
  PrintLines(FormatWarning(message));
}

void StopWithMessage(std::string_view message, int code) {
  EnterRunEnd();
  std::string text = Trim(message) + "\n";
  if (LogIsOpen()) PrintLine(Trim(message));
  if (LogIsOpen() && code != 0) text += "See the log file " + g_log.fileName + "\n";
  WriteConsole(text, !NightBuild(), !LogIsOpen());
  Stop(code);
}

void (*g_beforeExit)(int code) = nullptr;

void Stop(int code) {
  EnterRunEnd();
  RemoveRunLock();
  if (LogIsOpen()) {
    PrintLine(code != 0 ? "Abnormal completion" : "Successful completion");
    LogClose();
  }
  if (g_beforeExit != nullptr) g_beforeExit(code);
  _exit(code);
}

const char* SignalMessage(int sig, int code) {
  switch (sig) {
    case SIGABRT: return "Abnormal termination";
    case SIGILL: return "Illegal instruction";
    case SIGINT: return "Control-C send";
    case SIGSEGV: return "Illegal storage access";
    case SIGTERM: return "Termination request";
    case SIGHUP: return "Hangup: the terminal or session of the run was closed";
    case SIGQUIT: return "Quit request";
    case SIGPIPE: return "Broken pipe: the reader of the output has gone";
    case SIGXFSZ: return "File size limit exceeded";
    case SIGFPE:
      switch (code) {
        case FPE_FLTINV: return "Floating point exception: Invalid number";
        case FPE_FLTDIV:
        case FPE_INTDIV: return "Floating point exception: Zero divide";
        case FPE_FLTOVF:
        case FPE_INTOVF: return "Floating point exception: Overflow";
        case FPE_FLTRES: return "Floating point exception: Inexact precision";
        case FPE_FLTUND: return "Floating point exception: Underflow";
        default: return "Floating point exception: Non-IEEE type";
      }
    default: return "Abnormal termination";
  }
}


void SetRunLockFile(const std::string& path) {
  if (path.size() >= sizeof g_lockFile) return;  // too long to remove from a handler: left
  g_lockFile[0] = '\0';
  std::memcpy(g_lockFile, path.c_str(), path.size() + 1);
}

void InstallSignalHandlers() {
  SetLogWriteFailureHandler([](const std::string& message) { FatalError(message); });
  g_signalNight = NightBuild() ? 1 : 0;
  struct sigaction sa {};
  sa.sa_sigaction = SignalHandler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  // Block the other handled signals while one handler runs.
  for (int s : kHandledSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kHandledSignals) {
    bool ignorable = false;
    for (int i : kIgnorableSignals) ignorable = ignorable || i == s;
    struct sigaction old {};
    if (ignorable && sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}
