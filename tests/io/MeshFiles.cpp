/*
 * Builds small data files for the tests through the DataFile calls, runs vdstool in-process, and
 * compares two meshes. A writer goes through the same phases in each helper: it sets up the
 * header, time axis and items, then creates the file, writes the statics in file order, writes
 * each step's items and ends the step, and finally closes the file. CreateTwoElementMesh stops
 * once the statics are written, so the caller's DataFile stays open for dynamic writes.
 * WriteMeshMap passes a status pointer to every call, so failures come back as codes that the
 * gtest assertions check. The other writers report failure through their bool result.
 */
#include "MeshFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "io/MeshDataFile.h"
#include "vdstool/VdsTool.h"

namespace tavrintest {

// x and y must each hold five values, because the statics copy x[0..4] and y[0..4]. The return
// value depends only on whether the file is created and the statics are written; the header
// setters' results are not checked.
bool CreateTwoElementMesh(DataFile& df, const std::string& file, const double* x, const double* y) {
  VdsInitHeader(df, kVdsFileKindData, "Mesh", "test", 1);
  VdsSetDataType(df, 2000);
  const std::int32_t block[5] = {5, 2, 2, 0, 0};
  for (int i = 0; i < 5; ++i) VdsSetCustomBlockInt(df, i + 1, block[i]);
  VdsSetProjection(df, "UTM-32", 0, 0);
  VdsSetTimeAxis(df, "2004-01-01 00:00:00", 60);
  VdsDefineItem(df, 1, 100079, "Depth", 2);
  if (VdsCreateFile(df, file) != 0) return false;
  // Switched off after creation, so closing this file prints no Data File Summary.
  df.printSummary = false;
  // The two node lists are stored back to back: {1, 2, 3} for the triangle and {2, 4, 5, 3} for
  // the quadrilateral. Their lengths come from the counts {3, 4}.
  return WriteMeshStatics(df, {{1, 2, 3, 4, 5}, {x, x + 5}, {y, y + 5}, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}, {1, 2},
                               {21, 25}, {3, 4}, {1, 2, 3, 2, 4, 5, 3}});
}

bool WriteMeshStatics(DataFile& df, const MeshStatics& m) {
  // Converts a container's size_t length into the signed 64-bit count that the write calls take.
  const auto size = [](const auto& v) { return static_cast<std::int64_t>(v.size()); };
  // The && chain stops at the first write that returns nonzero, and later statics are not
  // attempted. The order must stay node ids, x, y, z, codes, element ids, types, counts, node
  // lists, because each write fills the next static in the file.
  return VdsWriteStaticInt(df, m.nodeIds.data(), size(m.nodeIds)) == 0 &&
         VdsWriteStaticDouble(df, m.x.data(), size(m.x)) == 0 && VdsWriteStaticDouble(df, m.y.data(), size(m.y)) == 0 &&
         VdsWriteStaticFloat(df, m.z.data(), size(m.z)) == 0 &&
         VdsWriteStaticInt(df, m.codes.data(), size(m.codes)) == 0 &&
         VdsWriteStaticInt(df, m.elementIds.data(), size(m.elementIds)) == 0 &&
         VdsWriteStaticInt(df, m.types.data(), size(m.types)) == 0 &&
         VdsWriteStaticInt(df, m.counts.data(), size(m.counts)) == 0 &&
         VdsWriteStaticInt(df, m.nodes.data(), size(m.nodes)) == 0;
}

// ASSERT_EQ can only be used in a void function. A failed assertion returns from this helper
// alone, so the calling test keeps running unless it checks for a fatal failure.
void WriteMeshMap(const MeshData& mesh, const std::string& file, const std::vector<float>& values) {
  DataFile df;
  int st = kVdsOk;
  // The item's element count is taken from values. A vector of the wrong length therefore defines
  // a mismatched item instead of being refused here.
  const auto n = static_cast<std::int64_t>(values.size());
  // Passing &st makes each call return an error code instead of stopping the run.
  ASSERT_EQ(VdsInitHeader(df, kVdsFileKindData, "map", "test", 1, &st), kVdsOk);
  ASSERT_EQ(VdsSetMeshHeader(df, mesh, &st), kVdsOk) << df.errorText;
  ASSERT_EQ(VdsSetTimeAxis(df, "2001-01-01 00:00:00", 60.0, "second", &st), kVdsOk);
  ASSERT_EQ(VdsDefineItem(df, 1, 100079, "Depth", n, kVdsInstantaneous, &st), kVdsOk);
  df.printSummary = false;
  ASSERT_EQ(VdsCreateFile(df, file, &st), kVdsOk) << df.errorText;
  ASSERT_EQ(VdsWriteMeshStatics(df, mesh, &st), kVdsOk) << df.errorText;
  // Writes the single step at time 0.0 with step number 0. Ending the step and then closing the
  // file completes the file.
  ASSERT_EQ(VdsWriteDynamic(df, 1, values.data(), n, 0.0, 0, &st), kVdsOk);
  ASSERT_EQ(VdsEndTimeStep(df, &st), kVdsOk);
  ASSERT_EQ(VdsClose(df, &st), kVdsOk);
}

ToolResult RunVdsTool(std::vector<std::string> args) {
  // argv[0] is the program name, as with a real command line.
  args.insert(args.begin(), "vdstool");
  std::vector<char*> argv;
  // The pointers refer into the strings in args, so args must not change size until VdsToolMain
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  // Ends argv with a null pointer, as C's argv is ended.
  argv.push_back(nullptr);
  std::ostringstream out, err;
  // The tool writes to the two string streams, which lets tests compare its output text and its
  // error text separately.
  const int code = VdsToolMain(static_cast<int>(args.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

bool WriteAxisFile(const std::string& file, const AxisFile& spec) {
  DataFile df;
  const int n = static_cast<int>(spec.itemTypes.size());
  std::int64_t size = 1;
  // Every item gets the product of the axis point counts as its element count. For example,
  // dimension 2 with n = {4, 3} gives 12; dimension 0 leaves the product at 1, a single point.
  for (int d = 0; d < spec.axis.dimension; ++d) size *= spec.axis.n[d];
  VdsInitHeader(df, kVdsFileKindData, "Map", "test", n);
  VdsSetProjection(df, spec.projection, spec.x0, spec.y0, spec.orientation);
  if (spec.hasLand) VdsSetCustomBlockFloat(df, 4, spec.land);
  // With no times, the file gets an equidistant calendar axis stepSeconds apart. Otherwise it gets
  // a non-equidistant calendar axis, and each record carries its own time.
  if (spec.times.empty()) {
    VdsSetTimeAxis(df, spec.start, spec.stepSeconds);
  } else {
    VdsSetNeqCalendarAxis(df, spec.start);
  }
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    // Missing names default to "Item i", counting from 1.
    VdsDefineItem(df, i, spec.itemTypes[k], k < spec.names.size() ? spec.names[k] : "Item " + std::to_string(i), size);
    // A unit is set only when the spec gives one for this item; otherwise the item type's own unit
    // stays. A refused unit or axis ends the write before the file is created.
    if ((k < spec.units.size() && VdsSetItemUnit(df, i, spec.units[k]) != 0) || VdsSetItemAxis(df, i, spec.axis) != 0)
      return false;
  }
  if (VdsCreateFile(df, file) != 0) return false;
  df.printSummary = false;
  for (std::size_t k = 0; k < spec.steps.size(); ++k) {
    // For example, with stepSeconds 3600 and no times, step k = 2 is written at 7200. When times
    // is given, it needs an entry for every step.
    const double t = spec.times.empty() ? spec.stepSeconds * static_cast<double>(k) : spec.times[k];
    // steps[k] needs one vector per item, each holding at least size values.
    for (int i = 1; i <= n; ++i)
      if (VdsWriteDynamic(df, i, spec.steps[k][static_cast<std::size_t>(i - 1)].data(), size, t,
                          static_cast<std::int32_t>(k)) != 0)
        return false;
    VdsEndTimeStep(df);
  }
  // The result depends on the dynamic writes and on closing the file, not on the step ends.
  return VdsClose(df) == 0;
}

void ExpectSameMesh(const MeshData& a, const MeshData& b, double scale) {
  // The counts are asserted first, so the indexed loops below stay within both meshes.
  ASSERT_EQ(a.nodes.numNodes, b.nodes.numNodes);
  ASSERT_EQ(a.elements.numElements, b.elements.numElements);
  // Node and element arrays are indexed from 1 up to their counts.
  for (std::int32_t n = 1; n <= a.nodes.numNodes; ++n) {
    // The tolerance grows with the magnitude: at x = 500000 it is about 5e-7.
    EXPECT_NEAR(a.nodes.x[n] * scale, b.nodes.x[n], 1e-12 * (1.0 + std::fabs(b.nodes.x[n]))) << "node " << n;
    EXPECT_NEAR(a.nodes.y[n] * scale, b.nodes.y[n], 1e-12 * (1.0 + std::fabs(b.nodes.y[n]))) << "node " << n;
    // Both levels are compared after conversion to float, the precision in which the file stores
    // z.
    EXPECT_EQ(static_cast<float>(a.nodes.z[n]), static_cast<float>(b.nodes.z[n])) << "node " << n;
    EXPECT_EQ(a.nodes.code[n], b.nodes.code[n]) << "node " << n;
  }
  for (std::int32_t e = 1; e <= a.elements.numElements; ++e) {
    EXPECT_EQ(a.elements.id[e], b.elements.id[e]);
    EXPECT_EQ(a.elements.type[e], b.elements.type[e]);
    // Asserted so that Node(e, k) is only read for positions that both elements have.
    ASSERT_EQ(a.elements.NumNodes(e), b.elements.NumNodes(e)) << "element " << e;
    for (std::int32_t k = 1; k <= a.elements.NumNodes(e); ++k)
      EXPECT_EQ(a.elements.Node(e, k), b.elements.Node(e, k)) << "element " << e << ", node " << k;
  }
}

}  // namespace tavrintest
