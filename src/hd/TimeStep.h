// Time-step control of the hydrodynamic sub-steps: the CFL step and its fitting into the
// remaining interval of an overall step, the CFL numbers and their violation report, the
// velocity limiter after a step and the blow-up check.
//
// The loops run over flat 1-based element arrays (entry 0 unused) with a static schedule; the
// report and the blow-up scan are serial, in element order.
#pragma once

#include <cstdint>

#include "hd/SubStepHD2D.h"

struct MeshData;

// Inverse time scales sigma[e] = (|u| + |v| + 2 sqrt(g h)) / L of wet elements with h > 0 (-1
// for the others) and the step: dtMax when cfl / dtMax exceeds the largest sigma, else
// max(dtMin, cfl / sigma_max), fitted into the remaining interval [t, tEnd].
// `stable` (optional) receives the longest step the CFL condition allows, 1 / sigma_max (at CFL
// number 1, before the bounds), or infinity when nothing is wet.
double CalcTimeStepHD(std::int32_t numElements, const std::int32_t* wet, const double* h,
                      const double* u, const double* v, const double* lengthScale, double t,
                      double tEnd, double dtMin, double dtMax, double cfl, double* sigma,
                      double* stable = nullptr);
// The step from the largest inverse time scale (the rule above; a device reduces it itself).
double TimeStepFromScaleHD(double sigmaMax, double t, double tEnd, double dtMin, double dtMax, double cfl,
                           double* stable = nullptr);
// The fitting rule: the whole remaining interval when dt exceeds (1 - 1e-6) of it, else the
// interval cut into n + 1 equal pieces, n the integer part of (1 - 1e-6) remaining / dt.
double FitTimeStep(double dt, double remaining);

// C[e] = sigma[e] dt where sigma[e] >= 0, else 1.0e-35.
void CalcCFLNumbers(std::int32_t numElements, const double* sigma, double dt, double* cfl);

// Counts and reports the violations (C > 1.00001 on wet elements) of one sub-step; stops the
// run by the error level (1: once the count exceeds the maximum, 2: at the first violation).
struct CFLViolationState {
  std::int64_t count = 0;  // violations so far in the run
  bool minimumStepWarned = false;  // "dt_min_HD" above the stable step has been reported
};
void CheckCFLViolationsHD(CFLViolationState& state, const MeshData& mesh, std::int32_t numElements,
                          const std::int32_t* wet, const double* cfl, const double* d, double time,
                          double dt, std::int32_t errorLevel, std::int32_t maxErrors);

// A minimum step `dtMin` above the stable step `stable` (1 / sigma_max) that made the step `dt`
// break the CFL condition: said once per run as a warning naming "dt_min_HD" and the step it
// should not exceed.
void WarnMinimumStepHD(CFLViolationState& state, double stable, double dtMin, double dt, double time);

// Velocity limiter after the stages: a wet element whose CFL number (|u| + |v| + 2c) dt / L
// exceeds 1.00001 has its fluxes scaled to a CFL number of 0.5, or set to 0 when the gravity
// wave alone breaks the limit. Returns the number of elements limited.
std::int64_t CheckTimeStepHD(std::int32_t numElements, const std::int32_t* wet, const double* h,
                             double* p, double* q, const double* lengthScale, double dt);

struct BlowUpRecord {
  int cause = kBlowUpNone;
  std::int32_t element = 0;
};
// First element (in order) whose level is above etaMax or not finite, or, with flooding and
// drying off, whose depth is not positive; a non-finite depth or flux counts as "Total depth
// too small". Returns the record (cause 0: none).
BlowUpRecord FindBlowUpHD(std::int32_t numElements, const double* eta, const double* h,
                          const double* p, const double* q, double etaMax, bool floodDry);
// What the error block of a blow-up shows, as plain numbers, so that a sub-domain's record can
// travel to the master (kBlowUpValues doubles in this order).
struct BlowUpReport {
  double cause = kBlowUpNone, element = 0.0, x = 0.0, y = 0.0, h = 0.0, eta = 0.0, d = 0.0;
};
inline constexpr int kBlowUpValues = 7;
BlowUpReport MakeBlowUpReport(const BlowUpRecord& record, const MeshData& mesh, const double* h, const double* eta,
                              const double* d);
// Writes the error block of a blow-up into the log; `domain` (1-based) adds the sub-domain's line
// after the heading, 0 leaves it out (one process).
void PrintBlowUpReport(const BlowUpReport& report, const MeshData& mesh, double time, int domain);
void ReportBlowUpHD(const BlowUpRecord& record, const MeshData& mesh, double time, const double* h,
                    const double* eta, const double* d);
