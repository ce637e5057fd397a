// Tidal potential (PropertyTide): "TIDAL_POTENTIAL" read into TideSettings; UpdateTide fills
// the equilibrium tide per element (a surface elevation, m), whose gradient drives the flow
// like a surface slope.
//
// Type 1 sums constituents given in the setup file or a constituent file, type 2 reads the
// potential from a data file, type 3 uses six fixed constituents (M2, S2, K2, N2, K1, O1) whose
// start arguments come from the astronomical elements at the start. Per constituent j of
// species s (0 long-period, 1 diurnal, 2 semi-diurnal):
//   eta = sum_j f_j(N) A_j G_s(phi) cos(omega_j (t + t0) + V_j + s lambda)
// with t0 the start's seconds within its day (V_j holds at 0 h of the start day)
// and G_0 = 3 sin^2 phi - 1, G_1 = sin 2 phi, G_2 = cos^2 phi.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/InputData.h"

struct MeshData;

struct TideConstituent {
  std::string name;
  std::int32_t species = 2, index = 0;
  double amplitude = 0.0;      // m
  double period = 0.0;         // s
  double earthTide = 1.0;
  double nodal[3] = {1.0, 0.0, 0.0};
  std::int32_t arguments[5] = {0, 0, 0, 0, 0};
  double phase = 0.0;          // degrees
  double startArgument = 0.0;  // V_j, radians
  std::int32_t fixed = 0;      // 1 .. 6 for the fixed set: selects the nodal factor
};

struct TideSettings {
  std::int32_t type = 0;       // 0 none, 1 constituents, 2 data file, 3 six fixed constituents
  std::int32_t format = 0;     // type 1: 0 setup file, 1 constituent file
  std::vector<TideConstituent> constituents;
  double referenceDays = 0.0;  // whole days from 1 January 1900 to the start day
  double startSecondOfDay = 0.0;  // seconds of the start within its day (UT)
  InputDataSpec data;          // type 2
  // Per element (1-based) and species s: G_s cos(s lambda) and G_s sin(s lambda), so that a
  // step costs a few multiplications per element whatever the number of constituents.
  std::vector<double> speciesCos[3], speciesSin[3];
  std::vector<double> potential;
  std::vector<double> work;
};

// Astronomical elements in degrees at T Julian centuries since 1900: mean longitudes of the
// Sun (h) and the Moon (s), lunar perigee (p) and node (N).
struct TideElements {
  double h = 0.0, s = 0.0, p = 0.0, n = 0.0;
};
TideElements TideAstronomicalElements(double T);
// The six fixed constituents with their start arguments (argument + nodal phase u, radians)
// for `referenceDays` days after 1 January 1900.
std::vector<TideConstituent> FixedTideConstituents(double referenceDays);
// Nodal amplitude factor of a constituent at node longitude `nodeRad` (radians).
double TideNodalFactor(const TideConstituent& c, double nodeRad);
// Reads "TIDAL_POTENTIAL" (missing: none) and fills the species factors of every element.
void SetupTide(TideSettings& ts, MeshData* mesh, std::int32_t numElements, const DateTime& simStart,
               const DateTime* simEnd);
// Species factors of one element from its latitude and longitude (radians).
void SetTideElement(TideSettings& ts, std::int32_t e, double lat, double lon);
// Potential at `t` seconds since the start.
void UpdateTide(TideSettings& ts, double t, std::int32_t numElements);
