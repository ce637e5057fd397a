// Merging the files of the processes of a run: map files put each process's own elements at
// their whole-mesh place (halo copies left out, nodes renumbered in whole-mesh order), series
// take the owner's value, and files that do not belong together are refused without a result.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/DataFile.h"
#include "MeshFiles.h"
#include "io/OutputMerge.h"
#include "support/TestSupport.h"

namespace {

// One process's map file of a strip of three quadrilaterals (whole-mesh nodes 1-4 at y = 0 and
// 5-8 at y = 1, x = 0 .. 3; element g has nodes g, g+1, g+5, g+4 and identifier 100 + g).
struct Part {
  std::vector<std::int32_t> nodes;     // local node -> whole-mesh node
  std::vector<std::int32_t> elements;  // local element -> whole-mesh element, own ones first
  std::int32_t own = 0;
  bool numbered = true;                // with whole-mesh numbers
  int steps = 2;
};

void WritePart(const std::string& file, const Part& p) {
  DataFile df;
  int st = kVdsOk;
  const auto nn = static_cast<std::int32_t>(p.nodes.size()), ne = static_cast<std::int32_t>(p.elements.size());
  ASSERT_EQ(VdsInitHeader(df, kVdsFileKindData, "map", "test", 1, &st), kVdsOk);
  ASSERT_EQ(VdsSetDataType(df, 2000, &st), kVdsOk);
  const std::int32_t block[5] = {nn, ne, 2, 0, 0};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(VdsSetCustomBlockInt(df, i + 1, block[i], &st), kVdsOk);
  ASSERT_EQ(VdsSetProjection(df, "NON-UTM", 0.0, 0.0, 0.0, &st), kVdsOk);
  ASSERT_EQ(VdsSetTimeAxis(df, "2001-01-01 00:00:00", 60.0, "second", &st), kVdsOk);
  ASSERT_EQ(VdsDefineItem(df, 1, 100079, "Depth", ne, kVdsInstantaneous, &st), kVdsOk);
  if (p.numbered) {
    df.globalElement = p.elements;
    df.globalNode = p.nodes;
    df.ownElements = p.own;
  }
  df.printSummary = false;
  ASSERT_EQ(VdsCreateFile(df, file, &st), kVdsOk) << df.errorText;
  tavrintest::MeshStatics m;
  for (std::int32_t n = 0; n < nn; ++n) {
    const std::int32_t g = p.nodes[static_cast<std::size_t>(n)];
    m.nodeIds.push_back(n + 1);
    m.x.push_back((g - 1) % 4);
    m.y.push_back((g - 1) / 4);
    m.z.push_back(-0.5f * static_cast<float>(g));
    m.codes.push_back(g == 4 || g == 8 ? 2 : 1);
  }
  auto local = [&](std::int32_t g) {
    for (std::int32_t n = 0; n < nn; ++n)
      if (p.nodes[static_cast<std::size_t>(n)] == g) return n + 1;
    return 0;
  };
  for (std::int32_t g : p.elements) {
    m.elementIds.push_back(100 + g);
    m.types.push_back(25);
    m.counts.push_back(4);
    for (std::int32_t n : {g, g + 1, g + 5, g + 4}) m.nodes.push_back(local(n));
  }
  ASSERT_TRUE(tavrintest::WriteMeshStatics(df, m)) << df.errorText;
  for (int s = 0; s < p.steps; ++s) {
    // Own elements hold 10 g + step; halo copies a value the merge must not take.
    std::vector<float> v;
    for (std::int32_t e = 0; e < ne; ++e)
      v.push_back(e < p.own ? static_cast<float>(10 * p.elements[static_cast<std::size_t>(e)] + s) : -99.0f);
    ASSERT_EQ(VdsWriteDynamic(df, 1, v.data(), ne, 60.0 * s, s, &st), kVdsOk);
    ASSERT_EQ(VdsEndTimeStep(df, &st), kVdsOk);
  }
  ASSERT_EQ(VdsClose(df, &st), kVdsOk);
}

// A point file of `values[step][item]`, the delete value where the process owns no point.
void WritePoints(const std::string& file, const std::vector<std::vector<float>>& values) {
  tavrintest::AxisFile f;
  f.itemTypes.assign(values.front().size(), 100079);
  f.start = "2001-01-01 00:00:00";
  f.stepSeconds = 60.0;
  for (const auto& step : values) {
    f.steps.emplace_back();
    for (const float v : step) f.steps.back().push_back({v});
  }
  ASSERT_TRUE(tavrintest::WriteAxisFile(file, f));
}

// Process 0 owns element 3 (halo: 2), process 1 owns 2 and 1, listed out of order (halo: 3).
const Part kPart0{{3, 4, 8, 7, 2, 6}, {3, 2}, 1};
const Part kPart1{{2, 3, 7, 6, 1, 5, 4, 8}, {2, 1, 3}, 2};

TEST(OutputMerge, MapTakesOwnersInWholeMeshOrder) {
  tavrintest::TempDir dir;
  const std::string a = dir.file("map_p0.vdsu"), b = dir.file("map_p1.vdsu"), out = dir.file("map.vdsu");
  WritePart(a, kPart0);
  WritePart(b, kPart1);
  ASSERT_EQ(MergeOutputFiles({a, b}, out), "");

  DataFile df;
  int st = kVdsOk;
  ASSERT_EQ(VdsOpenRead(df, out, {}, &st), kVdsOk) << df.errorText;
  EXPECT_TRUE(df.globalElement.empty());
  ASSERT_EQ(df.customInt[0], 8);
  ASSERT_EQ(df.customInt[1], 3);
  std::vector<double> x, y;
  std::vector<float> z;
  std::vector<std::int32_t> ids, lists;
  ASSERT_EQ(VdsReadStaticDouble(df, 2, x, &st), kVdsOk);
  ASSERT_EQ(VdsReadStaticDouble(df, 3, y, &st), kVdsOk);
  ASSERT_EQ(VdsReadStaticFloat(df, 4, z, &st), kVdsOk);
  ASSERT_EQ(VdsReadStaticInt(df, 6, ids, &st), kVdsOk);
  ASSERT_EQ(VdsReadStaticInt(df, 9, lists, &st), kVdsOk);
  for (int g = 1; g <= 8; ++g) {
    EXPECT_EQ(x[static_cast<std::size_t>(g - 1)], (g - 1) % 4) << "node " << g;
    EXPECT_EQ(y[static_cast<std::size_t>(g - 1)], (g - 1) / 4) << "node " << g;
    EXPECT_EQ(z[static_cast<std::size_t>(g - 1)], -0.5f * static_cast<float>(g)) << "node " << g;
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{101, 102, 103}));
  EXPECT_EQ(lists, (std::vector<std::int32_t>{1, 2, 6, 5, 2, 3, 7, 6, 3, 4, 8, 7}));
  ASSERT_EQ(df.time.count, 2);
  for (int s = 0; s < 2; ++s) {
    float v[3] = {};
    ASSERT_EQ(VdsReadDynamic(df, 1, s, v, 3, 0, &st), kVdsOk);
    for (int e = 0; e < 3; ++e) EXPECT_EQ(v[e], static_cast<float>(10 * (e + 1) + s)) << "step " << s;
    EXPECT_EQ(VdsStepNumber(df, s), s);
  }
  VdsClose(df, &st);
}

TEST(OutputMerge, SeriesTakeTheValueThatIsNotDeleted) {
  tavrintest::TempDir dir;
  const float d = kVdsDeleteValue;
  const std::string a = dir.file("g_p0.vds0"), b = dir.file("g_p1.vds0"), out = dir.file("g.vds0");
  // Point 1 is process 1's, point 2 process 0's (dry in step 1: deleted everywhere), item 3 a sum
  // every process writes.
  WritePoints(a, {{d, 2.0f, 7.0f}, {d, d, 8.0f}});
  WritePoints(b, {{1.0f, d, 7.0f}, {1.5f, d, 8.0f}});
  ASSERT_EQ(MergeOutputFiles({a, b}, out), "");
  DataFile df;
  int st = kVdsOk;
  ASSERT_EQ(VdsOpenRead(df, out, {}, &st), kVdsOk);
  const float expected[2][3] = {{1.0f, 2.0f, 7.0f}, {1.5f, d, 8.0f}};
  for (int s = 0; s < 2; ++s)
    for (int k = 1; k <= 3; ++k) {
      float v = 0.0f;
      ASSERT_EQ(VdsReadDynamic(df, k, s, &v, 1, 0, &st), kVdsOk);
      EXPECT_EQ(v, expected[s][k - 1]) << "step " << s << ", item " << k;
    }
  VdsClose(df, &st);
}

TEST(OutputMerge, FilesThatDoNotBelongTogetherAreRefused) {
  tavrintest::TempDir dir;
  const std::string map0 = dir.file("m_p0.vdsu"), map1 = dir.file("m_p1.vdsu"), plain = dir.file("plain.vdsu");
  const std::string shortRun = dir.file("short.vdsu"), points = dir.file("p.vds0"), more = dir.file("more.vds0");
  WritePart(map0, kPart0);
  WritePart(map1, kPart1);
  Part unnumbered = kPart1, oneStep = kPart1;
  unnumbered.numbered = false;
  oneStep.steps = 1;
  WritePart(plain, unnumbered);
  WritePart(shortRun, oneStep);
  WritePoints(points, {{1.0f, 2.0f}});
  WritePoints(more, {{1.0f, 2.0f, 3.0f}});
  const struct {
    std::vector<std::string> parts;
    std::string message;
  } cases[] = {
      {{points, more}, "DataMerge: Number of items mismatch, file: " + more},
      {{map0, plain}, "DataMerge: Number of static items mismatch, file: " + plain},
      {{plain, plain}, "DataMerge: Number of static items mismatch, file: " + plain},
      {{map0, shortRun}, "DataMerge: Dimension mismatch, file: " + shortRun},
  };
  for (const auto& c : cases) {
    const std::string out = dir.file("merged" + std::filesystem::path(c.parts[0]).extension().string());
    EXPECT_EQ(MergeOutputFiles(c.parts, out), c.message);
    EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
  }
  EXPECT_NE(MergeOutputFiles({dir.file("missing_p0.vds0")}, dir.file("x.vds0")).find("Unable to open"), std::string::npos);
}

}  // namespace
