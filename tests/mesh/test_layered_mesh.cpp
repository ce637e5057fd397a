// Layered meshes: sigma distributions, z-levels and the bed fitted to them, the extruded
// columns with their faces, geometry and sections, and node levels as the surface moves.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mesh/Domain.h"
#include "mesh/LayeredMesh.h"
#include "mesh/MeshGeometry.h"

namespace {

// A quadrilateral (0,0)-(10,10) and a triangle on its right edge, bed from `bed(x, y)`, every
// node on the land boundary except the triangle's tip (open boundary, code 2).
template <class Bed>
MeshData TwoColumnMesh(Bed bed) {
  MeshData m;
  m.projection = "NON-UTM";
  const double xy[5][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {20, 5}};
  AllocateNodes(m.nodes, 5);
  for (int n = 0; n < 5; ++n) AddNode(m.nodes, n + 1, xy[n][0], xy[n][1], bed(xy[n][0], xy[n][1]), n == 4 ? 2 : 1);
  AllocateElementsBasic(m.elements, 2, 7);
  const std::int32_t quad[4] = {1, 2, 3, 4}, tri[3] = {2, 5, 3};
  AddElement(m.elements, 1, 25, 4, quad);
  AddElement(m.elements, 2, 21, 3, tri);
  std::vector<std::string> warnings;
  SetupMeshGeometry(m, warnings);
  m.nodes.z0 = m.nodes.z;
  m.number = 1;
  return m;
}

std::shared_ptr<VerticalMesh> Vertical(const VerticalSpec& spec) {
  auto vm = std::make_shared<VerticalMesh>();
  vm->spec = spec;
  std::vector<std::string> warnings;
  vm->sigmaLevels = SigmaLevels(spec, warnings);
  if (spec.kind == 2) vm->zInterfaces = ZLevelInterfaces(spec);
  return vm;
}

// Every element is closed: the sum of area x outward normal over its faces vanishes.
void ExpectClosedElements(const MeshData& m) {
  const std::int32_t ne = m.elements.numElements;
  std::vector<double> sx(ne + 1, 0.0), sy(ne + 1, 0.0), sz(ne + 1, 0.0), scale(ne + 1, 0.0);
  const FaceTable& fc = m.faces;
  for (std::int32_t f = 1; f <= fc.numFaces; ++f)
    for (const std::int32_t e : {fc.left[f], fc.right[f]}) {
      if (e == 0) continue;
      const double sign = e == fc.left[f] ? 1.0 : -1.0;
      sx[e] += sign * fc.area[f] * fc.nx[f];
      sy[e] += sign * fc.area[f] * fc.ny[f];
      sz[e] += sign * fc.area[f] * fc.nz[f];
      scale[e] += fc.area[f];
    }
  for (std::int32_t e = 1; e <= ne; ++e) {
    EXPECT_NEAR(sx[e], 0.0, 1e-10 * scale[e]) << "element " << e;
    EXPECT_NEAR(sy[e], 0.0, 1e-10 * scale[e]) << "element " << e;
    EXPECT_NEAR(sz[e], 0.0, 1e-10 * scale[e]) << "element " << e;
  }
}

// The face table the generic face search builds from the same elements.
void ExpectFacesAsGenericSearch(const MeshData& m) {
  MeshData copy;
  copy.projection = m.projection;
  copy.nodes = m.nodes;
  copy.elements = m.elements;
  CalcFaces(copy, 2);
  ASSERT_EQ(copy.faces.numFaces, m.faces.numFaces);
  EXPECT_EQ(copy.faces.left, m.faces.left);
  EXPECT_EQ(copy.faces.right, m.faces.right);
  EXPECT_EQ(copy.faces.leftLocal, m.faces.leftLocal);
  EXPECT_EQ(copy.faces.rightLocal, m.faces.rightLocal);
}

class LayeredMesh : public ::testing::Test {
 protected:
  void SetUp() override { ResetMeshTables(); }
  void TearDown() override { ResetMeshTables(); }
};

TEST_F(LayeredMesh, SigmaColumnsOnATiltedBed) {
  const MeshData m2 = TwoColumnMesh([](double x, double y) { return -2.0 - 0.2 * x - 0.1 * y; });
  VerticalSpec spec;
  spec.numSigma = 4;
  MeshData m3;
  std::vector<std::string> warnings;
  SetupLayeredMesh(m2, Vertical(spec), m3, warnings);
  EXPECT_TRUE(warnings.empty());
  const VerticalMesh& vm = *m3.vertical;
  EXPECT_EQ(m3.dimension, 3);
  EXPECT_EQ(m3.numLayers, 4);
  EXPECT_EQ(m3.verticalKind, 1);
  ASSERT_EQ(m3.nodes.numNodes, 5 * 5);
  ASSERT_EQ(m3.elements.numElements, 2 * 4);
  EXPECT_EQ(m3.faces.numFaces, 2 * 5 + 6 * 4);
  ExpectFacesAsGenericSearch(m3);
  ExpectClosedElements(m3);

  // Nodes of a column from the bed to the surface (datum), at the equidistant fractions.
  for (std::int32_t c = 1; c <= 5; ++c)
    for (std::int32_t j = 0; j <= 4; ++j) {
      const std::int32_t n = vm.nodeColumnStart[c] + j;
      EXPECT_NEAR(m3.nodes.z[n], m2.nodes.z[c] * (1.0 - 0.25 * j), 1e-12);
      EXPECT_NEAR(m3.nodes.sigma[n], 0.25 * j, 1e-12);
      EXPECT_EQ(m3.nodes.z0[n], m2.nodes.z[c]);
    }
  // Layer volumes: a quarter of area x the element's own depth.
  for (std::int32_t e3 = 1; e3 <= 8; ++e3) {
    const std::int32_t e = vm.columnOfElement[e3];
    EXPECT_NEAR(m3.elements.volume[e3], 0.25 * m2.elements.area[e] * -m2.elements.zc[e], 1e-9);
  }
  // Side faces are vertical with unit horizontal normals; the bed facet of the triangle column
  // has the area and downward normal of the tilted plane, the surface facets point up.
  const FaceTable& fc = m3.faces;
  for (std::int32_t f = 1; f <= fc.numFaces; ++f) {
    const std::int32_t local = fc.leftLocal[f];
    if (local >= 3) {
      EXPECT_EQ(fc.nz[f], 0.0);
      EXPECT_NEAR(std::hypot(fc.nx[f], fc.ny[f]), 1.0, 1e-14);
    } else if (local == 2 && fc.right[f] == 0) {
      EXPECT_NEAR(fc.nz[f], 1.0, 1e-14);
      EXPECT_NEAR(fc.area[f], m2.elements.area[vm.columnOfElement[fc.left[f]]], 1e-9);
    }
  }
  std::int32_t bedFace = 0;
  for (std::int32_t f = 1; f <= fc.numFaces; ++f)
    if (fc.left[f] == vm.elementColumnStart[2] && fc.leftLocal[f] == 1) bedFace = f;
  ASSERT_NE(bedFace, 0);
  EXPECT_EQ(fc.right[bedFace], 0);
  const double plane = std::sqrt(1.0 + 0.2 * 0.2 + 0.1 * 0.1);
  EXPECT_NEAR(fc.area[bedFace], m2.elements.area[2] * plane, 1e-9);
  EXPECT_NEAR(fc.nz[bedFace], -1.0 / plane, 1e-12);
  EXPECT_NEAR(fc.nx[bedFace], -0.2 / plane, 1e-12);

  // Sections: each 2-D section's faces in every layer.
  ASSERT_EQ(m3.sections.size(), m2.sections.size());
  for (std::size_t s = 0; s < m3.sections.size(); ++s) {
    EXPECT_EQ(m3.sections[s].code, m2.sections[s].code);
    EXPECT_EQ(m3.sections[s].NumFaces(), 4 * m2.sections[s].NumFaces());
  }
}

TEST_F(LayeredMesh, ZLevelsStayAndSigmaNodesKeepTheirFractionsAsTheSurfaceMoves) {
  // Beds from -10 m (x = 0) to -3 m (x = 20); z-levels of 2 m from -10 m up to z_sigma = -2 m.
  const MeshData m2 = TwoColumnMesh([](double x, double) { return -10.0 + 0.35 * x; });
  VerticalSpec spec;
  spec.kind = 2;
  spec.numSigma = 3;
  spec.zSigma = -2.0;
  spec.numZ = 4;
  spec.zThickness.assign(4, 2.0);
  MeshData m3;
  std::vector<std::string> warnings;
  SetupLayeredMesh(m2, Vertical(spec), m3, warnings);
  const VerticalMesh& vm = *m3.vertical;
  EXPECT_EQ(m3.numLayers, 7);
  EXPECT_EQ(m3.numZLevels, 4);
  // Beds -10, -6.5, -6.5, -10 and -3 m reach 4, 3, 3, 4 and 1 z-layers; the columns at x = 0
  // stop where the quadrilateral's column (its shallowest corner) does.
  const std::int32_t zLayers[6] = {0, 3, 3, 3, 3, 1};
  for (std::int32_t c = 1; c <= 5; ++c) EXPECT_EQ(vm.nodeZLayers[c], zLayers[c]) << "column " << c;
  EXPECT_EQ(vm.NumElementLayers(1), 6);  // the shallowest corner decides
  EXPECT_EQ(vm.NumElementLayers(2), 4);
  EXPECT_EQ(m3.nodes.z[vm.nodeColumnStart[1]], -8.0);
  EXPECT_EQ(m3.nodes.z[vm.nodeColumnStart[2]], -6.5);
  MeshData check = m3;  // every layered node belongs to an element
  std::vector<std::string> unused;
  EXPECT_NO_THROW(ValidateMesh(check, unused));
  ExpectFacesAsGenericSearch(m3);
  ExpectClosedElements(m3);

  std::vector<double> before = m3.nodes.z;
  for (const double eta : {1.5, -1.0}) {
    std::vector<double> etaNode(6, eta), etaElement(3, eta);
    UpdateLayerLevels(m3, m2, etaNode, etaElement);
    for (std::int32_t c = 1; c <= 5; ++c) {
      const std::int32_t first = vm.nodeColumnStart[c], nz = vm.nodeZLayers[c];
      for (std::int32_t j = 0; j <= nz; ++j) EXPECT_EQ(m3.nodes.z[first + j], before[first + j]);
      const double bottom = m3.nodes.z[first + nz];
      for (std::int32_t k = 0; k <= 3; ++k)
        EXPECT_NEAR((m3.nodes.z[first + nz + k] - bottom) / (eta - bottom), k / 3.0, 1e-12);
      EXPECT_NEAR(m3.nodes.sigma[first + nz + 3], 1.0, 1e-15);
    }
    // The layers of a column hold area x (surface - mean bottom of the column).
    for (std::int32_t e = 1; e <= 2; ++e) {
      double sum = 0.0, bottom = 0.0;
      for (std::int32_t l = 1; l <= vm.NumElementLayers(e); ++l) sum += m3.elements.volume[vm.elementColumnStart[e] + l - 1];
      const std::int32_t e3 = vm.elementColumnStart[e];
      const std::int32_t corners = m2.elements.NumNodes(e);
      for (std::int32_t k = 1; k <= corners; ++k) bottom += m3.nodes.z[m3.elements.Node(e3, k)];
      EXPECT_NEAR(sum, m2.elements.area[e] * (eta - bottom / corners), 1e-9) << "element " << e;
    }
  }
}

TEST(VerticalMesh, SigmaDistributions) {
  std::vector<std::string> warnings;
  VerticalSpec spec;
  const std::vector<double> equidistant = SigmaLevels(spec, warnings);
  ASSERT_EQ(equidistant.size(), 11u);
  for (int k = 0; k <= 10; ++k) EXPECT_NEAR(equidistant[k], 0.1 * k, 1e-15);

  struct Given { std::vector<double> thickness; std::vector<double> levels; const char* warning; };
  const Given given[] = {
      {{0.3, 0.3, 0.3}, {0.0, 0.3, 0.6, 1.0}, "Sum of layer thickness is lower than 1"},
      {{0.5, 0.4, 0.2}, {0.0, 0.5, 0.9, 1.0}, "Sum of layer thickness is larger than 1"},
      {{0.2, 0.3, 0.5}, {0.0, 0.2, 0.5, 1.0}, nullptr},
  };
  spec.sigmaType = 2;
  spec.numSigma = 3;
  for (const Given& g : given) {
    warnings.clear();
    spec.sigmaThickness = g.thickness;
    const std::vector<double> p = SigmaLevels(spec, warnings);
    ASSERT_EQ(p.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], g.levels[k], 1e-12);
    if (g.warning != nullptr) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], g.warning);
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }

  // Stretched: levels rise from 0 to 1; theta 0 gives equidistant layers, a growing theta layers
  // thinning towards the surface (b = 0) or symmetrically towards both ends (b = 1), sigma_c = 1
  // equidistant ones whatever theta; a large theta does not overflow.
  spec.sigmaType = 3;
  spec.numSigma = 8;
  auto levels = [&](double sc, double b, double theta) {
    spec.sigmaC = sc;
    spec.b = b;
    spec.theta = theta;
    const std::vector<double> p = SigmaLevels(spec, warnings);
    EXPECT_EQ(p.size(), 9u);
    EXPECT_NEAR(p.front(), 0.0, 1e-15);
    EXPECT_NEAR(p.back(), 1.0, 1e-15);
    for (std::size_t k = 1; k < p.size(); ++k) EXPECT_GT(p[k], p[k - 1]) << sc << " " << b << " " << theta;
    return p;
  };
  EXPECT_NEAR(levels(0.0, 0.0, 0.0)[4], 0.5, 1e-12);
  EXPECT_NEAR(levels(1.0, 0.6, 6.0)[3], 0.375, 1e-12);
  levels(0.3, 0.6, 2.0);
  const std::vector<double> top = levels(0.0, 0.0, 8.0), ends = levels(0.0, 1.0, 6.0);
  EXPECT_LT(100 * (top[8] - top[7]), top[1] - top[0]);
  for (int k = 0; k <= 8; ++k) EXPECT_NEAR(ends[k] + ends[8 - k], 1.0, 1e-12) << k;
  EXPECT_LT(ends[1] - ends[0], 0.5 * (ends[5] - ends[4]));
  EXPECT_TRUE(std::isfinite(StretchedSigmaPosition(-0.5, 0.0, 0.5, 100.0)));
  spec.b = 0.0;

  // Thicknesses that leave the top layer nothing, and stretchings that merge levels.
  spec.sigmaType = 2;
  spec.numSigma = 3;
  spec.sigmaThickness = {0.6, 0.5, 0.2};
  EXPECT_THROW(SigmaLevels(spec, warnings), MeshError);
  spec.sigmaThickness = {0.6, 0.0, 0.2};
  EXPECT_THROW(SigmaLevels(spec, warnings), MeshError);
  spec.sigmaType = 3;
  spec.numSigma = 50;
  spec.theta = 100.0;
  EXPECT_THROW(SigmaLevels(spec, warnings), MeshError);
}

TEST(VerticalMesh, BedFittedToTheZLevels) {
  VerticalSpec spec;
  spec.kind = 2;
  spec.zSigma = -2.0;
  spec.zThickness.assign(4, 2.0);
  const std::vector<double> zi = ZLevelInterfaces(spec);
  ASSERT_EQ(zi, (std::vector<double>{-10, -8, -6, -4, -2}));
  EXPECT_EQ(ColumnZLayers(zi, -10.0), 4);
  EXPECT_EQ(ColumnZLayers(zi, -6.0), 2);  // on an interface: the layers above it
  EXPECT_EQ(ColumnZLayers(zi, -1.0), 0);

  // Beds 0.05, 0.3 and 1 m below a z-level; type 2 raises the first, type 3 (a tenth of the
  // 2 m layer) the first two; type 1 none.
  const double beds[3] = {-6.05, -6.3, -7.0};
  for (const auto& [type, raised] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{3, 2}}) {
    MeshData m;
    AllocateNodes(m.nodes, 3);
    for (int n = 0; n < 3; ++n) AddNode(m.nodes, n + 1, n, 0, beds[n], 1);
    spec.bedAdjustment = type;
    spec.minimumThickness = 0.1;
    spec.cutCellFactor = 0.2;
    EXPECT_EQ(AdjustBedToZLevels(m, spec, zi), raised) << "type " << type;
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(m.nodes.z[n], n <= raised ? -6.0 : beds[n - 1]);
  }
}

}  // namespace
