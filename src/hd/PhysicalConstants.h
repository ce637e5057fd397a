// Physical constants of the forcing terms, shared by the hydrodynamic property modules.
#pragma once

#include "platform/Constants.h"

inline constexpr double kDegToRad = kDegreesToRadians;
inline constexpr double kRadToDeg = kRadiansToDegrees;

// Earth's radius used for geographic ("LONG/LAT") meshes; replaceable before the run.
double EarthRadius();
void SetEarthRadius(double radius);
