// Soft starts after a hot start. A run that starts from a full state of an earlier run
// (initial conditions type 3: total water depth and velocities from a result file) finds its
// boundaries and forcings already at their full values; ramping them in again from their
// reference values (usually 0) would draw the water down at every open boundary. By default a
// hot start therefore switches every soft start of the hydrodynamic module off and says so in
// the log; "soft_start_on_hot_start" = true in "INITIAL_CONDITIONS" keeps them, with a warning.
#pragma once

#include <cstdint>

struct HDModule;

// Soft starts of the module's boundaries and forcings that ramp (a soft-start type other than 0
// and an interval above 0); with `switchOff` each of them is set to type 0.
std::int32_t CountSoftStartsHD(HDModule& hd, bool switchOff);

// After the boundaries and forcings are set up: on a hot start, switches the soft starts off
// (log line) or, when "soft_start_on_hot_start" keeps them, warns.
void ApplyHotStartHD(HDModule& hd);
