// A mesh as the geometry of a flexible-mesh data file (.vdsu): the header fields that size and
// place the mesh, and its nine static items. Maps made by vdstool and the engine's result files
// share these, so every .vdsu the system writes reads back as a mesh (mesh/ReadersVds.cpp).
//
// Calling order (see base/DataFile.h):
//   VdsInitHeader, VdsSetMeshHeader, time axis, VdsDefineItem (elements = number of elements
//   or nodes), VdsCreateFile, VdsWriteMeshStatics, then the dynamic items.
#pragma once

#include <cstdint>
#include <string>

#include "base/DataFile.h"

struct MeshData;

// Flexible-mesh data types by dimension and layering.
inline constexpr std::int32_t kMeshDataHorizontal = 2000;  // 1-D and 2-D meshes
inline constexpr std::int32_t kMeshDataSigma = 2001;       // layered mesh, sigma layers only
inline constexpr std::int32_t kMeshDataSigmaZ = 2002;      // layered mesh, sigma over z-levels
inline constexpr std::int32_t kMeshDataVertical = 2003;    // vertical profiles (read only)
// The data type of a mesh: 2001 or 2002 for layered meshes by their vertical kind, else 2000.
std::int32_t MeshDataType(const MeshData& mesh);
// Words for a flexible-mesh data type ("horizontal mesh", "layered mesh, sigma", ...).
const char* MeshDataTypeName(std::int32_t dataType);

// Data type by MeshDataType; custom block positions 1 .. 5 = number of nodes, number of
// elements, dimension, layers, sigma layers; the mesh's projection text and origin.
int VdsSetMeshHeader(DataFile& df, const MeshData& mesh, int* status = nullptr);

// The nine static items in file order: node identifiers, x, y, z, node codes, element
// identifiers, element type codes, nodes per element, the concatenated element node lists.
// Node identifiers are the node numbers 1 .. n (the reader places nodes by identifier, so the
// file reads back with the node order of `mesh`) and the node lists hold node numbers. "LONG/LAT"
// coordinates, radians in memory, are written in degrees.
int VdsWriteMeshStatics(DataFile& df, const MeshData& mesh, int* status = nullptr);

// The geometry of a mesh alone (a static file without dynamic items: header and the nine static
// items), written to a temporary name and moved into place. Layered meshes write their node
// levels as z. Returns false with the data-file layer's message in `error`.
bool WriteMeshGeometryFile(const std::string& fileName, const MeshData& mesh, std::string& error);
