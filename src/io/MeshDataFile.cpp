/*
 * Writes a mesh into a flexible-mesh data file. MeshDataType picks the data type from the mesh's
 * dimension and layering. VdsSetMeshHeader puts that type into the header along with the mesh
 * sizes and projection. VdsWriteMeshStatics copies the nine static items out of the mesh's 1-based
 * node and element tables. WriteMeshGeometryFile chains these calls into a file with no dynamic
 * items, builds it under a temporary name and renames it only after every step and the close have
 * succeeded; the first Vds code other than kVdsOk ends each sequence and is passed back.
 */
#include "io/MeshDataFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh/MeshData.h"

// Only a three-dimensional mesh with at least one layer counts as layered, so a 3-D mesh with
// numLayers 0 is still 2000; among layered meshes only verticalKind 2 gives sigma over z-levels.
std::int32_t MeshDataType(const MeshData& mesh) {
  if (mesh.dimension != 3 || mesh.numLayers <= 0) return kMeshDataHorizontal;
  return mesh.verticalKind == 2 ? kMeshDataSigmaZ : kMeshDataSigma;
}

const char* MeshDataTypeName(std::int32_t dataType) {
  switch (dataType) {
    case kMeshDataHorizontal: return "horizontal mesh";
    case kMeshDataSigma: return "layered mesh, sigma";
    case kMeshDataSigmaZ: return "layered mesh, sigma/z-level";
    case kMeshDataVertical: return "vertical profile";
    case 2004: return "flexible mesh";
    default: return "";
  }
}

// Stops at the first call that fails and returns its code; the header fields after it stay unset.
int VdsSetMeshHeader(DataFile& df, const MeshData& mesh, int* status) {
  int rc = VdsSetDataType(df, MeshDataType(mesh), status);
  if (rc != kVdsOk) return rc;
  const std::int32_t block[5] = {mesh.nodes.numNodes, mesh.elements.numElements, mesh.dimension,
                                 mesh.numLayers, mesh.numSigmaLayers};
  for (int i = 0; i < 5; ++i) {
    rc = VdsSetCustomBlockInt(df, i + 1, block[i], status);
    if (rc != kVdsOk) return rc;
  }
  // A mesh without projection text is written as NON-UTM, and the orientation is always written as
  // 0.
  const std::string projection = mesh.projection.empty() ? "NON-UTM" : mesh.projection;
  return VdsSetProjection(df, projection, mesh.origin[0], mesh.origin[1], 0.0, status);
}

// The calls carry no item number, so their order alone decides which static item each array
// becomes; it must stay node identifiers, x, y, z, codes, then the four element items.
int VdsWriteMeshStatics(DataFile& df, const MeshData& mesh, int* status) {
  const NodeTable& nd = mesh.nodes;
  const ElementTable& el = mesh.elements;
  const std::int32_t nn = nd.numNodes, ne = el.numElements;
  // LONG/LAT meshes keep radians in memory and the file gets degrees: 0.5 rad is written as about
  // 28.65; z is never scaled.
  const double scale = mesh.IsLongLat() ? kRadiansToDegrees : 1.0;

  std::vector<std::int32_t> ints(static_cast<std::size_t>(nn));
  std::vector<double> coords(static_cast<std::size_t>(nn));
  std::vector<float> z(static_cast<std::size_t>(nn));
  int rc = kVdsOk;

  for (std::int32_t n = 1; n <= nn; ++n) ints[n - 1] = n;
  rc = VdsWriteStaticInt(df, ints.data(), nn, status);
  if (rc != kVdsOk) return rc;
  for (std::int32_t n = 1; n <= nn; ++n) coords[n - 1] = nd.x[n] * scale;
  rc = VdsWriteStaticDouble(df, coords.data(), nn, status);
  if (rc != kVdsOk) return rc;
  for (std::int32_t n = 1; n <= nn; ++n) coords[n - 1] = nd.y[n] * scale;
  rc = VdsWriteStaticDouble(df, coords.data(), nn, status);
  if (rc != kVdsOk) return rc;
  for (std::int32_t n = 1; n <= nn; ++n) z[n - 1] = static_cast<float>(nd.z[n]);
  rc = VdsWriteStaticFloat(df, z.data(), nn, status);
  if (rc != kVdsOk) return rc;
  for (std::int32_t n = 1; n <= nn; ++n) ints[n - 1] = nd.code[n];
  rc = VdsWriteStaticInt(df, ints.data(), nn, status);
  if (rc != kVdsOk) return rc;

  std::vector<std::int32_t> ids(static_cast<std::size_t>(ne)), types(ids.size()), counts(ids.size());
  std::vector<std::int32_t> nodes;
  nodes.reserve(static_cast<std::size_t>(el.nodeStart[ne + 1] - el.nodeStart[1]));
  for (std::int32_t e = 1; e <= ne; ++e) {
    ids[e - 1] = el.id[e];
    types[e - 1] = el.type[e];
    counts[e - 1] = el.NumNodes(e);
    // The lists are concatenated element after element, and the counts written next let a reader
    // split them again: for counts 3 and 4, the first three entries belong to element 1 and the
    // next four to element 2.
    for (std::int32_t k = 1; k <= el.NumNodes(e); ++k) nodes.push_back(el.Node(e, k));
  }
  rc = VdsWriteStaticInt(df, ids.data(), ne, status);
  if (rc != kVdsOk) return rc;
  rc = VdsWriteStaticInt(df, types.data(), ne, status);
  if (rc != kVdsOk) return rc;
  rc = VdsWriteStaticInt(df, counts.data(), ne, status);
  if (rc != kVdsOk) return rc;
  return VdsWriteStaticInt(df, nodes.data(), static_cast<std::int64_t>(nodes.size()), status);
}

bool WriteMeshGeometryFile(const std::string& fileName, const MeshData& mesh, std::string& error) {
  const std::string tmp = fileName + ".tmp.vdsu";
  DataFile df;
  int st = kVdsOk;
  bool ok = VdsInitHeader(df, kVdsFileKindStatic, "Mesh geometry", "Tavrin FM", 0, &st) == kVdsOk;
  df.printSummary = false;
  ok = ok && VdsSetMeshHeader(df, mesh, &st) == kVdsOk &&
                  VdsSetTimeAxis(df, "2000-01-01 00:00:00", 1.0, "second", &st) == kVdsOk &&
                  VdsCreateFile(df, tmp, &st) == kVdsOk && VdsWriteMeshStatics(df, mesh, &st) == kVdsOk;
  if (!ok) error = df.errorText.empty() ? "writing failed" : df.errorText;
  int closeStatus = kVdsOk;
  // The file is closed even after a failed write, before the temporary is removed; a close failure
  // sets error only when writing had succeeded, so the first failure's message is kept.
  const bool closed = VdsClose(df, &closeStatus) == kVdsOk;
  if (ok && !closed) error = df.errorText.empty() ? "closing failed" : df.errorText;
  std::error_code ec;
  if (!ok || !closed) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  // The finished file reaches fileName only through this rename, so a failed write or close never
  // leaves a partial file under the final name.
  std::filesystem::rename(tmp, fileName, ec);
  if (ec) {
    error = "cannot move " + tmp + " to " + fileName + ": " + ec.message();
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}
