// Bed resistance (PropertyResistance): "BED_RESISTANCE" read into ResistanceSettings, the
// conversions to a stored per-element value at set-up, and the per-step drag coefficient c_f
// (dimensionless; the bed stress per unit mass is c_f |u| u). Also the surface drag under a
// cover (ice), the wave-induced roughness and the bed shear stress for outputs.
//
// Stored value per element after set-up, by internal kind:
//   1 drag coefficient: c_f itself;       2 Chezy C: g / C^2;
//   3 Manning M (2-D): g / M^2, (3-D): k_s = (25.4 / M)^6;
//   4 roughness height k_s (2-D): g / M^2 with M = 25.4 / k_s^(1/6), (3-D): k_s;
//   5 directional, 6 wave-induced: a roughness height recomputed per step, held as 4.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "hd/BedDragHD2D.h"
#include "io/InputData.h"

struct MeshData;

// Internal kinds (setup-file values 2 .. 7 less one).
enum ResistanceKind : std::int32_t {
  kResistanceNone = 0,
  kResistanceDrag = 1,
  kResistanceChezy = 2,
  kResistanceManning = 3,
  kResistanceRoughness = 4,
  kResistanceDirectional = 5,
  kResistanceWaveInduced = 6,
};

struct ResistanceSettings {
  std::int32_t kind = kResistanceManning;
  std::int32_t format = 0;          // 0 constant, 2 map, 3 map varying in time
  std::int32_t item = 1;
  std::string fileName;
  int numDimensions = 2;
  std::vector<double> value;        // per element (1-based): see the header comment
  InputDataSpec data;               // formats 2 and 3 (and the grain diameter of kind 6)
  // Wave-induced roughness.
  std::int32_t waveRoughnessType = 0, updateFrequency = 1;
  std::vector<double> grainDiameter;  // m
  double relativeDensity = 2.65;
  std::int32_t waveHeightCorrection = 0;
  double waveHeightOverDepth = 0.85;
  double orbitalRatio = 1.0;        // U_b must exceed this multiple of |u| for the wave form
  InputDataSpec waveData;           // wave height, period, direction (degrees, from north)
  std::vector<double> waveHeight, wavePeriod, waveDirection;  // per element
  std::int64_t callCounter = 0;     // evaluations of the inputs (wave-induced updates)
  bool wavesDue = false;            // the last evaluation read new wave fields
  // Directional roughness: roughness heights (m) for flow towards east, north, west, south.
  InputDataSpec directionalData;
  std::vector<double> directional[4];
  std::vector<double> work;         // field buffer for time-varying data
};

// Reads "BED_RESISTANCE" (missing: Manning 32 everywhere). Maps are placed on `mesh` (may be
// null for a run without mesh).
void SetupResistance(ResistanceSettings& rs, MeshData* mesh, std::int32_t numElements, int numDimensions,
                     const DateTime* simStart, const DateTime* simEnd);
// The stored value of a user value of internal kind `kind` (the set-up conversion).
double ConvertResistanceValue(std::int32_t kind, double value, int numDimensions);
// c_f = a / e^2 (2-D Manning form) for a stored g / M^2 value `a` and depth h.
double CalcDragCoefManningBed(double a, double h);
// 3-D bed drag: a single cell uses the Manning form from k_s; otherwise the log law at the
// height z of the bottom cell's centre: 1 / (2.45 ln(max(30 z / k_s, 2)))^2.
double CalcDragCoefDynamicBed(double ks, double h, double z, bool singleCell);
// The same two forms under a surface cover (applied where the cover is thicker than the cut-off).
double CalcDragCoefManningSurface(double a, double h, double thickness, double cutOff);
double CalcDragCoefDynamicSurface(double ks, double h, double z, bool singleCell, double thickness,
                                  double cutOff);
// The inputs that vary in time, evaluated at `t` seconds since the start without the state:
// format 3's values (converted), and on the calls the update frequency picks the wave fields
// (into waveHeight, wavePeriod, waveDirection). True when new wave fields were read: the
// wave-induced roughness is then recomputed from them (CalcWaveInducedResistanceHD2D).
bool EvaluateResistanceInputs(ResistanceSettings& rs, double t, std::int32_t ne);
// Whether the stored values are converted anew at each time (a map varying in time, format 3,
// of a drag coefficient, Chezy or Manning number or roughness height).
inline bool ResistanceValuesVary(const ResistanceSettings& rs) {
  return rs.format == 3 && rs.kind >= kResistanceDrag && rs.kind <= kResistanceRoughness;
}
// Evaluates the inputs and fills drag[1..ne] for the current state (2-D), through the bodies
// of hd/BedDragHD2D.h.
void CalcResistanceBed(ResistanceSettings& rs, double t, std::int32_t ne, const std::int32_t* wet,
                       const double* h, const double* u, const double* v, double* drag);
// Near-bed orbital velocity of linear waves of height H and period T in depth h.
double WaveLengthHD(double H, double T, double h);
// Roughness height of the wave-current bed stress for one element (type 0 of the wave-induced
// roughness): grain d (m), depth h, wave height H (after correction), period T, angle phi
// between waves and current, current speed |u|.
double CalcWaveInducedRoughness(double d, double h, double H, double T, double phi, double speed,
                                double orbitalRatio);
// The drag's view over the settings' arrays and the given state (2-D).
BedDragViewHD2D BedDragView(ResistanceSettings& rs, std::int32_t ne, const std::int32_t* wet, const double* h,
                            const double* u, const double* v, double* drag);
// tau = 1010 c_f |u| u per element (N/m2); 0 for dry elements.
void CalcBedShearStress(std::int32_t ne, const std::int32_t* wet, const double* drag, const double* u,
                        const double* v, double* taux, double* tauy);
