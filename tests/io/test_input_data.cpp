// Input data: soft start, the setup-file reader, time series from a .vds0 file (interpolation,
// the two-step cache, directions, item and coverage checks) and the curve look-ups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/DataFile.h"
#include "base/DateTime.h"
#include "base/Log.h"
#include "io/InputData.h"
#include "io/MeshDataFile.h"
#include "io/MeshFiles.h"
#include "mesh/Domain.h"
#include "setup/SetupFile.h"
#include "support/RandomMesh.h"
#include "support/SetupFileTest.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::ReadFile;
using tavrintest::TempDir;

DateTime At(int day, int hour, int minute = 0) { return MakeDateTime({2020, 1, day, hour, minute}); }

// Hourly series from 2020-01-01 00:00, `steps` steps: item 1 = 10 s, item 2 a direction
// (350, 10, 30, ...), item 3 = 100 + s.
std::string WriteSeries(const TempDir& dir, int steps, const char* name = "series.vds0") {
  tavrintest::AxisFile f;
  f.itemTypes = {999, 100303, 999};
  for (int s = 0; s < steps; ++s)
    f.steps.push_back({{10.0f * s}, {s == 0 ? 350.0f : 10.0f + 20.0f * (s - 1)}, {100.0f + s}});
  EXPECT_TRUE(tavrintest::WriteAxisFile(dir.file(name), f));
  return dir.file(name);
}

// One item "Data" of `itemType` in `unit` with values[k] at times[k] seconds after 2020-01-01.
std::string WriteItem(const TempDir& dir, const char* name, std::int32_t itemType, std::int32_t unit,
                      const std::vector<double>& times, const std::vector<float>& values) {
  tavrintest::AxisFile f;
  f.itemTypes = {itemType};
  f.units = {unit};
  f.names = {"Data"};
  f.times = times;
  for (const float v : values) f.steps.push_back({{v}});
  EXPECT_TRUE(tavrintest::WriteAxisFile(dir.file(name), f));
  return dir.file(name);
}

InputDataSpec Series(int n) {
  InputDataSpec input;
  input.format = 1;
  input.n = n;
  input.softStartType = 0;
  input.reference.assign(static_cast<std::size_t>(n), 0.0);
  input.timeInterpolation.assign(static_cast<std::size_t>(n), 1);
  return input;
}

TEST(InputDataSoftStart, FactorAndConstantRamp) {
  for (int type : {0, 1, 2, 7}) {
    EXPECT_EQ(SoftStartFactor(0.0, 0.0, type), 1.0);  // no interval: full value at once
    EXPECT_EQ(SoftStartFactor(11.0, 10.0, type), 1.0);
  }
  EXPECT_DOUBLE_EQ(SoftStartFactor(2.5, 10.0, 1), 0.25);
  EXPECT_DOUBLE_EQ(SoftStartFactor(5.0, 10.0, 2), 0.5);
  EXPECT_DOUBLE_EQ(SoftStartFactor(10.0, 10.0, 2), 1.0);
  EXPECT_NEAR(SoftStartFactor(0.0, 10.0, 2), 0.0, 1e-15);

  // A constant with the default reference ramps up from 0; type 0 switches the ramp off.
  InputDataSpec input;
  input.n = 2;
  input.constants = {4.0, -2.0};
  input.reference = {0.0, 0.0};
  input.softStartType = 1;
  input.softInterval = 100.0;
  double out[2];
  EvaluateInputData(input, 25.0, out);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(out[1], -0.5);
  input.reference = {2.0, 0.0};
  EvaluateInputData(input, 50.0, out);
  EXPECT_DOUBLE_EQ(out[0], 3.0);
  SetSoftStartType(input, 0);
  EvaluateInputData(input, 0.0, out);
  EXPECT_DOUBLE_EQ(out[0], 4.0);
  EXPECT_EXIT(SetSoftStartType(input, 3), ::testing::ExitedWithCode(1), "SetSoftStartType: Invalid soft start type");
}

class InputDataReader : public tavrintest::SetupFileTest {
 protected:
  void Open(const std::string& body) {
    const std::string setup = dir_.write("case.skf", "TesselHD {\n  BOUNDARY {\n" + body + "\n  }\n}\n");
    SkfOpenFile(setup, false);
    open_ = true;
    ASSERT_TRUE(LogOpen(dir_.file("case.log")));
    SkfOpenTarget("TesselHD");
    SkfOpenSection("BOUNDARY");
  }
  std::string Log() {
    LogClose();
    return tavrintest::ReadFile(dir_.file("case.log"));
  }
};

TEST_F(InputDataReader, DefaultsAreEchoedAndSingularNamesUsed) {
  Open("constant_value = 3.5");
  InputDataSpec input;
  ReadInputDataSpec(input, 1);
  EXPECT_EQ(input.format, 0);
  EXPECT_EQ(input.constants, std::vector<double>{3.5});
  EXPECT_EQ(input.softStartType, 2);
  EXPECT_EQ(input.softInterval, 0.0);
  EXPECT_EQ(input.reference, std::vector<double>{0.0});
  EXPECT_EQ(input.timeInterpolation, std::vector<std::int32_t>{1});
  const std::string log = Log();
  for (const char* k : {"format", "type_of_soft_start", "soft_time_interval", "reference_value",
                        "type_of_time_interpolation"}) {
    const std::size_t at = log.find(k);
    ASSERT_NE(at, std::string::npos) << k << "\n" << log;
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(" (default)"), std::string::npos) << k;
  }
  EXPECT_EQ(log.find("type_of_space_interpolation"), std::string::npos);  // formats 2, 3 only
}

TEST_F(InputDataReader, PluralNamesFileFormatAndDataTwin) {
  dir_.write("wind.vds2", "");
  Open("DATA {\n format = 2\n file_name = \"wind.vds2\"\n item_numbers = 2, 3\n"
       " type_of_soft_start = 0\n soft_time_interval = 60\n reference_values = 1, 2\n"
       " type_of_time_interpolation = 0\n type_of_space_interpolation = 1\n}");
  InputDataSpec input;
  ReadInputDataSpecData(input, 2);
  EXPECT_EQ(input.format, 2);
  EXPECT_EQ(input.fileName, dir_.file("wind.vds2"));
  EXPECT_EQ(input.items, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(input.softStartType, 0);  // 0 is accepted: no soft start
  EXPECT_EQ(input.softInterval, 60.0);
  EXPECT_EQ(input.reference, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(input.timeInterpolation, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(input.spaceInterpolation, 1);
  EXPECT_EQ(SkfCurrentPath(), "TesselHD.BOUNDARY");  // DATA closed again
}

TEST_F(InputDataReader, ConstantValuesAndImplausibleConstants) {
  Open("constant_values = 0.03, 2, 3\n type_of_space_interpolation = 4");
  InputDataSpec input;
  ReadInputDataSpec(input, 3);
  EXPECT_EQ(input.constants, (std::vector<double>{0.03, 2, 3}));
  EXPECT_EQ(input.spaceInterpolation, 0);  // not read for format 0
  // A Manning M of 0.03 is an n: warned about, and run as given.
  ExpectInputData(input, {quantity::kManningM, quantity::kManningM, quantity::kAny}, "BOUNDARY");
  const std::string log = tavrintest::Unfolded(Log(), 9);
  EXPECT_NE(log.find("Warning: BOUNDARY: constant_values 0.03 is implausible"), std::string::npos) << log;
  EXPECT_NE(log.find("looks like Manning's n"), std::string::npos) << log;
  EXPECT_EQ(log.find("constant_values 2 "), std::string::npos) << log;
}

// Every value a keyword does not define, and a list of the wrong length, stops the run naming
// the keyword.
TEST_F(InputDataReader, UndefinedValuesAndShortListsAreRefused) {
  const struct {
    const char* body;
    int n;
    const char* message;
  } cases[] = {
      {"format = 5", 1, "Format not supported"},
      {"type_of_soft_start = 3", 1, "SetSoftStartType: Invalid soft start type"},
      {"type_of_time_interpolation = 2", 1, "Time interpolation type not supported"},
      {"format = 2\n file_name = \"a.vds1\"\n item_number = 1\n type_of_space_interpolation = 4", 1,
       "type_of_space_interpolation: value 4 is not defined"},
      {"constant_values = 1, 2", 3, "constant_values: 2 values given, 3 expected"},
      {"format = 1\n file_name = \"a.vds0\"\n item_numbers = 1, 2, 3, 4", 3, "item_numbers: 4 values given"},
      {"reference_values = 1", 2, "reference_values: 1 value given, 2 expected"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(
        {
          Open(c.body);
          InputDataSpec s;
          ReadInputDataSpec(s, c.n);
        },
        ::testing::ExitedWithCode(1), tavrintest::Folded(c.message))
        << c.body;
}

const std::int32_t kFirst[1] = {1};

// Item 1 of the map `file` opened into `input`, with a mesh to place it on.
void OpenMap(InputDataSpec& input, const std::string& file) {
  FemDataOpen(input, file, 1, kFirst, nullptr, nullptr, true);
}

// The value of a one-item input at `t` seconds.
double ValueAt(InputDataSpec& input, double t) {
  double out = 0.0;
  EvaluateInputData(input, t, &out);
  return out;
}

class InputDataSeries : public ::testing::Test {
 protected:
  // Opening item `item` of `file` (for the run from `start` to `end`) stops with `message`.
  static void ExpectRefused(const std::string& file, std::int32_t item, const std::string& message,
                            const DateTime* start = nullptr, const DateTime* end = nullptr) {
    EXPECT_EXIT({ InputDataSpec s; FemDataOpen(s, file, 1, &item, start, end); }, ::testing::ExitedWithCode(1),
                message);
  }
  TempDir dir_;
};

TEST_F(InputDataSeries, InterpolatesInTimeAndReadsOnlyTheBracketingSteps) {
  const std::string file = WriteSeries(dir_, 5);
  const std::int32_t items[2] = {3, 1};
  InputDataSpec input = Series(2);
  const DateTime start = At(1, 0), end = At(1, 4);
  FemDataOpen(input, file, 2, items, &start, &end);
  ASSERT_EQ(input.kind, InputDataKind::kSeries);
  double out[2];
  EvaluateInputData(input, 0.0, out);
  EXPECT_DOUBLE_EQ(out[0], 100.0);
  EXPECT_DOUBLE_EQ(out[1], 0.0);
  EvaluateInputData(input, 5400.0, out);  // halfway between steps 1 and 2
  EXPECT_DOUBLE_EQ(out[0], 101.5);
  EXPECT_DOUBLE_EQ(out[1], 15.0);
  const std::int64_t reads = input.stepsRead;
  EvaluateInputData(input, 6000.0, out);  // same interval: nothing new is read
  EvaluateInputData(input, 7199.0, out);
  EXPECT_EQ(input.stepsRead, reads);
  EvaluateInputData(input, 7200.0, out);  // exactly at step 2
  EXPECT_DOUBLE_EQ(out[1], 20.0);
  EvaluateInputData(input, 9000.0, out);  // next interval: one new step
  EXPECT_DOUBLE_EQ(out[1], 25.0);
  EXPECT_EQ(input.stepsRead, reads + 1);  // step 3 was read at 7200 s, nothing since
  EXPECT_EQ(input.cacheStep[0], 2);
  EXPECT_EQ(input.cacheStep[1], 3);
  EvaluateInputData(input, 1e6, out);  // past the data: the last value
  EXPECT_DOUBLE_EQ(out[1], 40.0);

  // Hold instead of linear, and a soft start towards a reference.
  input.timeInterpolation = {0, 0};
  EvaluateInputData(input, 5400.0, out);
  EXPECT_DOUBLE_EQ(out[1], 10.0);
  input.timeInterpolation = {1, 1};
  input.softStartType = 1;
  input.softInterval = 7200.0;
  input.reference = {0.0, 5.0};
  EvaluateInputData(input, 3600.0, out);  // f = 0.5: 5 + 0.5 (10 - 5)
  EXPECT_DOUBLE_EQ(out[1], 7.5);
  FemDataClose(input);

  // A run that starts between steps skips the whole steps before it: only two are read.
  const DateTime late = At(1, 2, 30), lateEnd = At(1, 3);
  InputDataSpec skip = Series(1);
  FemDataOpen(skip, file, 1, kFirst, &late, &lateEnd);
  EXPECT_EQ(skip.firstStep, 2);
  EXPECT_DOUBLE_EQ(ValueAt(skip, 0.0), 25.0);
  EXPECT_EQ(skip.stepsRead, 2);
  FemDataClose(skip);
}

TEST_F(InputDataSeries, DirectionsTurnTheShortWayRound) {
  const std::int32_t items[1] = {2};
  InputDataSpec input = Series(1);
  FemDataOpen(input, WriteSeries(dir_, 3), 1, items);
  ASSERT_TRUE(input.directional[0]);
  EXPECT_NEAR(ValueAt(input, 1800.0), 0.0, 1e-9);  // 350 -> 10 halfway
  EXPECT_NEAR(ValueAt(input, 900.0), 355.0, 1e-9);
  // Soft start from 340 to the value 10 at 3600 s goes through 355, not 175.
  input.softStartType = 1;
  input.softInterval = 7200.0;
  input.reference = {340.0};
  EXPECT_NEAR(ValueAt(input, 3600.0), 355.0, 1e-9);
  FemDataClose(input);
}

TEST_F(InputDataSeries, ItemNumbersAndCoverageAreChecked) {
  const std::string file = WriteSeries(dir_, 3);
  for (const std::int32_t item : {0, 4}) ExpectRefused(file, item, "Invalid number of items in VDS file");
  // The file holds 2020-01-01 00:00 .. 02:00: a run to 03:00 ends after it, a run from the
  // minute before starts ahead of it. The message names the file and both ranges.
  const DateTime runStart = At(1, 0), runEnd = At(1, 3), before = AddSeconds(runStart, -60.0);
  ExpectRefused(file, 1, "The data does not cover the entire simulation", &runStart, &runEnd);
  ExpectRefused(file, 1, "The data does not cover the entire simulation", &before, &runStart);
  EXPECT_EQ(InputDataCoverageError({0.0, 3600.0, 7200.0}, 10800.0, "a.vds0", runStart),
            "The data does not cover the entire simulation: file a.vds0 holds 2020-01-01 00:00:00 to "
            "2020-01-01 02:00:00, the simulation runs 2020-01-01 00:00:00 to 2020-01-01 03:00:00");
  EXPECT_EQ(InputDataCoverageError({0.0, 7200.0 - 1e-7}, 7200.0, "a.vds0", runStart), "");
  const DateTime twoHours = At(1, 2);
  InputDataSpec exact;  // exactly covered
  FemDataOpen(exact, file, 1, kFirst, &runStart, &twoHours);
  FemDataClose(exact);
  const std::string single = WriteSeries(dir_, 1, "single.vds0");
  const DateTime a = At(1, 5), b = At(1, 6);
  InputDataSpec s = Series(1);  // a zero-length run is covered by one step, wherever it lies
  FemDataOpen(s, single, 1, kFirst, &a, &a);
  EXPECT_EQ(ValueAt(s, 0.0), 0.0);
  FemDataClose(s);
  ExpectRefused(single, 1, "simulation - only one", &a, &b);
  ExpectRefused(dir_.file("missing.vds0"), 1, "Error Reading data file");
}

// Units: what the owner states decides the unit values arrive in, and an item of another kind
// stops the run naming the file, the item, its unit and the one expected.
TEST_F(InputDataSeries, ItemsArriveInTheEnginesUnitOrAreRefused) {
  const auto first = [&](const std::string& file, const InputQuantity& q) {
    InputDataSpec s = Series(1);
    ExpectInputData(s, {q});
    FemDataOpen(s, file, 1, kFirst);
    const double value = ValueAt(s, 1800.0);
    FemDataClose(s);
    return value;
  };
  // Rain of 2 mm/h is 48 mm/day (every pair is in the unit tests).
  EXPECT_DOUBLE_EQ(first(WriteItem(dir_, "rain.vds0", 100305, 2902, {0, 3600}, {2, 2}), quantity::kPrecipitation), 48.0);
  // Directions given in radians arrive in degrees and still turn the short way round.
  const double pi = 3.14159265358979;
  EXPECT_NEAR(std::remainder(first(WriteItem(dir_, "dir.vds0", 100303, 2400, {0, 3600},
                                            {static_cast<float>(350 * pi / 180), static_cast<float>(10 * pi / 180)}),
                                  quantity::kWindDirection),
                            360.0),
              0.0, 1e-3);
  const std::string speed = WriteItem(dir_, "speed.vds0", 100102, 2000, {0, 3600}, {1, 1});
  EXPECT_EXIT(first(speed, quantity::kSurfaceElevation), ::testing::ExitedWithCode(1),
              tavrintest::Folded("speed.vds0 cannot be used: The Item type: Current speed does not have the "
                                 "required unit type: Length (m/s given, Surface elevation in m expected)"));
}

// Time series: times must increase and values must be numbers; a file that loses its end while
// the run reads it stops the run instead of giving zeros.
TEST_F(InputDataSeries, TimeAxisValuesAndTruncationAreChecked) {
  ExpectRefused(WriteItem(dir_, "twice.vds0", 100000, 1000, {0, 3600, 3600, 7200}, {0, 1, 2, 3}), 1,
                tavrintest::Folded("twice.vds0: the time of step 3 (3600 s) does not lie after that of step 2"));
  ExpectRefused(WriteItem(dir_, "wind.vds0", 100302, 2000, {0, 3600, 7200}, {5, std::nanf(""), 5}), 1,
                tavrintest::Folded("item 1 \"Data\" of ") + ".*" +
                    tavrintest::Folded("a value that is not a number at time step 2"));
  ExpectRefused(WriteItem(dir_, "gap.vds0", 100302, 2000, {0, 3600}, {5, kVdsDeleteValue}), 1,
                tavrintest::Folded("the delete value"));

  std::vector<double> times(2000);
  std::vector<float> values(times.size(), 1.0f);
  for (std::size_t k = 0; k < times.size(); ++k) times[k] = 60.0 * static_cast<double>(k);
  const std::string file = WriteItem(dir_, "long.vds0", 100000, 1000, times, values);
  InputDataSpec s = Series(1);
  FemDataOpen(s, file, 1, kFirst);
  EXPECT_EQ(ValueAt(s, 30.0), 1.0);
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(s.file.readSize / 2)), 0);
  EXPECT_EXIT(ValueAt(s, 60.0 * 1900), ::testing::ExitedWithCode(1),
              tavrintest::Folded("was cut short while the run read it"));
  FemDataClose(s);
}

TEST_F(InputDataSeries, MapsAreRefusedWithoutMeshAndNotYetEvaluated) {
  tavrintest::AxisFile g;
  g.axis.dimension = 2;
  g.axis.n[0] = g.axis.n[1] = 2;
  g.steps = {{{1, 2, 3, 4}}};
  const std::string file = dir_.file("grid.vds2");
  ASSERT_TRUE(tavrintest::WriteAxisFile(file, g));
  ExpectRefused(file, 1, "No mesh supplied");
  InputDataSpec s;
  s.format = 2;
  OpenMap(s, file);
  EXPECT_EQ(s.kind, InputDataKind::kGrid);
  EXPECT_EXIT(ValueAt(s, 0.0), ::testing::ExitedWithCode(1), "Not implemented");
  FemDataClose(s);
}

TEST(InputDataCurve, ClampsInterpolatesAndInverts) {
  const double xs[4] = {0.0, 1.0, 1.0, 3.0}, ys[4] = {10.0, 20.0, 40.0, 80.0};
  EXPECT_EQ(CurveLookup(-5.0, 4, xs, ys), 10.0);
  EXPECT_EQ(CurveLookup(9.0, 4, xs, ys), 80.0);
  EXPECT_DOUBLE_EQ(CurveLookup(0.5, 4, xs, ys), 15.0);
  EXPECT_DOUBLE_EQ(CurveLookup(2.0, 4, xs, ys), 60.0);
  // At the repeated abscissa the last enclosing segment wins; the zero-length one gives its
  // right ordinate and never divides by zero.
  EXPECT_DOUBLE_EQ(CurveLookup(1.0, 4, xs, ys), 40.0);
  const double flat[2] = {2.0, 2.0}, fy[2] = {1.0, 7.0};
  EXPECT_EQ(CurveLookup(2.0, 2, flat, fy), 7.0);

  EXPECT_DOUBLE_EQ(CurveLookupInverse(15.0, 4, xs, ys), 0.5);
  EXPECT_DOUBLE_EQ(CurveLookupInverse(30.0, 4, xs, ys), 1.0);
  EXPECT_EQ(CurveLookupInverse(0.0, 4, xs, ys), 0.0);
  EXPECT_EQ(CurveLookupInverse(100.0, 4, xs, ys), 3.0);
}

// --- Fields: grids, lines and mesh data placed on targets ----------------------------------

using tavrintest::AxisFile;
using tavrintest::WriteAxisFile;

double Linear(double u, double v) { return 1.0 + 2.0 * u - 3.0 * v; }

// A grid of n x n cell centres from (c0, c0) with spacing h; item 1 = Linear at step 0 and
// 2 x Linear at step 1 (one hour later).
AxisFile LinearGrid(int n, double c0, double h) {
  AxisFile g;
  g.axis.dimension = 2;
  g.axis.n[0] = g.axis.n[1] = n;
  g.axis.origin[0] = g.axis.origin[1] = c0;
  g.axis.step[0] = g.axis.step[1] = h;
  g.steps.assign(2, std::vector<std::vector<float>>(1));
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        g.steps[static_cast<std::size_t>(k)][0].push_back(
            static_cast<float>((k + 1) * Linear(c0 + i * h, c0 + j * h)));
  return g;
}

InputDataSpec Map(int n = 1) {
  InputDataSpec input = Series(n);
  input.format = 3;
  return input;
}

class InputDataField : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMeshTables();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tavrintest::RandomMeshSpec spec;  // 10 x 10 cells of 1 m from (0, 0)
    tavrintest::MakeRandomMesh(spec, mesh_);
  }
  void TearDown() override { ResetMeshTables(); }
  std::vector<double> Field(InputDataSpec& input, double t) {
    std::vector<double> out(static_cast<std::size_t>(input.n * input.numTargets));
    EvaluateInputDataField(input, t, out.data());
    return out;
  }
  TempDir dir_;
  MeshData mesh_;
};

}  // namespace

TEST_F(InputDataField, GridIsBilinearInSpaceAndLinearInTime) {
  // Plain and turned grids (origin and clockwise orientation) reproduce a linear field at the
  // element centroids; between the steps the values are interpolated in time and soft-started.
  for (const double orientation : {0.0, 30.0}) {
    AxisFile g = LinearGrid(40, -10.0, 0.75);
    g.orientation = orientation;
    g.x0 = 2.0;
    g.y0 = -1.0;
    const std::string file = WriteAxisFile(dir_.file("map.vds2"), g) ? dir_.file("map.vds2") : "";
    InputDataSpec input = Map();
    OpenMap(input, file);
    FemDataMapToMesh(input, mesh_, InputDataPlace::kElements);
    ASSERT_EQ(input.numTargets, mesh_.elements.numElements);
    EXPECT_EQ(input.outsideTargets, 0);
    const double th = orientation * kDegreesToRadians;
    for (const auto& [t, factor] : {std::pair{0.0, 1.0}, std::pair{1800.0, 1.5}, std::pair{3600.0, 2.0}}) {
      const std::vector<double> v = Field(input, t);
      for (std::int32_t e = 1; e <= mesh_.elements.numElements; ++e) {
        const double dx = mesh_.elements.xc[e] - g.x0, dy = mesh_.elements.yc[e] - g.y0;
        const double u = dx * std::cos(th) - dy * std::sin(th), w = dx * std::sin(th) + dy * std::cos(th);
        ASSERT_NEAR(v[static_cast<std::size_t>(e - 1)], factor * Linear(u, w), 1e-4) << e << " at " << t;
      }
    }
    EXPECT_EQ(input.stepsRead, 2);  // the two steps, each read once
    // Soft start, linear over two hours from the reference 0: the factor at 1800 s is 0.25.
    const std::vector<double> full = Field(input, 1800.0);
    input.softStartType = 1;
    input.softInterval = 7200.0;
    const std::vector<double> soft = Field(input, 1800.0);
    for (std::size_t j = 0; j < soft.size(); ++j) ASSERT_NEAR(soft[j], 0.25 * full[j], 1e-9);
    FemDataClose(input);
  }
}

TEST_F(InputDataField, UncoveredTargetsAndMissingValues) {
  // A grid over the left half only: elements to the right take the nearest edge values and are
  // counted; a delete value drops out of the weights; targets with only delete values get the
  // reference value.
  AxisFile g = LinearGrid(6, 0.5, 1.0);  // centres 0.5 .. 5.5: cells reach x = 6
  g.steps.resize(1);
  const std::string file = dir_.file("half.vds2");
  ASSERT_TRUE(WriteAxisFile(file, g));
  LogOpen(dir_.file("field.log"));
  InputDataSpec input = Map();
  OpenMap(input, file);
  FemDataMapToMesh(input, mesh_, InputDataPlace::kElements);
  std::int64_t right = 0;
  for (std::int32_t e = 1; e <= mesh_.elements.numElements; ++e)
    right += mesh_.elements.xc[e] > 6.0 || mesh_.elements.yc[e] > 6.0;
  EXPECT_EQ(input.outsideTargets, right);
  const std::vector<double> v = Field(input, 0.0);
  for (std::int32_t e = 1; e <= mesh_.elements.numElements; ++e) {
    const double x = std::clamp(mesh_.elements.xc[e], 0.5, 5.5), y = std::clamp(mesh_.elements.yc[e], 0.5, 5.5);
    ASSERT_NEAR(v[static_cast<std::size_t>(e - 1)], Linear(x, y), 1e-4);
  }
  FemDataClose(input);
  LogClose();
  EXPECT_NE(ReadFile(dir_.file("field.log")).find("lie outside the data of"), std::string::npos);

  // Missing values: one grid point deleted, then all of them.
  for (float& value : g.steps[0][0]) value = kVdsDeleteValue;
  g.steps[0][0][0] = 7.0f;
  ASSERT_TRUE(WriteAxisFile(file, g));
  InputDataSpec sparse = Map();
  sparse.reference = {-1.0};
  OpenMap(sparse, file);
  const double px[2] = {0.7, 3.0}, py[2] = {0.6, 3.0};
  FemDataMapToPoints(sparse, mesh_, 2, px, py);
  const std::vector<double> s = Field(sparse, 0.0);
  EXPECT_FLOAT_EQ(s[0], 7.0f);  // only the one valid neighbour counts
  EXPECT_EQ(s[1], -1.0);        // nothing valid around: the reference value
  EXPECT_EQ(sparse.noDataTargets, 1);
  FemDataClose(sparse);

  // Land: with the file's land value (custom block 4), cells at or above it count as missing.
  g.steps[0][0].assign(36, 2.0f);
  g.steps[0][0][1] = 10.0f;  // the land value
  g.steps[0][0][6] = 12.0f;  // above it
  g.hasLand = true;
  g.land = 10.0f;
  ASSERT_TRUE(WriteAxisFile(file, g));
  InputDataSpec coast = Map();
  OpenMap(coast, file);
  const double cx[1] = {1.0}, cy[1] = {1.0};  // between the cells 0, 1, 6 and 7
  FemDataMapToPoints(coast, mesh_, 1, cx, cy);
  EXPECT_FLOAT_EQ(Field(coast, 0.0)[0], 2.0f);
  FemDataClose(coast);
}

TEST_F(InputDataField, LineAlongTheBoundary) {
  AxisFile line;
  line.axis.dimension = 1;
  line.axis.n[0] = 5;
  line.itemTypes = {999, 100303};  // a level and a direction
  line.steps = {{{0, 10, 20, 30, 40}, {350, 350, 10, 10, 10}}};
  const std::string file = dir_.file("edge.vds1");
  ASSERT_TRUE(WriteAxisFile(file, line));
  const double s[4] = {0.0, 0.125, 0.5, 1.0};
  for (const std::int32_t type : {0, 1}) {
    InputDataSpec input = Map(2);
    input.spaceInterpolation = type;
    const std::int32_t items[2] = {1, 2};
    FemDataOpen(input, file, 2, items);
    FemDataMapToLine(input, 4, s);
    const std::vector<double> v = Field(input, 0.0);
    const std::vector<double> levels = type == 0 ? std::vector<double>{0, 5, 20, 40} : std::vector<double>{0, 10, 20, 40};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(v[static_cast<std::size_t>(j)], levels[static_cast<std::size_t>(j)], 1e-6) << type;
    // Directions between points 2 and 3 (350 and 10 degrees) pass through north.
    const double s2[1] = {0.375};
    FemDataMapToLine(input, 1, s2);
    const std::vector<double> d = Field(input, 0.0);
    EXPECT_NEAR(d[1], type == 0 ? 0.0 : 10.0, 1e-4);
    FemDataClose(input);
  }
  // Placing a line on elements is refused (the fixture starts death tests afresh: threads ran here).
  EXPECT_EXIT(
      {
        InputDataSpec input = Map();
        FemDataOpen(input, file, 1, kFirst);
        FemDataMapToMesh(input, mesh_, InputDataPlace::kElements);
      },
      ::testing::ExitedWithCode(1), "cannot be placed on");
}

TEST_F(InputDataField, MeshDataByElementOnAnotherMeshOrItsOwn) {
  // A triangle (value 1, then 3) and a quadrilateral (2, then 4).
  const double x[5] = {0, 10, 0, 20, 20}, y[5] = {0, 0, 10, 0, 10};
  const std::string file = dir_.file("map.vdsu");
  {
    DataFile df;
    ASSERT_TRUE(tavrintest::CreateTwoElementMesh(df, file, x, y));
    const float a[2] = {1, 2}, b[2] = {3, 4};
    VdsWriteDynamic(df, 1, a, 2, 0.0, 0);
    VdsEndTimeStep(df);
    VdsWriteDynamic(df, 1, b, 2, 60.0, 1);
    VdsEndTimeStep(df);
    VdsClose(df);
  }
  // Another mesh: the element containing each point; points outside take the nearest element.
  LogOpen(dir_.file("mesh.log"));
  InputDataSpec input = Map();
  OpenMap(input, file);
  const double px[4] = {2, 15, 30, -5}, py[4] = {2, 5, 5, 2};
  FemDataMapToPoints(input, mesh_, 4, px, py);
  EXPECT_FALSE(input.identityMap);
  EXPECT_EQ(input.outsideTargets, 2);
  EXPECT_EQ(Field(input, 30.0), (std::vector<double>{2, 3, 3, 2}));
  FemDataClose(input);
  LogClose();

  // A map written on the model's own mesh is taken element by element (no search) and placed on
  // faces; an item that does not hold one value per element is refused.
  const std::int32_t ne = mesh_.elements.numElements;
  const auto write = [&](const std::string& name, std::int32_t values) {
    std::vector<float> v(static_cast<std::size_t>(values));
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(k) + 0.5f;
    tavrintest::WriteMeshMap(mesh_, dir_.file(name), v);
    return dir_.file(name);
  };
  InputDataSpec own = Map();
  OpenMap(own, write("own.vdsu", ne));
  FemDataMapToMesh(own, mesh_, InputDataPlace::kElements);
  EXPECT_TRUE(own.identityMap);
  const std::vector<double> v = Field(own, 0.0);
  for (std::int32_t e = 1; e <= ne; ++e) ASSERT_EQ(v[static_cast<std::size_t>(e - 1)], e - 0.5);
  // On faces: the mean of the two elements, the one element's value on the boundary.
  FemDataMapToMesh(own, mesh_, InputDataPlace::kFaces);
  const std::vector<double> f = Field(own, 0.0);
  const FaceTable& faces = mesh_.faces;
  for (std::int32_t k = 1; k <= faces.numFaces; ++k)
    ASSERT_EQ(f[static_cast<std::size_t>(k - 1)],
              faces.right[k] > 0 ? 0.5 * (faces.left[k] + faces.right[k]) - 0.5 : faces.left[k] - 0.5) << k;
  FemDataClose(own);
  const std::string bad = write("bad.vdsu", ne + 1);
  EXPECT_EXIT({ InputDataSpec s = Map(); OpenMap(s, bad); }, ::testing::ExitedWithCode(1), "Wrong data file");
}
