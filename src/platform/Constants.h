// Physical and numerical constants shared by every layer, defined once.
#pragma once

inline constexpr double kGravity = 9.81;                    // m/s2
inline constexpr double kSqrtGravity = 3.1320919526731650;  // sqrt(kGravity)
inline constexpr double kReferenceDensity = 1010.0;         // kg/m3, in stress terms
inline constexpr double kEarthAngularVelocity = 7.292e-05;  // rad/s
inline constexpr double kVonKarman = 0.4;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;
inline constexpr double kDefaultEarthRadius = 6366707.0;  // m
