// The one way the engine ends: fatal errors, stops with a message, signal handlers and the
// normal end all go through Stop, which writes the completion word and ends the process.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// Lines of a fatal error: "Fatal error: " + 57 characters, then pieces of 57 behind 13 blanks.
std::string FormatFatalError(std::string_view message);
// Lines of a warning: "Warning: " + 61 characters, then pieces of 61 behind 9 blanks.
std::string FormatWarning(std::string_view message);

// Prints the message as a fatal error and stops with exit code 1. The message also goes to
// standard error, followed by "See the log file <name>" while a log is open, so a console user
// sees why the run stopped and where to read more.
[[noreturn]] void FatalError(std::string_view message);
// Prints the message as a warning in the log and returns. The log is flushed line by line.
void Warning(std::string_view message);
// Prints the message in the log and on standard output (unless BUILDMODE=NIGHT), and on
// standard error while no log is open, then stops with `code`.
[[noreturn]] void StopWithMessage(std::string_view message, int code = 1);
// Writes "Abnormal completion" (code != 0) or "Successful completion" to an open log, closes it
// and ends the process with `code`.
[[noreturn]] void Stop(int code);
// Called by Stop after the log is closed and before the process ends, with the exit code (a run
// over several processes ends the others with a failure here, or leaves the job in order).
extern void (*g_beforeExit)(int code);

// Installs the handlers for abort, illegal instruction, interrupt, segmentation violation,
// termination request, floating-point exception, hangup, quit, broken pipe and file-size limit.
// Each writes its message with write(2), removes the run lock and ends the process with the
// signal number as exit code; nothing else is done in the handler. Hangup, quit, broken pipe
// and file-size limit keep an inherited "ignore" (nohup, trap ''): a write past the file-size
// limit then fails and the data-file layer reports it.
void InstallSignalHandlers();
// The run lock file removed by every orderly stop and by the signal handlers (empty: none).
void SetRunLockFile(const std::string& path);
// Turns an exception that escaped the run (also one thrown inside a parallel region or through
// a function that may not throw, which ends in std::terminate) into a fatal error.
[[noreturn]] void FatalErrorFromException(std::exception_ptr error);
// Installs FatalErrorFromException as the terminate handler.
void InstallTerminateHandler();
// Text written by the handler for a signal (and floating-point sub-code), e.g. "Control-C send".
const char* SignalMessage(int signal, int code);
