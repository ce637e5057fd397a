// A process's share of the mesh: its own ("internal") elements, faces and nodes first, then a
// halo of elements owned by neighbouring sub-domains, with the global numbers of all of them
// and the lists the halo exchange sends and receives.
//
// The local mesh keeps everything the arithmetic of an element depends on exactly as in the
// whole mesh: the geometry is copied, not recomputed; a face keeps its orientation (its left
// element stays left); an element lists its faces in the whole mesh's order and a node its
// elements in the whole mesh's order. An internal element therefore computes the same bits as
// in a one-process run, whatever the partition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/MeshData.h"

// One neighbouring sub-domain: the own internal elements it needs (send) and the own halo
// elements it owns (receive), both in increasing global number, so both sides agree on the
// order without a message.
struct HaloNeighbour {
  int rank = 0;
  std::vector<std::int32_t> send, receive;  // local element numbers
};

struct SubDomain {
  int numProcesses = 1;
  int rank = 0;                               // owns partition rank + 1
  std::int32_t numElementsGlobal = 0, numFacesGlobal = 0, numNodesGlobal = 0;
  // Local number -> global number (1-based, entry 0 unused).
  std::vector<std::int32_t> globalElement, globalFace, globalNode;
  std::vector<HaloNeighbour> neighbours;      // in rank order
};

// Halo layer types ("type_of_halo_layer").
enum HaloLayerType : std::int32_t {
  kHaloFaceNeighbours = 1,  // elements sharing a face with an internal element
  kHaloNodeNeighbours = 2,  // ... sharing a node, and the face neighbours of face neighbours
};

// The halo elements of partition `label` (1-based labels in part[1..ne]), increasing global
// numbers: the layer of the halo type, and every element along an open boundary section
// (code 2 and up) that the partition touches. Needs the node-to-element lists of the mesh.
std::vector<std::int32_t> HaloElements(const MeshData& mesh, const std::vector<std::int32_t>& part,
                                       std::int32_t label, std::int32_t haloType);

// Builds the mesh of process `rank` (partition rank + 1) from the whole mesh and the partition
// vector, and its halo lists. Throws MeshError("ReorderMesh: Out of memory") when memory runs
// out.
void BuildSubDomain(const MeshData& whole, const std::vector<std::int32_t>& part, int rank,
                    int numProcesses, std::int32_t haloType, MeshData& local, SubDomain& sd);

// The "Halo layer information - 2D (subdomain)" block of a sub-domain.
std::vector<std::string> HaloInformationLines(const MeshData& local, const SubDomain& sd);
