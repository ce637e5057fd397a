/*
 * Reads an input-data record from the setup file, opens its data file, and returns its values at a
 * simulation time, either as plain numbers for a time series or mapped onto mesh points, faces,
 * elements or a line. FemDataOpen decides the file's kind, turns its time axis into seconds since
 * the simulation start, checks coverage and resets both the step cache and the target map. The map
 * functions then fill up to four (source index, weight) pairs per target, and the evaluators blend
 * two cached steps in time and apply the soft start. The usual order is read, optionally
 * ExpectInputData, open, map, then evaluate. Piecewise-linear curve lookups close the file.
 */
#include "io/InputData.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <cstdio>
#include <numbers>
#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "base/Units.h"
#include "mesh/Cartography.h"
#include "mesh/Interpolation.h"
#include "mesh/MeshData.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshReaders.h"
#include "mesh/PointSearch.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

namespace {

// Slack in seconds for coverage checks and for counting whole skipped steps, so rounding in times
// read from the file does not turn an exact match into a miss.
constexpr double kTimeTolerance = 1e-6;  // seconds

// Angle in [0, 360).
double WrapDegrees(double a) {
  // std::fmod keeps the sign of `a`. For example, -30 gives -30, and the next line lifts it to
  // 330.
  double r = std::fmod(a, 360.0);
  if (r < 0.0) r += 360.0;
  // A tiny negative remainder such as -1e-15 plus 360 rounds to exactly 360.0, and this step folds
  // it back to 0.
  if (r >= 360.0) r -= 360.0;
  return r;
}

// Signed shortest turn from `from` to `to`, in (-180, 180].
double TurnDegrees(double from, double to) {
  // Example: from 350 to 10 gives fmod(-340, 360) = -340, and adding 360 gives a turn of +20
  // rather than -340.
  double d = std::fmod(to - from, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d <= -180.0) d += 360.0;
  return d;
}

// a + w (b - a), the shortest way round for directions.
double Blend(double a, double b, double w, bool directional) {
  // Directions are blended along the shorter arc. Blend(350, 10, 0.5, true) = Wrap(350 + 0.5 * 20)
  // = 0, where a plain blend would give 180.
  if (!directional) return a + w * (b - a);
  return WrapDegrees(a + w * TurnDegrees(a, b));
}

// Reads "name" (n = 1) or "names" (n > 1) as doubles, `def` for each when missing. A list must
// hold exactly n values.
void ReadDoubles(const std::string& singular, std::vector<double>& dest, int n, double def) {
  // `dest` is filled with the default first, so values the list reader leaves unset, and the whole
  // vector when n is 0, hold `def`.
  dest.assign(static_cast<std::size_t>(n), def);
  if (n == 1) {
    SkfReadDouble(singular, dest[0], def);
  } else if (n > 1) {
    // The plural keyword is formed by adding "s" to the singular name. A list of any length other
    // than n is rejected here before it is read.
    SkfCheckListLength(singular + "s", n);
    const std::vector<double> defaults(static_cast<std::size_t>(n), def);
    SkfReadDoubleList(singular + "s", dest.data(), n, defaults.data());
  }
}

void ReadKeywords(InputDataSpec& input, int n) {
  input.n = n;
  // Format 0 means constants in the setup file. Every other format names a data file, whose kind
  // is decided later by FemDataOpen from the file itself.
  SkfReadOption("format", input.format, {0, 1, 2, 3, 4}, 0, "Format not supported");
  input.constants.assign(static_cast<std::size_t>(n), 0.0);
  input.items.assign(static_cast<std::size_t>(n), 0);
  // Constants and item numbers are both sized to n beforehand, so the branch not taken leaves
  // zeros rather than stale values.
  if (input.format == 0) {
    ReadDoubles("constant_value", input.constants, n, 0.0);
  } else {
    SkfReadInputFile("file_name", input.fileName);
    if (n == 1) {
      SkfReadInt("item_number", input.items[0]);
    } else if (n > 1) {
      SkfCheckListLength("item_numbers", n);
      SkfReadIntList("item_numbers", input.items.data(), n);
    }
  }
  // Soft start defaults to type 2 and is checked again by SetSoftStartType.
  std::int32_t type = 2;
  SkfReadOption("type_of_soft_start", type, {0, 1, 2}, 2, "SetSoftStartType: Invalid soft start type");
  SetSoftStartType(input, type);
  SkfReadDouble("soft_time_interval", input.softInterval, 0.0);
  ReadDoubles("reference_value", input.reference, n, 0.0);
  std::int32_t timeType = 1;
  SkfReadOption("type_of_time_interpolation", timeType, {0, 1}, 1, "Time interpolation type not supported");
  // One time-interpolation type is applied to all n items. A value of 0 later freezes each item at
  // the earlier of its two bracketing steps.
  input.timeInterpolation.assign(static_cast<std::size_t>(n), timeType);
  // Space interpolation is read only for formats 2 and 3 and stays 0 (bilinear) otherwise. A value
  // of 1 makes AxisPosition pick the nearest point.
  input.spaceInterpolation = 0;
  if (input.format == 2 || input.format == 3)
    SkfReadOption("type_of_space_interpolation", input.spaceInterpolation, {0, 1}, 0);
}

// "item 2 "Wind speed" of <file>" for messages.
std::string ItemText(const InputDataSpec& input, std::int32_t item) {
  // `item` is 1-based as in the setup file, so it indexes the file's item list at item - 1.
  const VdsItem& it = input.file.items[static_cast<std::size_t>(item - 1)];
  return "item " + std::to_string(item) + " \"" + it.name + "\" of " + input.fileName;
}

// Loads time step `step` of the requested items (sourceSize values each) into cache slot `slot`.
void LoadStep(InputDataSpec& input, int slot, std::int64_t step) {
  // Slot layout: item i occupies values [i * sourceSize, (i + 1) * sourceSize), which is the
  // layout EvaluateInputDataField and SeriesValues index into.
  std::vector<float>& v = input.cacheValues[slot];
  const std::size_t size = static_cast<std::size_t>(input.sourceSize);
  v.assign(static_cast<std::size_t>(input.n) * size, 0.0f);
  // Values that are not finite, equal the delete value, or are at or above the land value are left
  // unconverted. EvaluateInputDataField compares them against those raw markers, so converting
  // them would hide them. The land test applies only once MapGrid has set hasLandValue, and
  // FemDataOpen clears it.
  const float del = input.file.deleteValue;
  for (int i = 0; i < input.n; ++i) {
    int status = 0;
    float* out = v.data() + static_cast<std::size_t>(i) * size;
    if (VdsReadDynamic(input.file, input.items[static_cast<std::size_t>(i)], step, out, input.sourceSize, 0,
                       &status) != 0)
      FatalError("Error Reading data file " + input.fileName + ": " + input.file.errorText);
    // Into the engine's unit; missing values and land stay as they are, so they stay marked.
    const ValueConversion& c = input.conversions[static_cast<std::size_t>(i)];
    // An identity conversion skips the whole per-value loop for that item.
    if (c.Identity()) continue;
    for (std::size_t j = 0; j < size; ++j)
      if (std::isfinite(out[j]) && out[j] != del && !(input.hasLandValue && out[j] >= input.landValue))
        out[j] = static_cast<float>(c.Apply(out[j]));
  }
  // The slot is tagged with its step so that CacheSteps can reuse it. stepsRead counts every load
  // from the file.
  input.cacheStep[slot] = step;
  ++input.stepsRead;
}

// Makes slots 0 and 1 hold steps a and b, reusing what the cache already has.
void CacheSteps(InputDataSpec& input, std::int64_t a, std::int64_t b) {
  // The requested pair is already cached, so no file access is needed.
  if (input.cacheStep[0] == a && input.cacheStep[1] == b) return;
  // When time advances by one step, the old later step becomes the new earlier one after the swap,
  // so only slot 1 needs to be read below. Stepping back one step is handled the same way for slot
  // 0.
  if (input.cacheStep[1] == a) {  // moving forward by one step: the later step becomes the earlier
    std::swap(input.cacheValues[0], input.cacheValues[1]);
    std::swap(input.cacheStep[0], input.cacheStep[1]);
  } else if (input.cacheStep[0] == b) {  // one step back
    std::swap(input.cacheValues[0], input.cacheValues[1]);
    std::swap(input.cacheStep[0], input.cacheStep[1]);
  }
  // After any swap, each slot is reloaded only if it still does not hold its requested step.
  if (input.cacheStep[0] != a) LoadStep(input, 0, a);
  if (input.cacheStep[1] != b) {
    // Before or after the data both slots hold the same step. The values are copied instead of
    // read twice, so w has no effect.
    if (b == a) {
      input.cacheValues[1] = input.cacheValues[0];
      input.cacheStep[1] = b;
    } else {
      LoadStep(input, 1, b);
    }
  }
}

// Caches the two steps bracketing `t` (slots 0 and 1) and returns the weight of the later one.
double BracketSteps(InputDataSpec& input, double t) {
  // Times must be strictly increasing from FemDataOpen and non-empty. Steps before firstStep are
  // never bracketed.
  const std::int64_t last = static_cast<std::int64_t>(input.times.size()) - 1;
  std::int64_t a = input.firstStep, b = input.firstStep;
  double w = 0.0;
  // Outside the data the value is held at the end (w = 0), with no extrapolation.
  if (t <= input.times[static_cast<std::size_t>(input.firstStep)]) {
    a = b = input.firstStep;  // before the data: the first value
  } else if (t >= input.times[static_cast<std::size_t>(last)]) {
    a = b = last;  // after the data: the last value
  } else {
    // Start the search at the cached interval: consecutive calls move little.
    std::int64_t k = input.cacheStep[0] >= input.firstStep ? input.cacheStep[0] : input.firstStep;
    while (k > input.firstStep && input.times[static_cast<std::size_t>(k)] > t) --k;
    while (k + 1 < last && input.times[static_cast<std::size_t>(k + 1)] <= t) ++k;
    // The two scans leave times[k] <= t < times[k + 1], with k + 1 at most `last`. Example: times
    // {0, 3600, 7200} and t = 5400 give a = 1, b = 2, w = 1800 / 3600 = 0.5.
    a = k;
    b = k + 1;
    const double span = input.times[static_cast<std::size_t>(b)] - input.times[static_cast<std::size_t>(a)];
    // The zero-span branch falls back to the later step.
    w = span > 0.0 ? (t - input.times[static_cast<std::size_t>(a)]) / span : 1.0;
  }
  // The bracket is always loaded before returning, so callers may read cacheValues directly
  // afterwards.
  CacheSteps(input, a, b);
  return w;
}

// Values of the requested items at `t` from the time series (before the soft start).
void SeriesValues(InputDataSpec& input, double t, std::vector<double>& read) {
  // A series has sourceSize 1 per item (checked nowhere else here), so item i is value i of each
  // slot.
  const double w = BracketSteps(input, t);
  read.resize(static_cast<std::size_t>(input.n));
  for (std::size_t i = 0; i < read.size(); ++i) {
    const double va = input.cacheValues[0][i], vb = input.cacheValues[1][i];
    // With time-interpolation type 0 each item takes the earlier step unchanged until t reaches
    // the next step time.
    const double wi = input.timeInterpolation[i] == 0 ? 0.0 : w;
    read[i] = Blend(va, vb, wi, input.directional[i]);
  }
}

// A time series has no neighbour to stand in for a missing value: every value of the requested
// items, at every step, must be a number other than the delete value.
void CheckSeriesValues(InputDataSpec& input) {
  // This scans every step of every requested item when the file is opened, including steps before
  // firstStep. A bad value stops the run before the simulation starts instead of in the middle of
  // it.
  const std::int64_t steps = static_cast<std::int64_t>(input.times.size());
  std::vector<float> v(static_cast<std::size_t>(input.sourceSize));
  for (int i = 0; i < input.n; ++i) {
    const std::int32_t item = input.items[static_cast<std::size_t>(i)];
    for (std::int64_t k = 0; k < steps; ++k) {
      int status = 0;
      // The read needs no cache slots, so the cache remains empty for the first evaluation.
      if (VdsReadDynamic(input.file, item, k, v.data(), input.sourceSize, 0, &status) != 0)
        FatalError("Error Reading data file " + input.fileName + ": " + input.file.errorText);
      for (const float x : v)
        if (!std::isfinite(x) || x == input.file.deleteValue)
          FatalError("Error Reading data file " + input.fileName + ": " + ItemText(input, item) + " holds " +
                     (std::isfinite(x) ? "the delete value (a missing value)" : "a value that is not a number") +
                     " at time step " + std::to_string(k + 1));
    }
  }
}

// Both ends are offsets in seconds from `start`, printed as calendar times for coverage messages.
std::string TimeRange(const DateTime& start, double from, double to) {
  return FormatDateTime(AddSeconds(start, from)) + " to " + FormatDateTime(AddSeconds(start, to));
}

}  // namespace

void ReadInputDataSpec(InputDataSpec& input, int n) { ReadKeywords(input, n); }

void ReadInputDataSpecData(InputDataSpec& input, int n) {
  SkfOpenSection("DATA");
  ReadKeywords(input, n);
  SkfCloseSection();
}

void CheckPlausible(const InputQuantity& q, double value, std::string_view where, std::string_view keyword) {
  if (value >= q.low && value <= q.high) return;
  const ItemTypeInfo* item = FindItemType(q.itemType);
  const UnitInfo* unit = FindUnit(q.unit);
  std::string text = std::string(where) + (where.empty() ? "" : ": ") + std::string(keyword) + " " +
                     FormatNumber(value) + " is implausible for " + (item ? item->name : "this value") +
                     " (expected " + FormatNumber(q.low) + " .. " + FormatNumber(q.high) +
                     (unit && q.unit != kUnitUndefined ? std::string(" ") + unit->abbreviation : std::string()) + ")";
  // An empty or null hint adds nothing to the message.
  if (q.hint != nullptr && *q.hint != '\0') text += std::string("; ") + q.hint;
  Warning(text);
}

// The quantities are stored for FemDataOpen, which converts file items into them, so this call
// must come before the open to have any effect there. At this point only format-0 constants can be
// checked.
void ExpectInputData(InputDataSpec& input, std::vector<InputQuantity> quantities, std::string_view where) {
  input.quantities = std::move(quantities);
  // File values are checked by unit conversion at open time instead, not against the plausible
  // range.
  if (input.format != 0) return;
  const std::size_t n = std::min(input.quantities.size(), input.constants.size());
  for (std::size_t i = 0; i < n; ++i)
    CheckPlausible(input.quantities[i], input.constants[i], where, n == 1 ? "constant_value" : "constant_values");
}

// Only types 0 (off), 1 (linear) and 2 (sine ramp) are accepted. Anything else ends the run.
void SetSoftStartType(InputDataSpec& input, std::int32_t type) {
  if (type < 0 || type > 2) FatalError("SetSoftStartType: Invalid soft start type");
  input.softStartType = type;
}

// Returns the weight of the target value relative to the reference value. A non-positive interval,
// or t past the interval, gives full weight.
double SoftStartFactor(double t, double interval, std::int32_t type) {
  if (interval <= 0.0 || t > interval) return 1.0;
  const double x = t / interval;
  if (type == 1) return x;
  // This is a smooth ramp from 0 to 1. At x = 0 it gives 0.5 * (1 + sin(-pi/2)) = 0, at x = 0.5 it
  // gives 0.5, and at x = 1 it gives 1, with zero slope at both ends.
  if (type == 2) return 0.5 * (1.0 + std::sin((x - 0.5) * std::numbers::pi));
  return 1.0;
}

// Any previously open file is closed first, so calling this twice on one record replaces the file.
// Every invalid case ends in FatalError, so on return the record is open, typed, time-checked and
// has an empty cache and map.
void FemDataOpen(InputDataSpec& input, const std::string& fileName, int numItems,
                 const std::int32_t* items, const DateTime* simStart, const DateTime* simEnd,
                 bool meshSupplied) {
  FemDataClose(input);
  int status = 0;
  if (VdsOpenRead(input.file, fileName, {}, &status) != 0)
    FatalError("Error Reading data file " + fileName + (input.file.errorText.empty() ? "" : ": " + input.file.errorText));
  input.open = true;
  input.fileName = fileName;
  DataFile& df = input.file;

  // Data types 2000 to 2003 are read as mesh data. All other files are classified by the spatial
  // dimension of their first item.
  if (df.dataType >= 2000 && df.dataType <= 2003) {
    input.kind = InputDataKind::kMesh;
  } else {
    const int dim = df.itemCount > 0 ? df.items[0].axis.dimension : 0;
    switch (dim) {
      case 0: input.kind = InputDataKind::kSeries; break;
      case 1: input.kind = InputDataKind::kLine; break;
      case 2: input.kind = InputDataKind::kGrid; break;
      case 3: input.kind = InputDataKind::kVolume; break;
      default: FatalError("Wrong dimension");
    }
  }
  // Grid data can only be placed on a mesh, so a caller without one is stopped here.
  if (input.kind == InputDataKind::kGrid && !meshSupplied) FatalError("No mesh supplied");

  input.n = numItems;
  input.items.assign(items, items + numItems);
  input.directional.assign(static_cast<std::size_t>(numItems), false);
  input.conversions.assign(static_cast<std::size_t>(numItems), ValueConversion{});
  // When ExpectInputData gave quantities, there must be one per item. Items whose quantity has
  // item type 0 are then read as stored, with only their direction flag taken from the file's
  // unit.
  const bool typed = !input.quantities.empty();
  if (typed && input.quantities.size() != static_cast<std::size_t>(numItems))
    FatalError("FemDataOpen: " + std::to_string(input.quantities.size()) + " quantities stated for " +
               std::to_string(numItems) + " items of " + fileName);
  for (int i = 0; i < numItems; ++i) {
    if (items[i] < 1 || items[i] > df.itemCount)
      FatalError("Invalid number of items in VDS file: " + fileName + " has " + std::to_string(df.itemCount) +
                 (df.itemCount == 1 ? " item" : " items") + ", item " + std::to_string(items[i]) + " requested");
    const VdsItem& it = df.items[static_cast<std::size_t>(items[i] - 1)];
    const std::size_t k = static_cast<std::size_t>(i);
    // Untyped items keep the identity conversion, and they are blended as directions only when the
    // file stores them in degrees.
    if (!typed || input.quantities[k].itemType == 0) {
      input.directional[k] = it.unit == kUnitDegree;
      continue;
    }
    const InputQuantity& q = input.quantities[k];
    std::string why;
    if (!ItemToQuantity(it.itemType, it.unit, q.itemType, q.unit, input.conversions[k], &why))
      FatalError("FemDataOpen: " + ItemText(input, items[i]) + " cannot be used: " + why);
    const ItemTypeInfo* wanted = FindItemType(q.itemType);
    const UnitInfo* engineUnit = FindUnit(q.unit);
    if (input.conversions[k].assumed)
      Warning(ItemText(input, items[i]) + " has no item type and no unit; its values are taken as " +
              wanted->name + " in " + engineUnit->abbreviation);
    else if (input.conversions[k].reciprocal)
      Warning(ItemText(input, items[i]) + " holds " + FindItemType(it.itemType)->name + "; it is used as " +
              wanted->name + " = 1 / value");
    // Typed items are blended as directions when the engine unit has the same unit kind as
    // degrees, whatever the file's unit is.
    input.directional[k] = FindUnit(q.unit)->kind == FindUnit(kUnitDegree)->kind;
  }
  // Records filled in by hand may have shorter lists. Missing reference values become 0 and
  // missing interpolation types become linear.
  if (input.reference.size() != static_cast<std::size_t>(numItems))
    input.reference.resize(static_cast<std::size_t>(numItems), 0.0);
  if (input.timeInterpolation.size() != static_cast<std::size_t>(numItems))
    input.timeInterpolation.resize(static_cast<std::size_t>(numItems), 1);

  // Values per item and step: every requested item must hold the same number.
  input.sourceSize = df.items[static_cast<std::size_t>(items[0] - 1)].elements;
  // All requested items are read into one block per slot with a common stride, so their sizes must
  // be equal.
  for (int i = 0; i < numItems; ++i)
    if (df.items[static_cast<std::size_t>(items[i] - 1)].elements != input.sourceSize)
      FatalError("Wrong data file: the items of " + fileName + " differ in size");
  // Mesh data must be a 2D mesh whose element count, read from a custom block, equals the values
  // per item. Any 3D file stops here.
  if (input.kind == InputDataKind::kMesh) {
    std::int32_t dimension = 2, layers = 0, sigma = 0, numElements = 0;
    int st = 0;
    VdsGetCustomBlockInt(df, 3, dimension, &st);
    VdsGetCustomBlockInt(df, 4, layers, &st);
    // When the sigma block is absent, sigma is taken to equal the layer count.
    if (VdsGetCustomBlockInt(df, 5, sigma, &st) != 0) sigma = layers;
    if (dimension == 3) {
      if (sigma != layers) FatalError("Only sigma formulation is possible");
      FatalError("3D Vdsu to 2D mesh not supported");
    }
    if (dimension != 2) FatalError("Illegal data file");
    if (VdsGetCustomBlockInt(df, 2, numElements, &st) != 0 || input.sourceSize != numElements)
      FatalError("Wrong data file: the items of " + fileName + " hold " +
                 std::to_string(input.sourceSize) + " values, the mesh of the file has " +
                 std::to_string(numElements) + " elements");
  } else if (input.kind == InputDataKind::kVolume) {
    FatalError("Not implemented");
  }

  // An empty time axis is rejected here, before the coverage check, which also reports it.
  const std::int64_t count = static_cast<std::int64_t>(df.stepTimes.size());
  if (count == 0) FatalError("Error in FemDataOpen: " + fileName + " holds no time step");

  // Step times in seconds since the simulation start. A calendar file is placed by its start
  // date; a relative axis counts from the simulation start, shifted by its start offset. Without
  // a simulation start the file's own start is time 0.
  double shift = 0.0;
  // A relative, equidistant axis is offset by its start offset. A calendar file is shifted by
  // DiffSeconds(fileStart, simStart), the same convention as the duration DiffSeconds(simEnd,
  // simStart) used below.
  if (df.time.kind == kVdsEqTime) {
    shift = df.time.startOffset;
  } else if (simStart) {
    DateTime fileStart;
    if (!ParseFileDate(df.time.start, fileStart))
      FatalError("Error Reading data file " + input.fileName + ": bad start date '" + df.time.start + "'");
    shift = DiffSeconds(fileStart, *simStart);
  }
  input.times.resize(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) {
    const double t = df.stepTimes[static_cast<std::size_t>(k)];
    input.times[static_cast<std::size_t>(k)] = t + shift;
    // Raw file times must be finite and strictly increasing. BracketSteps relies on this to find a
    // unique bracket.
    if (!std::isfinite(t) || (k > 0 && !(t > df.stepTimes[static_cast<std::size_t>(k - 1)])))
      FatalError("Invalid time axis: " + fileName + ": the time of step " + std::to_string(k + 1) + " (" +
                 FormatNumber(t) + " s) " +
                 (std::isfinite(t) ? "does not lie after that of step " + std::to_string(k) + " (" +
                                         FormatNumber(df.stepTimes[static_cast<std::size_t>(k - 1)]) + " s)"
                                   : "is not a number"));
  }

  // Coverage is checked only when both simulation ends are known. Without them, any time range is
  // accepted.
  input.firstStep = 0;
  if (simStart && simEnd) {
    const std::string problem =
        InputDataCoverageError(input.times, DiffSeconds(*simEnd, *simStart), fileName, *simStart);
    if (!problem.empty()) FatalError(problem);
  }
  // An equidistant file that starts before the simulation skips the whole steps that lie
  // before the step bracketing the start.
  if (df.time.kind != kVdsNeqCalendar && count > 1 && input.times.front() < 0.0 && df.time.step > 0.0) {
    // Example: step 3600 s with a first time of -5400 s gives floor(1.5) = 1, so step 1 at -1800 s
    // brackets the start. A first time of -7200 s gives floor(2 + 1e-6) = 2, landing exactly on 0.
    const double skip = std::floor((0.0 - input.times.front()) / df.time.step + kTimeTolerance);
    input.firstStep = std::min<std::int64_t>(static_cast<std::int64_t>(skip), count - 1);
  }
  // Step -1 marks an empty slot, so the first evaluation loads both bracketing steps.
  input.cacheStep[0] = input.cacheStep[1] = -1;
  input.cacheValues[0].clear();
  input.cacheValues[1].clear();
  input.stepsRead = 0;
  input.numTargets = 0;
  input.mapIndex.clear();
  input.mapWeight.clear();
  input.identityMap = false;
  input.outsideTargets = input.noDataTargets = 0;
  input.noDataWarned = false;
  input.hasLandValue = false;
  // The land marker and the map are cleared just above. MapGrid sets them again, so a remap is
  // needed after every open.
  if (input.kind == InputDataKind::kSeries) CheckSeriesValues(input);
}

std::string InputDataCoverageError(const std::vector<double>& times, double duration,
                                   const std::string& fileName, const DateTime& simStart) {
  // A single step is accepted only for a zero-length simulation, because it cannot cover any span.
  if (times.size() == 1) {
    if (std::fabs(duration) > kTimeTolerance)
      return "The data does not cover the entire simulation - only one time step in file";
    return "";
  }
  if (times.empty()) return "Error in FemDataOpen: " + fileName + " holds no time step";
  // The file must reach from at most 1e-6 s after the start to at least 1e-6 s before the end, for
  // example [0, 86400] for a one-day run.
  if (times.front() > kTimeTolerance || times.back() < duration - kTimeTolerance)
    return "The data does not cover the entire simulation: file " + fileName + " holds " +
           TimeRange(simStart, times.front(), times.back()) + ", the simulation runs " +
           TimeRange(simStart, 0.0, duration);
  return "";
}

void FemDataOpen(InputDataSpec& input, const DateTime* simStart, const DateTime* simEnd,
                 bool meshSupplied) {
  // Copies are taken because the other overload reassigns input.items and input.fileName from its
  // arguments. Passing the record's own vectors would make it read from what it is overwriting.
  const std::vector<std::int32_t> items = input.items;
  const std::string name = input.fileName;
  FemDataOpen(input, name, static_cast<int>(items.size()), items.data(), simStart, simEnd, meshSupplied);
}

// Closing an already closed record does nothing. The kind returns to kNone, which the evaluators
// treat as having no usable data.
void FemDataClose(InputDataSpec& input) {
  if (!input.open) return;
  int status = 0;
  VdsClose(input.file, &status);
  // The file record is reset to its defaults, so nothing from the closed file carries into the
  // next open.
  input.file = DataFile{};
  input.open = false;
  input.kind = InputDataKind::kNone;
}

// `out` receives n values. The soft start blends each value from its reference toward the data:
// with reference 0, constant 10 and f = 0.25 the result is 2.5.
void EvaluateInputData(InputDataSpec& input, double t, double* out) {
  const double f = input.softStartType == 0 ? 1.0 : SoftStartFactor(t, input.softInterval, input.softStartType);
  const std::size_t n = static_cast<std::size_t>(input.n);
  // A record filled in by hand may leave out values: they count as 0.
  if (input.reference.size() < n) input.reference.resize(n, 0.0);
  // Constants are padded only for format 0. For other formats they are never read here.
  if (input.format == 0 && input.constants.size() < n) input.constants.resize(n, 0.0);
  switch (input.format) {
    case 0:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = input.reference[i] + f * (input.constants[i] - input.reference[i]);
      return;
    case 1: {
      // Format 1 needs a time-series file. Spatial files are handled through the field mapping and
      // EvaluateInputDataField.
      if (!input.open || input.kind != InputDataKind::kSeries) FatalError("Not implemented");
      std::vector<double> read;
      SeriesValues(input, t, read);
      // The soft start uses the same direction-aware Blend as the time interpolation, so a
      // direction ramps from its reference along the shorter arc.
      for (std::size_t i = 0; i < n; ++i) out[i] = Blend(input.reference[i], read[i], f, input.directional[i]);
      return;
    }
    default:
      // Lines, grids and mesh data are evaluated by the map and line interpolation, which
      // plugs in here.
      FatalError("Not implemented");
  }
}

// --- Fields ----------------------------------------------------------------------------------

namespace {

// Projection names are compared without regard to letter case, so "long/lat" matches "LONG/LAT".
bool SameProjection(const std::string& a, const std::string& b) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  return lower(a) == lower(b);
}

bool IsUnknownProjection(const std::string& p) {
  return p.empty() || SameProjection(p, "unknown");
}

// Turns target points from the owner's mesh coordinates into the file's coordinates: degrees
// on geographic files (the mesh holds radians on "LONG/LAT"), or through geographic
// coordinates when the two projections differ. "NON-UTM" on either side, or a file without a
// projection, takes the coordinates as they are.
class CoordinateBridge {
 public:
  // When the file has no projection, or the same projection as the mesh, no conversion is set up.
  // Only the handling of degrees and radians in ToFile then applies.
  CoordinateBridge(const MeshData& mesh, const std::string& fileProjection, const std::string& fileName,
                   bool fileRadians)
      : meshLongLat_(mesh.IsLongLat()), fileRadians_(fileRadians), fileName_(fileName) {
    const std::string& meshProjection = mesh.projection;
    fileLongLat_ = SameProjection(fileProjection, "LONG/LAT");
    // In that case the file is taken to share the mesh's long/lat status, whatever its name says.
    if (IsUnknownProjection(fileProjection) || SameProjection(fileProjection, meshProjection)) {
      fileLongLat_ = meshLongLat_;
      return;
    }
    // "NON-UTM" cannot be projected, so a mismatch involving it only produces a warning and the
    // coordinates pass through.
    if (SameProjection(fileProjection, "NON-UTM") || SameProjection(meshProjection, "NON-UTM")) {
      Warning("The projection of " + fileName + " (" + fileProjection + ") differs from the mesh's (" +
              meshProjection + "); \"NON-UTM\" coordinates are taken as they are");
      fileLongLat_ = meshLongLat_;
      return;
    }
    // Only the projected sides get a Cartography object. A long/lat side already holds geographic
    // coordinates. An unknown projection name ends the run with the file name attached.
    try {
      if (!meshLongLat_) meshCart_ = std::make_unique<Cartography>(meshProjection);
      if (!fileLongLat_) fileCart_ = std::make_unique<Cartography>(fileProjection);
    } catch (const MeshError& e) {
      FatalError(std::string("FemDataOpen: ") + e.what() + " (" + fileName + ")");
    }
    convert_ = true;
  }

  // (x, y) in mesh coordinates to file coordinates; false when it cannot be converted.
  bool ToFile(double x, double y, double& fx, double& fy) const {
    // Mesh long/lat coordinates are held in radians and are changed to degrees before any
    // projection call.
    double lon = meshLongLat_ ? x * kRadiansToDegrees : x;
    double lat = meshLongLat_ ? y * kRadiansToDegrees : y;
    // With conversion, a projected mesh first goes to geographic degrees. A projected file then
    // returns its projected coordinates directly, while a long/lat file falls through to the
    // degree or radian output below.
    if (convert_) {
      if (meshCart_ && !meshCart_->ProjToGeo(x, y, lon, lat)) return false;
      if (fileCart_) return fileCart_->GeoToProj(lon, lat, fx, fy);
    } else if (!meshLongLat_) {
      fx = x;
      fy = y;
      return true;
    }
    // Geographic file: degrees, or radians where the file's mesh was read into memory.
    fx = fileRadians_ ? lon * kDegreesToRadians : lon;
    fy = fileRadians_ ? lat * kDegreesToRadians : lat;
    return true;
  }

 private:
  bool meshLongLat_ = false, fileLongLat_ = false, fileRadians_ = false, convert_ = false;
  std::string fileName_;
  std::unique_ptr<Cartography> meshCart_, fileCart_;
};

// Each target has four slots, with index -1 and weight 0 marking an unused slot that the evaluator
// skips. The outside and no-data counters and the warned flag start again with each mapping.
void ResetTargets(InputDataSpec& input, std::int32_t m) {
  input.numTargets = m;
  input.mapIndex.assign(static_cast<std::size_t>(m) * 4, -1);
  input.mapWeight.assign(static_cast<std::size_t>(m) * 4, 0.0);
  input.outsideTargets = input.noDataTargets = 0;
  input.identityMap = false;
  input.noDataWarned = false;
}

// Slot k of target j sits at 4j + k in both arrays. `index` is a 0-based position within one
// item's sourceSize values.
void SetPair(InputDataSpec& input, std::int64_t j, int k, std::int64_t index, double weight) {
  input.mapIndex[static_cast<std::size_t>(4 * j + k)] = index;
  input.mapWeight[static_cast<std::size_t>(4 * j + k)] = weight;
}

// Position along an axis of n points: the two neighbours and the weight of the second; false
// when the position lies beyond half a spacing outside the axis (then clamped to the end).
bool AxisPosition(double f, std::int64_t n, std::int32_t nearest, std::int64_t& i0, std::int64_t& i1,
                  double& w) {
  // The grid is cell-centred, so a point is inside when it lies within half a spacing of the first
  // or last point. With n = 10, f = -0.3 is inside and f = 9.7 is outside.
  const bool inside = f >= -0.5 - 1e-9 && f <= static_cast<double>(n) - 0.5 + 1e-9;
  // Points outside the axis are clamped to the edge point, so they still receive edge values and
  // are only counted.
  f = std::clamp(f, 0.0, static_cast<double>(n - 1));
  if (nearest == 1) {
    // Nearest point: f = 2.6 gives floor(3.1) = 3, with all weight on that single point.
    i0 = i1 = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(f + 0.5)), n - 1);
    w = 0.0;
    return inside;
  }
  // Bilinear: f = 2.25 gives i0 = 2, i1 = 3 and w = 0.25. At the last point i1 equals i0 and w is
  // 0.
  i0 = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(f)), n - 1);
  i1 = std::min<std::int64_t>(i0 + 1, n - 1);
  w = i1 > i0 ? f - static_cast<double>(i0) : 0.0;
  return inside;
}

// Grid targets: bilinear (or nearest) in the cell-centred grid of the file.
void MapGrid(InputDataSpec& input, const MeshData& mesh, std::int32_t m, const double* x, const double* y) {
  // Only the first item's axis is used. The other items were checked at open to have the same
  // number of values.
  const DataFile& df = input.file;
  const VdsSpatialAxis& axis = df.items[static_cast<std::size_t>(input.items[0] - 1)].axis;
  const std::int64_t nx = axis.n[0], ny = axis.n[1];
  if (nx < 1 || ny < 1 || !(axis.step[0] > 0.0) || !(axis.step[1] > 0.0))
    FatalError("Wrong data file: " + input.fileName + " has no usable grid axis");
  const CoordinateBridge bridge(mesh, df.projection, input.fileName, false);
  // Cells holding the file's land value (float custom block 4) or more are missing data.
  float land = 0.0f;
  int status = 0;
  // The land value counts only when the file has custom float block 4. Otherwise hasLandValue
  // stays false and no value is treated as land.
  input.hasLandValue = VdsGetCustomBlockFloat(df, 4, land, &status) == kVdsOk;
  input.landValue = land;
  // The orientation in degrees is turned into the cosine and sine used to rotate offsets from the
  // file's origin into the grid axes.
  const double theta = df.orientation * kDegreesToRadians;
  const double cs = std::cos(theta), sn = std::sin(theta);
  std::int64_t outside = 0, unconverted = 0;
  for (std::int32_t j = 0; j < m; ++j) {
    double fx = 0.0, fy = 0.0;
    if (!bridge.ToFile(x[j], y[j], fx, fy)) {
      ++unconverted;
      continue;
    }
    // Grid coordinates: the file's origin and orientation (clockwise, degrees), then the axis.
    const double dx = fx - df.origin[0], dy = fy - df.origin[1];
    // Offsets from the file's origin are rotated by the orientation into the grid's own u and v
    // axes.
    const double u = dx * cs - dy * sn, v = dx * sn + dy * cs;
    std::int64_t i0, i1, j0, j1;
    double wx, wy;
    const bool inX = AxisPosition((u - axis.origin[0]) / axis.step[0], nx, input.spaceInterpolation, i0, i1, wx);
    const bool inY = AxisPosition((v - axis.origin[1]) / axis.step[1], ny, input.spaceInterpolation, j0, j1, wy);
    if (!inX || !inY) ++outside;
    // Values are stored x-fastest (index i + nx * j). The four corner weights sum to 1, and in
    // nearest mode three of them are 0.
    SetPair(input, j, 0, i0 + nx * j0, (1 - wx) * (1 - wy));
    SetPair(input, j, 1, i1 + nx * j0, wx * (1 - wy));
    SetPair(input, j, 2, i0 + nx * j1, (1 - wx) * wy);
    SetPair(input, j, 3, i1 + nx * j1, wx * wy);
  }
  if (unconverted > 0)
    FatalError("FemDataOpen: " + std::to_string(unconverted) +
               " points cannot be converted to the projection of " + input.fileName);
  input.outsideTargets = outside;
}

// Mesh-data targets: the element of the file's mesh that contains each point, or the nearest
// element centroid outside it.
void MapMeshData(InputDataSpec& input, const MeshData& mesh, std::int32_t m, const double* x,
                 const double* y) {
  // The file's own mesh is read into memory. Long/lat nodes are changed to radians so that the
  // mesh routines see the same units as the model mesh. For that reason the bridge outputs radians
  // for this file.
  MeshData source;
  try {
    MeshReadReport report;
    ReadMeshVdsu(source, input.fileName, report);
    // Nodes are 1-based here, as in the model mesh.
    if (source.IsLongLat()) {
      for (std::int32_t n = 1; n <= source.nodes.numNodes; ++n) {
        source.nodes.x[n] *= kDegreesToRadians;
        source.nodes.y[n] *= kDegreesToRadians;
      }
    }
    CheckMeshSafety(source);
    OrientElements(source);
  } catch (const MeshError& e) {
    FatalError(std::string("Wrong data file: ") + e.what());
  }
  const CoordinateBridge bridge(mesh, source.projection, input.fileName, true);
  const SearchTree2D& tree = GetSearchTree2D(source);
  const ElementTable& el = source.elements;
  // Centroids are stored 0-based by element, which is also the index the nearest-point search
  // returns.
  std::vector<double> cx(static_cast<std::size_t>(el.numElements)), cy(cx.size());
  for (std::int32_t e = 1; e <= el.numElements; ++e) {
    double sx = 0.0, sy = 0.0;
    const std::int32_t nn = el.NumNodes(e);
    const double first = source.nodes.x[el.Node(e, 1)];
    for (std::int32_t k = 1; k <= nn; ++k) {
      const double nxv = source.nodes.x[el.Node(e, k)];
      // On long/lat meshes each longitude is passed through WrapNear relative to the element's
      // first node before averaging.
      sx += source.IsLongLat() ? WrapNear(nxv, first) : nxv;
      sy += source.nodes.y[el.Node(e, k)];
    }
    cx[static_cast<std::size_t>(e - 1)] = sx / nn;
    cy[static_cast<std::size_t>(e - 1)] = sy / nn;
  }
  // The nearest-centroid search is built only when the first point falls outside every element.
  // Fully covered meshes never pay for it.
  PointSearch2D nearest;
  bool nearestBuilt = false;
  std::int64_t outside = 0, unconverted = 0;
  for (std::int32_t j = 0; j < m; ++j) {
    double fx = 0.0, fy = 0.0;
    if (!bridge.ToFile(x[j], y[j], fx, fy)) {
      ++unconverted;
      continue;
    }
    std::int32_t e = FindElementID2DSearchTree(tree, fx, fy);
    if (e <= 0) {
      if (!nearestBuilt) {
        BuildPointSearch2D(nearest, el.numElements, cx.data(), cy.data());
        nearestBuilt = true;
      }
      // The nearest point's 0-based index plus 1 gives the element number, to match
      // FindElementID2DSearchTree.
      e = static_cast<std::int32_t>(FindNearestPoint2D(nearest, fx, fy)) + 1;
      ++outside;
    }
    // Each target takes a single element with full weight. The stored index is 0-based, as in the
    // item's values.
    SetPair(input, j, 0, e - 1, 1.0);
  }
  if (unconverted > 0)
    FatalError("FemDataOpen: " + std::to_string(unconverted) +
               " points cannot be converted to the projection of " + input.fileName);
  input.outsideTargets = outside;
}

// Whether the file's mesh is `mesh` itself: same nodes (within 1e-6 of the extent) and the
// same element node lists.
bool SameMesh(const InputDataSpec& input, const MeshData& mesh) {
  // The quick checks come first: element count against values per item, and node count from custom
  // block 1.
  if (input.sourceSize != mesh.elements.numElements) return false;
  std::int32_t numNodes = 0;
  int status = 0;
  if (VdsGetCustomBlockInt(input.file, 1, numNodes, &status) != 0 || numNodes != mesh.nodes.numNodes) return false;
  // The static items through a record of its own: the open one may have read time steps.
  struct Reader {
    DataFile df;
    ~Reader() {
      int st = 0;
      VdsClose(df, &st);
    }
  } reader;
  // The separate record lets this check run without touching the open file's state. Its destructor
  // closes it on every return path.
  DataFile& df = reader.df;
  if (VdsOpenRead(df, input.fileName, {}, &status) != 0) return false;
  std::vector<double> fx, fy;
  std::vector<std::int32_t> counts, list;
  // Static items of flexible-mesh files: 2 x, 3 y, 8 node counts, 9 node lists.
  if (VdsReadStaticDouble(df, 2, fx, &status) != 0 || VdsReadStaticDouble(df, 3, fy, &status) != 0 ||
      VdsReadStaticInt(df, 8, counts, &status) != 0 || VdsReadStaticInt(df, 9, list, &status) != 0)
    return false;
  if (fx.size() != static_cast<std::size_t>(numNodes) || counts.size() != static_cast<std::size_t>(input.sourceSize))
    return false;
  const NodeTable& nd = mesh.nodes;
  const double scale = mesh.IsLongLat() ? kRadiansToDegrees : 1.0;
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  for (std::int32_t n = 1; n <= nd.numNodes; ++n) {
    xmin = std::min(xmin, nd.x[n] * scale); xmax = std::max(xmax, nd.x[n] * scale);
    ymin = std::min(ymin, nd.y[n] * scale); ymax = std::max(ymax, nd.y[n] * scale);
  }
  // The tolerance is relative to the larger extent, so a 100 km mesh allows about 0.1 m. The floor
  // of 1e-12 avoids a zero tolerance on a degenerate mesh. Comparison is in degrees when the mesh
  // is long/lat.
  const double tol = 1e-6 * std::max({xmax - xmin, ymax - ymin, 1e-12});
  for (std::int32_t n = 1; n <= nd.numNodes; ++n)
    if (std::fabs(fx[static_cast<std::size_t>(n - 1)] - nd.x[n] * scale) > tol ||
        std::fabs(fy[static_cast<std::size_t>(n - 1)] - nd.y[n] * scale) > tol)
      return false;
  // Node lists hold node identifiers, which are the node numbers of the model mesh.
  const ElementTable& el = mesh.elements;
  std::size_t pos = 0;
  for (std::int32_t e = 1; e <= el.numElements; ++e) {
    const std::int32_t nn = el.NumNodes(e);
    if (counts[static_cast<std::size_t>(e - 1)] != nn || pos + static_cast<std::size_t>(nn) > list.size())
      return false;
    // Orientation may have been turned on reading: compare as a rotation or reversal of the
    // corners would be overkill; the same first corner and set of nodes suffices.
    for (std::int32_t k = 1; k <= nn; ++k) {
      bool found = false;
      // Each node of the model element must appear somewhere in that element's list in the file.
      // This, together with equal node counts, lets a reordered list still match.
      for (std::int32_t q = 0; q < nn && !found; ++q) found = list[pos + static_cast<std::size_t>(q)] == nd.id[el.Node(e, k)];
      if (!found) return false;
    }
    pos += static_cast<std::size_t>(nn);
  }
  return true;
}

// This only warns. Outside targets have already been given clamped or nearest values.
void LogOutside(const InputDataSpec& input, const char* what) {
  if (input.outsideTargets == 0) return;
  Warning(std::to_string(input.outsideTargets) + " of " + std::to_string(input.numTargets) + " " + what +
          " lie outside the data of " + input.fileName + "; they take the value of the nearest " +
          (input.kind == InputDataKind::kGrid ? "grid point" : "element"));
}

// The map is reset before the early return. A constant or closed record therefore gets numTargets
// = m, and EvaluateInputDataField fills m values of the constant.
void MapPoints(InputDataSpec& input, MeshData& mesh, std::int32_t m, const double* x, const double* y,
               const char* what) {
  ResetTargets(input, m);
  if (input.format == 0 || !input.open) return;
  switch (input.kind) {
    case InputDataKind::kSeries:
      // A series has one value per item, so every target reads index 0 with full weight.
      for (std::int32_t j = 0; j < m; ++j) SetPair(input, j, 0, 0, 1.0);
      return;
    case InputDataKind::kGrid:
      MapGrid(input, mesh, m, x, y);
      break;
    case InputDataKind::kMesh:
      MapMeshData(input, mesh, m, x, y);
      break;
    case InputDataKind::kLine:
      FatalError("Wrong data file: line data " + input.fileName + " cannot be placed on " + what);
    default:
      FatalError("Not implemented");
  }
  LogOutside(input, what);
}

// NaN and infinities count as missing, just like the file's delete value.
bool IsMissing(float v, float deleteValue) { return !std::isfinite(v) || v == deleteValue; }

}  // namespace

// x and y are 0-based arrays of m points in the mesh's coordinates. The mesh is needed for its
// projection.
void FemDataMapToPoints(InputDataSpec& input, MeshData& mesh, std::int32_t m, const double* x,
                        const double* y) {
  MapPoints(input, mesh, m, x, y, "points");
}

// Targets are either element centres or face centres. When the file's mesh is the model mesh, a
// direct map is built instead of a geometric search.
void FemDataMapToMesh(InputDataSpec& input, MeshData& mesh, InputDataPlace place) {
  const bool faces = place == InputDataPlace::kFaces;
  const std::int32_t m = faces ? mesh.faces.numFaces : mesh.elements.numElements;
  // The direct map needs an open mesh-data file that SameMesh confirms. Any other case goes
  // through the general point mapping.
  if (input.open && input.format != 0 && input.kind == InputDataKind::kMesh && SameMesh(input, mesh)) {
    ResetTargets(input, m);
    input.identityMap = true;
    if (!faces) {
      for (std::int32_t e = 1; e <= m; ++e) SetPair(input, e - 1, 0, e - 1, 1.0);
    } else {
      for (std::int32_t f = 1; f <= m; ++f) {
        const std::int32_t l = mesh.faces.left[f], r = mesh.faces.right[f];
        // A face takes the mean of its two elements. A face with no right element (r <= 0) takes
        // its left element in full.
        SetPair(input, f - 1, 0, l - 1, r > 0 ? 0.5 : 1.0);
        if (r > 0) SetPair(input, f - 1, 1, r - 1, 0.5);
      }
    }
    return;
  }
  const std::vector<double>& x = faces ? mesh.faces.xc : mesh.elements.xc;
  const std::vector<double>& y = faces ? mesh.faces.yc : mesh.elements.yc;
  // The centre arrays are 1-based, so the data pointer is advanced by one to pass element or face
  // 1 as target 0.
  MapPoints(input, mesh, m, x.data() + 1, y.data() + 1, faces ? "faces" : "elements");
}

// `s` holds m relative positions along the line. Line data maps its sourceSize values evenly from
// 0 to 1.
void FemDataMapToLine(InputDataSpec& input, std::int32_t m, const double* s) {
  ResetTargets(input, m);
  if (input.format == 0 || !input.open) return;
  if (input.kind == InputDataKind::kSeries) {
    for (std::int32_t j = 0; j < m; ++j) SetPair(input, j, 0, 0, 1.0);
    return;
  }
  if (input.kind != InputDataKind::kLine)
    FatalError("Wrong data file: " + input.fileName + " holds no line data");
  const std::int64_t n = input.sourceSize;
  for (std::int32_t j = 0; j < m; ++j) {
    std::int64_t i0, i1;
    double w;
    // Example: n = 5 and s = 0.3 give f = 1.2, so i0 = 1 and i1 = 2 with weights 0.8 and 0.2.
    // Positions outside [0, 1] are clamped first.
    AxisPosition(std::clamp(s[j], 0.0, 1.0) * static_cast<double>(n - 1), n, input.spaceInterpolation, i0, i1, w);
    SetPair(input, j, 0, i0, 1.0 - w);
    if (i1 != i0) SetPair(input, j, 1, i1, w);
  }
}

// `out` is item-major: item i fills out[i * m .. i * m + m - 1], with m taken from the last
// mapping.
void EvaluateInputDataField(InputDataSpec& input, double t, double* out) {
  const double f = input.softStartType == 0 ? 1.0 : SoftStartFactor(t, input.softInterval, input.softStartType);
  const std::size_t n = static_cast<std::size_t>(input.n);
  const std::int64_t m = input.numTargets;
  if (input.reference.size() < n) input.reference.resize(n, 0.0);
  // Constants, or a record with no open file, give the same soft-started value at every target.
  if (input.format == 0 || !input.open) {
    if (input.constants.size() < n) input.constants.resize(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = input.reference[i] + f * (input.constants[i] - input.reference[i]);
      double* o = out + static_cast<std::int64_t>(i) * m;
      for (std::int64_t j = 0; j < m; ++j) o[j] = v;
    }
    return;
  }
  // A file must be mapped after it is opened, because FemDataOpen clears the map. Evaluation
  // without a mapping ends the run.
  if (input.mapIndex.size() != static_cast<std::size_t>(4 * m))
    FatalError("EvaluateInputDataField: " + input.fileName + " is not mapped onto its targets");
  // One time bracket is shared by all items and targets.
  const double w = BracketSteps(input, t);
  const float del = input.file.deleteValue;
  const bool hasLand = input.hasLandValue;
  const float land = input.landValue;
  const std::int64_t size = input.sourceSize;
  std::int64_t noData = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float* a = input.cacheValues[0].data() + static_cast<std::int64_t>(i) * size;
    const float* b = input.cacheValues[1].data() + static_cast<std::int64_t>(i) * size;
    const double wt = input.timeInterpolation[i] == 0 ? 0.0 : w;
    const bool dir = input.directional[i];
    const double ref = input.reference[i];
    const std::int64_t* index = input.mapIndex.data();
    const double* weight = input.mapWeight.data();
    double* o = out + static_cast<std::int64_t>(i) * m;
#pragma omp parallel for schedule(static) reduction(+ : noData) if (m >= kParallelMinimum)
    for (std::int64_t j = 0; j < m; ++j) {
      // Each target adds up only its usable neighbours and divides by their total weight. With
      // corner weights of 0.25 and one corner missing, the result is the weighted sum over the
      // remaining 0.75.
      double sum = 0.0, sumW = 0.0, sx = 0.0, sy = 0.0;
      for (int k = 0; k < 4; ++k) {
        const std::int64_t idx = index[4 * j + k];
        const double wk = weight[4 * j + k];
        // Unused slots, and zero-weight corners of nearest or edge mapping, are skipped.
        if (idx < 0 || wk <= 0.0) continue;
        const float va = a[idx], vb = b[idx];
        if (IsMissing(va, del) || IsMissing(vb, del)) continue;
        // A source value is dropped if either step is missing or land, so the time blend never
        // mixes in a marker value.
        if (hasLand && (va >= land || vb >= land)) continue;
        const double v = Blend(va, vb, wt, dir);
        // Directions are averaged as unit vectors, with sine as east and cosine as north.
        // Averaging 350 and 10 with weights 0.5 gives sx = 0, so atan2 returns 0 rather than 180.
        if (dir) {
          sx += wk * std::sin(v * kDegreesToRadians);
          sy += wk * std::cos(v * kDegreesToRadians);
        } else {
          sum += wk * v;
        }
        sumW += wk;
      }
      // A target with no usable neighbour takes its reference value and is counted.
      if (sumW <= 0.0) {
        ++noData;
        o[j] = ref;
        continue;
      }
      // The angle from atan2 lies in (-180, 180] and is wrapped to [0, 360).
      const double v = dir ? WrapDegrees(std::atan2(sx, sy) * kRadiansToDegrees) : sum / sumW;
      o[j] = Blend(ref, v, f, dir);
    }
  }
  input.noDataTargets = noData;
  // The warning is given once per mapping, since ResetTargets clears the flag. noDataTargets
  // always holds the count from the latest call.
  if (noData > 0 && !input.noDataWarned) {
    input.noDataWarned = true;
    Warning(std::to_string(noData) + " target values have no data (delete values only) in " + input.fileName +
            "; the reference value is used");
  }
}

namespace {

// Shared by the lookup and its inverse: `a` are the abscissae searched, `b` the ordinates given.
double Lookup(double x, int n, const double* a, const double* b) {
  // An empty curve gives 0 and a single point gives its ordinate for any x.
  if (n <= 0) return 0.0;
  if (n == 1) return b[0];
  bool found = false;
  double y = 0.0;
  // Every segment is tried, so the last segment that contains x decides the value. Through min and
  // max, decreasing abscissae work too.
  for (int i = 0; i + 1 < n; ++i) {
    // Each segment's abscissae are ordered here so that ascending and descending curves use the
    // same containment test.
    const double lo = std::min(a[i], a[i + 1]), hi = std::max(a[i], a[i + 1]);
    if (x < lo || x > hi) continue;
    const double span = a[i + 1] - a[i];
    // Example: a = {0, 10, 20}, b = {1, 2, 4} and x = 15 give 2 + 0.5 * 2 = 3. A vertical segment
    // returns its second ordinate.
    y = span == 0.0 ? b[i + 1] : b[i] + (x - a[i]) / span * (b[i + 1] - b[i]);
    found = true;  // the last enclosing segment wins
  }
  if (found) return y;
  // Outside the curve: the end ordinate on x's side.
  return std::fabs(x - a[0]) <= std::fabs(x - a[n - 1]) ? b[0] : b[n - 1];
}

}  // namespace

// xs and ys hold n points. Outside the curve the result is held at the nearer end: with the
// example above, x = -5 gives 1.
double CurveLookup(double x, int n, const double* xs, const double* ys) { return Lookup(x, n, xs, ys); }

// The roles are swapped: the curve is searched by ordinate. With the example above, y = 3 gives
// 15, and the last matching segment decides when ys is not monotone.
double CurveLookupInverse(double y, int n, const double* xs, const double* ys) {
  return Lookup(y, n, ys, xs);
}
