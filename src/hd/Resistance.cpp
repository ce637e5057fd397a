/*
 * Reads the bed-resistance set-up section into ResistanceSettings, converts each element's user
 * value into a stored form once, and fills the per-element drag coefficient at each step.
 * SetupResistance chooses a branch by the set-up type: ReadValueSection for the plain kinds, or
 * the inline directional and wave-induced branches, each opening map files through OpenMap. It
 * then derives the internal kind and converts the constant and static-map values with
 * ConvertResistanceValue. CalcResistanceBed calls EvaluateResistanceInputs to refresh time-varying
 * values and, on the calls it picks, the wave fields, then runs the drag bodies over a
 * BedDragView. Per-element arrays are 1-based with slot 0 unused, while the work buffers are
 * 0-based.
 */
#include "hd/Resistance.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "base/Termination.h"
#include "hd/FloodDry.h"
#include "hd/PhysicalConstants.h"
#include "hd/Riemann.h"
#include "mesh/MeshData.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

namespace {

// Module-level radius read by EarthRadius; SetEarthRadius overwrites it for the rest of the run.
double g_earthRadius = kDefaultEarthRadius;

// Opens a map or time-varying map of `n` items of the current section into `in`.
void OpenMap(InputDataSpec& in, std::int32_t format, const std::string& fileName, std::vector<std::int32_t> items,
             std::vector<InputQuantity> quantities, MeshData* mesh, const DateTime* simStart, const DateTime* simEnd) {
  // Both checks run before `in` is reset, so a failure leaves the caller's spec as it was.
  if (fileName.empty()) FatalError("BED_RESISTANCE: \"file_name\" is empty: no data file given");
  if (mesh == nullptr) FatalError("No mesh supplied");
  in = InputDataSpec{};
  in.format = format;
  in.n = static_cast<int>(items.size());
  in.softStartType = 0;
  in.items = std::move(items);
  in.fileName = fileName;
  ExpectInputData(in, std::move(quantities));
  // Only format 3, a map varying in time, receives the end time; static maps are opened with the
  // start time alone.
  FemDataOpen(in, simStart, format == 3 ? simEnd : nullptr, true);
  // Placing the data on elements makes each evaluation yield one value per element, in element
  // order.
  FemDataMapToMesh(in, *mesh, InputDataPlace::kElements);
}

// Reads one of the plain sub-sections: format, constant value or map.
void ReadValueSection(ResistanceSettings& rs, const char* section, double def, const char* formatMessage,
                      const InputQuantity& q, MeshData* mesh, std::int32_t ne, const DateTime* simStart,
                      const DateTime* simEnd) {
  SkfOpenSectionOrDefaults(section);
  SkfReadOption("format", rs.format, {0, 2, 3}, 0, formatMessage);
  if (rs.format == 0) {
    double c = def;
    SkfReadDouble("constant_value", c, def);
    CheckPlausible(q, c, section, "constant_value");
    // Holds ne + 1 entries so that element e indexes value[e] directly; slot 0 is never read.
    rs.value.assign(ne + 1, c);
  } else if (rs.format == 2 || rs.format == 3) {
    SkfReadInputFile("file_name", rs.fileName, "");
    SkfReadInt("item_number", rs.item, 1);
    OpenMap(rs.data, rs.format, rs.fileName, {rs.item}, {q}, mesh, simStart, simEnd);
    rs.value.assign(ne + 1, 0.0);
    // The 0-based buffer receives the field, and the copy below shifts each value by one: work[0]
    // goes to value[1].
    rs.work.assign(ne, 0.0);
    EvaluateInputDataField(rs.data, 0.0, rs.work.data());
    for (std::int32_t e = 1; e <= ne; ++e) rs.value[e] = rs.work[e - 1];
    // One warning for the whole map, from its most implausible end.
    if (ne > 0) {
      // If the smallest value falls below the quantity's lower bound, it is the one checked;
      // otherwise the largest is checked. With a lower bound of 1, values 0.5..40 check 0.5, and
      // values 2..40 check 40.
      const auto [lo, hi] = std::minmax_element(rs.work.begin(), rs.work.end());
      CheckPlausible(q, *lo < q.low ? *lo : *hi, std::string(section) + " " + rs.fileName, "map value");
    }
  } else {
    FatalError(formatMessage);
  }
  SkfCloseSection();
}

}  // namespace

double EarthRadius() { return g_earthRadius; }
void SetEarthRadius(double radius) { g_earthRadius = radius; }

// Turns a user value into the form stored per element. For example, Chezy 32 gives g / 1024, and a
// 3-D Manning 32 gives (25.4 / 32)^6, about 0.25 m. Roughness-type kinds keep k_s in 3-D and go
// through RoughnessToManningFactor in 2-D. Drag coefficients and unknown kinds are returned
// unchanged.
double ConvertResistanceValue(std::int32_t kind, double value, int numDimensions) {
  switch (kind) {
    case kResistanceChezy:
      return kGravity / (value * value);
    case kResistanceManning:
      return numDimensions == 3 ? std::pow(25.4 / value, 6.0) : kGravity / (value * value);
    case kResistanceRoughness:
    case kResistanceDirectional:
    case kResistanceWaveInduced:
      return numDimensions == 3 ? value : RoughnessToManningFactor(value);
    default:
      return value;
  }
}

void SetupResistance(ResistanceSettings& rs, MeshData* mesh, std::int32_t ne, int numDimensions,
                     const DateTime* simStart, const DateTime* simEnd) {
  // Resetting the whole struct lets a repeated set-up start from the defaults rather than from
  // earlier arrays or counters.
  rs = ResistanceSettings{};
  rs.numDimensions = numDimensions;
  // This is Manning (type 4) unless the section sets another type.
  std::int32_t type = 4;
  // The handler catches only allocation failures from the array assignments and reports them as a
  // fatal error.
  try {
    SkfOpenSectionOrDefaults("BED_RESISTANCE");
    SkfReadOption("type", type, {0, 2, 3, 4, 5, 6, 7}, 4, "Type not supported for bed resistance");
    switch (type) {
      case 0:
        // Type 0 stores zeros, and its kind becomes kResistanceNone below.
        rs.value.assign(ne + 1, 0.0);
        break;
      case 2:
        ReadValueSection(rs, "DRAG_COEFFICIENT", 0.01, "Format not supported for drag coefficient.",
                         quantity::kDragCoefficient, mesh, ne,
                         simStart, simEnd);
        break;
      case 3:
        ReadValueSection(rs, "CHEZY_NUMBER", 32.0, "Format not supported for Chezy number.", quantity::kChezy, mesh, ne,
                         simStart,
                         simEnd);
        break;
      case 4:
        ReadValueSection(rs, "MANNING_NUMBER", 32.0, "Format not supported for Manning number.",
                         quantity::kManningM, mesh, ne,
                         simStart, simEnd);
        break;
      case 5:
        ReadValueSection(rs, "ROUGHNESS", 0.05, "Format not supported for roughness.", quantity::kRoughnessHeight, mesh,
                         ne, simStart, simEnd);
        break;
      case 6: {
        SkfOpenSectionOrDefaults("DIRECTIONAL_ROUGHNESS");
        SkfReadOption("format", rs.format, {0, 2}, 0, "Format not supported for directional roughness.");
        for (auto& a : rs.directional) a.assign(ne + 1, 0.05);
        if (rs.format == 0) {
          double c[4] = {0.05, 0.05, 0.05, 0.05};
          const double def[4] = {0.05, 0.05, 0.05, 0.05};
          SkfCheckListLength("constant_values", 4);
          SkfReadDoubleList("constant_values", c, 4, def);
          for (int k = 0; k < 4; ++k) rs.directional[k].assign(ne + 1, c[k]);
        } else if (rs.format == 2) {
          std::int32_t items[4] = {1, 2, 3, 4};
          const std::int32_t def[4] = {1, 2, 3, 4};
          SkfReadInputFile("file_name", rs.fileName, "");
          SkfCheckListLength("item_numbers", 4);
          SkfReadIntList("item_numbers", items, 4, def);
          const InputQuantity ks = quantity::kRoughnessHeight;
          OpenMap(rs.directionalData, 2, rs.fileName, {items[0], items[1], items[2], items[3]}, {ks, ks, ks, ks}, mesh,
                  simStart, simEnd);
          // The four items are stored item-major: item k of element e sits at k * ne + e - 1. With
          // ne = 10, item 2 of element 3 is at index 22.
          std::vector<double> buf(4 * static_cast<std::size_t>(ne));
          EvaluateInputDataField(rs.directionalData, 0.0, buf.data());
          for (int k = 0; k < 4; ++k)
            for (std::int32_t e = 1; e <= ne; ++e) rs.directional[k][e] = buf[k * ne + e - 1];
        } else {
          FatalError("Format not supported for directional roughness.");
        }
        SkfCloseSection();
        // This runs for both formats. The negated test also rejects NaN, which fails every
        // comparison.
        for (int k = 0; k < 4; ++k)
          for (std::int32_t e = 1; e <= ne; ++e)
            if (!(rs.directional[k][e] > 0.0))
              FatalError("DIRECTIONAL_ROUGHNESS: roughness heights must be positive");
        // The directional kind keeps its heights in rs.directional; value is only sized here.
        rs.value.assign(ne + 1, 0.0);
        break;
      }
      case 7: {
        SkfOpenSectionOrDefaults("WAVE_INDUCED_ROUGHNESS");
        // The option list admits only 0, and the later check repeats that restriction after the
        // section is closed.
        SkfReadOption("type_of_wave_induced_roughness", rs.waveRoughnessType, {0}, 0);
        SkfReadInt("update_frequency", rs.updateFrequency, 1);
        SkfReadOption("format", rs.format, {0, 2, 3}, 0, "Format not supported for grain diamete.");
        rs.grainDiameter.assign(ne + 1, 0.0);
        if (rs.format == 0) {
          double c = 100.03740584108829;
          SkfReadDouble("constant_value", c, 100.03740584108829);
          rs.grainDiameter.assign(ne + 1, c);
        } else if (rs.format == 2 || rs.format == 3) {
          SkfReadInputFile("file_name", rs.fileName, "");
          SkfReadInt("item_number", rs.item, 1);
          // Formats 0 and 2 give millimetres, format 3 metres.
          OpenMap(rs.data, 2, rs.fileName, {rs.item},
                  {rs.format == 3 ? quantity::kGrainDiameterM : quantity::kGrainDiameterMm}, mesh, simStart, simEnd);
          rs.work.assign(ne, 0.0);
          EvaluateInputDataField(rs.data, 0.0, rs.work.data());
          for (std::int32_t e = 1; e <= ne; ++e) rs.grainDiameter[e] = rs.work[e - 1];
        } else {
          FatalError("Format not supported for grain diamete.");
        }
        SkfReadDouble("relative_density", rs.relativeDensity, 2.65);
        SkfReadOption("type_of_wave_height_correction", rs.waveHeightCorrection, {0, 1}, 0);
        if (rs.waveHeightCorrection == 1)
          SkfReadDouble("wave_height_over_depth_limit", rs.waveHeightOverDepth, 0.85);
        // The wave forcing: significant height (m), period (s), direction (degrees, the
        // direction the waves travel to, clockwise from north), varying in time and domain.
        std::string waveFile;
        std::int32_t items[3] = {1, 2, 3};
        const std::int32_t def[3] = {1, 2, 3};
        SkfReadInputFile("wave_file_name", waveFile, "");
        SkfCheckListLength("wave_item_numbers", 3);
        SkfReadIntList("wave_item_numbers", items, 3, def);
        SkfCloseSection();
        // These checks run after SkfCloseSection, so the whole section has been read before any
        // failure.
        if (rs.waveRoughnessType != 0)
          FatalError("WAVE_INDUCED_ROUGHNESS: \"type_of_wave_induced_roughness\" " +
                     std::to_string(rs.waveRoughnessType) + " not supported");
        if (waveFile.empty()) FatalError("WAVE_INDUCED_ROUGHNESS: \"wave_file_name\" is empty: no wave data given");
        OpenMap(rs.waveData, 3, waveFile, {items[0], items[1], items[2]},
                {quantity::kWaveHeight, quantity::kWavePeriod, quantity::kWaveDirection}, mesh, simStart, simEnd);
        rs.waveHeight.assign(ne + 1, 0.0);
        rs.wavePeriod.assign(ne + 1, 0.0);
        rs.waveDirection.assign(ne + 1, 0.0);
        // Replaces the ne-sized buffer used for the grain map, because a wave evaluation writes
        // three fields of ne values each.
        rs.work.assign(3 * static_cast<std::size_t>(ne), 0.0);
        if (rs.format != 3)
          for (std::int32_t e = 1; e <= ne; ++e) rs.grainDiameter[e] /= 1000.0;
        // updateFrequency is the modulus in EvaluateResistanceInputs, so it must be positive.
        if (rs.updateFrequency < 1) FatalError("WAVE_INDUCED_ROUGHNESS: \"update_frequency\" must be at least 1");
        rs.value.assign(ne + 1, 0.0);
        break;
      }
      default:
        FatalError("Type not supported for bed resistance");
    }
    SkfCloseSection();
  } catch (const std::bad_alloc&) {
    FatalError("SetupResistance: Out of memory");
  }
  // Set-up types 2..7 map to kinds 1..6, so type 4 becomes 3 (Manning) and type 7 becomes 6. Types
  // 0 and 1 give 0.
  rs.kind = type >= 2 ? type - 1 : 0;
  // Only kinds 1..4 with constant or static-map values are converted here. Format 3 values are
  // converted from the raw map at each evaluation instead.
  if (rs.kind >= kResistanceDrag && rs.kind <= kResistanceRoughness && rs.format != 3) {
    for (std::int32_t e = 1; e <= ne; ++e) {
      const double v = rs.value[e];
      // A drag coefficient may be zero, but the other kinds must be strictly positive; NaN fails
      // both tests.
      if ((rs.kind != kResistanceDrag && !(v > 0.0)) || !(v >= 0.0))
        FatalError("BED_RESISTANCE: resistance values must be positive (element " + std::to_string(e) + ")");
      rs.value[e] = ConvertResistanceValue(rs.kind, v, numDimensions);
    }
  }
}

double CalcDragCoefManningBed(double a, double h) { return DragCoefManningHD(a, h); }

double CalcDragCoefDynamicBed(double ks, double h, double z, bool singleCell) {
  // A single cell uses the Manning form, taking its factor from the roughness height.
  if (singleCell) return CalcDragCoefManningBed(RoughnessToManningFactor(ks), h);
  // Example: z = 0.3 and k_s = 0.03 give 30 z / k_s = 300, ln 300 ≈ 5.70, l ≈ 13.97 and c_f ≈
  // 0.0051. The floor of 2 caps c_f at about 0.35 near the bed.
  const double l = 2.45 * std::log(std::max(30.0 * z / ks, 2.0));
  return 1.0 / (l * l);
}

double CalcDragCoefManningSurface(double a, double h, double thickness, double cutOff) {
  // A cover at or below the cut-off gives no surface drag.
  return thickness > cutOff ? CalcDragCoefManningBed(a, h) : 0.0;
}

double CalcDragCoefDynamicSurface(double ks, double h, double z, bool singleCell, double thickness,
                                  double cutOff) {
  return thickness > cutOff ? CalcDragCoefDynamicBed(ks, h, z, singleCell) : 0.0;
}

double WaveLengthHD(double H, double T, double h) {
  // Negligible waves return 0 before the depth check, so a dry element without waves does not stop
  // the run.
  if (H <= 1e-10 || T <= 1e-10) return 0.0;
  if (h <= 0.0) FatalError("Water depth <= 0.0 in WaveLengthHD");
  return OrbitalVelocityHD2D(H, T, h);
}

double CalcWaveInducedRoughness(double d, double h, double H, double T, double phi, double speed,
                                double orbitalRatio) {
  return WaveInducedRoughnessHD2D(d, h, H, T, phi, speed, orbitalRatio);
}

bool EvaluateResistanceInputs(ResistanceSettings& rs, double t, std::int32_t ne) {
  // Cleared on every call, so calls that skip the wave update report false.
  rs.wavesDue = false;
  // Values varying in time: converted at each new time level.
  if (ResistanceValuesVary(rs)) {
    EvaluateInputDataField(rs.data, t, rs.work.data());
    const std::int32_t kind = rs.kind;
    const int dim = rs.numDimensions;
    const double* w = rs.work.data();
    double* value = rs.value.data();
    // The floor of 1e-10 keeps the Chezy and Manning divisions finite for zero or negative map
    // values.
    ForEach(1, ne, [&](std::int32_t e) { value[e] = ConvertResistanceValue(kind, std::max(w[e - 1], 1e-10), dim); });
  }
  if (rs.kind == kResistanceWaveInduced) {
    // The counter starts at 0, so the first call reads waves. With update_frequency 3, calls 0, 3,
    // 6 and so on read them.
    if (rs.callCounter % rs.updateFrequency == 0) {
      EvaluateInputDataField(rs.waveData, t, rs.work.data());
      const double* w = rs.work.data();
      for (std::int32_t e = 1; e <= ne; ++e) {
        rs.waveHeight[e] = w[e - 1];
        // Same item-major layout as the directional map: item k of element e is at k * ne + e - 1.
        rs.wavePeriod[e] = w[ne + e - 1];
        rs.waveDirection[e] = w[2 * ne + e - 1];
      }
      rs.wavesDue = true;
    }
    ++rs.callCounter;
  }
  return rs.wavesDue;
}

void CalcResistanceBed(ResistanceSettings& rs, double t, std::int32_t ne, const std::int32_t* wet,
                       const double* h, const double* u, const double* v, double* drag) {
  // With no resistance the inputs are not evaluated, and the counter does not advance.
  if (rs.kind == kResistanceNone) {
    ForEach(1, ne, [&](std::int32_t e) { drag[e] = 0.0; });
    return;
  }
  const bool waves = EvaluateResistanceInputs(rs, t, ne);
  const BedDragViewHD2D view = BedDragView(rs, ne, wet, h, u, v, drag);
  // The directional and wave bodies run before CalcBedDragHD2D on the same view.
  if (rs.kind == kResistanceDirectional) CalcDirectionalResistanceHD2D(HostLoops{}, view);
  if (waves) CalcWaveInducedResistanceHD2D(HostLoops{}, view);
  CalcBedDragHD2D(HostLoops{}, view);
}

BedDragViewHD2D BedDragView(ResistanceSettings& rs, std::int32_t ne, const std::int32_t* wet, const double* h,
                            const double* u, const double* v, double* drag) {
  BedDragViewHD2D b;
  b.numElements = ne;
  // True for Manning, roughness, directional and wave-induced kinds (3..6).
  b.manning = rs.kind >= kResistanceManning;
  b.wet = wet, b.h = h, b.u = u, b.v = v;
  b.value = rs.value.data();
  // Roughness pointers are set only for the directional kind, and wave pointers only for the
  // wave-induced kind; the rest keep the view's defaults.
  if (rs.kind == kResistanceDirectional)
    for (int k = 0; k < 4; ++k) b.ks[k] = rs.directional[k].data();
  b.drag = drag;
  if (rs.kind == kResistanceWaveInduced) {
    WaveFieldsViewHD2D& w = b.waves;
    w.height = rs.waveHeight.data(), w.period = rs.wavePeriod.data(), w.direction = rs.waveDirection.data();
    w.grain = rs.grainDiameter.data();
    w.heightLimited = rs.waveHeightCorrection > 0;
    w.heightOverDepth = rs.waveHeightOverDepth, w.orbitalRatio = rs.orbitalRatio;
  }
  return b;
}

void CalcBedShearStress(std::int32_t ne, const std::int32_t* wet, const double* drag, const double* u,
                        const double* v, double* taux, double* tauy) {
  ForEach(1, ne, [&](std::int32_t e) {
    // Any state other than kWet, flooded included, gets zero stress.
    if (wet[e] != kWet) {
      taux[e] = tauy[e] = 0.0;
      return;
    }
    // s = rho c_f |u|. For c_f = 0.003, u = 1 and v = 0, taux = 0.003 rho and tauy = 0.
    const double s = kReferenceDensity * drag[e] * std::sqrt(u[e] * u[e] + v[e] * v[e]);
    taux[e] = s * u[e];
    tauy[e] = s * v[e];
  });
}
