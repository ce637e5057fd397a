// Data files as files: the summary text, what standard tools read, damaged and hostile files,
// the stop messages, and durability of flushed steps when the writing process is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "MeshFiles.h"
#include "base/DataFile.h"
#include "base/Log.h"
#include "base/Units.h"
#include "support/TestSupport.h"

namespace {

using tavrintest::ReadFile;
using tavrintest::TempDir;

// A point series of two items: item k at step s holds values[s][k - 1], by default k * 100 + s.
void WriteSeries(const std::string& file, int steps, int compression = 0,
                 std::vector<std::array<float, 2>> values = {}) {
  // Only the steps not given are filled, starting at values.size(): with three given values and
  // three steps nothing is added, while the defaults 100 + s and 200 + s keep the rule that item k
  // at step s holds k * 100 + s.
  for (int s = static_cast<int>(values.size()); s < steps; ++s)
    values.push_back({100.0f + static_cast<float>(s), 200.0f + static_cast<float>(s)});
  DataFile df;
  // Both items are defined before VdsCreateFile, and the item count passed here is 2, which
  // matches the two VdsDefineItem calls.
  VdsInitHeader(df, kVdsFileKindData, "Gauges", "Tavrin FM 0.1.0", 2);
  VdsSetCompression(df, compression);
  VdsSetTimeAxis(df, "2004-01-01 00:00:00", 600);
  VdsDefineItem(df, 1, 100079, "Gauge 1: Bathymetry", 1);
  VdsDefineItem(df, 2, kItemUndefined, "Gauge 1: Count", 1);
  VdsCreateFile(df, file);
  // The summary is printed on close only while a log is open, and the summary test opens one
  // before writing.
  df.printSummary = LogIsOpen();
  for (int s = 0; s < steps; ++s) {
    // Both items are written for a step before VdsEndTimeStep closes it; step s is stamped at 600
    // * s seconds, so step 2 lies at 1200 s.
    for (int k = 1; k <= 2; ++k) VdsWriteDynamic(df, k, &values[s][k - 1], 1, 600.0 * s, s);
    VdsEndTimeStep(df);
  }
  VdsClose(df);
}

// Runs a shell command with stderr merged into the returned output. rc gets the exit code, or -1
// when the command did not exit normally; if popen fails the output is empty and rc is left
// untouched.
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

TEST(DataFileSummary, ClosingAWrittenFileLogsItsSummary) {
  TempDir dir;
  // The variable is set for the whole time the log is open and cleared afterwards; the expected
  // summary names the file as series.vds0 with no directory.
  setenv("TAVRIN_LOG_NOPATH", "1", 1);
  ASSERT_TRUE(LogOpen(dir.file("run.log")));
  // Item 1 gets -2.5, delete, 4.25, so its range is -2.5 to 4.25. Item 2 gets 1, 2, NaN, so its
  // range is 1 to 2.
  WriteSeries(dir.file("series.vds0"), 3, 0, {{-2.5f, 1}, {kVdsDeleteValue, 2}, {4.25f, NAN}});
  LogClose();
  unsetenv("TAVRIN_LOG_NOPATH");
  const std::string log = ReadFile(dir.file("run.log"));
  // The summary starts after the first blank line; everything before it is log output that the
  // expected text does not cover.
  const std::string summary = log.substr(log.find("\n\n") + 2);
  const ItemTypeInfo* bathymetry = FindItemType(100079);
  const ItemTypeInfo* undefined = FindItemType(kItemUndefined);
  // Right-pads to width w and never shortens a longer name.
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

TEST(DataFileTools, NcdumpReadsEveryKind) {
  TempDir dir;
  WriteSeries(dir.file("a.vds0"), 2);
  int rc = 0;
  std::string header = Command("ncdump -h " + dir.file("a.vds0"), &rc);
  ASSERT_EQ(rc, 0) << header;
  EXPECT_NE(header.find("time = UNLIMITED ; // (2 currently)"), std::string::npos) << header;
  EXPECT_NE(header.find("time:units = \"seconds since 2004-01-01 00:00:00\""), std::string::npos);
  EXPECT_NE(header.find(":vds_kind = \"vds0\""), std::string::npos);
  EXPECT_NE(header.find("item_1:long_name = \"Gauge 1: Bathymetry\""), std::string::npos);
  EXPECT_NE(header.find("item_1:units = \"m\""), std::string::npos);
  EXPECT_NE(header.find("item_1:vds_item_type = 100079"), std::string::npos);
  // ncdump -k prints the netCDF format kind, and series files must be the 64-bit offset kind.
  EXPECT_NE(Command("ncdump -k " + dir.file("a.vds0")).find("64-bit offset"), std::string::npos);
  // Line, grid and volume files: items on the shared equidistant axes.
  const char* shapes[] = {"float item_1(time, x)", "float item_1(time, y, x)", "float item_1(time, z, y, x)"};
  for (int dimension = 1; dimension <= 3; ++dimension) {
    const std::string file = dir.file("axis.vds" + std::to_string(dimension));
    DataFile df;
    VdsInitHeader(df, kVdsFileKindData, "Axis", "test", 1);
    VdsSetTimeAxis(df, "2004-01-01 00:00:00", 60);
    VdsSpatialAxis axis;
    axis.dimension = dimension;
    // The item holds 2^dimension values, which matches the axis of 2 points per dimension: 2, 4
    // and 8 values.
    VdsDefineItem(df, 1, kItemUndefined, "Value", 1 << dimension);
    for (int d = 0; d < dimension; ++d) axis.n[d] = 2;
    ASSERT_EQ(VdsSetItemAxis(df, 1, axis), 0);
    ASSERT_EQ(VdsCreateFile(df, file), 0);
    std::vector<float> v(1u << dimension, 1.0f);
    VdsWriteDynamic(df, 1, v.data(), static_cast<std::int64_t>(v.size()), 0, 0);
    // Summary printing is switched off before close so nothing is printed for these files.
    df.printSummary = false;
    VdsClose(df);
    header = Command("ncdump -h " + file, &rc);
    ASSERT_EQ(rc, 0) << header;
    EXPECT_NE(header.find(shapes[dimension - 1]), std::string::npos) << header;
    // Every axis file carries an x coordinate variable, whatever its dimension.
    EXPECT_NE(header.find("double x(x)"), std::string::npos) << header;
  }

  // A mixed triangle/quadrilateral mesh file: the UGRID topology and the CRS are read by netCDF4
  // and GDAL in result_files.py; here the face centres the writer adds.
  DataFile df;
  const std::string mesh = dir.file("m.vdsu");
  // Nodes 1-2-3 form the triangle and 2-4-5-3 the quadrilateral. The face centre x values are
  // (0+1+0)/3 = 0.333… and (1+2+2+0)/4 = 1.25.
  const double x[5] = {0, 1, 0, 2, 2}, y[5] = {0, 0, 1, 0, 1};
  ASSERT_TRUE(tavrintest::CreateTwoElementMesh(df, mesh, x, y));
  df.printSummary = false;
  VdsClose(df);
  const std::string data = Command("ncdump -v mesh_face_nodes,mesh_face_x " + mesh);
  // The triangle's row is one node short, so its fourth slot shows as the fill value _.
  EXPECT_NE(data.find("mesh_face_nodes =\n  1, 2, 3, _,\n  2, 4, 5, 3 ;"), std::string::npos) << data;
  EXPECT_NE(data.find("mesh_face_x = 0.333333333333333, 1.25 ;"), std::string::npos) << data;
}

TEST(DataFileDamage, BadFilesGiveOpenErrorsNeverACrash) {
  TempDir dir;
  DataFile df;
  int st = 0;
  // With a status pointer, a failed open returns its code instead of stopping the run.
  EXPECT_EQ(VdsOpenRead(df, dir.file("missing.vdsu"), {}, &st), kVdsOpen);
  mkdir(dir.file("folder.vdsu").c_str(), 0755);
  EXPECT_EQ(VdsOpenRead(df, dir.file("folder.vdsu"), {}, &st), kVdsOpen);
  EXPECT_EQ(VdsOpenRead(df, dir.write("empty.vdsu", ""), {}, &st), kVdsOpen);
  EXPECT_EQ(VdsOpenRead(df, dir.write("text.vdsu", "TesselHD { }\nnot a data file\n"), {}, &st), kVdsOpen);
  // A series opened as a mesh file: wrong kind.
  WriteSeries(dir.file("s.vds0"), 3);
  // A series under a .vdsu name is refused as the wrong kind; it is renamed back for the checks
  // below.
  std::rename(dir.file("s.vds0").c_str(), dir.file("s.vdsu").c_str());
  EXPECT_EQ(VdsOpenRead(df, dir.file("s.vdsu"), {}, &st), kVdsFileType);
  std::rename(dir.file("s.vdsu").c_str(), dir.file("s.vds0").c_str());
  // Requirements: item numbers and unit kinds.
  EXPECT_EQ(VdsOpenRead(df, dir.file("s.vds0"), {{3, 0}}, &st), kVdsItemNumber);
  const std::int32_t length = FindItemType(100079)->unitKind;
  // Item 1's type has the length unit kind, so this open succeeds and must be closed before df is
  // reused.
  EXPECT_EQ(VdsOpenRead(df, dir.file("s.vds0"), {{1, length}}, &st), kVdsOk);
  VdsClose(df);
  // Item 2 has the undefined type 999, which lacks the length unit kind, and the error text names
  // it.
  EXPECT_EQ(VdsOpenRead(df, dir.file("s.vds0"), {{2, length}}, &st), kVdsItem);
  EXPECT_NE(df.errorText.find("The Item type: 999 does not have the required unit type: "), std::string::npos)
      << df.errorText;
  // Out-of-range reads.
  ASSERT_EQ(VdsOpenRead(df, dir.file("s.vds0")), 0);
  float v[2];
  EXPECT_EQ(VdsReadDynamic(df, 3, 0, v, 1, 0, &st), kVdsItemNumber);
  // Step 3 is past the last step of a three-step file, whose steps are 0 to 2.
  EXPECT_EQ(VdsReadDynamic(df, 1, 3, v, 1, 0, &st), kVdsReadDynamic);
  EXPECT_EQ(VdsReadDynamic(df, 1, 0, v, 0, 0, &st), kVdsReadDynamic);  // no room
  EXPECT_EQ(VdsReadDynamic(df, 1, 0, v, 1, kUnitDegree, &st), kVdsReadDynamic);  // other kind
  // A file open for reading is never overwritten by a new result file.
  DataFile out;
  VdsInitHeader(out, kVdsFileKindData, "Overwrite", "test", 1);
  VdsSetTimeAxis(out, "2004-01-01 00:00:00", 600);
  VdsDefineItem(out, 1, kItemUndefined, "X", 1);
  // Creating the result file fails while df still holds the same path open for reading; df is
  // closed only afterwards.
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
    // Cuts run from 0 to size - 1, so every damaged copy is strictly shorter than the good file.
    std::uniform_int_distribution<std::size_t> cut(0, bytes.size() - 1);
    const std::string damaged = dir.file("cut.vds0");
    for (int i = 0; i < 100; ++i) {
      // The first four rounds drop the last 1 to 4 bytes; the remaining 96 cut at random points.
      const std::size_t at = i < 4 ? bytes.size() - 1 - i : cut(random);
      // The same damaged path is truncated and rewritten in each round.
      std::ofstream(damaged, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(at));
      DataFile df;
      int st = 0;
      if (VdsOpenRead(df, damaged, {}, &st) == kVdsOk) {
        // A file that opens must give back exactly what was written, or refuse the read.
        for (std::int64_t s = 0; s < df.time.count; ++s)
          for (int k = 1; k <= df.itemCount; ++k) {
            float v = 0;
            if (VdsReadDynamic(df, k, s, &v, 1, 0, &st) == kVdsOk) {
              ASSERT_EQ(v, static_cast<float>(k * 100 + s)) << "cut at " << at << " of " << bytes.size();
            }
          }
        VdsClose(df);
      } else {
        // A refused file must report one of these open-time codes.
        EXPECT_TRUE(st == kVdsOpen || st == kVdsFileType || st == kVdsTimeAxis || st == kVdsItem ||
                    st == kVdsGetCustom || st == kVdsStaticCount)
            << st;
      }
    }
  }
}

TEST(DataFileStops, FailuresWithoutStatusStopTheRun) {
  TempDir dir;
  // Without a status pointer, a failure exits with code 1 and prints the message on stderr.
  EXPECT_EXIT(
      {
        DataFile df;
        VdsOpenRead(df, dir.file("nothing.vds0"));
      },
      ::testing::ExitedWithCode(1), "VDS open error on /");
  // Item number 3 is defined in a header declared with two items.
  EXPECT_EXIT(
      {
        DataFile df;
        VdsInitHeader(df, kVdsFileKindData, "t", "c", 2);
        VdsDefineItem(df, 3, kItemUndefined, "x", 1);
      },
      ::testing::ExitedWithCode(1), "VDS Error: Invalid item number");
  EXPECT_EQ(VdsErrorMessage(999), "Unknown error: 999");
}

// A child writes steps and reports each flushed step through a pipe; the parent kills it with
// SIGKILL at a random moment. The file must open and hold every reported step, exactly.
TEST(DataFileDurability, KilledWriterLeavesEveryFlushedStep) {
  TempDir dir;
  std::mt19937 random(2024);
  // After the first reported step, the parent waits up to 25 ms before the kill.
  std::uniform_int_distribution<int> wait(0, 25000);
  // Each item holds 20000 floats, 80000 bytes per step, so a kill can land mid-write.
  const std::int64_t elements = 20000;
  for (int round = 0; round < 30; ++round) {
    const std::string file = dir.file("live.vds0");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child loops forever and is stopped only by the kill, or by _exit codes 3 to 6 when a
    // call fails.
    if (pid == 0) {
      close(fds[0]);
      // Large items on a plain axis (result meshes killed mid-run are checked end to end).
      DataFile df;
      VdsInitHeader(df, kVdsFileKindData, "Live", "test", 2);
      VdsSetTimeAxis(df, "2004-01-01 00:00:00", 1.5);
      VdsDefineItem(df, 1, kItemUndefined, "A", elements);
      VdsDefineItem(df, 2, kItemUndefined, "B", elements);
      int st = 0;
      if (VdsCreateFile(df, file, &st) != 0) _exit(3);
      std::vector<float> v(elements);
      for (std::int32_t s = 0;; ++s) {
        for (int k = 1; k <= 2; ++k) {
          // Values are s * 4 + k plus 0, 0.5 or 1 by e % 3; for example s = 2, k = 1 gives 9, 9.5,
          // 10, 9, …
          for (std::int64_t e = 0; e < elements; ++e) v[e] = static_cast<float>(s * 4 + k) + 0.5f * (e % 3);
          if (VdsWriteDynamic(df, k, v.data(), elements, 1.5 * s, s, &st) != 0) _exit(4);
        }
        if (VdsEndTimeStep(df, &st) != 0) _exit(5);
        // A step number is sent only after VdsEndTimeStep returns, so every number the parent
        // receives counts as a flushed step.
        if (write(fds[1], &s, sizeof s) != sizeof s) _exit(6);
      }
    }
    // The parent closes its write end so the drain loop sees end-of-file once the child is dead.
    close(fds[1]);
    // Wait for the first flushed step, then a random while more.
    std::int32_t last = -1, s = 0;
    ASSERT_EQ(read(fds[0], &s, sizeof s), static_cast<ssize_t>(sizeof s));
    last = s;
    usleep(static_cast<useconds_t>(wait(random)));
    kill(pid, SIGKILL);
    while (read(fds[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s)) last = s;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that exited on its own hit one of the _exit codes, and that code is printed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << WEXITSTATUS(status);

    DataFile in;
    int st = 0;
    ASSERT_EQ(VdsOpenRead(in, file, {}, &st), 0) << "round " << round << ": " << in.errorText;
    // The file may hold steps beyond the last reported one, but never fewer.
    ASSERT_GE(in.time.count, last + 1) << "round " << round;
    std::vector<float> v(elements);
    // About six steps are checked, spaced last / 5 with a minimum of 1; for last = 12 that is 0,
    // 2, 4, …, 12.
    for (std::int64_t step = 0; step <= last; step += std::max<std::int64_t>(1, last / 5)) {
      EXPECT_EQ(VdsStepNumber(in, step), step);
      EXPECT_EQ(VdsStepTime(in, step), 1.5 * static_cast<double>(step));
      for (int k = 1; k <= 2; ++k) {
        ASSERT_EQ(VdsReadDynamic(in, k, step, v.data(), elements), 0);
        // Element 19999 has 19999 % 3 = 1, so its expected value is step * 4 + k + 0.5.
        ASSERT_EQ(v[elements - 1], static_cast<float>(step * 4 + k) + 0.5f * ((elements - 1) % 3));
      }
    }
    VdsClose(in);
  }
}

TEST(FileUnits, CreateOpenAndCloseSideFiles) {
  TempDir dir;
  int st = 0;
  const int unit = FileUnitCreate(dir.file("side/points.txt"), false, &st);
  ASSERT_EQ(st, 0);
  std::fputs("1 2\n", FileUnitStream(unit));
  EXPECT_EQ(FileUnitClose(unit, &st), 0);
  // After close the unit no longer has a stream.
  EXPECT_EQ(FileUnitStream(unit), nullptr);
  const int again = FileUnitOpenRead(dir.file("side/points.txt"), &st);
  // A closed unit number returns to the pool and is handed out again by the next open.
  EXPECT_EQ(again, unit);  // units return to the pool
  FileUnitClose(again);
  // With a status pointer, opening a missing file returns -1.
  EXPECT_EQ(FileUnitOpenRead(dir.file("none.txt"), &st), -1);
  // Closing a unit that was never opened returns -1.
  EXPECT_EQ(FileUnitClose(12345, &st), -1);
  // Opening a directory without a status pointer stops the run with exit code 1.
  EXPECT_EXIT(FileUnitOpenRead(dir.path()), ::testing::ExitedWithCode(1), "Unable to open file /");
}

}  // namespace
