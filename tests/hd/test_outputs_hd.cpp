// Hydrodynamic outputs on a structured channel: the write schedule and the failure record,
// extraction of a linear field at points, along a line, on a grid and on an area, discharge
// through a section across a uniform flow, inundation statistics of a rising and falling level,
// and the refusal of bad output definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/DataFile.h"
#include "base/Log.h"
#include "hd/HDModule.h"
#include "mesh/Domain.h"
#include "platform/System.h"
#include "setup/SetupFile.h"
#include "support/Channel.h"
#include "support/HDState.h"
#include "support/SetupFileTest.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::TempDir;

// Step length in seconds handed to SetupOutputsHD; the run ends ten steps after the start, so step
// 5 lies at 300 s and step 10 at 600 s.
constexpr double kDt = 60.0;

// Each test gets a fresh 10 x 6 channel mesh in slot 0 of the global mesh table; Setup must then
// be called once per configuration before any output call.
class OutputsHDTest : public tavrintest::SetupFileTest {
 protected:
  void SetUp() override {
    SetupFileTest::SetUp();
    tavrintest::ChannelSpec spec;  // 10 x 6 cells of 1 m, x in [-5, 5], y in [-3, 3]
    spec.nx = 10;
    spec.ny = 6;
    // The mesh goes into the global table, so every output routine sees this single mesh.
    tavrintest::MakeChannelMesh(spec, g_meshTable.meshes[0]);
    g_meshTable.numMeshes = 1;
  }
  MeshData& Mesh() { return g_meshTable.meshes[0]; }
  // Reads "OUTPUTS" with `body`; the state is 1 m of water at rest (all wet) until changed.
  void Setup(const std::string& body) {
    // The body is wrapped in the module and OUTPUTS sections, and the second argument selects the
    // section that the setup reads from.
    OpenSetup("  HYDRODYNAMIC_MODULE {\n    OUTPUTS {\n" + body + "\n    }\n  }", "HYDRODYNAMIC_MODULE");
    tavrintest::InitSolverState(hd_, Mesh(), SolutionMethodHD{}, FloodDrySettings{},
                                [](std::int32_t, double& d, double& h) { d = h = 1.0; });
    // Sized numElements + 1 because elements are numbered from 1, as the loop in LinearLevel
    // shows; slot 0 stays unused.
    hd_.cfl.assign(static_cast<std::size_t>(hd_.numElements) + 1, 0.0);
    // Face masses start at zero, so discharge outputs read nothing unless a test fills them, as
    // the discharge test does.
    hd_.work.faceMass.assign(Mesh().faces.numFaces + 1, 0.0);
    hd_.simStart = MakeDateTime(CalendarDate{2000, 1, 1, 0, 0, 0.0});
    // The output steps are checked against this span: a first_time_step of -3 is refused as lying
    // before the start.
    hd_.simEnd = AddSeconds(hd_.simStart, 10 * kDt);
    // Reads the OUTPUTS section while it is still open; the section is closed only after this
    // call.
    SetupOutputsHD(hd_, 0, kDt);
    SkfCloseSection();
  }
  static std::vector<float> Read(DataFile& df, int item, std::int64_t step) {
    // Item numbers are 1-based for VdsReadDynamic but index the items vector from 0. The buffer
    // holds one value per element of that item.
    std::vector<float> v(static_cast<std::size_t>(df.items[static_cast<std::size_t>(item - 1)].elements));
    VdsReadDynamic(df, item, step, v.data(), static_cast<std::int64_t>(v.size()));
    return v;
  }
  // eta = 1 + 0.1 x + 0.2 y on every element (also the masked items).
  void LinearLevel() {
    const ElementTable& el = Mesh().elements;
    // Evaluated at element centres, so an element value equals the field at its centre: the
    // element centred at (0.5, 0.5) gets 1 + 0.05 + 0.1 = 1.15.
    for (std::int32_t e = 1; e <= el.numElements; ++e) hd_.eta[e] = Linear(el.xc[e], el.yc[e]);
  }
  static double Linear(double x, double y) { return 1.0 + 0.1 * x + 0.2 * y; }
  std::string Output(int k, const std::string& body) const {
    // Every output built here carries include = 1; the "include missing" case writes its body by
    // hand to leave it out.
    return "      OUTPUT_" + std::to_string(k) + " {\n        include = 1\n" + body + "\n      }\n";
  }
  HDModule hd_;
};

TEST_F(OutputsHDTest, ScheduleFailureRecordAndLeftOutOutputs) {
  // OUTPUT_2 is switched off with include = 0, so it must neither be due nor create its file.
  Setup("number_of_outputs = 2\n" +
        Output(1, "file_name = \"a.vdsu\"\nfirst_time_step = 0\nlast_time_step = 10\ntime_step_frequency = 5") +
        "      OUTPUT_2 { include = 0\n file_name = \"never.vdsu\" }\n");
  // The outputs list is indexed from 1. With steps 0 to 10 every 5, output 1 is due at 0, 5 and 10
  // only, so step 7 is not due.
  EXPECT_TRUE(OutputDue(hd_.outputs.list[1].spec, 5));
  EXPECT_FALSE(OutputDue(hd_.outputs.list[1].spec, 7));
  EXPECT_FALSE(OutputDue(hd_.outputs.list[2].spec, 0));
  OpenOutputFilesHD(hd_, Mesh());
  // All eleven steps are offered, but only the three due steps should reach the file.
  for (int n = 0; n <= 10; ++n) WriteOutputFilesHD(hd_, Mesh(), n);
  hd_.sumSubSteps = 10 * kDt + 12.5;  // the computation failed 12.5 s after step 10
  // Step -1 writes a failure record whose time comes from sumSubSteps: 600 + 12.5 = 612.5 s. That
  // gives the fourth record checked below.
  WriteOutputFilesHD(hd_, Mesh(), -1);
  CloseOutputFilesHD(hd_, Mesh());
  EXPECT_FALSE(tavrintest::FileExists(dir_.file("never.vdsu")));
  DataFile df;
  ASSERT_EQ(VdsOpenRead(df, dir_.file("a.vdsu")), 0);
  ASSERT_EQ(df.time.count, 4);
  const std::int32_t steps[] = {0, 5, 10, -1};
  const double times[] = {0.0, 5 * kDt, 10 * kDt, 10 * kDt + 12.5};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(VdsStepNumber(df, k), steps[k]);
    EXPECT_DOUBLE_EQ(VdsStepTime(df, k), times[k]);
  }
  // The file's time step is the write interval: 5 steps of 60 s, which is 300 s.
  EXPECT_EQ(df.time.step, 5 * kDt);
  ASSERT_EQ(df.itemCount, 3);  // the default items
  EXPECT_EQ(df.items[0].name, "Surface elevation");
  EXPECT_EQ(df.items[2].name, "V velocity");
  VdsClose(df);
  EXPECT_NE(LogText().find("File   : " + dir_.file("a.vdsu")), std::string::npos);
}

TEST_F(OutputsHDTest, LinearFieldIsExactAtPointsAlongLinesAndOnGrids) {
  // Ten points, two outside the mesh; interior positions interpolate a linear field exactly.
  std::string points = "format = 0\nfile_name = \"p.vds0\"\ninterpolation_type = 2\nnumber_of_points = 10\n"
                       "PARAMETERS_2D { U_VELOCITY = 0\n V_VELOCITY = 0 }\n";
  // Points 9 (x = 9) and 10 (y = -7) lie outside the mesh, which spans |x| <= 5 and |y| <= 3. That
  // leaves 8 points, each with only the surface elevation because both velocities are off, hence 8
  // items.
  const double px[10] = {0.3, -2.2, 1.7, 3.1, -3.4, 0.0, 2.5, -1.25, 9.0, 0.1};
  const double py[10] = {0.4, 1.1, -1.3, 0.9, -0.2, 0.0, 1.45, -0.75, 0.0, -7.0};
  for (int k = 0; k < 10; ++k)
    points += "POINT_" + std::to_string(k + 1) + " { x = " + std::to_string(px[k]) + "\n y = " +
              std::to_string(py[k]) + " }\n";
  // The point file has a comment line, a blank line, and a second point without a name. Read as
  // input_format 2, it yields two points: the first keeps its name "first", and the second is
  // called "Point 2".
  dir_.write("pts.txt", "# x y name\n0.3 0.4 first\n\n-2.2 1.1\n");
  // The polyline runs 4 m east, then 2 m north, so 7 samples are 1 m apart. The grid holds 13 x 3
  // cells of 0.5 m by 1 m. The box selects the 2 x 2 elements between x 0..2 and y -1..1. The last
  // grid is turned 30 degrees.
  Setup("number_of_outputs = 6\n" + Output(1, points) +
        Output(2, "format = 1\nfile_name = \"l.vds1\"\ninterpolation_type = 2\n"
                  "LINE { number_of_points = 3\n POINT_1 { x = -3\n y = -1 }\n POINT_2 { x = 1\n y = -1 }\n"
                  " POINT_3 { x = 1\n y = 1 }\n npoints = 7 }") +
        Output(3, "format = 2\nfile_name = \"g.vds2\"\ninterpolation_type = 2\nland_value = -99\n"
                  "AREA { x_origo = -3\n x_ds = 0.5\n x_npoints = 13\n y_origo = -1\n y_ds = 1\n y_npoints = 3 }\n"
                  "PARAMETERS_2D { U_VELOCITY = 0\n V_VELOCITY = 0 }") +
        Output(4, "format = 2\nfile_name = \"box.vdsu\"\nAREA { x_min = 0\n x_max = 2\n y_min = -1\n y_max = 1 }") +
        Output(5, "format = 0\nfile_name = \"f.vds0\"\ninput_format = 2\ninput_file_name = \"pts.txt\"") +
        Output(6, "format = 2\nfile_name = \"r.vds2\"\ninterpolation_type = 2\nland_value = 50\n"
                  "AREA { x_origo = -2\n x_ds = 0.5\n x_npoints = 9\n y_origo = -1.5\n y_ds = 0.5\n y_npoints = 7\n"
                  " orientation = 30 }\nPARAMETERS_2D { U_VELOCITY = 0\n V_VELOCITY = 0 }"));
  LinearLevel();
  OpenOutputFilesHD(hd_, Mesh());
  WriteOutputFilesHD(hd_, Mesh(), 0);
  CloseOutputFilesHD(hd_, Mesh());
  {
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file("p.vds0")), 0);
    ASSERT_EQ(df.itemCount, 8);
    EXPECT_EQ(df.items[0].name, "Point 1: Surface elevation");
    // Loops over the 8 inside points only. The 2e-6 tolerance covers storage as float.
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(Read(df, k + 1, 0)[0], Linear(px[k], py[k]), 2e-6) << k;
    VdsClose(df);
  }
  {
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file("l.vds1")), 0);
    const std::vector<float> v = Read(df, 1, 0);
    ASSERT_EQ(v.size(), 7u);
    EXPECT_NEAR(df.items[0].axis.step[0], 1.0, 1e-12);  // 6 m of polyline in 6 intervals
    // The sample at (1, -1) is the corner of the polyline; after it the samples climb north along
    // x = 1.
    const double lx[7] = {-3, -2, -1, 0, 1, 1, 1}, ly[7] = {-1, -1, -1, -1, -1, 0, 1};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(v[static_cast<std::size_t>(i)], Linear(lx[i], ly[i]), 2e-6) << i;
    VdsClose(df);
  }
  {
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file("g.vds2")), 0);
    const std::vector<float> v = Read(df, 1, 0);
    ASSERT_EQ(v.size(), 39u);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 13; ++i) {
        // Values are stored with x fastest, so index j * 13 + i is column i of row j; x runs from
        // -3 to 3 and y from -1 to 1.
        const double x = -3 + 0.5 * i, y = -1.0 + j;
        EXPECT_NEAR(v[static_cast<std::size_t>(j * 13 + i)], Linear(x, y), 2e-6) << i << " " << j;
      }
    VdsClose(df);
  }
  {
    // A grid turned 30 degrees counter-clockwise: each cell where the file's georeference puts
    // it (x = u cos t + v sin t, y = -u sin t + v cos t with the clockwise bearing t), the land
    // value recorded, and the cells off the mesh holding it.
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file("r.vds2")), 0);
    // The setup's 30 degrees counter-clockwise appears as the clockwise bearing 360 - 30 = 330.
    EXPECT_NEAR(df.orientation, 330.0, 1e-9);
    float land = 0.0f;
    ASSERT_EQ(VdsGetCustomBlockFloat(df, 4, land), 0);
    EXPECT_EQ(land, 50.0f);
    const VdsSpatialAxis& axis = df.items[0].axis;
    const std::vector<float> v = Read(df, 1, 0);
    ASSERT_EQ(v.size(), 63u);
    const double t = df.orientation * M_PI / 180.0;
    int inside = 0, outside = 0;
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 9; ++i) {
        // Local grid coordinates from the item axis, which are then turned into mesh coordinates
        // with the file origin and bearing.
        const double u = axis.origin[0] + i * axis.step[0], w = axis.origin[1] + j * axis.step[1];
        const double x = df.origin[0] + u * std::cos(t) + w * std::sin(t);
        const double y = df.origin[1] - u * std::sin(t) + w * std::cos(t);
        // The point the setup describes: the first point plus the turned offsets.
        const double a = M_PI / 6.0, ex = -2 + 0.5 * i * std::cos(a) - 0.5 * j * std::sin(a),
                     ey = -1.5 + 0.5 * i * std::sin(a) + 0.5 * j * std::cos(a);
        // Checks that the stored georeference reproduces the setup's turned grid. For example, the
        // corner i = 8, j = 6 lands at about (-0.04, 3.10).
        ASSERT_NEAR(x, ex, 1e-9);
        ASSERT_NEAR(y, ey, 1e-9);
        const float value = v[static_cast<std::size_t>(j * 9 + i)];
        // That corner lies above y = 3, off the mesh, so at least one cell must carry the land
        // value 50.
        const bool off = std::fabs(x) > 5.0 || std::fabs(y) > 3.0;
        EXPECT_EQ(value == 50.0f, off) << i << " " << j;
        outside += off;
        // Exact away from the boundary elements, whose nodes take extrapolated values.
        if (std::fabs(x) < 3.5 && std::fabs(y) < 1.5) {
          ++inside;
          EXPECT_NEAR(value, Linear(x, y), 2e-6) << i << " " << j;
        }
      }
    // Makes sure the exactness check covered enough cells to mean something.
    EXPECT_GT(inside, 15);
    EXPECT_GT(outside, 0);
    VdsClose(df);
  }
  {
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file("box.vdsu")), 0);
    std::vector<double> cx;
    ASSERT_EQ(VdsReadStaticDouble(df, 2, cx), 0);
    EXPECT_EQ(cx.size(), 9u);  // the 3 x 3 nodes of the four elements
    const std::vector<float> v = Read(df, 1, 0);
    ASSERT_EQ(v.size(), 4u);  // centres (0.5, -0.5), (1.5, -0.5), (0.5, 0.5), (1.5, 0.5)
    EXPECT_NEAR(v[0], Linear(0.5, -0.5), 1e-6);
    EXPECT_NEAR(v[3], Linear(1.5, 0.5), 1e-6);
    VdsClose(df);
  }
  {
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file("f.vds0")), 0);
    ASSERT_EQ(df.itemCount, 6);
    EXPECT_EQ(df.items[0].name, "first: Surface elevation");
    EXPECT_EQ(df.items[1].name, "Point 2: Surface elevation");
    // Element values: the value of the containing element, at its centre.
    EXPECT_NEAR(Read(df, 1, 0)[0], Linear(0.5, 0.5), 1e-6);
    VdsClose(df);
  }
  // Eight of the ten configured points are inside, as counted above.
  EXPECT_NE(LogText().find("Warning: SetupPointDomain: Only 8 points inside domain"), std::string::npos);
}

TEST_F(OutputsHDTest, DischargeThroughASectionAcrossUniformFlow) {
  // Switching off one discharge item leaves five items in each section file.
  const std::string items = "DISCHARGE { ACCUMULATED_DISCHARGE_NEGATIVE = 0 }";
  // The straight section at x = 0.2 runs from y = -4 to 4, beyond the channel walls at y = +/-3.
  // The second section runs from north to south through a bend at x = -0.3, so it sees the same
  // flow with the opposite sign.
  Setup("number_of_outputs = 2\n" +
        Output(1, "type = 4\nformat = 1\nfile_name = \"q.vds0\"\n" + items +
                      "\nLINE { x_first = 0.2\n y_first = -4\n x_last = 0.2\n y_last = 4 }") +
        Output(2, "type = 4\nformat = 1\nfile_name = \"back.vds0\"\n" + items +
                      "\nLINE { number_of_points = 3\n POINT_1 { x = -1\n y = 4 }\n POINT_2 { x = -0.3\n y = 0 }\n"
                      " POINT_3 { x = -1\n y = -4 } }"));
  // Uniform flow of 0.7 m2/s along x over the 6 m wide channel.
  const FaceTable& fc = Mesh().faces;
  // Unit discharge 0.7 times the x part of the face normal and the face length; faces with nx = 0
  // carry nothing.
  for (std::int32_t f = 1; f <= fc.numFaces; ++f) hd_.work.faceMass[f] = 0.7 * fc.nx[f] * fc.length[f];
  OpenOutputFilesHD(hd_, Mesh());
  // Two sub-steps of 2 s and 3 s add up to 5 s, so the accumulated item is q * 5 = 21 m3 for the
  // forward section.
  UpdateOutputsSubStepHD(hd_, 2.0);
  UpdateOutputsSubStepHD(hd_, 3.0);
  WriteOutputFilesHD(hd_, Mesh(), 1);
  CloseOutputFilesHD(hd_, Mesh());
  // 0.7 m2/s over 6 m of width gives 4.2 m3/s.
  const double q = 0.7 * 6.0;
  for (const char* name : {"q.vds0", "back.vds0"}) {
    SCOPED_TRACE(name);
    const double sign = std::string(name) == "q.vds0" ? 1.0 : -1.0;  // walking south: flow from right to left
    DataFile df;
    ASSERT_EQ(VdsOpenRead(df, dir_.file(name)), 0);
    ASSERT_EQ(df.itemCount, 5);
    EXPECT_EQ(df.items[1].name, "Accumulated discharge");
    EXPECT_EQ(df.items[1].valueType, kVdsAccumulated);
    EXPECT_NEAR(Read(df, 1, 0)[0], sign * q, 1e-5);
    EXPECT_NEAR(Read(df, 2, 0)[0], sign * q * 5.0, 1e-4);
    // Item 3 keeps only the positive discharge and item 5 only the negative, so each is zero for
    // one of the two sections.
    EXPECT_NEAR(Read(df, 3, 0)[0], sign > 0 ? q : 0.0, 1e-5);
    EXPECT_NEAR(Read(df, 5, 0)[0], sign > 0 ? 0.0 : -q, 1e-5);
    VdsClose(df);
  }
}

TEST_F(OutputsHDTest, InundationStatisticsOfARisingAndFallingLevel) {
  Setup("number_of_outputs = 1\n" +
        Output(1, "type = 5\nfile_name = \"flood.vdsu\"\nlast_time_step = 10\ntime_step_frequency = 10\n"
                  "INUNDATION { threshold_height = 1.5 }"));
  OpenOutputFilesHD(hd_, Mesh());
  WriteOutputFilesHD(hd_, Mesh(), 0);
  // Depth 1, 2, 3, 2, 1 m and speed 0.1, 0.4, 0.2, 0.1, 0 m/s after sub-steps of 10 s.
  const double depth[5] = {1, 2, 3, 2, 1}, speed[5] = {0.1, 0.4, 0.2, 0.1, 0.0};
  for (int s = 0; s < 5; ++s) {
    for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
      hd_.h[e] = depth[s];
      // The factors 0.6 and 0.8 give a unit direction, since 0.36 + 0.64 = 1, so the speed of (u,
      // v) is exactly speed[s].
      hd_.u[e] = 0.6 * speed[s];
      hd_.v[e] = 0.8 * speed[s];
    }
    UpdateOutputsSubStepHD(hd_, 10.0);
  }
  WriteCancelOutputFilesHD(hd_, Mesh(), 1);  // a cancel after step 1 writes the statistics so far
  CloseOutputFilesHD(hd_, Mesh());
  DataFile df;
  ASSERT_EQ(VdsOpenRead(df, dir_.file("flood.vdsu")), 0);
  // Only step 0 and the cancel record are written, because a frequency of 10 would next write at
  // step 10.
  ASSERT_EQ(df.time.count, 2);
  EXPECT_EQ(VdsStepNumber(df, 1), 1);
  ASSERT_EQ(df.itemCount, 5);
  EXPECT_EQ(df.items[4].name, "Duration above threshold");
  // The depth exceeds 1.5 m in three sub-steps of 10 s, giving 30 s above the threshold. It peaks
  // at 3 m at the end of the third sub-step (30 s), and the speed peaks at 0.4 m/s at the end of
  // the second (20 s).
  const float expected[5] = {3.0f, 30.0f, 0.4f, 20.0f, 30.0f};
  for (int i = 0; i < 5; ++i) {
    const std::vector<float> v = Read(df, i + 1, 1);
    EXPECT_NEAR(v[0], expected[i], 1e-6) << df.items[static_cast<std::size_t>(i)].name;
    // Every element has the same history, so element 18 must match element 1.
    EXPECT_EQ(v[0], v[17]);
  }
  EXPECT_NEAR(Read(df, 1, 0)[0], 1.0, 1e-6);  // step 0: the initial depth
  VdsClose(df);
}

TEST_F(OutputsHDTest, BadOutputKeywordsAndRegionsAreRefused) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  const std::string pointAt = "format = 0\nnumber_of_points = 1\nPOINT_1 { x = 0.5\n y = 0.5 }\n";
  // The messages are regular expressions for EXPECT_EXIT. That is why the parentheses are escaped
  // and the dots match any character.
  const Case cases[] = {
      {"extension", Output(1, "file_name = \"a.dat\""), "OpenOutputFiles: Output format not supported"},
      {"include missing", "OUTPUT_1 { file_name = \"a.vdsu\" }", "OUTPUT_1: \"include\" is missing"},
      {"frequency 0", Output(1, "file_name = \"a.vdsu\"\ntime_step_frequency = 0"),
       "OUTPUT_1: \"time_step_frequency\" must be at least 1, not 0"},
      {"first after last", Output(1, "file_name = \"a.vdsu\"\nfirst_time_step = 8\nlast_time_step = 4"),
       "is after \"last_time_step\""},
      {"first before the start", Output(1, "file_name = \"a.vdsu\"\nfirst_time_step = -3"),
       "OUTPUT_1: \"first_time_step\" \\(-3\\) lies before the start"},
      {"overwrites an input", Output(1, "file_name = \"p.vds0\"\nformat = 0\ninput_format = 2\ninput_file_name = \"p.vds0\""),
       "OUTPUT_1 would overwrite .*p.vds0, a file the run reads"},
      {"type", Output(1, "file_name = \"a.vdsu\"\ntype = 7"), "SpecOutputFileHD2D: Output type not supported"},
      {"missing module", Output(1, "file_name = \"a.vdsu\"\nPARAMETERS_2D { TEMPERATURE = 1 }"),
       "SpecOutputStandardHD2D: Item type not supported"},
      {"no items",
       Output(1, "file_name = \"a.vdsu\"\nPARAMETERS_2D { SURFACE_ELEVATION = 0\n U_VELOCITY = 0\n V_VELOCITY = 0 }"),
       "No output items specified"},
      {"interpolation", Output(1, "file_name = \"a.vdsu\"\ninterpolation_type = 3"),
       "ExtractData: Interpolation is not implemented"},
      {"threshold", Output(1, "file_name = \"a.vdsu\"\ntype = 5"), "\"threshold_height\" is needed"},
  };
  // The input point file must exist so that the overwrite case fails on the name clash and not on
  // a missing file.
  dir_.write("p.vds0", "0.5 0.5\n");  // a point file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad definition must end the process with exit code 1 and print its message.
    EXPECT_EXIT(Setup("number_of_outputs = 1\n" + c.body), ::testing::ExitedWithCode(1), c.message);
  }
  // One file through two spellings.
  EXPECT_EXIT(Setup("number_of_outputs = 2\n" + Output(1, "file_name = \"r/a.vdsu\"") +
                    Output(2, "file_name = \"r/./a.vdsu\"\ntype = 5\nINUNDATION { threshold_height = 1 }")),
              ::testing::ExitedWithCode(1), "OUTPUTS: OUTPUT_1 and OUTPUT_2 both write .*r/\\./a.vdsu");
  // More result files than the process may keep open are refused before any is opened.
  std::string many = "number_of_outputs = 80\n";
  // Eighty distinct files, each included, so every one would be kept open.
  for (int k = 1; k <= 80; ++k) many += Output(k, "file_name = \"m" + std::to_string(k) + ".vdsu\"");
  // The comma operator sets the open-file limit inside the death-test statement, so the limit of
  // 128 applies where the exit is expected.
  EXPECT_EXIT((SetOpenFileLimit(128), Setup(many)), ::testing::ExitedWithCode(1),
              "OUTPUTS: 80 outputs keep 80 result files open, more than");
  // A box without elements leaves the output out after a warning.
  Setup("number_of_outputs = 1\n" + Output(1, "file_name = \"a.vdsu\"\nAREA { x_min = 20\n x_max = 30 }"));
  // The box x 20..30 lies beyond the mesh edge at x = 5, so the output is switched off instead of
  // ending the run.
  EXPECT_EQ(hd_.outputs.list[1].spec.include, 0);
  EXPECT_NE(LogText().find("Warning: SetupAreaDomain: No elements in selected area"), std::string::npos);
}

}  // namespace
