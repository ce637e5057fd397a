// Mesh geometry of flexible-mesh files: a mesh written with VdsSetMeshHeader and
// VdsWriteMeshStatics reads back through the .vdsu mesh reader as the same mesh, whatever node
// identifiers the source file used, and "LONG/LAT" meshes are stored in degrees.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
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
#include "vdstool/VdsTool.h"

namespace {

// Writes `mesh` with one element item of `values` to `file`.
void WriteMesh(const MeshData& mesh, const std::string& file, const std::vector<float>& values) {
  DataFile df;
  int st = kVdsOk;
  ASSERT_EQ(VdsInitHeader(df, kVdsFileKindData, "map", "test", 1, &st), kVdsOk);
  ASSERT_EQ(VdsSetMeshHeader(df, mesh, &st), kVdsOk) << df.errorText;
  ASSERT_EQ(VdsSetTimeAxis(df, "2001-01-01 00:00:00", 60.0, "second", &st), kVdsOk);
  ASSERT_EQ(VdsDefineItem(df, 1, 100079, "Depth", mesh.elements.numElements, kVdsInstantaneous, &st), kVdsOk);
  df.printSummary = false;
  ASSERT_EQ(VdsCreateFile(df, file, &st), kVdsOk) << df.errorText;
  ASSERT_EQ(VdsWriteMeshStatics(df, mesh, &st), kVdsOk) << df.errorText;
  ASSERT_EQ(VdsWriteDynamic(df, 1, values.data(), static_cast<std::int64_t>(values.size()), 0.0, 0, &st), kVdsOk);
  ASSERT_EQ(VdsEndTimeStep(df, &st), kVdsOk);
  ASSERT_EQ(VdsClose(df, &st), kVdsOk);
}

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
  WriteMesh(mesh, file, {1.0f, 2.0f});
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

    std::string args[] = {"vdstool", "info", file};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    std::ostringstream out, err;
    ASSERT_EQ(VdsToolMain(3, argv, out, err), 0) << err.str();
    const std::string expected[2][2] = {
        {"data type: 2001 (layered mesh, sigma)", "layers: 5 (5 sigma, 0 z-level), kind: sigma\n"},
        {"data type: 2002 (layered mesh, sigma/z-level)", "layers: 9 (5 sigma, 4 z-level), kind: sigma/z-level\n"}};
    for (const std::string& text : expected[kind - 1]) EXPECT_NE(out.str().find(text), std::string::npos) << out.str();
  }
  ResetMeshTables();
}

}  // namespace
