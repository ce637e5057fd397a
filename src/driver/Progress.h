// Progress reporting: the message file polled by an external viewer (or standard output, or
// nothing, chosen by TAVRIN_PROGRESS), the kill file through which a user cancels a run, and a
// live progress line on a terminal's standard error.
#pragma once

#include <cstdint>
#include <string>

#include "base/DateTime.h"

struct ProgressState {
  int unit = -1;             // -1 disabled, 0 standard output, > 0 the message file
  std::string messageFile;   // base + "._spi_"
  std::string killFile;      // base + "._kill_"
  bool killSeen = false;
  bool liveLine = false;     // live line on standard error (terminal, TAVRIN_PROGRESS unset)
  int startStep = 0;         // n0
  int lastStep = 0;          // N
  int lastReportedStep = 0;
  double cpuLast = 0.0;      // process CPU seconds at the last report
  double wallLast = 0.0;     // wall seconds at the last report
  double wallStart = 0.0;
  double liveWallLast = -1.0;
  double cpuStart = 0.0;
  double scale = 0.0;        // per mille per step: 1000 / (N - n0), 0 when N = n0
  double stepSeconds = 0.0;  // overall time step
  DateTime startDate;
  double activeSum = 0.0;    // running average of the active element count
  std::int64_t activeCount = 0;
  double reportWallLast = 0.0;  // wall seconds of the last report of either kind
  // Wall clock of the reports (seconds); null: the system's. Tests put their own clock here.
  double (*wallClock)() = nullptr;
};

// Wall seconds between the reports made from inside an overall step.
constexpr double kProgressInsideStepSeconds = 5.0;

extern ProgressState g_progress;

// Base name of the progress files: the log name with ".log" and ".inp" removed.
std::string ProgressBaseName(const std::string& logName);

// Start of set-up: reads TAVRIN_PROGRESS, opens the message file, deletes a stale kill file and
// reports "Initializing". A message file that cannot be opened is fatal.
void ProgressInit(const std::string& logName);
// Start of the time loop at step n0 of N.
void ProgressStartLoop(int n0, int N, const DateTime& startDate, double stepSeconds);
// After overall step n; `activeElements` is the number of elements computed in the step.
// Returns true when the user asked to cancel (kill file found).
bool ProgressStep(int n, double activeElements);
// Inside the overall step after step n, at `t` seconds of simulated time since the start date
// (called after every sub-step): when kProgressInsideStepSeconds of wall time have passed since
// the last report, the date, the progress and the remaining time are reported from the part of
// the step done, so a long overall step does not stand still.
void ProgressSubStep(int n, double t);
// The live line's text: percentage, simulated date and elapsed time, and the remaining time only
// when there is an estimate (`left` >= 0).
std::string ProgressLineText(double percent, const DateTime& date, double elapsed, double left);
// Progress of an iterative solver within step n.
void ProgressIteration(int n, int iteration);
// True when the kill file exists (checked until the first time it is seen).
bool ProgressKillCheck();
// Ends the live line and closes the message file.
void ProgressEnd();

// Writes one tagged line ("MESSAG Initializing") to the progress unit.
void ProgressWrite(const char* tag, const std::string& value);
