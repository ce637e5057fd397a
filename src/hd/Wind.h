// Wind and atmospheric pressure (PropertyWind): "WIND_FORCING" with its "WIND_FRICTION" read
// into WindSettings; UpdateWind fills, per element, the stress factor s = W c_d / 800 (m/s)
// and the wind components (wx, wy) in the mesh's directions, so that the surface stress per
// unit mass is s (wx, wy); with fields varying in time and domain also the pressure (Pa).
#pragma once

#include <cstdint>
#include <vector>

#include "io/InputData.h"

struct MeshData;

struct WindSettings {
  std::int32_t type = 0;            // 0 no wind, >= 1 wind
  std::int32_t format = 1;          // 0 constant, 1 time series, 3 fields in time and domain
  double speed = 0.0, direction = 0.0;  // format 0: m/s, degrees (from, clockwise from north)
  std::int32_t items[3] = {1, 2, 3};
  double neutralPressure = 101300.0;    // Pa
  std::int32_t softStartType = 2;
  double softInterval = 0.0;
  std::int32_t frictionType = 1;    // 0 constant, 1 linear in the wind speed
  double cLow = 0.0016, cHigh = 0.0026, wLow = 0.0, wHigh = 24.0;
  std::int32_t pressureVaries = 0;  // 1: pressure field varying in space (format 3)
  InputDataSpec data;
  // Per element (1-based): rotation from true to mesh directions, stress factor, wind, pressure.
  std::vector<double> cosRot, sinRot;
  std::vector<double> stress, wx, wy, pressure;
  std::vector<double> work;
};

// Reads "WIND_FORCING" (missing: no wind) and sizes the arrays; `mesh` gives the rotation of
// every element (null: none).
void SetupWind(WindSettings& ws, MeshData* mesh, std::int32_t numElements, const DateTime* simStart,
               const DateTime* simEnd);
// Friction coefficient c_d at wind speed W by the settings' law.
double WindFrictionCoefficient(const WindSettings& ws, double w);
// Fills the wind arrays at `t` seconds since the start.
void UpdateWind(WindSettings& ws, double t, std::int32_t numElements);
