// Partition set-up and sub-domain meshes, checked in one process: the partitioners, the
// small-master rule, the checks of a partition vector, and the sub-domains of every process
// built side by side, with the halo exchange played between them in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "mesh/Domain.h"
#include "parallel/Partition.h"
#include "parallel/SubDomain.h"
#include "support/RandomMesh.h"

namespace {

using tavrintest::MakeRandomMesh;
using tavrintest::RandomMeshSpec;

class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMeshTables(); }
  void TearDown() override { ResetMeshTables(); }
};

TEST_F(PartitionTest, PresetsSwitchAtEightPartitions) {
  const auto few = PresetMetisOptions(7), many = PresetMetisOptions(8);
  // Method, initial partitioning, refinement and imbalance tolerance change; the seed and the
  // iterations do not.
  EXPECT_EQ(few[1], 0);
  EXPECT_EQ(many[1], 1);
  EXPECT_EQ(few[4], 0);
  EXPECT_EQ(many[4], 4);
  EXPECT_EQ(few[16], 1);
  EXPECT_EQ(many[16], 30);
  for (const auto& o : {few, many}) {
    EXPECT_EQ(o[7], 20);
    EXPECT_EQ(o[9], 5489);
    EXPECT_EQ(o[25], 1);
    EXPECT_EQ(o[12], 0);
  }
}

TEST_F(PartitionTest, SmallMasterTakesTheSmallestPartitionAndKeepsTies) {
  std::vector<std::int32_t> part = {0, 1, 1, 1, 2, 2, 3};  // sizes 3, 2, 1
  ApplySmallMaster(part, 3);
  EXPECT_EQ(part, (std::vector<std::int32_t>{0, 3, 3, 3, 2, 2, 1}));
  std::vector<std::int32_t> tie = {0, 1, 2, 1, 2};  // equal sizes: partition 1 stays
  ApplySmallMaster(tie, 2);
  EXPECT_EQ(tie, (std::vector<std::int32_t>{0, 1, 2, 1, 2}));
}

TEST_F(PartitionTest, CheckRefusesLabelsOutOfRangeEmptyPartitionsAndTooFewElements) {
  EXPECT_EQ(CheckPartition({0, 1, 2, 2}, 2), "");
  EXPECT_NE(CheckPartition({0, 1, 3, 2}, 2).find("Illegal number of partitions"), std::string::npos);
  EXPECT_NE(CheckPartition({0, 1, 0, 2}, 2).find("Illegal number of partitions"), std::string::npos);
  EXPECT_NE(CheckPartition({0, 1, 1, 3}, 3).find("Partition 2 holds no element"), std::string::npos);
  EXPECT_NE(CheckPartition({0, 1, 2}, 3).find("fewer than the 3 processes"), std::string::npos);
}

// Every partitioner gives every partition elements and keeps the shares near equal.
TEST_F(PartitionTest, PartitionersBalanceTheElements) {
  MeshData mesh;
  RandomMeshSpec spec;
  spec.nx = 24;
  spec.ny = 16;
  spec.quadFraction = 0.3;
  MakeRandomMesh(spec, mesh);
  for (const std::int32_t type : {kPartitionGraph, kPartitionCurve, kPartitionMultiConstraint, kPartitionMachines}) {
    for (const int np : {2, 5, 8}) {
      PartitionSettings s;
      s.type = type;
      s.options = PresetMetisOptions(np);
      // Type 5 over two machines (the first process alone on one).
      std::vector<std::string> machines(static_cast<std::size_t>(np), "b");
      machines[0] = "a";
      const std::vector<std::int32_t> part = PartitionElements(mesh, s, np, machines);
      ASSERT_EQ(CheckPartition(part, np), "") << "type " << type << ", " << np << " partitions";
      const std::vector<std::int64_t> sizes = PartitionSizes(part, np);
      const double mean = static_cast<double>(mesh.elements.numElements) / np;
      EXPECT_LT(static_cast<double>(*std::max_element(sizes.begin(), sizes.end())), 1.15 * mean + 2)
          << "type " << type << ", " << np << " partitions";
    }
  }
}

// The sub-domains of all processes: internal elements keep their faces in the whole mesh's
// order and orientation, and an exchange played between them fills every halo slot with its
// owner's value. Face and node halos, random and scattered partitions, 1 to 5 processes.
TEST_F(PartitionTest, SubDomainsKeepTheLocalArithmeticAndTheHaloGetsTheOwnersValues) {
  for (const std::uint32_t seed : {3u, 11u}) {
    MeshData mesh;
    RandomMeshSpec spec;
    spec.nx = 14;
    spec.ny = 9;
    spec.quadFraction = seed == 3u ? 0.0 : 0.5;
    spec.seed = seed;
    MakeRandomMesh(spec, mesh);
    const std::int32_t ne = mesh.elements.numElements;
    for (const int np : {1, 2, 3, 5}) {
      for (const bool scattered : {false, true}) {
        std::vector<std::int32_t> part;
        if (scattered) {
          part.assign(static_cast<std::size_t>(ne) + 1, 0);
          for (std::int32_t e = 1; e <= ne; ++e) part[static_cast<std::size_t>(e)] = e % np + 1;
        } else {
          part = PartitionAlongCurve(mesh, {}, np);
        }
        for (const std::int32_t halo : {kHaloFaceNeighbours, kHaloNodeNeighbours}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(np) + " processes, halo " +
                       std::to_string(halo) + (scattered ? ", scattered" : ""));
          std::vector<MeshData> local(static_cast<std::size_t>(np));
          std::vector<SubDomain> sd(static_cast<std::size_t>(np));
          std::int64_t owned = 0;
          for (int r = 0; r < np; ++r) {
            BuildSubDomain(mesh, part, r, np, halo, local[r], sd[r]);
            const MeshData& m = local[r];
            owned += m.elements.numInternal;
            if (np == 1) {
              EXPECT_TRUE(sd[r].neighbours.empty());
            }
            for (std::int32_t e = 1; e <= m.elements.numInternal; ++e) {
              const std::int32_t g = sd[r].globalElement[e];
              ASSERT_EQ(part[g], r + 1);
              ASSERT_EQ(m.elements.NumFaces(e), mesh.elements.NumFaces(g));
              for (std::int32_t k = 1; k <= m.elements.NumFaces(e); ++k) {
                const std::int32_t f = m.elements.Face(e, k), gf = sd[r].globalFace[f];
                ASSERT_EQ(gf, mesh.elements.Face(g, k));
                ASSERT_EQ(sd[r].globalElement[m.faces.left[f]], mesh.faces.left[gf]);
                ASSERT_EQ(m.faces.nx[f], mesh.faces.nx[gf]);
                ASSERT_EQ(m.faces.right[f] > 0 ? sd[r].globalElement[m.faces.right[f]] : 0, mesh.faces.right[gf]);
              }
            }
          }
          EXPECT_EQ(owned, ne);
          // Internal values = global numbers, halo values unknown; then every neighbour's send
          // list lands in the receiver's list for it, in order.
          std::vector<std::vector<double>> value(static_cast<std::size_t>(np));
          for (int r = 0; r < np; ++r) {
            value[r].assign(static_cast<std::size_t>(local[r].elements.numElements) + 1, -1.0);
            for (std::int32_t e = 1; e <= local[r].elements.numInternal; ++e) value[r][e] = sd[r].globalElement[e];
          }
          for (int r = 0; r < np; ++r)
            for (const HaloNeighbour& n : sd[r].neighbours) {
              const auto back = std::find_if(sd[n.rank].neighbours.begin(), sd[n.rank].neighbours.end(),
                                             [&](const HaloNeighbour& x) { return x.rank == r; });
              ASSERT_NE(back, sd[n.rank].neighbours.end());
              ASSERT_EQ(back->receive.size(), n.send.size());
              for (std::size_t k = 0; k < n.send.size(); ++k) value[n.rank][back->receive[k]] = value[r][n.send[k]];
            }
          for (int r = 0; r < np; ++r)
            for (std::int32_t e = 1; e <= local[r].elements.numElements; ++e)
              ASSERT_EQ(value[r][e], sd[r].globalElement[e]) << "process " << r << ", local element " << e;
        }
      }
    }
  }
}

}  // namespace
