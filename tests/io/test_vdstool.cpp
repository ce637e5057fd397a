// vdstool in-process: CSV round trips, item and step selection, mesh dumps with element centres,
// the unit tables, help texts and bad input (exit code 1, a message, no file left behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MeshFiles.h"
#include "base/DataFile.h"
#include "base/Units.h"
#include "mesh/MeshReaders.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::TempDir;
using tavrintest::ToolResult;
const auto Tool = tavrintest::RunVdsTool;

// The names in `folder`.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST(VdsTool, FromCsvRoundTripsThroughInfoAndDump) {
  TempDir dir;
  const std::string csv = dir.write("levels.csv",
                                    "# gauge data\n"
                                    "time,level,flow\n"
                                    "0,1.5,10\n"
                                    "600,1.75,\n"
                                    "\n"
                                    "1200,2.125,12\n");
  const std::string out = dir.file("levels.vds0");
  ToolResult r = Tool({"from-csv", csv, out, "--start", "2004-02-28 23:50:00", "--item",
                       "Level:100079:1000", "--item", "Flow:999:0", "--title", "Gauge 7"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("Data File Summary"), std::string::npos);  // no log text on the console

  DataFile df;
  ASSERT_EQ(VdsOpenRead(df, out), 0);
  EXPECT_EQ(df.title, "Gauge 7");
  EXPECT_EQ(df.time.kind, kVdsEqCalendar);
  EXPECT_EQ(df.time.step, 600.0);
  EXPECT_EQ(df.items[1].unit, 0);
  float v = 0;
  ASSERT_EQ(VdsReadDynamic(df, 2, 1, &v, 1), 0);
  EXPECT_EQ(v, df.deleteValue);  // empty field
  VdsClose(df);

  r = Tool({"dump", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "time_s,date,Level,Flow\n"
            "0,2004-02-28 23:50:00,1.5,10\n"
            "600,2004-02-29 00:00:00,1.75,\n"
            "1200,2004-02-29 00:10:00,2.125,12\n");
  EXPECT_EQ(Tool({"to-csv", out, "--item", "2"}).out,
            "time_s,date,Flow\n0,2004-02-28 23:50:00,10\n600,2004-02-29 00:00:00,\n1200,2004-02-29 00:10:00,12\n");
  EXPECT_EQ(Tool({"dump", out, "--item", "Level", "--step", "-1"}).out,
            "time_s,date,Level\n1200,2004-02-29 00:10:00,2.125\n");

  r = Tool({"info", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Gauge 7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("min 1.5, max 2.125"), std::string::npos) << r.out;
  EXPECT_EQ(Listing(dir.path()).size(), 2u);  // the CSV and the series: no temporary left
}

TEST(VdsTool, UnitTablesAndHelp) {
  ToolResult r = Tool({"units"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("item_type,name,unit_kind,default_unit,default_unit_name\n", 0), 0u);
  EXPECT_NE(r.out.find("\n100079,Bathymetry,"), std::string::npos);
  r = Tool({"units", "--units"});
  EXPECT_NE(r.out.find("\n1000,meter,m,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n2401,"), std::string::npos);
  for (const char* command : {"info", "dump", "to-csv", "from-csv", "units"}) {
    r = Tool({command, "--help"});
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_NE(r.out.find("vdstool"), std::string::npos) << command;
  }
  r = Tool({"from-csv", "--help"});
  for (const char* text : {"--mesh MESH", "x,y,<item>", "element,<item>"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  EXPECT_EQ(Tool({"--help"}).code, 0);
  EXPECT_EQ(Tool({}).code, 1);
  EXPECT_EQ(Tool({"explode"}).code, 1);
}

TEST(VdsTool, CsvVariantsAreReadAsWritten) {
  TempDir dir;
  const std::string out = dir.file("v.vds0");
  // from-csv of the table `text` into `out`, starting at `start`, with the one item `item`.
  const auto fromCsv = [&](const char* text, const char* start, const char* item) {
    return Tool({"from-csv", dir.write("in.csv", text), out, "--start", start, "--item", item});
  };
  // Byte-order mark, CRLF line ends, a quoted header, blanks around fields, a name with a
  // colon and an item without a unit code (the item type's default unit).
  ToolResult r = fromCsv("\xEF\xBB\xBF\"time, s\",\"a\"\r\n 0 , 1 \r\n3600,2\r\n7200, \r\n", "2004-01-01",
                         "Gauge 1: Depth:100079");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("equidistant calendar axis, step 3600 s"), std::string::npos) << r.out;
  EXPECT_EQ(Tool({"dump", out}).out,
            "time_s,date,Gauge 1: Depth\n0,2004-01-01 00:00:00,1\n3600,2004-01-01 01:00:00,2\n"
            "7200,2004-01-01 02:00:00,\n");
  DataFile df;
  ASSERT_EQ(VdsOpenRead(df, out), 0);
  EXPECT_EQ(df.items[0].unit, DefaultUnitOfItemType(100079));
  VdsClose(df);

  // Dates in the time column at uneven steps make a non-equidistant axis.
  ASSERT_EQ(fromCsv("2010-01-01 00:00:00,1\n2010-01-01 00:00:30,2\n2010-01-01 01:00:00,3\n", "2010-01-01 00:00:00",
                    "A:999:0").code, 0);
  ASSERT_EQ(VdsOpenRead(df, out), 0);
  EXPECT_EQ(df.time.kind, kVdsNeqCalendar);
  EXPECT_EQ(VdsStepTime(df, 2), 3600.0);
  VdsClose(df);

  // The file starts at the first row's whole second; a fraction there keeps the times exact on
  // a non-equidistant axis, and decimal steps that are equal up to rounding stay equidistant.
  ASSERT_EQ(fromCsv("90.5,1\n91.5,2\n", "2004-01-01 00:00:00", "A:999").code, 0);
  EXPECT_EQ(Tool({"dump", out}).out, "time_s,date,A\n0.5,2004-01-01 00:01:31,1\n1.5,2004-01-01 00:01:32,2\n");
  ASSERT_EQ(fromCsv("0,1\n0.1,2\n0.2,3\n0.3,4\n", "2004-01-01", "A:999").code, 0);
  ASSERT_EQ(VdsOpenRead(df, out), 0);
  EXPECT_EQ(df.time.kind, kVdsEqCalendar);
  EXPECT_NEAR(df.time.step, 0.1, 1e-12);
  VdsClose(df);
  // Values print as the shortest text that reads back as the same float.
  ASSERT_EQ(fromCsv("0,0.1\n1,-3.4028235e38\n2,1e-30\n", "2004-01-01", "A:999").code, 0);
  EXPECT_EQ(Tool({"dump", out}).out,
            "time_s,date,A\n0,2004-01-01 00:00:00,0.1\n1,2004-01-01 00:00:01,-3.4028235e+38\n"
            "2,2004-01-01 00:00:02,1e-30\n");
}

// A 2 x 2 grid series on an axis without calendar: one column per grid value, x fastest; info
// gives the axes and the value ranges.
TEST(VdsTool, GridSeriesFlattenedAndInfoRangesWithoutMissingValues) {
  TempDir dir;
  const std::string file = dir.file("g.vds2");
  DataFile df;
  VdsInitHeader(df, kVdsFileKindData, "Grid", "test", 2);
  VdsSetEqTimeAxis(df, 100.0, 60.0);
  VdsSpatialAxis axis;
  axis.dimension = 2;
  axis.n[0] = axis.n[1] = 2;
  VdsDefineItem(df, 1, kItemUndefined, "H", 4);
  ASSERT_EQ(VdsSetItemAxis(df, 1, axis), 0);
  VdsDefineItem(df, 2, kItemUndefined, "Sum, total", 1);
  ASSERT_EQ(VdsCreateFile(df, file), 0);
  df.printSummary = false;
  for (int s = 0; s < 2; ++s) {
    const float h[4] = {1.0f + s, 2, kVdsDeleteValue, 4}, sum = 7;
    VdsWriteDynamic(df, 1, h, 4, 100.0 + 60.0 * s, s);
    VdsWriteDynamic(df, 2, &sum, 1, 100.0 + 60.0 * s, s);
    VdsEndTimeStep(df);
  }
  VdsClose(df);
  ToolResult r = Tool({"dump", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "time_s,date,H[0],H[1],H[2],H[3],\"Sum, total\"\n100,,1,2,,4,7\n160,,2,2,,4,7\n");
  EXPECT_EQ(Tool({"dump", file, "--item", "Sum, total", "--item", "1", "--step", "-2"}).out,
            "time_s,date,\"Sum, total\",H[0],H[1],H[2],H[3]\n100,,7,1,2,,4\n");
  r = Tool({"info", file});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* text : {"time axis: equidistant time (kind 1)", "spatial axis: dimension 2, points 2 x 2",
                           "1 \"H\": item type 999", "4 elements, instantaneous, min 1, max 4"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;

  // Ranges leave out delete values, NaN and infinities; an item with nothing left says so.
  tavrintest::AxisFile rf;
  rf.itemTypes = {kItemUndefined, kItemUndefined};
  rf.names = {"Mixed", "Empty"};
  rf.start = "2004-01-01 00:00:00";
  rf.times = {0, 10, 25, 70, 3600};
  for (const float v : {std::nanf(""), -2.0f, kVdsDeleteValue, INFINITY, 5.0f}) rf.steps.push_back({{v}, {kVdsDeleteValue}});
  const std::string ranges = dir.file("r.vds0");
  ASSERT_TRUE(tavrintest::WriteAxisFile(ranges, rf));
  r = Tool({"info", ranges});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* text : {"\"Mixed\": item type 999 (Undefined), unit 0", "min -2, max 5\n",
                           "\"Empty\": item type 999 (Undefined), unit 0", "instantaneous, no values\n", "steps: 5",
                           "last step: t = 3600 s, 2004-01-01 01:00:00"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

// A mesh file: info lists the mesh and its statics; a dump gives element centres and takes
// only per-element items and steps the file has.
TEST(VdsTool, MeshInfoAndDumpWithElementCentres) {
  TempDir dir;
  DataFile df;
  const std::string file = dir.file("m.vdsu");
  const double x[5] = {0, 3, 0, 5, 5}, y[5] = {0, 0, 3, 0, 2};
  ASSERT_TRUE(tavrintest::CreateTwoElementMesh(df, file, x, y));
  df.printSummary = false;
  for (int s = 0; s < 2; ++s) {
    const float v[2] = {1.0f + s, 2.5f + s};
    VdsWriteDynamic(df, 1, v, 2, 60.0 * s, s);
    VdsEndTimeStep(df);
  }
  VdsClose(df);
  const ToolResult r = Tool({"info", file});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* text : {"kind: vdsu", "mesh: 5 nodes, 2 elements", "custom block TAVRIN_FM (int32): 5 2 2 0 0",
                           "static items: 9", "double, 5 elements, min 0, max 5", "int32, 7 elements, min 1, max 5"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  EXPECT_EQ(Tool({"dump", file, "--step", "0"}).out, "element,x,y,Depth\n1,1,1,1\n2,3.25,1.25,2.5\n");
  EXPECT_EQ(Tool({"dump", file, "--item", "Depth"}).out, "element,x,y,Depth\n1,1,1,2\n2,3.25,1.25,3.5\n");
  EXPECT_NE(Tool({"dump", file, "--step", "2"}).err.find("step 2 is outside"), std::string::npos);
}

// --- Maps on a mesh ---------------------------------------------------------------------------

// A .mesh text of an nx x ny lattice of nodes (spacing h from (x0, y0)), each cell split into two
// triangles; boundary nodes get code 1. `projection` empty: the file names none.
std::string TriangleGridMesh(int nx, int ny, double x0, double y0, double h, const std::string& projection) {
  std::ostringstream t;
  t.precision(17);
  t << "100079 1000 " << nx * ny << (projection.empty() ? "" : " " + projection) << "\n";
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const bool edge = i == 0 || j == 0 || i == nx - 1 || j == ny - 1;
      t << j * nx + i + 1 << " " << x0 + h * i << " " << y0 + h * j << " " << -1.0 - 0.1 * i << " " << (edge ? 1 : 0)
        << "\n";
    }
  t << 2 * (nx - 1) * (ny - 1) << " 3 21\n";
  int id = 0;
  for (int j = 0; j + 1 < ny; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      const int a = j * nx + i + 1, b = a + 1, c = a + nx + 1, d = a + nx;
      t << ++id << " " << a << " " << b << " " << c << "\n";
      t << ++id << " " << a << " " << c << " " << d << "\n";
    }
  return t.str();
}

struct Centroids {
  std::vector<double> x, y;
};

// Element centres as the dump lists them (node means: the centroids of triangles).
Centroids CentroidsOf(const std::string& vdsu) {
  Centroids c;
  std::istringstream in(Tool({"dump", vdsu}).out);
  double x = 0.0, y = 0.0;
  for (std::string line; std::getline(in, line);)  // the header line does not scan
    if (std::sscanf(line.c_str(), "%*d,%lf,%lf", &x, &y) == 2) {
      c.x.push_back(x);
      c.y.push_back(y);
    }
  return c;
}

std::vector<float> MapValues(const std::string& vdsu, int item) {
  DataFile df;
  std::vector<float> v;
  if (VdsOpenRead(df, vdsu) != kVdsOk) return v;
  v.resize(static_cast<std::size_t>(df.items[item - 1].elements));
  VdsReadDynamic(df, item, 0, v.data(), static_cast<std::int64_t>(v.size()));
  VdsClose(df);
  return v;
}

TEST(VdsToolMaps, ElementTableIsWrittenExactlyOnTheMesh) {
  TempDir dir;
  const std::string mesh = std::string(TAVRIN_SOURCE_DIR) + "/examples/meshes/channel.mesh";
  // Rows in any order; an empty field is a delete value.
  std::string csv = "# depths and roughness\nelement,Depth,Manning\n";
  for (int e = 15; e >= 1; --e)
    csv += std::to_string(e) + "," + std::to_string(0.1 * e) + "," + (e == 4 ? "" : std::to_string(30 + e)) + "\n";
  const std::string out = dir.file("map.vdsu");
  const ToolResult r = Tool({"from-csv", dir.write("map.csv", csv), out, "--mesh", mesh, "--item", "Depth:100079:1000",
                             "--item", "Manning:999:0", "--start", "2010-05-01 12:00:00"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<float> depth = MapValues(out, 1), manning = MapValues(out, 2);
  ASSERT_EQ(depth.size(), 15u);
  for (int e = 1; e <= 15; ++e) {
    EXPECT_EQ(depth[e - 1], static_cast<float>(std::stod(std::to_string(0.1 * e)))) << e;
    if (e != 4) {
      EXPECT_EQ(manning[e - 1], static_cast<float>(30 + e)) << e;
    }
  }
  EXPECT_EQ(manning[3], kVdsDeleteValue);

  // The geometry is the mesh's own.
  MeshData source, back;
  MeshReadReport report;
  ReadMeshFile(source, mesh, MeshReadOptions{}, report);
  ReadMeshVdsu(back, out, report);
  tavrintest::ExpectSameMesh(source, back);
  EXPECT_EQ(back.projection, "NON-UTM");
  DataFile df;
  ASSERT_EQ(VdsOpenRead(df, out), kVdsOk);
  EXPECT_EQ(df.customInt, (std::vector<std::int32_t>{15, 15, 2, 0, 0}));  // nodes, elements, dimension
  EXPECT_EQ(df.time.count, 1);
  EXPECT_EQ(df.time.start, "2010-05-01 12:00:00");
  EXPECT_EQ(df.items[0].unit, 1000);
  VdsClose(df);
}

TEST(VdsToolMaps, ScatteredPointsOfALinearFieldGiveItsCentroidValues) {
  TempDir dir;
  // 1000 m square, no projection in the file: --projection supplies it.
  const std::string mesh = dir.write("grid.mesh", TriangleGridMesh(11, 11, 5000.0, 2000.0, 100.0, ""));
  auto f = [](double x, double y) { return 3.0 + 0.002 * (x - 5000.0) - 0.001 * (y - 2000.0); };
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> ux(4950.0, 6050.0), uy(1950.0, 3050.0);
  std::vector<double> px, py;
  std::string csv = "x,y,Level\n";
  char row[128];
  for (int i = 0; i < 3000; ++i) {
    px.push_back(ux(rng));
    py.push_back(uy(rng));
    std::snprintf(row, sizeof row, "%.17g,%.17g,%.17g\n", px.back(), py.back(), f(px.back(), py.back()));
    csv += row;
  }
  const std::string out = dir.file("level.vdsu");
  const ToolResult r = Tool({"from-csv", dir.write("pts.csv", csv), out, "--mesh", mesh, "--projection", "UTM-32",
                             "--item", "Level:999:0"});
  ASSERT_EQ(r.code, 0) << r.err;
  DataFile df;
  ASSERT_EQ(VdsOpenRead(df, out), kVdsOk);
  EXPECT_EQ(df.projection, "UTM-32");
  VdsClose(df);

  // A weighted mean of samples of a linear field differs from the field at the centroid by at
  // most |grad f| times the distance to the farthest sample used (the 8 nearest), plus the
  // rounding to float.
  const Centroids c = CentroidsOf(out);
  const std::vector<float> v = MapValues(out, 1);
  ASSERT_EQ(v.size(), 200u);
  ASSERT_EQ(c.x.size(), 200u);
  const double gradient = std::hypot(0.002, 0.001);
  for (std::size_t e = 0; e < v.size(); ++e) {
    std::vector<double> d;
    for (std::size_t i = 0; i < px.size(); ++i) d.push_back(std::hypot(px[i] - c.x[e], py[i] - c.y[e]));
    std::nth_element(d.begin(), d.begin() + 7, d.end());
    EXPECT_NEAR(v[e], f(c.x[e], c.y[e]), gradient * d[7] + 4e-7 * 5.0) << "element " << e + 1;
  }
}

TEST(VdsToolMaps, PointsOnCentroidsGiveTheirValuesOnLongLatMeshes) {
  TempDir dir;
  // Degrees in the file and the table, radians in memory: the centroid must be compared in
  // degrees for the point on it to be found.
  const std::string mesh = dir.write("geo.mesh", TriangleGridMesh(4, 4, 10.0, 54.0, 0.1, "LONG/LAT"));
  const std::string probe = dir.file("probe.vdsu");
  std::string table = "element,A\n";
  for (int e = 1; e <= 18; ++e) table += std::to_string(e) + ",0\n";
  ASSERT_EQ(Tool({"from-csv", dir.write("zero.csv", table), probe, "--mesh", mesh, "--item", "A:999:0"}).code, 0);
  const Centroids c = CentroidsOf(probe);
  ASSERT_EQ(c.x.size(), 18u);
  // Points on elements 5 and 12 with distinct values, a few far off.
  char row[160];
  std::string csv = "x,y,A\n10.9,54.9,1\n9.5,53.5,2\n";
  std::snprintf(row, sizeof row, "%.17g,%.17g,123.25\n%.17g,%.17g,-7.5\n", c.x[4], c.y[4], c.x[11], c.y[11]);
  csv += row;
  const std::string out = dir.file("geo_map.vdsu");
  const ToolResult r = Tool({"from-csv", dir.write("geo.csv", csv), out, "--mesh", mesh, "--item", "A:999:0"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<float> v = MapValues(out, 1);
  ASSERT_EQ(v.size(), 18u);
  EXPECT_EQ(v[4], 123.25f);
  EXPECT_EQ(v[11], -7.5f);
  for (std::size_t e = 0; e < v.size(); ++e) {
    if (e == 4 || e == 11) continue;
    EXPECT_GT(v[e], -7.5f) << e;  // a proper mean of the four values elsewhere
    EXPECT_LT(v[e], 123.25f) << e;
  }
  DataFile df;
  ASSERT_EQ(VdsOpenRead(df, out), kVdsOk);
  EXPECT_EQ(df.projection, "LONG/LAT");
  std::vector<double> x;
  ASSERT_EQ(VdsReadStaticDouble(df, 2, x), kVdsOk);
  EXPECT_NEAR(x[3], 10.3, 1e-12);  // degrees in the file
  VdsClose(df);
}

// Every refusal: exit code 1, the message on standard error after "vdstool: ", nothing on
// standard output, and no result file or temporary left behind.
TEST(VdsTool, BadInputIsRefusedWithAMessageAndNoFile) {
  TempDir dir;
  const std::string mesh = std::string(TAVRIN_SOURCE_DIR) + "/examples/meshes/channel.mesh";
  const std::string out = dir.file("out.vds0"), map = dir.file("out.vdsu");
  const std::string good = dir.write("good.csv", "0,1\n60,2\n");
  std::string all = "element,A\n", gap = all;
  for (int e = 1; e <= 15; ++e) {
    all += std::to_string(e) + ",1\n";
    if (e != 3) gap += std::to_string(e) + ",1\n";
  }
  const std::string table = dir.write("table.csv", all);
  // from-csv of `csv` to `output` with `options` (--start and the item A unless they give them).
  using Args = std::vector<std::string>;
  const auto series = [&](const std::string& csv, Args options = {"--start", "2004-01-01"}, std::string output = "") {
    Args args = {"from-csv", csv, output.empty() ? out : output};
    if (std::ranges::find(options, "--item") == options.end()) options.insert(options.end(), {"--item", "A:999:0"});
    args.insert(args.end(), options.begin(), options.end());
    return args;
  };
  // The same as a map on the channel mesh unless `options` name another.
  const auto onMesh = [&](const std::string& csv, Args options = {}, std::string output = "") {
    if (std::ranges::find(options, "--mesh") == options.end()) options.insert(options.begin(), {"--mesh", mesh});
    return series(csv, options, output.empty() ? map : output);
  };
  const std::string file = dir.file("s.vds0"), junk = dir.write("junk.vds0", "not NetCDF");
  ASSERT_EQ(Tool(series(dir.write("s.csv", "0,1,2\n60,3,4\n"),
                        {"--start", "2004-01-01", "--item", "A:999:0", "--item", "A:999:0"}, file)).code, 0);
  const auto w = [&](const char* name, const char* text) { return dir.write(name, text); };
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      // Reading: item and step selections, options, commands, files.
      {{"dump", file, "--item", "B"}, "no item named \"B\""},
      {{"dump", file, "--item", "3"}, "no item number 3 (the file has 2 items)"},
      {{"dump", file, "--item", "0"}, "no item number 0"},
      {{"dump", file, "--item", "A"}, "2 items are named \"A\""},
      {{"dump", file, "--step", "2"}, "step 2 is outside the file's 2 steps"},
      {{"dump", file, "--step", "-3"}, "step -3 is outside"},
      {{"dump", file, "--step", "one"}, "--step needs an integer"},
      {{"dump", file, "--step"}, "option --step needs a value"},
      {{"dump", file, "--colour", "red"}, "unknown option --colour"},
      {{"dump", file, file}, "expected one data file"},
      {{"info"}, "expected one data file"},
      {{"help", "nothing"}, "unknown command"},
      {{"units", "--units", "--kinds"}, "not both"},
      {{"info", dir.file("none.vdsu")}, "none.vdsu"},
      {{"dump", good}, "good.csv"},  // not a data file
      {{"info", junk}, junk + ": Unable to open VDS file"},
      // Series: tables, times, dates, items and outputs.
      {series(w("h.csv", "time,a,b\n0,1\n")), "the header has 3 columns"},
      {series(w("e.csv", "# nothing\n\n")), "no data rows"},
      {series(w("m.csv", "2004-01-01 00:00:00,1\n60,2\n"), {}), "line 2: the time \"60\" is not a date"},
      {series(w("n.csv", "0,1\n2004-01-01 00:00:00,2\n")), "line 2"},
      {series(w("i.csv", "2004-01-01 00:00:00,1\n2004-13-01 00:00:00,2\n"), {}), "invalid date"},
      {series(w("q.csv", "0,\"1\n")), "unterminated quoted field"},
      {series(w("r.csv", "0,1e39\n")), "outside the range"},
      {series(w("d.csv", "0,1\n-5,2\n")), "strictly increase"},
      {series(w("t.csv", "0,1\n60,2\n60,3\n")), "line 3"},
      {series(w("c.csv", "0,1\n60,abc\n")), "line 2"},
      {series(w("b.csv", "0,1,2\n60,2\n"), {"--start", "2004-01-01", "--item", "A:999:0", "--item", "B:999:0"}),
       "line 2"},
      {series(good, {}), "--start is needed"},
      {series(good, {"--start", "2004-01-01 25:00:00"}), "--start \"2004-01-01 25:00:00\""},
      {series(good, {"--start", "2004-02-30 00:00:00"}), "--start"},
      {series(good, {"--start", "2004-01-01"}, dir.file("out.vds2")), "must have the extension .vds0"},
      {series(good, {"--start", "2004-01-01"}, dir.file("no/such/out.vds0")), "does not exist"},
      {series(good, {"--start", "2004-01-01"}, dir.path()), "extension .vds0"},
      {series(good, {"--start", "2004-01-01", "--item", "A:123456:0"}), "123456"},
      {series(good, {"--start", "2004-01-01", "--item", "A:100079:2401"}), "2401"},
      {series(good, {"--start", "2004-01-01", "--item", "A"}), "--item"},
      {series(good, {"--start", "2004-01-01", "--item", ":999:0"}), "--item"},
      {series(good, {"--start", "2004-01-01", "--item", "A:many:0"}), "--item"},
      {series(good, {"--start", "2004-01-01", "--item", "A:999:99999"}), "--item"},
      {series(good, {"--start", "2004-01-01", "--item", "A:999:x"}), "--item"},
      {series(good, {"--start", "2004-01-01", "--item", std::string(81, 'n') + ":999"}), "--item"},
      {series(dir.file("none.csv")), "none.csv"},
      {series(good, {"--start", "2004-01-01", "--projection", "UTM-32"}), "--projection applies to maps"},
      // Maps: element tables, scattered points, meshes and their options.
      {onMesh(w("me.csv", gap.c_str())), "element 3 is missing"},
      {onMesh(w("re.csv", "element,A\n1,1\n2,1\n1,3\n")), "line 4: element 1 was given already on line 2"},
      {onMesh(w("oe.csv", "element,A\n16,1\n")), "line 2: element 16 is outside"},
      {onMesh(w("ze.csv", "element,A\n0,1\n")), "element 0 is outside"},
      {onMesh(w("fe.csv", "element,A\n1.5,1\n")), "line 2, column 1 (element)"},
      {onMesh(w("ne.csv", "element,A\n1,nan\n")), "line 2, column 2 (A): \"nan\" is not a number"},
      {onMesh(w("ce.csv", "element,A\n1,1,2\n")), "line 2: 3 fields, but 2"},
      {onMesh(w("he.csv", "element,B\n1,1\n")), "column 2 is named \"B\", but --item 1 is \"A\""},
      {onMesh(w("ke.csv", "id,A\n1,1\n")), "the header must start with"},
      {onMesh(w("wp.csv", "x,y\n0,0\n")), "the header has 2 columns, but 3"},
      {onMesh(w("ep.csv", "x,y,A\n")), "no data rows"},
      {onMesh(w("pp.csv", "x,y,A\n0,0,1\n5,inf,2\n")), "line 3, column 2 (y)"},
      {onMesh(w("vp.csv", "x,y,A\n0,0,\n")), "line 2, column 3 (A): empty field"},
      {onMesh(table, {}, out), "with --mesh the output"},
      {onMesh(table, {"--mesh", dir.file("none.mesh")}), "none.mesh: no such file"},
      {onMesh(table, {"--mesh", w("bad.mesh", "100079 1000 3 NON-UTM\n1 0 0 0 1\n2 1 0 0 1\n")}), "bad.mesh"},
      {onMesh(table, {"--start", "2004-02-30"}), "--start"},
      {onMesh(table, {"--projection", ""}), "--projection is empty"},
      {series(table, {}, map), "give the mesh with --mesh"},
      // A projection the mesh file does not name must be known.
      {onMesh(w("one.csv", "element,A\n1,1\n"), {"--mesh", w("bare.mesh", "100079 1000 3\n1 0 0 0 1\n2 1 0 0 1\n3 0 1 0 1\n1 3 21\n1 1 2 3\n"),
                      "--projection", "UTM-99"}),
       "UTM-99"},
  };
  for (const auto& c : cases) {
    const ToolResult r = Tool(c.args);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err.rfind("vdstool: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.args[0] == "from-csv" && c.args[2] != dir.path()) {
      EXPECT_FALSE(tavrintest::FileExists(c.args[2])) << c.message;
    }
  }
  // A failed run leaves an existing output untouched.
  ASSERT_EQ(Tool(series(good)).code, 0);
  const std::string before = tavrintest::ReadFile(out);
  EXPECT_EQ(Tool(series(w("twice.csv", "0,1\n0,2\n"))).code, 1);
  EXPECT_EQ(tavrintest::ReadFile(out), before);
  for (const std::string& name : Listing(dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace
