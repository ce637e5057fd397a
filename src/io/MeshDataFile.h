// A mesh as the geometry of a flexible-mesh data file (.vdsu): the header fields that size and
// place the mesh, and its nine static items. Maps made by vdstool and the engine's result files
// share these, so every .vdsu the system writes reads back as a mesh (mesh/ReadersVds.cpp).
//
// Calling order (see base/DataFile.h):
//   VdsInitHeader, VdsSetMeshHeader, time axis, VdsDefineItem (elements = number of elements
//   or nodes), VdsCreateFile, VdsWriteMeshStatics, then the dynamic items.
#pragma once

#include "base/DataFile.h"

struct MeshData;

// Data type 2000; custom block positions 1 .. 5 = number of nodes, number of elements,
// dimension, layers, sigma layers; the mesh's projection text and origin.
int VdsSetMeshHeader(DataFile& df, const MeshData& mesh, int* status = nullptr);

// The nine static items in file order: node identifiers, x, y, z, node codes, element
// identifiers, element type codes, nodes per element, the concatenated element node lists.
// Node identifiers are the node numbers 1 .. n (the reader places nodes by identifier, so the
// file reads back with the node order of `mesh`) and the node lists hold node numbers. "LONG/LAT"
// coordinates, radians in memory, are written in degrees.
int VdsWriteMeshStatics(DataFile& df, const MeshData& mesh, int* status = nullptr);
