// Physical constants of the forcing terms, shared by the hydrodynamic property modules.
#pragma once

inline constexpr double kReferenceDensity = 1010.0;   // kg/m3, in stress terms
inline constexpr double kEarthAngularVelocity = 7.292e-05;  // rad/s
inline constexpr double kVonKarman = 0.4;
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kDefaultEarthRadius = 6366707.0;  // m

// Earth's radius used for geographic ("LONG/LAT") meshes; replaceable before the run.
double EarthRadius();
void SetEarthRadius(double radius);
