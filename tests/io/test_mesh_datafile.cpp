// Mesh geometry of flexible-mesh files: a mesh written with VdsSetMeshHeader and
// VdsWriteMeshStatics reads back through the .vdsu mesh reader as the same mesh, whatever node
// identifiers the source file used, and "LONG/LAT" meshes are stored in degrees.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/DataFile.h"
#include "io/MeshDataFile.h"
#include "mesh/Domain.h"
#include "mesh/LayeredMesh.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshReaders.h"
#include "MeshFiles.h"
#include "support/TestSupport.h"

namespace {

TEST(MeshDataFile, NodeOrderAndLongLatDegreesSurvive) {
  // Node identifiers that are not 1 .. n (a reader keeps them as found) and a "LONG/LAT" mesh
  // held in radians: the file keeps the node order and holds degrees.
  MeshData mesh;
  mesh.projection = "LONG/LAT";
  const double lon[4] = {10.0, 10.5, 10.5, 10.0}, lat[4] = {54.0, 54.0, 54.25, 54.25};
  AllocateNodes(mesh.nodes, 4);
  for (int n = 0; n < 4; ++n)
    AddNode(mesh.nodes, 40 - 10 * n, lon[n] * kDegreesToRadians, lat[n] * kDegreesToRadians, -3.0 - n, n == 0 ? 1 : 0);
  AllocateElementsBasic(mesh.elements, 2, 6);
  const std::int32_t t1[3] = {1, 2, 3}, t2[3] = {1, 3, 4};
  AddElement(mesh.elements, 7, 21, 3, t1);
  AddElement(mesh.elements, 9, 21, 3, t2);

  tavrintest::TempDir dir;
  const std::string file = dir.file("geo.vdsu");
  tavrintest::WriteMeshMap(mesh, file, {1.0f, 2.0f});
  MeshData back;
  MeshReadReport report;
  ReadMeshVdsu(back, file, report);
  EXPECT_TRUE(report.warnings.empty());  // identifiers 1 .. n in order: no reordering
  EXPECT_EQ(back.projection, "LONG/LAT");
  tavrintest::ExpectSameMesh(mesh, back, kRadiansToDegrees);
  EXPECT_NEAR(back.nodes.x[2], 10.5, 1e-12);
  EXPECT_NEAR(back.nodes.y[3], 54.25, 1e-12);
}

// A layered mesh's geometry file keeps the layers, the sigma layers and the kind (in the custom
// block and the data type) and reads back as the same mesh; vdstool info names them.
TEST(MeshDataFile, LayeredGeometryReadsBackWithItsLayersAndKind) {
  for (const std::int32_t kind : {1, 2}) {
    SCOPED_TRACE(kind);
    ResetMeshTables();
    MeshData m2;
    MeshReadReport report;
    ReadMeshFile(m2, std::string(TAVRIN_SOURCE_DIR) + "/examples/meshes/channel.mesh", MeshReadOptions{}, report);
    std::vector<std::string> warnings;
    SetupMeshGeometry(m2, warnings);
    auto vm = std::make_shared<VerticalMesh>();
    vm->spec.kind = kind;
    vm->spec.numSigma = 5;
    vm->sigmaLevels = SigmaLevels(vm->spec, warnings);
    if (kind == 2) {
      vm->spec.zSigma = -3.0;
      vm->spec.numZ = 4;
      vm->spec.zThickness.assign(4, 1.0);
      vm->zInterfaces = ZLevelInterfaces(vm->spec);
    }
    MeshData m3;
    SetupLayeredMesh(m2, vm, m3, warnings);

    tavrintest::TempDir dir;
    const std::string file = dir.file("layers.vdsu");
    std::string error;
    ASSERT_TRUE(WriteMeshGeometryFile(file, m3, error)) << error;
    MeshData back;
    ReadMeshVdsu(back, file, report);
    tavrintest::ExpectSameMesh(m3, back);
    EXPECT_EQ(back.dimension, 3);
    EXPECT_EQ(back.numLayers, kind == 2 ? 9 : 5);
    EXPECT_EQ(back.numSigmaLayers, 5);
    EXPECT_EQ(back.verticalKind, kind);
    EXPECT_EQ(back.numZLevels, kind == 2 ? 4 : 0);

    const tavrintest::ToolResult info = tavrintest::RunVdsTool({"info", file});
    ASSERT_EQ(info.code, 0) << info.err;
    const std::string expected[2][2] = {
        {"data type: 2001 (layered mesh, sigma)", "layers: 5 (5 sigma, 0 z-level), kind: sigma\n"},
        {"data type: 2002 (layered mesh, sigma/z-level)", "layers: 9 (5 sigma, 4 z-level), kind: sigma/z-level\n"}};
    for (const std::string& text : expected[kind - 1]) EXPECT_NE(info.out.find(text), std::string::npos) << info.out;
  }
  ResetMeshTables();
}

}  // namespace
