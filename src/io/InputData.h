// Input data: a value a setup file gives either as constants or from a data file, ramped in
// through a soft start from reference values.
//
// A setup section describes the data with the keywords "format", "constant_value(s)",
// "file_name", "item_number(s)", "type_of_soft_start", "soft_time_interval",
// "reference_value(s)", "type_of_time_interpolation" and "type_of_space_interpolation"
// (docs/input-data.md). Format 0 is a constant; formats 1 .. 4 come from a data file: a time
// series (.vds0), a line series along a boundary (.vds1), a grid (.vds2) or flexible-mesh data
// (.vdsu). What each format number means is the owner's choice (a boundary reads a line with
// format 2, a forcing a map); the kind of the file decides how its values are placed.
//
// Point values (EvaluateInputData) come from constants and time series. Fields (one value per
// target point: elements, faces, boundary points) come from any kind: after FemDataOpen the
// owner maps the file onto its targets once (FemDataMapToMesh / ToPoints / ToLine), which
// stores for every target up to four (file value, weight) pairs; EvaluateInputDataField then
// blends the two time steps bracketing the time and applies the pairs.
//
// Every owner states what each value is (an InputQuantity: item type and the unit the engine
// computes in) with ExpectInputData before FemDataOpen. FemDataOpen then checks each requested
// item against it: an item in another unit of the same kind is converted as it is read (mm/h
// to mm/day, cm to m, Manning's n to M = 1/n), an item of another kind is refused with a
// message naming the file, the item, its unit and the one expected. Constants outside a
// quantity's plausible range are reported as warnings.
//
// Times given to the evaluation are seconds since the simulation start. The two time steps that
// bracket the last time asked for stay cached, so stepping forward reads a new step only when
// the time passes the later one; the file is never read as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/DataFile.h"
#include "base/DateTime.h"
#include "base/Units.h"

struct MeshData;

// What kind of data an opened file holds.
enum class InputDataKind { kNone, kSeries, kLine, kGrid, kVolume, kMesh };
// Where a field is wanted on a mesh: element centroids or face centres.
enum class InputDataPlace { kElements, kFaces };

// What one value of input data is: the item type it stands for and the unit the engine wants
// it in; constants outside [low, high] are warned about (`hint` says what such a value may be).
// An item type of 0 takes any item as it is (a value the owner does not use).
struct InputQuantity {
  std::int32_t itemType = 0;
  std::int32_t unit = kUnitUndefined;
  double low = -1e300, high = 1e300;
  const char* hint = "";
};

// The quantities the hydrodynamic inputs use.
namespace quantity {
inline constexpr InputQuantity kAny{};
inline constexpr InputQuantity kSurfaceElevation{100000, 1000, -1e4, 1e4};
inline constexpr InputQuantity kStillWaterDepth{100001, 1000, -1e5, 1e5};
inline constexpr InputQuantity kTotalWaterDepth{100002, 1000, 0.0, 1e5};
inline constexpr InputQuantity kTidalPotential{100004, 1000};
inline constexpr InputQuantity kBathymetry{kItemBathymetry, 1000};
inline constexpr InputQuantity kUVelocity{100100, 2000, -100.0, 100.0};
inline constexpr InputQuantity kVVelocity{100101, 2000, -100.0, 100.0};
inline constexpr InputQuantity kPFlux{100110, 2300};
inline constexpr InputQuantity kQFlux{100111, 2300};
inline constexpr InputQuantity kDischarge{100900, 2200};
inline constexpr InputQuantity kWindSpeed{100302, 2000, 0.0, 150.0};
inline constexpr InputQuantity kWindDirection{100303, 2401};
inline constexpr InputQuantity kWindU{100300, 2000, -150.0, 150.0};
inline constexpr InputQuantity kWindV{100301, 2000, -150.0, 150.0};
inline constexpr InputQuantity kAirPressure{100304, 1901, 800.0, 1100.0, "air pressure is given in hPa"};
inline constexpr InputQuantity kPrecipitation{100305, 2903, 0.0, 2000.0, "rates are given in mm/day"};
inline constexpr InputQuantity kEvaporation{100306, 2903, -100.0, 100.0, "rates are given in mm/day"};
inline constexpr InputQuantity kDragCoefficient{100310, kUnitUndefined, 0.0, 1.0};
inline constexpr InputQuantity kManningM{100510, 3100, 1.0, 200.0,
                                         "a Manning M below 1 looks like Manning's n (M = 1/n)"};
inline constexpr InputQuantity kChezy{100512, 3300, 1.0, 1000.0};
inline constexpr InputQuantity kRoughnessHeight{100513, 1000, 0.0, 10.0, "roughness heights are given in m"};
inline constexpr InputQuantity kGrainDiameterMm{100520, 1002};
inline constexpr InputQuantity kGrainDiameterM{100520, 1000};
inline constexpr InputQuantity kEddyViscosity{100530, 3000, 0.0, 1e4};
inline constexpr InputQuantity kSmagorinsky{kItemUndefined, kUnitUndefined, 0.0, 10.0};
inline constexpr InputQuantity kWaveHeight{100600, 1000};
inline constexpr InputQuantity kWavePeriod{100601, 1300};
inline constexpr InputQuantity kWaveDirection{100602, 2401};
inline constexpr InputQuantity kIceConcentration{100320, kUnitUndefined, 0.0, 1.0};
inline constexpr InputQuantity kIceThickness{100321, 1000};
inline constexpr InputQuantity kRadiationStressXX{100612, 3900};
inline constexpr InputQuantity kRadiationStressXY{100613, 3900};
inline constexpr InputQuantity kRadiationStressYY{100614, 3900};
inline constexpr InputQuantity kWaveForceX{100610, 2600};
inline constexpr InputQuantity kWaveForceY{100611, 2600};
}  // namespace quantity

struct InputDataSpec {
  std::int32_t format = 0;                 // 0 constant, 1 time series, 2 .. 4 maps and lines
  int n = 0;                               // number of values
  std::vector<double> constants;           // [n], format 0
  std::string fileName;                    // formats 1 .. 4, resolved path
  std::vector<std::int32_t> items;         // [n], 1-based item numbers in the file
  std::int32_t softStartType = 2;          // 0 off, 1 linear, 2 sine
  double softInterval = 0.0;               // seconds
  std::vector<double> reference;           // [n]
  std::vector<std::int32_t> timeInterpolation;  // [n]: 0 hold the earlier step, 1 linear
  std::int32_t spaceInterpolation = 0;     // formats 2 and 3 only
  std::vector<InputQuantity> quantities;   // [n]: what each value is (ExpectInputData)

  // The open data file and what was learnt from it.
  DataFile file;
  bool open = false;
  InputDataKind kind = InputDataKind::kNone;
  std::vector<double> times;               // per step: seconds since the simulation start
  std::int64_t firstStep = 0;              // whole steps before the simulation start skipped
  std::vector<bool> directional;           // [n]: the item is a direction, in degrees
  std::vector<ValueConversion> conversions;  // [n]: file unit to engine unit, applied on reading

  std::int64_t sourceSize = 1;             // values per item and time step in the file
  float landValue = 0.0f;                  // grids: values at or above it are land (missing)
  bool hasLandValue = false;

  // The two cached time steps (-1: none) and their values, [n x sourceSize] each.
  std::int64_t cacheStep[2] = {-1, -1};
  std::vector<float> cacheValues[2];
  std::int64_t stepsRead = 0;              // time steps read from the file so far

  // Field targets: for target j the file values mapIndex[4j .. 4j+3] (0-based, -1: unused)
  // with the weights mapWeight[4j ..].
  std::int32_t numTargets = 0;
  std::vector<std::int64_t> mapIndex;
  std::vector<double> mapWeight;
  bool identityMap = false;                // the file is on the owner's own mesh
  std::int64_t outsideTargets = 0;         // targets outside the data: nearest value used
  std::int64_t noDataTargets = 0;          // last evaluation: targets with only missing values
  bool noDataWarned = false;
};

// Reads the keywords of the current (already opened) section for `n` values.
void ReadInputDataSpec(InputDataSpec& input, int n);
// Same, inside the sub-section "DATA" of the current section (opened and closed here).
void ReadInputDataSpecData(InputDataSpec& input, int n);

// States what the n values of the input data are, in order (the owner's side of the unit
// check). Format 0: each constant outside its quantity's plausible range is warned about,
// naming `where` (the section). Call before FemDataOpen.
void ExpectInputData(InputDataSpec& input, std::vector<InputQuantity> quantities, std::string_view where = "");
// Warns when `value` lies outside the plausible range of `q`, naming `where` and `keyword`.
void CheckPlausible(const InputQuantity& q, double value, std::string_view where, std::string_view keyword);

// Sets the soft-start type: 0 (off), 1 (linear) or 2 (sine); anything else is fatal.
void SetSoftStartType(InputDataSpec& input, std::int32_t type);

// Soft-start factor at `t` seconds after the start for an interval of `interval` seconds.
double SoftStartFactor(double t, double interval, std::int32_t type);

// Opens the data file of the input data, classifies it and checks the item numbers, the items
// against the stated quantities (converting units, refusing items of another kind), that the
// step times increase and, when the simulation start and end are given, that the data covers
// the run. A time series is read through once: a value that is not a number, or the delete
// value, is refused. `meshSupplied` tells whether the caller can map grids onto a mesh. Every
// failure is fatal and names the file.
void FemDataOpen(InputDataSpec& input, const std::string& fileName, int numItems,
                 const std::int32_t* items, const DateTime* simStart = nullptr,
                 const DateTime* simEnd = nullptr, bool meshSupplied = false);
// Same, with the file and items read from the setup file.
void FemDataOpen(InputDataSpec& input, const DateTime* simStart = nullptr,
                 const DateTime* simEnd = nullptr, bool meshSupplied = false);
void FemDataClose(InputDataSpec& input);
// The coverage check of FemDataOpen: "" when steps at `times` (seconds since the simulation
// start) cover a run of `duration` seconds, else the message it stops with.
std::string InputDataCoverageError(const std::vector<double>& times, double duration,
                                   const std::string& fileName, const DateTime& simStart);

// The n values at `t` seconds since the simulation start into out[0 .. n) (constants and time
// series; a map stops with "Not implemented").
void EvaluateInputData(InputDataSpec& input, double t, double* out);

// Maps the open file (or the constants) onto targets. A time series or constant gives every
// target the same value; a line needs FemDataMapToLine; grids and mesh data are placed by the
// coordinates of the targets (in the mesh's coordinates; converted to the file's projection
// when the two differ). Targets outside the data take the nearest value; their number is
// logged. Spatial interpolation: 0 (default) bilinear in grids and linear along lines, 1 the
// nearest grid point or line point; mesh data give the value of the element containing the
// target (the element itself when the file is on the same mesh; faces then take the mean of
// their two elements).
void FemDataMapToMesh(InputDataSpec& input, MeshData& mesh, InputDataPlace place);
// Targets at the points (x[j], y[j]), j < m, of `mesh`'s coordinates.
void FemDataMapToPoints(InputDataSpec& input, MeshData& mesh, std::int32_t m, const double* x,
                        const double* y);
// Targets along a line at fractions s[j] in [0, 1] of its length (0 the first point of the
// line data, 1 the last).
void FemDataMapToLine(InputDataSpec& input, std::int32_t m, const double* s);
// The field at `t`: out[i * numTargets + j] for value i < n and target j < numTargets. A target
// whose file values are all missing (delete value) gets the reference value; such targets are
// counted in noDataTargets and reported once as a warning.
void EvaluateInputDataField(InputDataSpec& input, double t, double* out);

// Piecewise linear curve through (xs[i], ys[i]), i < n: y at `x`, clamped to the end ordinates.
double CurveLookup(double x, int n, const double* xs, const double* ys);
// The inverse: x at ordinate `y`, by the same rule with the roles swapped.
double CurveLookupInverse(double y, int n, const double* xs, const double* ys);
