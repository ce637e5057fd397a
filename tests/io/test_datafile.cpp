// The data-file layer: round trips of every kind and time axis (also as standard tools read
// them), the write order rules, the summary, bad, damaged and hostile files, the stop messages,
// and durability of flushed steps when the writing process is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <netcdf.h>

#include "MeshFiles.h"
#include "base/DataFile.h"
#include "base/Log.h"
#include "base/Units.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::ReadFile;
using tavrintest::TempDir;

// Value of element e of item k at step s: exact in float.
float Value(int k, int s, std::int64_t e) { return static_cast<float>(k * 1000 + s * 10) + 0.25f * (e % 8); }

// A two-element mesh: a triangle and a quadrilateral sharing an edge.
//   4---3---6
//   |  / \  |   nodes 1..6; element 1 = (1,2,3) triangle, element 2 = (2,5,6,3) quad
//   1-2---5-+
void DefineMesh(DataFile& df, int items, std::int32_t dataType = 2000) {
  // Re-initialises df from scratch, which lets a test reuse a DataFile that has already been used
  // for other files.
  ASSERT_EQ(VdsInitHeader(df, kVdsFileKindData, "Mesh test", "Tavrin FM test", items), 0);
  VdsSetDataType(df, dataType);
  // This integer block is read back as customInt, under the block name TAVRIN_FM, in the
  // round-trip test.
  const std::int32_t block[5] = {6, 2, 2, 0, 0};
  for (int i = 0; i < 5; ++i) VdsSetCustomBlockInt(df, i + 1, block[i]);
  VdsSetProjection(df, "UTM-32", 500000.0, 6100000.0);
  VdsSetTimeAxis(df, "2004-02-28 23:00:00", 1800.0);
}

// The node lists match the figure above: the triangle is (1, 2, 3) and the quad is (2, 5, 6, 3).
// The half-metre x positions check that doubles are kept at UTM scale.
void WriteMeshStatics(DataFile& df) {
  ASSERT_TRUE(tavrintest::WriteMeshStatics(
      df, {{1, 2, 3, 4, 5, 6}, {500000.5, 500001.5, 500001.0, 500000.0, 500002.5, 500003.0},
           {6100000.25, 6100000.0, 6100001.0, 6100001.0, 6100000.0, 6100001.0}, {-1, -2, -3, -1.5f, -2.5f, -4},
           {1, 0, 0, 1, 2, 2}, {1, 2}, {21, 25}, {3, 4}, {1, 2, 3, 2, 5, 6, 3}}))
      << df.errorText;
}

// Writes `steps` steps of every item with Value(); returns false on the first failure.
bool WriteSteps(DataFile& df, int steps, double dt) {
  // Writes steps in the outer loop and items in the inner loop, which gives the cyclic order
  // 1..itemCount that each step needs. Step s is written at time s * dt with step number s.
  for (int s = 0; s < steps; ++s)
    for (int k = 1; k <= df.itemCount; ++k) {
      // The buffer is sized from each item's own element count, so items of different sizes can
      // share one file.
      std::vector<float> v(static_cast<std::size_t>(df.items[k - 1].elements));
      // For example, Value(2, 1, 9) = 2000 + 10 + 0.25 * 1 = 2010.25, which float holds exactly.
      for (std::size_t e = 0; e < v.size(); ++e) v[e] = Value(k, s, static_cast<std::int64_t>(e));
      int st = 0;
      if (VdsWriteDynamic(df, k, v.data(), static_cast<std::int64_t>(v.size()), s * dt, s, &st) != 0) return false;
      // A step is ended only after its last item has been written. Ending it earlier is refused.
      if (k == df.itemCount && VdsEndTimeStep(df, &st) != 0) return false;
    }
  return true;
}

void ExpectSteps(DataFile& df, int steps) {
  for (int s = 0; s < steps; ++s)
    for (int k = 1; k <= df.itemCount; ++k) {
      std::vector<float> v(static_cast<std::size_t>(df.items[k - 1].elements));
      int st = 0;
      // Every value must match exactly, because Value() produces floats without rounding.
      ASSERT_EQ(VdsReadDynamic(df, k, s, v.data(), static_cast<std::int64_t>(v.size()), 0, &st), 0) << df.errorText;
      for (std::size_t e = 0; e < v.size(); ++e) ASSERT_EQ(v[e], Value(k, s, static_cast<std::int64_t>(e)));
    }
}

// A point series of two items: item k at step s holds values[s][k - 1], by default k * 100 + s.
void WriteSeries(const std::string& file, int steps, int compression = 0,
                 std::vector<std::array<float, 2>> values = {}) {
  // Supplied values fill the first steps; the remaining steps get defaults. For example, with two
  // supplied entries and three steps, step 2 holds {102, 202}.
  for (int s = static_cast<int>(values.size()); s < steps; ++s)
    values.push_back({100.0f + static_cast<float>(s), 200.0f + static_cast<float>(s)});
  DataFile df;
  VdsInitHeader(df, kVdsFileKindData, "Gauges", "Tavrin FM 0.1.0", 2);
  VdsSetCompression(df, compression);
  VdsSetTimeAxis(df, "2004-01-01 00:00:00", 600);
  VdsDefineItem(df, 1, 100079, "Gauge 1: Bathymetry", 1);
  // An undefined item type. Its number appears as 999 in the requirement error checked in
  // BadFilesGiveOpenErrorsNeverACrash.
  VdsDefineItem(df, 2, kItemUndefined, "Gauge 1: Count", 1);
  VdsCreateFile(df, file);
  // A summary is printed only when a log is open, which is how the summary test captures it.
  df.printSummary = LogIsOpen();
  for (int s = 0; s < steps; ++s) {
    // The record times follow the 600-second interval of the axis.
    for (int k = 1; k <= 2; ++k) VdsWriteDynamic(df, k, &values[s][k - 1], 1, 600.0 * s, s);
    VdsEndTimeStep(df);
  }
  VdsClose(df);
}

// stderr is merged into the output. If popen fails, the result is an empty string and rc is left
// untouched. rc is -1 when the command did not exit normally.
std::string Command(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (rc != nullptr) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class DataFileTest : public ::testing::Test {
 protected:
  // The summary test sets this variable and can return at a failed assertion before unsetting it.
  // Clearing it here keeps path handling in these tests independent of that.
  void SetUp() override { unsetenv("TAVRIN_LOG_NOPATH"); }
  TempDir dir_;
};

// Plain and compressed (NetCDF-4) files alike.
TEST_F(DataFileTest, MeshFileRoundTripsStaticsItemsTimesAndOldDataTypes) {
  // The file is written once without compression (0) and once with it (1). Reading back checks
  // in.netcdf4 against this setting.
  for (const int compression : {0, 1}) {
    SCOPED_TRACE(compression);
    DataFile df;
    DefineMesh(df, 2);
    VdsSetCompression(df, compression);
    VdsDefineItem(df, 1, 100079, "Bathymetry", 2);
    VdsDefineItem(df, 2, 100079, "Node depth", 6);
    // Parent folders are created.
    const std::string file = dir_.file("out/sub" + std::to_string(compression) + "/mesh.vdsu");
    ASSERT_EQ(VdsCreateFile(df, file), 0);
    WriteMeshStatics(df);
    // Three steps are written, at times 0, 1800 and 3600.
    ASSERT_TRUE(WriteSteps(df, 3, 1800.0));
    // A failure record: step -1 at a fractional time.
    const float fail1[2] = {7, 8}, fail2[6] = {1, 2, 3, 4, 5, 6};
    // The failure record becomes a fourth record with its own time and step number -1. 5432.125 is
    // exactly representable, so the later equality checks hold.
    ASSERT_EQ(VdsWriteDynamic(df, 1, fail1, 2, 5432.125, -1), 0);
    ASSERT_EQ(VdsWriteDynamic(df, 2, fail2, 6, 5432.125, -1), 0);
    df.printSummary = false;
    ASSERT_EQ(VdsClose(df), 0);

    // The quadrilateral's face row holds four nodes, the triangle's is padded; the face centres
    // are the node means (the UGRID topology and the CRS are read by netCDF4 and GDAL in
    // result_files.py).
    const std::string faces = Command("ncdump -v mesh_face_nodes,mesh_face_x " + file);
    // The triangle's row has its fourth entry filled (shown as _). The expected x centres are
    // (500000.5 + 500001.5 + 500001.0) / 3 = 500001 and (500001.5 + 500002.5 + 500003.0 +
    // 500001.0) / 4 = 500002.
    EXPECT_NE(faces.find("mesh_face_nodes =\n  1, 2, 3, _,\n  2, 5, 6, 3 ;"), std::string::npos) << faces;
    EXPECT_NE(faces.find("mesh_face_x = 500001, 500002 ;"), std::string::npos) << faces;

    DataFile in;
    ASSERT_EQ(VdsOpenRead(in, file), 0);
    EXPECT_EQ(in.netcdf4, compression == 1);
    EXPECT_EQ(in.title, "Mesh test");
    EXPECT_EQ(in.dataType, 2000);
    EXPECT_EQ(in.projection, "UTM-32");
    EXPECT_EQ(in.customBlockName, "TAVRIN_FM");
    EXPECT_EQ(in.customInt, (std::vector<std::int32_t>{6, 2, 2, 0, 0}));
    ASSERT_EQ(VdsStaticCount(in), 9);
    std::vector<double> x;
    std::vector<std::int32_t> nodes, counts;
    std::vector<float> z;
    // Statics are numbered from 1 in the order they were written: 2 is x, 4 is z, 8 is the counts
    // and 9 is the node lists.
    ASSERT_EQ(VdsReadStaticDouble(in, 2, x), 0);
    EXPECT_EQ(x[0], 500000.5);  // doubles keep sub-metre positions at UTM scale
    ASSERT_EQ(VdsReadStaticFloat(in, 4, z), 0);
    EXPECT_EQ(z[5], -4.0f);
    ASSERT_EQ(VdsReadStaticInt(in, 8, counts), 0);
    EXPECT_EQ(counts, (std::vector<std::int32_t>{3, 4}));
    ASSERT_EQ(VdsReadStaticInt(in, 9, nodes), 0);
    EXPECT_EQ(nodes, (std::vector<std::int32_t>{1, 2, 3, 2, 5, 6, 3}));
    EXPECT_EQ(in.time.kind, kVdsEqCalendar);
    EXPECT_EQ(in.time.start, "2004-02-28 23:00:00");
    EXPECT_EQ(in.time.step, 1800.0);
    // Four records: the three regular steps plus the failure record.
    ASSERT_EQ(in.time.count, 4);
    // Step 2 is at 2 * 1800 = 3600.
    EXPECT_EQ(VdsStepTime(in, 2), 3600.0);
    EXPECT_EQ(VdsStepNumber(in, 2), 2);
    EXPECT_EQ(VdsStepTime(in, 3), 5432.125);
    EXPECT_EQ(VdsStepNumber(in, 3), -1);
    EXPECT_EQ(in.items[1].elements, 6);
    EXPECT_EQ(in.items[0].unit, kUnitMetre);
    ExpectSteps(in, 3);
    // Static reads after a dynamic read are refused, as with sequential files.
    int st = 0;
    // ExpectSteps has already done dynamic reads, so reading a static now is refused.
    EXPECT_EQ(VdsReadStaticInt(in, 1, nodes, &st), kVdsStaticAfterDynamicRead);
    // Unit conversion on reading: metres to feet.
    const UnitInfo* feet = nullptr;
    for (const UnitInfo& u : AllUnits())
      if (std::string(u.abbreviation) == "ft") feet = &u;
    ASSERT_NE(feet, nullptr);
    float v[2];
    ASSERT_EQ(VdsReadDynamic(in, 1, 0, v, 2, feet->code), 0);
    // One foot is 0.3048 m, so 1000 m reads back as about 3280.84 ft.
    EXPECT_NEAR(v[0], Value(1, 0, 0) / 0.3048, 1e-2);
    EXPECT_EQ(VdsClose(in), 0);
  }

  // An older writer's mesh data type is read as 2000 with a warning.
  const std::string file = dir_.file("out/sub0/mesh.vdsu");
  // The file is reopened through the NetCDF C API to plant an older data-type value. nc_redef
  // enters define mode, which attribute changes need, and nc_close writes the change.
  int ncid = -1;
  ASSERT_EQ(nc_open(file.c_str(), NC_WRITE, &ncid), NC_NOERR);
  nc_redef(ncid);
  const int old = 2005;
  nc_put_att_int(ncid, NC_GLOBAL, "vds_data_type", NC_INT, 1, &old);
  ASSERT_EQ(nc_close(ncid), NC_NOERR);
  // The log is opened before reading so the data-type warning lands in read.log.
  ASSERT_TRUE(LogOpen(dir_.file("read.log")));
  DataFile in;
  ASSERT_EQ(VdsOpenRead(in, file), 0) << in.errorText;
  EXPECT_EQ(in.dataType, 2000);
  ExpectSteps(in, 3);
  VdsClose(in);  // a file that was only read prints no summary
  LogClose();
  const std::string log = tavrintest::ReadFile(dir_.file("read.log"));
  EXPECT_NE(log.find("\nWarning: Wrong data type found, 2000 assumed\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Data File Summary"), std::string::npos) << log;
}

TEST_F(DataFileTest, SeriesGridAndVolumeKindsWithEveryTimeAxis) {
  struct Case { const char* name; int dimension; int axis; };
  // Each file's extension digit matches the spatial dimension, and the cases cover both calendar
  // axes and the plain time axis.
  const Case cases[] = {{"p.vds0", 0, kVdsEqCalendar}, {"l.vds1", 1, kVdsNeqCalendar},
                        {"g.vds2", 2, kVdsEqTime}, {"v.vds3", 3, kVdsEqCalendar}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFile df;
    ASSERT_EQ(VdsInitHeader(df, kVdsFileKindData, "Series", "test", 2), 0);
    VdsSetDataType(df, 0);
    // Only entry 3 of the float block is set. Reading back gives {0, 0, 2.5}, under the block name
    // TV2_Misc.
    VdsSetCustomBlockFloat(df, 3, 2.5f);
    if (c.axis == kVdsEqCalendar) VdsSetTimeAxis(df, "2010-01-31 12:00:00", 0.5);
    if (c.axis == kVdsNeqCalendar) VdsSetNeqCalendarAxis(df, "2010-01-31 12:00:00");
    if (c.axis == kVdsEqTime) VdsSetEqTimeAxis(df, 100.0, 60.0);
    VdsSpatialAxis axis;
    axis.dimension = c.dimension;
    const std::int64_t n[3] = {4, 3, 2};
    std::int64_t elements = 1;
    // Gives the element count, for example 4 * 3 * 2 = 24 for the volume and 1 for the point
    // series.
    for (int d = 0; d < c.dimension; ++d) {
      axis.n[d] = n[d];
      axis.origin[d] = 10.0 * d;
      axis.step[d] = 2.5;
      elements *= n[d];
    }
    for (int k = 1; k <= 2; ++k) {
      ASSERT_EQ(VdsDefineItem(df, k, k == 1 ? kItemBathymetry : 999, k == 1 ? "First" : "Second", elements), 0);
      ASSERT_EQ(VdsSetItemAxis(df, k, axis), 0);
    }
    const double statics[3] = {1.5, 2.5, 3.5};
    // The static item is defined before the file is created and written right after creation,
    // ahead of any dynamic write.
    ASSERT_EQ(VdsDefineStaticItem(df, "Weights", VdsStaticType::kDouble, 3), 0);
    const std::string file = dir_.file(c.name);
    ASSERT_EQ(VdsCreateFile(df, file), 0);
    ASSERT_EQ(VdsWriteStaticDouble(df, statics, 3), 0);
    df.printSummary = false;
    // Non-equidistant records keep their own times.
    ASSERT_TRUE(WriteSteps(df, 3, c.axis == kVdsNeqCalendar ? 0.1 : 0.5));
    ASSERT_EQ(VdsClose(df), 0);

    // As standard tools read it: a 64-bit offset NetCDF file, items on the shared axes.
    int rc = 0;
    const std::string header = Command("ncdump -h " + file, &rc);
    ASSERT_EQ(rc, 0) << header;
    // The shapes are indexed by dimension and list the axes with x last, the fastest-varying one.
    const std::string shapes[] = {"(time)", "(time, x)", "(time, y, x)", "(time, z, y, x)"};
    for (const std::string& text :
         {"float item_1" + shapes[c.dimension], std::string(":vds_kind = \"vds") + std::string(c.name).back() + "\"",
          std::string("time = UNLIMITED ; // (3 currently)"), std::string("item_1:long_name = \"First\""),
          std::string("item_1:units = \"m\""), std::string("item_1:vds_item_type = 100079")})
      EXPECT_NE(header.find(text), std::string::npos) << text << "\n" << header;
    // An x coordinate variable exists only when the axis has at least one dimension.
    EXPECT_EQ(header.find("double x(x)") != std::string::npos, c.dimension > 0) << header;
    if (c.axis == kVdsEqCalendar) {
      EXPECT_NE(header.find("time:units = \"seconds since 2010-01-31 12:00:00\""), std::string::npos) << header;
    }
    EXPECT_NE(Command("ncdump -k " + file).find("64-bit offset"), std::string::npos);

    DataFile in;
    ASSERT_EQ(VdsOpenRead(in, file), 0) << in.errorText;
    EXPECT_EQ(in.customBlockName, "TV2_Misc");
    EXPECT_EQ(in.customFloat, (std::vector<float>{0, 0, 2.5f}));
    EXPECT_EQ(in.time.kind, c.axis);
    if (c.axis == kVdsEqTime) {
      EXPECT_EQ(in.time.startOffset, 100.0);
    }
    ASSERT_EQ(in.time.count, 3);
    EXPECT_EQ(VdsStepTime(in, 2), c.axis == kVdsNeqCalendar ? 0.2 : 1.0);
    EXPECT_EQ(in.items[0].axis.dimension, c.dimension);
    for (int d = 0; d < c.dimension; ++d) EXPECT_EQ(in.items[0].axis.n[d], n[d]);
    std::vector<double> w;
    ASSERT_EQ(VdsReadStaticDouble(in, 1, w), 0);
    EXPECT_EQ(w, (std::vector<double>{1.5, 2.5, 3.5}));
    // Sequential reading walks items 1, 2, 1, 2, ...; skips move the same cursor.
    std::vector<float> v(static_cast<std::size_t>(elements));
    // The cursor moves as follows. Reading (item 1, step 0) moves it to (2, 0). SkipItem moves it
    // to (1, 1), and SkipTimeStep to (1, 2). The next two reads return step 2's items, which
    // leaves nothing to skip.
    ASSERT_EQ(VdsReadNextDynamic(in, v.data(), elements), 0);
    EXPECT_EQ(v[0], Value(1, 0, 0));
    ASSERT_EQ(VdsSkipItem(in), 0);
    ASSERT_EQ(VdsSkipTimeStep(in), 0);
    ASSERT_EQ(VdsReadNextDynamic(in, v.data(), elements), 0);
    EXPECT_EQ(v[elements - 1], Value(1, 2, elements - 1));
    ASSERT_EQ(VdsReadNextDynamic(in, v.data(), elements), 0);
    int st = 0;
    EXPECT_EQ(VdsSkipItem(in, &st), kVdsSkip);
    VdsClose(in);
  }
}

TEST_F(DataFileTest, DynamicWritesFollowTheCyclicItemOrder) {
  DataFile df;
  VdsInitHeader(df, kVdsFileKindData, "Order", "test", 3);
  VdsSetTimeAxis(df, "2000-01-01 00:00:00", 10);
  for (int k = 1; k <= 3; ++k) VdsDefineItem(df, k, 999, "Item " + std::to_string(k), 1);
  int st = 0;
  // Item numbers must lie in 1..3, the count declared in the header.
  EXPECT_EQ(VdsDefineItem(df, 4, 999, "Too many", 1, 0, &st), kVdsItemNumber);
  EXPECT_EQ(VdsDefineItem(df, 0, 999, "Zero", 1, 0, &st), kVdsItemNumber);
  ASSERT_EQ(VdsCreateFile(df, dir_.file("order.vds0")), 0);
  df.printSummary = false;
  const float v = 1;
  // 1, 2, 3, 1, 2, 3 is the only order; a skipped or repeated item is refused.
  EXPECT_EQ(VdsWriteDynamic(df, 1, &v, 1, 0, 0), 0);
  // The error text names both the item that was written and the item that was due.
  EXPECT_EQ(VdsWriteDynamic(df, 3, &v, 1, 0, 0, &st), kVdsWriteDynamic);
  EXPECT_NE(df.errorText.find("item 3 written where item 2 was due"), std::string::npos);
  EXPECT_EQ(VdsWriteDynamic(df, 1, &v, 1, 0, 0, &st), kVdsWriteDynamic);
  // Ending a step is refused while items 2 and 3 of the step are still unwritten.
  EXPECT_EQ(VdsEndTimeStep(df, &st), kVdsWriteDynamic);  // step not complete
  EXPECT_EQ(VdsWriteDynamic(df, 2, &v, 1, 0, 0), 0);
  EXPECT_EQ(VdsWriteDynamic(df, 3, &v, 1, 0, 0), 0);
  EXPECT_EQ(VdsEndTimeStep(df), 0);
  // The value count must equal the item's element count, which is 1 here.
  EXPECT_EQ(VdsWriteDynamic(df, 1, &v, 2, 10, 1, &st), kVdsWriteDynamic);  // wrong count
  EXPECT_EQ(VdsWriteDynamic(df, 1, &v, 1, 10, 1), 0);
  const std::int32_t one = 1;
  // Statics cannot be written once dynamic writes have started.
  EXPECT_EQ(VdsWriteStaticInt(df, &one, 1, &st), kVdsStaticAfterDynamicWrite);
  // Closing in the middle of a step completes it with delete values and says so.
  EXPECT_EQ(VdsClose(df, &st), kVdsWriteDynamic);
  DataFile in;
  ASSERT_EQ(VdsOpenRead(in, dir_.file("order.vds0")), 0);
  ASSERT_EQ(in.time.count, 2);
  float got = 0;
  ASSERT_EQ(VdsReadDynamic(in, 3, 1, &got, 1), 0);
  EXPECT_EQ(got, kVdsDeleteValue);
  VdsClose(in);
}

TEST_F(DataFileTest, HeaderAndMeshFaultsGiveTheirCodes) {
  DataFile df;
  int st = 0;
  VdsInitHeader(df, kVdsFileKindData, "Faults", "test", 1);
  // The header rejects a zero interval, a negative interval and a month of 13.
  EXPECT_EQ(VdsSetTimeAxis(df, "2000-01-01 00:00:00", 0.0, "second", &st), kVdsTimeAxis);
  EXPECT_EQ(VdsSetTimeAxis(df, "2000-01-01 00:00:00", -5.0, "second", &st), kVdsTimeAxis);
  EXPECT_EQ(VdsSetTimeAxis(df, "2000-13-01 00:00:00", 5.0, "second", &st), kVdsTimeAxis);
  EXPECT_EQ(VdsSetEqTimeAxis(df, 0.0, 0.0, &st), kVdsTimeAxis);
  // Custom block indices must lie in 1..kVdsMaxCustomBlock.
  EXPECT_EQ(VdsSetCustomBlockInt(df, 0, 1, &st), kVdsSetCustom);
  EXPECT_EQ(VdsSetCustomBlockInt(df, kVdsMaxCustomBlock + 1, 1, &st), kVdsSetCustom);
  EXPECT_EQ(VdsDefineItem(df, 1, 123456789, "Unknown type", 1, 0, &st), kVdsItem);
  ASSERT_EQ(VdsDefineItem(df, 1, kItemBathymetry, "Depth", 1), 0);
  EXPECT_EQ(VdsSetItemUnit(df, 1, kUnitDegree, &st), kVdsItem);  // not a length
  VdsSpatialAxis axis;
  axis.dimension = 1;
  axis.n[0] = 3;
  // The axis's point count must equal the item's element count.
  EXPECT_EQ(VdsSetItemAxis(df, 1, axis, &st), kVdsSpatialAxis);  // 3 points for 1 element
  // A name without a data-file extension is refused at creation.
  EXPECT_EQ(VdsCreateFile(df, dir_.file("x.txt"), &st), kVdsCreateFile);

  // Mesh statics: node counts and node numbers are checked.
  DefineMesh(df, 1);
  VdsDefineItem(df, 1, 100079, "Bathymetry", 2);
  ASSERT_EQ(VdsCreateFile(df, dir_.file("bad.vdsu")), 0);
  const std::int32_t ids[6] = {1, 2, 3, 4, 5, 6};
  const double xy[6] = {};
  const float z[6] = {};
  // The first static is the node ids and must be written as integers.
  EXPECT_EQ(VdsWriteStaticFloat(df, z, 6, &st), kVdsWriteStatic);  // node ids are integers
  EXPECT_EQ(VdsWriteStaticInt(df, ids, 5, &st), kVdsWriteStatic);   // one per node
  // The remaining statics are then written in order: ids, x, y, z, codes, element ids and types.
  ASSERT_EQ(VdsWriteStaticInt(df, ids, 6), 0);
  ASSERT_EQ(VdsWriteStaticDouble(df, xy, 6), 0);
  ASSERT_EQ(VdsWriteStaticDouble(df, xy, 6), 0);
  ASSERT_EQ(VdsWriteStaticFloat(df, z, 6), 0);
  ASSERT_EQ(VdsWriteStaticInt(df, ids, 6), 0);
  ASSERT_EQ(VdsWriteStaticInt(df, ids, 2), 0);
  ASSERT_EQ(VdsWriteStaticInt(df, ids, 2), 0);
  const std::int32_t badCounts[2] = {3, 5};
  // The counts {3, 5} are refused, while {3, 3} below is accepted.
  EXPECT_EQ(VdsWriteStaticInt(df, badCounts, 2, &st), kVdsWriteStatic);
  const std::int32_t counts[2] = {3, 3};
  ASSERT_EQ(VdsWriteStaticInt(df, counts, 2), 0);
  const std::int32_t pastEnd[6] = {1, 2, 3, 4, 5, 7};
  // Node 7 is past the six nodes, and the error text gives both numbers.
  EXPECT_EQ(VdsWriteStaticInt(df, pastEnd, 6, &st), kVdsWriteStatic);
  EXPECT_NE(df.errorText.find("refers to node 7 of 6"), std::string::npos) << df.errorText;
  const float v[2] = {};
  // The node list was refused, so the statics are unfinished and dynamic writes cannot start.
  EXPECT_EQ(VdsWriteDynamic(df, 1, v, 2, 0, 0, &st), kVdsWriteDynamic);  // statics unfinished
  df.printSummary = false;
  VdsClose(df, &st);
}

TEST(DataFileSummary, ClosingAWrittenFileLogsItsSummary) {
  TempDir dir;
  // With this variable set, the summary's File line shows the bare file name, which keeps the
  // expected text independent of the temporary folder.
  setenv("TAVRIN_LOG_NOPATH", "1", 1);
  ASSERT_TRUE(LogOpen(dir.file("run.log")));
  // Item 1 reads -2.5, a delete value and 4.25, so its statistics are min -2.5 and max 4.25. Item
  // 2 reads 1, 2 and NaN, so its statistics are 1 and 2.
  WriteSeries(dir.file("series.vds0"), 3, 0, {{-2.5f, 1}, {kVdsDeleteValue, 2}, {4.25f, NAN}});
  LogClose();
  unsetenv("TAVRIN_LOG_NOPATH");
  const std::string log = ReadFile(dir.file("run.log"));
  // The summary is taken from after the log's first blank line.
  const std::string summary = log.substr(log.find("\n\n") + 2);
  const ItemTypeInfo* bathymetry = FindItemType(100079);
  const ItemTypeInfo* undefined = FindItemType(kItemUndefined);
  // Pads the item type names to the 28-column Type field.
  auto pad = [](std::string s, std::size_t w) { return s.append(w > s.size() ? w - s.size() : 0, ' '); };
  const std::string expected =
      "------------------------- Data File Summary --------------------------\n"
      "  Creator: Tavrin FM 0.1.0\n"
      "  File   : series.vds0\n"
      "  Title  : Gauges\n"
      "  Time axis  : equidistant calendar\n"
      "  Start date : 2004-01-01\n"
      "  Start time : 00:00:00\n"
      "  Sets       : 3\n"
      "  Interval   : 600\n"
      "  Unit       : second\n"
      "  Axis       : single value\n"
      "  Dynamic items:\n"
      "    Name                          Type                               Minimum       Maximum  Unit\n"
      "    Gauge 1: Bathymetry           " + pad(bathymetry->name, 28) +
      "          -2.5          4.25  " + FindUnit(bathymetry->defaultUnit)->abbreviation + "\n"
      "    Gauge 1: Count                " + pad(undefined->name, 28) +
      "             1             2  " + FindUnit(undefined->defaultUnit)->abbreviation + "\n"
      "----------------------------------------------------------------------\n";
  // Delete values and NaN are left out of the statistics.
  EXPECT_EQ(summary, expected);
}

TEST(DataFileDamage, BadFilesGiveOpenErrorsNeverACrash) {
  TempDir dir;
  DataFile df;
  int st = 0;
  EXPECT_EQ(VdsOpenRead(df, dir.file("missing.vdsu"), {}, &st), kVdsOpen);
  mkdir(dir.file("folder.vdsu").c_str(), 0755);
  EXPECT_EQ(VdsOpenRead(df, dir.file("folder.vdsu"), {}, &st), kVdsOpen);
  // An empty file and a plain text file must both fail to open without crashing.
  EXPECT_EQ(VdsOpenRead(df, dir.write("empty.vdsu", ""), {}, &st), kVdsOpen);
  EXPECT_EQ(VdsOpenRead(df, dir.write("text.vdsu", "TesselHD { }\nnot a data file\n"), {}, &st), kVdsOpen);
  // A series opened as a mesh file: wrong kind.
  WriteSeries(dir.file("s.vds0"), 3);
  // The series is renamed to a mesh extension, which makes it fail with a wrong-kind error. It is
  // renamed back for the checks that follow.
  std::rename(dir.file("s.vds0").c_str(), dir.file("s.vdsu").c_str());
  EXPECT_EQ(VdsOpenRead(df, dir.file("s.vdsu"), {}, &st), kVdsFileType);
  std::rename(dir.file("s.vdsu").c_str(), dir.file("s.vds0").c_str());
  // Requirements: item numbers and unit kinds.
  EXPECT_EQ(VdsOpenRead(df, dir.file("s.vds0"), {{3, 0}}, &st), kVdsItemNumber);
  const std::int32_t length = FindItemType(100079)->unitKind;
  EXPECT_EQ(VdsOpenRead(df, dir.file("s.vds0"), {{1, length}}, &st), kVdsOk);
  VdsClose(df);
  // Item 2 has the undefined type 999, which lacks the length unit kind that item 1 satisfies.
  EXPECT_EQ(VdsOpenRead(df, dir.file("s.vds0"), {{2, length}}, &st), kVdsItem);
  EXPECT_NE(df.errorText.find("The Item type: 999 does not have the required unit type: "), std::string::npos)
      << df.errorText;
  // Out-of-range reads.
  ASSERT_EQ(VdsOpenRead(df, dir.file("s.vds0")), 0);
  float v[2];
  EXPECT_EQ(VdsReadDynamic(df, 3, 0, v, 1, 0, &st), kVdsItemNumber);
  // The file has only steps 0..2, so step 3 is out of range.
  EXPECT_EQ(VdsReadDynamic(df, 1, 3, v, 1, 0, &st), kVdsReadDynamic);
  EXPECT_EQ(VdsReadDynamic(df, 1, 0, v, 0, 0, &st), kVdsReadDynamic);  // no room
  EXPECT_EQ(VdsReadDynamic(df, 1, 0, v, 1, kUnitDegree, &st), kVdsReadDynamic);  // other kind
  // A file open for reading is never overwritten by a new result file.
  DataFile out;
  VdsInitHeader(out, kVdsFileKindData, "Overwrite", "test", 1);
  VdsSetTimeAxis(out, "2004-01-01 00:00:00", 600);
  VdsDefineItem(out, 1, kItemUndefined, "X", 1);
  // df still has s.vds0 open for reading, so creating a file under the same name is refused.
  EXPECT_EQ(VdsCreateFile(out, dir.file("s.vds0"), &st), kVdsCreateFile);
  VdsClose(df);
}

TEST(DataFileDamage, TruncatedFilesAreRefusedAtEveryCut) {
  TempDir dir;
  for (int compression = 0; compression <= 1; ++compression) {
    const std::string good = dir.file(compression ? "packed.vds0" : "plain.vds0");
    WriteSeries(good, 20, compression);
    const std::string bytes = ReadFile(good);
    std::mt19937 random(12345 + compression);
    // Cut positions are drawn over the whole file, from 0 bytes up to one byte short of its full
    // size.
    std::uniform_int_distribution<std::size_t> cut(0, bytes.size() - 1);
    const std::string damaged = dir.file("cut.vds0");
    for (int i = 0; i < 100; ++i) {
      // The first four cuts drop the last 1 to 4 bytes of the file; the remaining 96 cuts are
      // random.
      const std::size_t at = i < 4 ? bytes.size() - 1 - i : cut(random);
      // The temporary stream writes the first `at` bytes and closes at the end of the statement,
      // before the open below.
      std::ofstream(damaged, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(at));
      DataFile df;
      int st = 0;
      if (VdsOpenRead(df, damaged, {}, &st) == kVdsOk) {
        // A file that opens must give back exactly what was written, or refuse the read.
        for (std::int64_t s = 0; s < df.time.count; ++s)
          for (int k = 1; k <= df.itemCount; ++k) {
            float v = 0;
            if (VdsReadDynamic(df, k, s, &v, 1, 0, &st) == kVdsOk) {
              // WriteSeries' default values make item k at step s hold k * 100 + s.
              ASSERT_EQ(v, static_cast<float>(k * 100 + s)) << "cut at " << at << " of " << bytes.size();
            }
          }
        VdsClose(df);
      } else {
        // Any refusal must come back as one of the open-time codes.
        EXPECT_TRUE(st == kVdsOpen || st == kVdsFileType || st == kVdsTimeAxis || st == kVdsItem ||
                    st == kVdsGetCustom || st == kVdsStaticCount)
            << st;
      }
    }
  }
}

TEST(DataFileStops, FailuresWithoutStatusStopTheRun) {
  TempDir dir;
  DataFile df;
  // Without a status pointer, a failure exits with code 1 and a message. EXPECT_EXIT runs each
  // call in a child process and checks that exit.
  EXPECT_EXIT(VdsOpenRead(df, dir.file("nothing.vds0")), ::testing::ExitedWithCode(1), "VDS open error on /");
  VdsInitHeader(df, kVdsFileKindData, "t", "c", 2);
  EXPECT_EXIT(VdsDefineItem(df, 3, kItemUndefined, "x", 1), ::testing::ExitedWithCode(1),
              "VDS Error: Invalid item number");
  // Codes without a message get a generic text that includes the number.
  EXPECT_EQ(VdsErrorMessage(999), "Unknown error: 999");
}

// A child writes steps and reports each flushed step through a pipe; the parent kills it with
// SIGKILL at a random moment. The file must open and hold every reported step, exactly.
TEST(DataFileDurability, KilledWriterLeavesEveryFlushedStep) {
  TempDir dir;
  std::mt19937 random(2024);
  // The wait lasts up to 25 ms, since usleep counts microseconds.
  std::uniform_int_distribution<int> wait(0, 25000);
  const std::int64_t elements = 20000;
  for (int round = 0; round < 30; ++round) {
    const std::string file = dir.file("live.vds0");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child never returns from its loop; it keeps writing until the parent kills it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      // Large items on a plain axis (result meshes killed mid-run are checked end to end).
      DataFile df;
      VdsInitHeader(df, kVdsFileKindData, "Live", "test", 2);
      VdsSetTimeAxis(df, "2004-01-01 00:00:00", 1.5);
      VdsDefineItem(df, 1, kItemUndefined, "A", elements);
      VdsDefineItem(df, 2, kItemUndefined, "B", elements);
      int st = 0;
      // Each kind of failure exits with its own code, so the WIFSIGNALED check below shows which
      // exit happened. _exit stops the child without running the parent's atexit handlers.
      if (VdsCreateFile(df, file, &st) != 0) _exit(3);
      std::vector<float> v(elements);
      for (std::int32_t s = 0;; ++s) {
        for (int k = 1; k <= 2; ++k) {
          // For example, step 3 of item 2 at element 19999 holds 3 * 4 + 2 + 0.5 * (19999 % 3) =
          // 14.5.
          for (std::int64_t e = 0; e < elements; ++e) v[e] = static_cast<float>(s * 4 + k) + 0.5f * (e % 3);
          if (VdsWriteDynamic(df, k, v.data(), elements, 1.5 * s, s, &st) != 0) _exit(4);
        }
        if (VdsEndTimeStep(df, &st) != 0) _exit(5);
        // A step is reported only after VdsEndTimeStep has succeeded for it.
        if (write(fds[1], &s, sizeof s) != sizeof s) _exit(6);
      }
    }
    // The parent must close its copy of the write end. Otherwise the drain loop below would never
    // see end of file after the child dies.
    close(fds[1]);
    // Wait for the first flushed step, then a random while more.
    std::int32_t last = -1, s = 0;
    // Blocks until the first step has been reported, so each round kills a writer that has at
    // least one step on disk.
    ASSERT_EQ(read(fds[0], &s, sizeof s), static_cast<ssize_t>(sizeof s));
    last = s;
    usleep(static_cast<useconds_t>(wait(random)));
    kill(pid, SIGKILL);
    while (read(fds[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s)) last = s;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << WEXITSTATUS(status);

    DataFile in;
    int st = 0;
    ASSERT_EQ(VdsOpenRead(in, file, {}, &st), 0) << "round " << round << ": " << in.errorText;
    // More steps than were reported may be on disk, but never fewer.
    ASSERT_GE(in.time.count, last + 1) << "round " << round;
    std::vector<float> v(elements);
    // Samples about six steps. For example, last = 12 gives a stride of 2 and checks steps 0, 2,
    // ..., 12.
    for (std::int64_t step = 0; step <= last; step += std::max<std::int64_t>(1, last / 5)) {
      EXPECT_EQ(VdsStepNumber(in, step), step);
      EXPECT_EQ(VdsStepTime(in, step), 1.5 * static_cast<double>(step));
      for (int k = 1; k <= 2; ++k) {
        ASSERT_EQ(VdsReadDynamic(in, k, step, v.data(), elements), 0);
        ASSERT_EQ(v[elements - 1], static_cast<float>(step * 4 + k) + 0.5f * ((elements - 1) % 3));
      }
    }
    VdsClose(in);
  }
}

TEST(FileUnits, CreateOpenAndCloseSideFiles) {
  TempDir dir;
  int st = 0;
  // Parent folders are created for a new side file.
  const int unit = FileUnitCreate(dir.file("side/points.txt"), false, &st);
  ASSERT_EQ(st, 0);
  std::fputs("1 2\n", FileUnitStream(unit));
  EXPECT_EQ(FileUnitClose(unit, &st), 0);
  EXPECT_EQ(FileUnitStream(unit), nullptr);
  const int again = FileUnitOpenRead(dir.file("side/points.txt"), &st);
  // The closed unit number is handed out again.
  EXPECT_EQ(again, unit);  // units return to the pool
  FileUnitClose(again);
  EXPECT_EQ(FileUnitOpenRead(dir.file("none.txt"), &st), -1);
  EXPECT_EQ(FileUnitClose(12345, &st), -1);
  // A directory cannot be opened as a file. Without a status pointer, the run stops with code 1.
  EXPECT_EXIT(FileUnitOpenRead(dir.path()), ::testing::ExitedWithCode(1), "Unable to open file /");
}

}  // namespace
