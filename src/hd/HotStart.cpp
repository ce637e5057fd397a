/*
 * Counts the boundary and forcing soft starts that would ramp and, on a hot start, either switches
 * them off or warns. CountSoftStartsHD checks each boundary code (its second data set only when
 * present) and each forcing that is switched on, passing all but the wind through Visit.
 * ApplyHotStartHD calls it once, switching off only when soft starts are not kept.
 */
#include "hd/HotStart.h"

#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "hd/HDModule.h"

namespace {

// A nonzero type with a zero or negative interval counts as no ramp.
bool Ramps(std::int32_t type, double interval) { return type != 0 && interval > 0.0; }

// Counts one input whose soft start ramps, switching it off when asked.
std::int32_t Visit(InputDataSpec& in, bool switchOff) {
  if (!Ramps(in.softStartType, in.softInterval)) return 0;
  if (switchOff) in.softStartType = 0;
  return 1;
}

}  // namespace

std::int32_t CountSoftStartsHD(HDModule& hd, bool switchOff) {
  std::int32_t n = 0;
  for (BoundaryCodeHD& c : hd.boundary.codes) {
    n += Visit(c.data, switchOff);
    if (c.hasData2) n += Visit(c.data2, switchOff);
  }
  ForcingHD& f = hd.forcing;
  // The wind keeps its own soft start (applied to the speed in UpdateWind).
  if (f.wind.type > 0 && Ramps(f.wind.softStartType, f.wind.softInterval)) {
    ++n;
    if (switchOff) f.wind.softStartType = 0;
  }
  if (f.ice.type > 0) n += Visit(f.ice.data, switchOff);
  if (f.radiation.type > 0) n += Visit(f.radiation.data, switchOff);
  if (f.precipitation.precipitationType > 0) n += Visit(f.precipitation.precipitation.data, switchOff);
  if (f.precipitation.evaporationType > 0) n += Visit(f.precipitation.evaporation.data, switchOff);
  return n;
}

void ApplyHotStartHD(HDModule& hd) {
  const InitialConditionHD& ic = hd.initial;
  // Only mode 2 with initial conditions type 3 is a hot start; other runs keep their soft starts.
  if (hd.mode != 2 || ic.type != 3) return;
  if (ic.softStartOnHotStart != 0) {
    const std::int32_t n = CountSoftStartsHD(hd, false);
    if (n > 0)
      Warning("Hot start (initial conditions type 3) with soft starts: " + std::to_string(n) +
              " boundary or forcing value" + (n == 1 ? " is" : "s are") +
              " ramped in again from the reference values, which draws the restarted state away "
              "from the one it was saved in (\"soft_start_on_hot_start\" = true)");
    return;
  }
  // Counting and switching off share one pass, so n is the number switched off; zero logs nothing.
  const std::int32_t n = CountSoftStartsHD(hd, true);
  if (n > 0)
    PrintLine("  Hot start: the soft starts of " + std::to_string(n) + " boundary or forcing value" +
              (n == 1 ? "" : "s") + " are switched off (\"soft_start_on_hot_start\" = false)");
}
