/*
 * Reads the "DENSITY" section, derives the reference density from the reference temperature and
 * salinity, and refills a per-element density field from temperature and salinity through
 * DensityEOS.
 */
#include "hd/Density.h"

#include "base/Termination.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

void SetDensityReference(DensitySettings& d) {
  // Type 0 reads no references, so its reference density always comes from 10 and 13.2.
  if (d.type == 0) {
    d.temperatureReference = 10.0;
    d.salinityReference = 13.2;
  }
  d.referenceDensity = DensityEOS(d.temperatureReference, d.salinityReference);
}

void ReadDensitySettings(DensitySettings& d) {
  d = DensitySettings{};
  SkfOpenSectionOrDefaults("DENSITY");
  SkfReadOption("type", d.type, {0, 1, 2, 3}, 0, "Type not supported for density");
  if (d.type > 0) {
    SkfReadDouble("temperature_reference", d.temperatureReference, 10.0);
    SkfReadDouble("salinity_reference", d.salinityReference, 32.0);
    SkfReadInt("formula", d.formula, 1);
  }
  SetDensityReference(d);
  if (d.type > 0) SkfReadInt("type_of_buoyancy_calculation", d.buoyancyType, 1);
  SkfCloseSection();
}

void UpdateDensityField(const DensitySettings& d, std::int32_t n, const double* t,
                        const double* s, double* rho) {
  const std::int32_t type = d.type;
  const double t0 = d.temperatureReference, s0 = d.salinityReference;
  // Type 0 leaves rho as it is; otherwise type 3 holds temperature and type 2 holds salinity at
  // its reference for every element 1..n.
  if (type < 1 || type > 3) return;
  ForEach(1, n, [&](std::int32_t e) { rho[e] = DensityEOS(type == 3 ? t0 : t[e], type == 2 ? s0 : s[e]); });
}
