// Partitioning of the elements of a mesh over the processes of a run: the settings of the
// optional "PARTITIONING" sub-section of "DOMAIN", the partitioners, the small-master rule and
// the checks. A partition vector holds the partition number (1 .. P) of every element at
// [1 .. ne] (entry 0 unused); partition p is computed by the process of rank p - 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/MeshData.h"

enum PartitionType : std::int32_t {
  kPartitionFile = 1,         // partition numbers from a mesh data file
  kPartitionGraph = 2,        // graph partitioning of the element adjacency
  kPartitionCurve = 3,        // equal shares along a space-filling curve (no graph partitioner)
  kPartitionMultiConstraint = 4,  // graph partitioning balancing two weights per element
  kPartitionMachines = 5,     // over the machines first, then over each machine's processes
};

constexpr int kMetisOptionCount = 40;

struct PartitionSettings {
  std::int32_t type = kPartitionGraph;       // "type_of_partitioning"
  std::int32_t weighting = 0;                // "type_of_weighting": 0 none, 1 layers, 3 file
  std::array<std::int32_t, kMetisOptionCount + 1> options{};  // "option_%" at [%] (1-based)
  std::int32_t useMetis5Options = 0;         // "use_METIS5_options"
  std::int32_t smallMaster = 1;              // "small_master_partition"
  std::int32_t haloType = 2;                 // "type_of_halo_layer"
  std::int32_t writePartitioning = 0;        // "write_partitioning"
  std::string partitionFile;                 // "file_name_partitioning"
  std::int32_t partitionItem = 1;            // "item_number_partitioning"
  std::string weightFile;                    // "file_name_weighting"
  std::int32_t weightItem = 1;               // "item_number_weighting"
};

// The option presets for P partitions (entries 1 .. 40; the table switches at P = 8).
std::array<std::int32_t, kMetisOptionCount + 1> PresetMetisOptions(int numPartitions);

// Reads the settings from "DOMAIN" / "PARTITIONING" (the current position must be "DOMAIN";
// every keyword is optional, a missing sub-section gives the defaults). `fixedType` > 0 forces
// the type (and "type_of_partitioning" is not read). Fatal "Illegal type of partitioning" for
// a type outside 1 .. 5, and for a weighting or halo type the engine does not know.
PartitionSettings ReadPartitionSettings(int numPartitions, int numDimensions, std::int32_t fixedType = 0);

// Element weights of the weighting type (empty: all equal). Weighting 3 reads the item of the
// weighting file; weights must be positive integers.
std::vector<std::int32_t> ElementWeights(const MeshData& mesh, const PartitionSettings& settings);

// The partition vector for P partitions. `machines` holds the machine name of every process
// (rank order), used by type 5. Warnings (type 5 on one machine) go to the log.
std::vector<std::int32_t> PartitionElements(const MeshData& mesh, const PartitionSettings& settings,
                                            int numPartitions, const std::vector<std::string>& machines);

// Partitioning along a space-filling curve: elements in the order of the Hilbert key of their
// centroids, cut into P runs of (nearly) equal weight.
std::vector<std::int32_t> PartitionAlongCurve(const MeshData& mesh, const std::vector<std::int32_t>& weights,
                                              int numPartitions);

// Exchanges the labels 1 and s, s the partition with the fewest elements (the lowest number on
// ties), so the master owns the smallest sub-domain.
void ApplySmallMaster(std::vector<std::int32_t>& part, int numPartitions);

// Checks every label lies in 1 .. P and every partition holds at least one element; returns
// the message to stop with ("" when sound).
std::string CheckPartition(const std::vector<std::int32_t>& part, int numPartitions);

// Elements per partition (index p - 1).
std::vector<std::int64_t> PartitionSizes(const std::vector<std::int32_t>& part, int numPartitions);

// Writes the partition vector as a flexible-mesh data file with the one item "Partition".
void WritePartitioning(const MeshData& mesh, const std::vector<std::int32_t>& part, const std::string& fileName);
// The default name partitioning_P.vdsu.
std::string DefaultPartitioningName(int numPartitions);
