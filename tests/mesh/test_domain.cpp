// "DOMAIN" and the .mesh text format: header forms, mixed elements, units, coordinate types,
// bed-level adjustment, and the faults that stop the run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "base/Log.h"
#include "mesh/Domain.h"
#include "mesh/MeshReaders.h"
#include "setup/SetupFile.h"
#include "support/MeshErrors.h"
#include "support/SetupFileTest.h"
#include "support/TestSupport.h"

namespace {

// Node lines hold number, x, y, bed level z and boundary code: a 10 by 10 square with bed levels
// -0.5, -2, 0.5 and -1, every node on the boundary with code 1.
const char* const kSquareNodes =
    "1 0 0 -0.5 1\n2 10 0 -2 1\n3 10 10 0.5 1\n4 0 10 -1 1\n";
// Element header "count, nodes per element, type code", then two counterclockwise triangles of
// type 21 that split the square along the diagonal 1-3, so the mesh has 5 faces: four sides and
// the shared diagonal.
const char* const kSquareElements = "2 3 21\n1 1 2 3\n2 1 3 4\n";

// Each test writes its mesh files into the fixture's directory and reads the results back from the
// global mesh table and the log.
class Domain : public tavrintest::SetupFileTest {
 protected:
  // Runs the set-up on a setup file whose DOMAIN section holds `domain`.
  DomainSettings Run(const std::string& domain) {
    // The given text goes inside a DOMAIN section, so tests pass only the keys of that section.
    OpenSetup("  DOMAIN {\n" + domain + "\n  }");
    DomainSettings s;
    // The set-up fills both the returned settings and the global g_meshTable, which the accessors
    // below read.
    SetupSpaceDiscretization(s);
    return s;
  }
  std::string Log() const { return LogText(); }
  // Mesh numbers count from 1, while the meshes vector counts from 0.
  const MeshData& Mesh(int i = 1) const { return g_meshTable.meshes[i - 1]; }
};

// Header forms give the projection, item and unit; clockwise elements are turned with one warning.
TEST_F(Domain, HeaderFormsGiveProjectionItemAndUnit) {
  // The full header is item type, unit code, node count, then the projection text; the trailing
  // spaces are not kept in the stored projection.
  dir_.write("a.mesh", std::string("100079 1000 4 +proj=utm +zone=32 +datum=WGS84  \n") + kSquareNodes +
                           kSquareElements);
  // The shorter headers give only the node count and a projection, or the node count alone, yet
  // all three meshes end up with item type 100079 and unit code 1000.
  dir_.write("b.mesh", std::string("4 NON-UTM\n") + kSquareNodes + "2 3 21\n1 1 3 2\n2 1 4 3\n");  // clockwise
  dir_.write("c.mesh", std::string("4\n") + kSquareNodes + kSquareElements);
  const DomainSettings s = Run(
      "number_of_meshes = 3\n"
      "Mesh { file_name = \"a.mesh\" }\n"
      "Mesh { file_name = \"b.mesh\" }\n"
      "Mesh { file_name = \"c.mesh\" }");
  EXPECT_EQ(s.numMeshes, 3);
  ASSERT_EQ(g_meshTable.numMeshes, 3);
  EXPECT_EQ(Mesh(1).projection, "+proj=utm +zone=32 +datum=WGS84");
  EXPECT_EQ(Mesh(2).projection, "NON-UTM");
  EXPECT_EQ(Mesh(3).projection, "UTM-32");  // no text: "coordinate_type" default
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Mesh(i).number, i);
    EXPECT_EQ(Mesh(i).itemType, 100079);
    EXPECT_EQ(Mesh(i).unitCode, 1000);
    // Five faces in each mesh shows that the clockwise triangles of b.mesh share the diagonal just
    // as the others do.
    EXPECT_EQ(Mesh(i).faces.numFaces, 5);
    // Positive areas in b.mesh show that its clockwise elements were turned.
    EXPECT_GT(Mesh(i).elements.area[1], 0.0);
    EXPECT_GT(Mesh(i).elements.area[2], 0.0);
  }
  const std::string log = Log();
  // One warning counts both turned elements of b.mesh rather than one warning per element.
  EXPECT_NE(log.find("2 elements were given clockwise"), std::string::npos) << log;
  EXPECT_NE(log.find("Mesh information\n  Number of elements         : 2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Boundary information\n"), std::string::npos);
  // Only the mesh without a projection text falls back to the default, and says so once.
  const std::string fallback = "The mesh file names no projection and \"coordinate_type\" is not given: the "
                               "default \"UTM-32\" is used";
  // A second search starting just past the first hit checks that the fallback notice is written
  // only once.
  const std::string joined = LogText(9);
  const std::size_t at = joined.find(fallback);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(joined.find(fallback, at + 1), std::string::npos) << log;
}

TEST_F(Domain, MixedElementsFeetAndGeographicCoordinates) {
  // Header type 25 with four columns; a 0 in the fourth column makes a triangle.
  dir_.write("mixed.mesh",
             "100079 1010 5\n1 0 0 -10 1\n2 1 0 -10 1\n3 1 1 -10 1\n4 0 1 -10 1\n5 2 0.5 -20 1\n"
             "2 4 25\n1 1 2 3 4\n2 2 5 3 0\n");
  // Unit code 1010 scales bed levels from feet to metres, so -10 ft gives -3.048 m and -20 ft
  // gives -6.096 m.
  Run("file_name = \"mixed.mesh\"\ncoordinate_type = \"GEOGRAPHIC\"");
  const MeshData& m = Mesh();
  EXPECT_EQ(m.projection, "LONG/LAT");
  // The trailing 0 in the second element line leaves three nodes, so that element becomes type 21
  // while the first stays type 25.
  EXPECT_EQ(m.elements.type[1], 25);
  EXPECT_EQ(m.elements.type[2], 21);
  EXPECT_EQ(m.elements.NumNodes(2), 3);
  EXPECT_DOUBLE_EQ(m.nodes.z[1], -3.048);   // feet to metres
  EXPECT_DOUBLE_EQ(m.nodes.z0[5], -6.096);  // the second bed-level array
  // Geographic x and y are stored in radians (2 degrees gives 2 times pi/180) and the unit code
  // never scales them; the log still reports degrees.
  EXPECT_DOUBLE_EQ(m.nodes.x[5], 2.0 * 0.017453292519943295);  // x, y never converted by unit
  EXPECT_NE(Log().find("Min x-coordinate (degree)  : 0\n  Max x-coordinate (degree)  : 2\n"),
            std::string::npos) << Log();
}

TEST_F(Domain, UtmZoneFromTextAndBedLevelAdjustment) {
  dir_.write("sq.mesh", std::string("4\n") + kSquareNodes + kSquareElements);
  // With minimum_depth -1 and thresshold_depth 0, only node 1 (-0.5) lies in (-1, 0]; -2 is below
  // the range, 0.5 is above it, and -1 is not above -1.
  Run("file_name = \"sq.mesh\"\ncoordinate_type = \"UTM-33\"\nminimum_depth = -1\n"
      "thresshold_depth = 0");
  EXPECT_EQ(Mesh().projection, "UTM-33");
  // minimum_depth < z <= thresshold_depth becomes minimum_depth.
  EXPECT_DOUBLE_EQ(Mesh().nodes.z[1], -1.0);  // -0.5
  EXPECT_DOUBLE_EQ(Mesh().nodes.z[2], -2.0);
  EXPECT_DOUBLE_EQ(Mesh().nodes.z[3], 0.5);
  EXPECT_DOUBLE_EQ(Mesh().nodes.z[4], -1.0);
  // Resetting the fixture here lets the second set-up start afresh.
  TearDown();
  SetUp();
  // "zone" 34 wins over the zone in "coordinate_type" and is logged as a disagreement; datum_depth
  // 1 lowers node 3 from 0.5 to -0.5.
  Run("file_name = \"sq.mesh\"\ncoordinate_type = \"UTM-33\"\nzone = 34\ndatum_depth = 1");
  EXPECT_EQ(Mesh().projection, "UTM-34");
  EXPECT_DOUBLE_EQ(Mesh().nodes.z[3], -0.5);
  EXPECT_NE(Log().find("\"coordinate_type\" UTM-33 and \"zone\" 34 disagree"), std::string::npos);
}

// A layered run keeps the 2-D mesh as record 1 and adds the layered record 2; both are logged.
TEST_F(Domain, LayeredRunAddsTheLayeredRecord) {
  dir_.write("sq.mesh", std::string("4 NON-UTM\n") + kSquareNodes + kSquareElements);
  const DomainSettings s = Run(
      "file_name = \"sq.mesh\"\nnumber_of_dimensions = 3\nvertical_mesh_type = 2\n"
      "number_of_layers = 3\nlayer_thickness = 0.3, 0.3, 0.3\nlayered_mesh_file = \"layers.vdsu\"");
  EXPECT_EQ(s.numDimensions, 3);
  EXPECT_EQ(s.layeredMeshFile, dir_.file("layers.vdsu"));
  ASSERT_EQ(g_meshTable.numMeshes, 2);
  const MeshData& m3 = Mesh(2);
  EXPECT_EQ(m3.number, 2);
  EXPECT_EQ(m3.dimension, 3);
  EXPECT_EQ(m3.numLayers, 3);
  // The layered record stacks the 2-D mesh: 2 triangles times 3 layers gives 6 elements, and 4
  // nodes times 4 levels gives 16 nodes.
  EXPECT_EQ(m3.elements.numElements, 6);
  EXPECT_EQ(m3.nodes.numNodes, 16);
  EXPECT_EQ(m3.sections.size(), Mesh(1).sections.size());
  const std::string log = Log();
  for (const char* text : {"Sum of layer thickness is lower than 1", "Vertical discretisation",
                           "Number of sigma layers     : 3", "Number of elements         : 6"})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

using DomainDeath = Domain;

TEST_F(DomainDeath, FaultsStopTheRunWithTheirMessage) {
  // The threadsafe style runs each death case in a fresh process, and each case must exit with
  // code 1 and print a match for its message on stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dir_.write("sq.mesh", std::string("4\n") + kSquareNodes + kSquareElements);
  // Nodes 4 and 3 are listed in swapped order, so a node ID no longer equals its line index.
  dir_.write("ids.mesh", std::string("4 NON-UTM\n1 0 0 0 1\n2 1 0 0 1\n4 1 1 0 1\n3 0 1 0 1\n") +
                             kSquareElements);
  // A directory with a mesh name gets past the open check and must be refused as not a regular
  // file.
  std::filesystem::create_directory(dir_.file("folder.mesh"));
  struct Case { const char* domain; const char* message; };
  const Case cases[] = {
      {"file_name = \"sq.mesh\"\nzone = 0", "Wrong UTM zone"},
      {"file_name = \"sq.mesh\"\nzone = 61", "Wrong UTM zone"},
      {"file_name = \"ids.mesh\"", "The node indicices and IDs must be the same"},
      {"file_name = \"missing.mesh\"", "Unable to open file"},
      {"file_name = \"folder.mesh\"", "not a regular file"},
      {"number_of_meshes = 5\nMesh { file_name = \"sq.mesh\" }\nMesh { file_name = \"sq.mesh\" }\n"
       "Mesh { file_name = \"sq.mesh\" }\nMesh { file_name = \"sq.mesh\" }\n"
       "Mesh { file_name = \"sq.mesh\" }",
       "SetupSpaceDiscretization: Too many meshes"},
      {"number_of_dimensions = 3\nnumber_of_meshes = 3\nMesh { file_name = \"sq.mesh\" }\n"
       "Mesh { file_name = \"sq.mesh\" }\nMesh { file_name = \"sq.mesh\" }\n",
       "SetupSpaceDiscretization: Too many meshes"},
      {"file_name = \"sq.mesh\"\nnumber_of_dimensions = 3\nnumber_of_layers = 0", "\"number_of_layers\" must be at least 1"},
      {"file_name = \"sq.mesh\"\nnumber_of_dimensions = 3\nvertical_mesh_type_overall = 3",
       "vertical_mesh_type_overall: value 3 is not defined"},
      {"file_name = \"sq.mesh\"\nnumber_of_dimensions = 3\nvertical_mesh_type = 2\nnumber_of_layers = 2\n"
       "layer_thickness = 1.2, 0.3", "the top layer would have no thickness"},
      {"file_name = \"sq.mesh\"\nnumber_of_dimensions = 3\nvertical_mesh_type = 3\ntheta = -1",
       "\"theta\" must lie in 0 .. 100"},
      {"file_name = \"sq.mesh\"\nnumber_of_dimensions = 3\nvertical_mesh_type_overall = 2\nz_sigma = -3",
       "lies at or below the lowest bed le"},
      {"file_name = \"sq.mesh\"\nnumber_of_dimensions = 3\nvertical_mesh_type_overall = 2\n"
       "number_of_layers_zlevel = -2", "\"number_of_layers_zlevel\" must lie in 1 .. 10000"},
      {"file_name = \"sq.mesh\"\nnumber_of_dimensions = 3\nvertical_mesh_type_overall = 2\n"
       "constant_layer_thickness_zlevel = 0.01", "the z-levels reach 0.1 m below"},
      {"file_name = \"sq.mesh\"\nnumber_of_dimensions = 4", "must be 2 or 3"},
      {"file_name = \"sq.mesh\"\ncoordinate_type = \"Mercator of my own\"", "Unknown projection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    // The message is matched as a regular expression, so the dots in "0 .. 100" match any
    // character.
    EXPECT_EXIT(Run(c.domain), ::testing::ExitedWithCode(1), c.message);
  }
}

// Parse errors of the .mesh text: each names the file and line.
TEST(MeshFormat, BrokenTextIsRefusedWithFileAndLine) {
  const std::string good = std::string("4 NON-UTM\n") + kSquareNodes + kSquareElements;
  struct Case { std::string text; const char* message; };
  // The extra node lines keep a count of 4 plausible against the file size, so the error comes
  // from the broken line itself.
  const std::string filler = "3 0 0 0 1\n4 0 0 0 1\n";  // room for the node count
  // A 0 in a type-21 element line removes a needed node; only the four-column type 25 turns a 0
  // into a triangle.
  const Case cases[] = {
      {"", "t.mesh: file ends early at line 1"},
      {"NON-UTM 4\n", "t.mesh, line 1: the header line must begin with the number of nodes"},
      {"2000000000 NON-UTM\n1 0 0 0 1\n", "line 1: number of nodes 2000000000 is more than"},
      {"0\n", "the number of nodes must be at least 1"},
      {"4\n1 0 0 0 1\n2 1 0 x 1\n" + filler, "t.mesh, line 3: z \"x\" is not a number"},
      {"4\n1 0 0 0 1\n2 1 0 0\n" + filler, "t.mesh, line 3: missing boundary code"},
      {"4\n1 0 0 0 1 7\n" + filler, "node line has more than 5 fields"},
      {std::string("4\n") + kSquareNodes, "file ends early at line 6 (expected the element header"},
      {std::string("4\n") + kSquareNodes + "2 3 99\n", "unknown element type code 99"},
      {std::string("4\n") + kSquareNodes + "2 4 33\n", "element type 33 is not a 2-D element type"},
      {std::string("4\n") + kSquareNodes + "2 3 21\n1 1 2 3\n", "file ends early at line 8"},
      {std::string("4\n") + kSquareNodes + "2 3 21\n1 1 2 5\n2 1 3 4\n",
       "line 7: node number 5 is larger than the number of nodes (4)"},
      {std::string("4\n") + kSquareNodes + "2 3 21\n1 1 2 -3\n2 1 3 4\n", "is lower than 1"},
      {std::string("4\n") + kSquareNodes + "2 3 21\n1 1 2 0\n2 1 3 4\n",
       "element 1 has 2 nodes, its type 21 needs 3"},
      {std::string("4\n") + kSquareNodes + "2 4 25\n1 1 2 3 4 5\n", "more than 5 fields"},
      {std::string("4\n") + kSquareNodes + "900000000 3 21\n1 1 2 3\n",
       "number of elements 900000000 is more than the rest of the file can hold"},
  };
  for (const Case& c : cases) {
    MeshData m;
    const std::string error = tavrintest::MeshErrorOf([&] { ParseMeshText(m, c.text.data(), c.text.size(), "t.mesh"); });
    // Each case is checked only for the given substring, so the messages may carry more detail
    // around it.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
  }
  // Every prefix of a good file either parses or fails cleanly.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    MeshData m;
    try {
      ParseMeshText(m, good.data(), cut, "t.mesh");
    } catch (const MeshError&) {
    }
  }
  MeshData m;
  // The uncut file parses without throwing, which shows that the failures above come from the
  // truncation.
  ParseMeshText(m, good.data(), good.size(), "t.mesh");
  EXPECT_EQ(m.nodes.numNodes, 4);
  EXPECT_EQ(m.elements.numElements, 2);
}

}  // namespace
