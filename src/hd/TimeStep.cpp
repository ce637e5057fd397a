/*
 * Chooses and checks the hydrodynamic sub-step. CalcTimeStepHD stores each element's inverse time
 * scale in sigma and reduces the scales to their maximum. TimeStepFromScaleHD bounds that maximum
 * into a step, and FitTimeStep fits the step into the remaining interval; CalcCFLNumbers later
 * multiplies the stored sigma by the chosen step. CheckCFLViolationsHD and WarnMinimumStepHD share
 * one CFLViolationState across the run for counting and one-time warnings. A blow-up scan returns
 * the first offending element, whose record becomes a BlowUpReport of plain numbers for printing.
 */
#include "hd/TimeStep.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "mesh/MeshData.h"
#include "platform/Device.h"

namespace {

// Long-lat meshes store radians, so their coordinates are shown in degrees; projected coordinates
// are shown unchanged.
std::string Coordinate(const MeshData& mesh, double value) {
  return FormatNumber(mesh.IsLongLat() ? value * kRadiansToDegrees : value);
}

}  // namespace

double FitTimeStep(double dt, double remaining) {
  // The 1e-6 margin stops a step that almost fits from adding a tiny last piece. With 100 s
  // remaining: dt 50 gives usable/dt = 1.999998, so n = 1 and two steps of 50; dt 40 gives n = 2
  // and three steps of 33.33; dt 100 exceeds 99.9999 and takes all 100.
  const double usable = (1.0 - 1e-6) * remaining;
  if (dt > usable) return remaining;
  const double n = std::floor(usable / dt);
  return remaining / (n + 1.0);
}

double CalcTimeStepHD(std::int32_t ne, const std::int32_t* wet, const double* h, const double* u,
                      const double* v, const double* lengthScale, double t, double tEnd,
                      double dtMin, double dtMax, double cfl, double* sigma, double* stable) {
  const double sigmaMax = Reduce(
      1, ne, 0.0,
      [&](std::int32_t e, double& m) {
        const double s = InverseTimeScaleHD(wet[e], h[e], u[e], v[e], lengthScale[e]);
        // Dry elements have a negative scale and are left out of the maximum, but their sigma is
        // still stored for CalcCFLNumbers.
        if (s >= 0.0) m = std::max(m, s);
        sigma[e] = s;
      },
      [](double& total, double part) { total = std::max(total, part); });
  return TimeStepFromScaleHD(sigmaMax, t, tEnd, dtMin, dtMax, cfl, stable);
}

double TimeStepFromScaleHD(double sigmaMax, double t, double tEnd, double dtMin, double dtMax, double cfl,
                           double* stable) {
  // When nothing is wet, sigmaMax stays 0 and the stable step is infinity.
  if (stable != nullptr) *stable = sigmaMax > 0.0 ? 1.0 / sigmaMax : HUGE_VAL;
  double dt = 0.0;
  // Example: with cfl 0.8, dtMax 30 and sigmaMax 0.04, 0.8 / 30 = 0.027 is not above 0.04, so dt =
  // max(dtMin, 20). A sigmaMax of 0 always takes dtMax.
  if (cfl / dtMax > sigmaMax)
    dt = dtMax;
  else
    dt = std::max(dtMin, cfl / sigmaMax);
  return FitTimeStep(dt, tEnd - t);
}

void CalcCFLNumbers(std::int32_t ne, const double* sigma, double dt, double* cfl) {
  SubStepHD2D a;
  a.numElements = ne;
  a.sigma = const_cast<double*>(sigma);
  a.cfl = cfl;
  CalcCFLNumbersHD2D(HostLoops{}, a, dt);
}

void CheckCFLViolationsHD(CFLViolationState& state, const MeshData& mesh, std::int32_t ne,
                          const std::int32_t* wet, const double* cfl, const double* d, double time,
                          double dt, std::int32_t errorLevel, std::int32_t maxErrors) {
  bool violated = false;
  const ElementTable& el = mesh.elements;
  for (std::int32_t e = 1; e <= ne; ++e) {
    if (!BreaksCFLHD(wet[e], cfl[e])) continue;
    violated = true;
    // count covers the whole run, so detailed blocks stop after maxErrors in total, and the notice
    // appears once, when the count reaches that maximum.
    ++state.count;
    if (state.count <= maxErrors) {
      Warning("CFL condition violated in HD calculation");
      IndentedMessage("time                  : %", FormatNumber(time));
      IndentedMessage("time step interval    : %", FormatNumber(dt));
      // Shows the element's id from the mesh table when the table has ids, otherwise its 1-based
      // index.
      IndentedMessage("element number        : %", static_cast<long long>(el.id.empty() ? e : el.id[e]));
      IndentedMessage("CFL number            : %", FormatNumber(cfl[e]));
      IndentedMessage("x-coordinate (center) : %", Coordinate(mesh, el.xc[e]));
      IndentedMessage("y-coordinate (center) : %", Coordinate(mesh, el.yc[e]));
      IndentedMessage("still water depth     : %", FormatNumber(d[e]));
      IndentedMessage("length                : %", FormatNumber(el.lengthScale[e]));
    }
    if (state.count == maxErrors) Warning("Number of CFL condition violations is larger than 200");
  }
  if (!violated) return;
  // The stop is tested after the loop, so every violation of this step is counted first. Level 1
  // stops once the run total passes maxErrors, level 2 stops at any violation, and other levels
  // only warn.
  if ((errorLevel == 1 && state.count > maxErrors) || errorLevel == 2)
    FatalError("Simulation stopped due to CFL violation");
}

void WarnMinimumStepHD(CFLViolationState& state, double stable, double dtMin, double dt, double time) {
  // The negated comparisons also return on NaN, and an infinite stable step (nothing wet) never
  // triggers the warning; the flag limits the warning to once per run.
  if (state.minimumStepWarned || !(dtMin > stable * kCFLToleranceHD) || !(dt > stable * kCFLToleranceHD)) return;
  state.minimumStepWarned = true;
  Warning("\"dt_min_HD\" (" + FormatNumber(dtMin) + " s) is longer than the stable time step (" +
          FormatNumber(stable) + " s at time " + FormatNumber(time) +
          " s): the sub-steps are held at dt_min_HD and break the CFL condition, which can make the "
          "run blow up; lower \"dt_min_HD\" or leave it at its default");
}

std::int64_t CheckTimeStepHD(std::int32_t ne, const std::int32_t* wet, const double* h, double* p,
                             double* q, const double* lengthScale, double dt) {
  // Limits p and q in place per element and returns how many elements were limited, summing the
  // partial counts of the parallel parts.
  return Reduce(
      1, ne, std::int64_t{0},
      [&](std::int32_t e, std::int64_t& limited) {
        limited += LimitVelocityHD(wet[e], h[e], p[e], q[e], lengthScale[e], dt) ? 1 : 0;
      },
      [](std::int64_t& total, std::int64_t part) { total += part; });
}

BlowUpRecord FindBlowUpHD(std::int32_t ne, const double* eta, const double* h, const double* p,
                          const double* q, double etaMax, bool floodDry) {
  BlowUpRecord r;
  // The scan is serial, so the record names the lowest-numbered element with any cause; it stays
  // at kBlowUpNone when none is found.
  for (std::int32_t e = 1; e <= ne; ++e) {
    const int cause = BlowUpCauseHD(eta[e], h[e], p[e], q[e], etaMax, floodDry);
    if (cause == kBlowUpNone) continue;
    r.cause = cause;
    r.element = e;
    return r;
  }
  return r;
}

BlowUpReport MakeBlowUpReport(const BlowUpRecord& record, const MeshData& mesh, const double* h, const double* eta,
                              const double* d) {
  BlowUpReport r;
  // With no cause every field keeps its default, and PrintBlowUpReport prints nothing for it.
  if (record.cause == kBlowUpNone) return r;
  const std::int32_t e = record.element;
  const ElementTable& el = mesh.elements;
  r.cause = record.cause;
  // Like every report field, the element is held as a double, so the report can be sent as
  // kBlowUpValues numbers.
  r.element = el.id.empty() ? e : el.id[e];
  r.x = el.xc[e];
  r.y = el.yc[e];
  r.h = h[e];
  r.eta = eta[e];
  r.d = d[e];
  return r;
}

void PrintBlowUpReport(const BlowUpReport& r, const MeshData& mesh, double time, int domain) {
  // The cause arrives as a double and is turned back into an int; any cause other than elevation
  // or depth prints the flood-and-dry heading.
  const int cause = static_cast<int>(r.cause);
  if (cause == kBlowUpNone) return;
  const char* heading = cause == kBlowUpElevation ? "BLOW-UP - Elevation too large"
                        : cause == kBlowUpDepth   ? "BLOW-UP - Total depth too small"
                                                  : "BLOW-UP - Flood and dry only in sigma domain";
  PrintLine("");
  PrintLine(std::string("Error: ") + heading);
  if (domain > 0) IndentedMessage("domain                : %", domain);
  IndentedMessage("time                  : %", FormatNumber(time));
  IndentedMessage("element number        : %", static_cast<long long>(r.element));
  IndentedMessage("x-coordinate (center) : %", Coordinate(mesh, r.x));
  IndentedMessage("y-coordinate (center) : %", Coordinate(mesh, r.y));
  IndentedMessage("total water depth (h) : %", FormatNumber(r.h));
  IndentedMessage("surface elevation (s) : %", FormatNumber(r.eta));
  IndentedMessage("still water depth (d) : %", FormatNumber(r.d));
}

void ReportBlowUpHD(const BlowUpRecord& record, const MeshData& mesh, double time, const double* h,
                    const double* eta, const double* d) {
  // This is the one-process path: domain 0 leaves out the domain line.
  PrintBlowUpReport(MakeBlowUpReport(record, mesh, h, eta, d), mesh, time, 0);
}
