/*
 * Builds the vertical layering of a mesh: either sigma layers only, or sigma layers over fixed
 * z-levels. ReadVerticalSpec reads and checks the settings into a VerticalSpec. SigmaLevels and
 * ZLevelInterfaces turn that spec into relative sigma levels, 0 at the bottom to 1 at the surface,
 * and absolute z-level interfaces listed from the bottom up. AdjustBedToZLevels may raise 2D bed
 * levels onto those interfaces. UpdateLayerLevels reads the same arrays from the 3D mesh's
 * vertical data to set node levels, sigma coordinates and element volumes from surface elevations.
 */
#include "mesh/VerticalMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Log.h"
#include "mesh/MeshGeometry.h"
#include "setup/SetupFile.h"

namespace {

std::string Num(double v) { return FormatNumber(v); }
std::string Int(std::int64_t v) { return std::to_string(v); }

// Relative thickness sums within this distance of 1 count as 1.
constexpr double kSumTolerance = 1e-9;

}  // namespace

// Resets spec, so any setting not read keeps VerticalSpec's default. lowestBed, the deepest bed
// level, gives z_sigma its default and its lower bound. For the sigma-only kind the function
// returns before any z-level setting is read.
void ReadVerticalSpec(VerticalSpec& spec, double lowestBed) {
  spec = VerticalSpec{};
  SkfReadOption("vertical_mesh_type_overall", spec.kind, {1, 2}, 1);
  SkfReadInt("number_of_layers", spec.numSigma, 10);
  if (spec.numSigma < 1)
    throw MeshError("DOMAIN: \"number_of_layers\" must be at least 1, not " + Int(spec.numSigma));
  if (spec.numSigma > 10000)
    throw MeshError("DOMAIN: \"number_of_layers\" " + Int(spec.numSigma) + " is more than 10000");
  SkfReadOption("vertical_mesh_type", spec.sigmaType, {1, 2, 3}, 1);
  if (spec.sigmaType == 2) {
    // A nonzero result or an empty array counts as the thickness list being absent.
    if (SkfReadDoubleArray("layer_thickness", spec.sigmaThickness) != 0 || spec.sigmaThickness.empty())
      throw MeshError("DOMAIN: \"vertical_mesh_type\" 2 needs \"layer_thickness\" with " +
                      Int(spec.numSigma) + " relative thicknesses");
    if (static_cast<std::int32_t>(spec.sigmaThickness.size()) != spec.numSigma)
      throw MeshError("DOMAIN: \"layer_thickness\" holds " + Int(static_cast<std::int64_t>(spec.sigmaThickness.size())) +
                      " values for " + Int(spec.numSigma) + " layers (\"number_of_layers\")");
  } else if (spec.sigmaType == 3) {
    SkfReadDouble("sigma_c", spec.sigmaC, 0.0);
    SkfReadDouble("b", spec.b, 0.0);
    SkfReadDouble("theta", spec.theta, 2.0);
    // Negated ranges make a NaN fail the check as well.
    if (!(spec.sigmaC >= 0.0 && spec.sigmaC <= 1.0))
      throw MeshError("DOMAIN: \"sigma_c\" must lie in 0 .. 1, not " + Num(spec.sigmaC));
    if (!(spec.b >= 0.0 && spec.b <= 1.0))
      throw MeshError("DOMAIN: \"b\" must lie in 0 .. 1, not " + Num(spec.b));
    if (!(spec.theta >= 0.0 && spec.theta <= 100.0))
      throw MeshError("DOMAIN: \"theta\" must lie in 0 .. 100, not " + Num(spec.theta));
  }
  if (spec.kind != 2) return;

  // Sigma layers over z-levels.
  spec.zSigma = 0.5 * lowestBed;
  // With a lowest bed of -40 m, z_sigma defaults to -20 m; it must lie strictly above the lowest
  // bed.
  SkfReadDouble("z_sigma", spec.zSigma, 0.5 * lowestBed);
  if (!std::isfinite(spec.zSigma) || spec.zSigma <= lowestBed)
    throw MeshError("DOMAIN: \"z_sigma\" " + Num(spec.zSigma) + " m lies at or below the lowest bed level " +
                    Num(lowestBed) + " m: no column would have z-levels (\"vertical_mesh_type_overall\" 1 "
                    "gives sigma layers only)");
  spec.numZ = 10;
  SkfReadInt("number_of_layers_zlevel", spec.numZ, 10);
  if (spec.numZ < 1 || spec.numZ > 10000)
    throw MeshError("DOMAIN: \"number_of_layers_zlevel\" must lie in 1 .. 10000, not " + Int(spec.numZ));
  SkfReadOption("vertical_mesh_type_zlevel", spec.zType, {1, 2}, 1);
  const double span = spec.zSigma - lowestBed;
  if (spec.zType == 1) {
    // The default stack reaches exactly from z_sigma down to the lowest bed.
    const double def = span / spec.numZ;
    spec.zConstant = def;
    SkfReadDouble("constant_layer_thickness_zlevel", spec.zConstant, def);
    if (!(spec.zConstant > 0.0) || !std::isfinite(spec.zConstant))
      throw MeshError("DOMAIN: \"constant_layer_thickness_zlevel\" must be positive, not " + Num(spec.zConstant));
    spec.zThickness.assign(static_cast<std::size_t>(spec.numZ), spec.zConstant);
  } else {
    if (SkfReadDoubleArray("variable_layer_thickness_zlevel", spec.zThickness) != 0 || spec.zThickness.empty())
      throw MeshError("DOMAIN: \"vertical_mesh_type_zlevel\" 2 needs \"variable_layer_thickness_zlevel\" with " +
                      Int(spec.numZ) + " thicknesses");
    if (static_cast<std::int32_t>(spec.zThickness.size()) != spec.numZ)
      throw MeshError("DOMAIN: \"variable_layer_thickness_zlevel\" holds " +
                      Int(static_cast<std::int64_t>(spec.zThickness.size())) + " values for " + Int(spec.numZ) +
                      " z-levels (\"number_of_layers_zlevel\")");
    for (std::size_t k = 0; k < spec.zThickness.size(); ++k)
      if (!(spec.zThickness[k] > 0.0) || !std::isfinite(spec.zThickness[k]))
        throw MeshError("DOMAIN: \"variable_layer_thickness_zlevel\" value " + Int(static_cast<std::int64_t>(k + 1)) +
                        " must be positive, not " + Num(spec.zThickness[k]));
  }
  double sum = 0.0;
  for (const double t : spec.zThickness) sum += t;
  // The stack must reach the deepest bed, allowing a small relative and absolute slack; reaching
  // deeper is allowed. With a 20 m span, layers summing to 19.9 m fail.
  if (sum < span * (1.0 - 1e-9) - 1e-9)
    throw MeshError("DOMAIN: the z-levels reach " + Num(sum) + " m below \"z_sigma\" " + Num(spec.zSigma) +
                    " m, down to " + Num(spec.zSigma - sum) + " m, above the lowest bed level " + Num(lowestBed) +
                    " m: thicker or more z-levels are needed");

  SkfReadOption("type_of_bathymetry_adjustment", spec.bedAdjustment, {1, 2, 3}, 1);
  if (spec.bedAdjustment >= 2) {
    // zThickness.front() is the lowest z-level, as ZLevelInterfaces stacks them, so the default
    // minimum is 1 % of its thickness.
    const double def = spec.zThickness.front() / 100.0;
    spec.minimumThickness = def;
    SkfReadDouble("minimum_layer_thickness_zlevel", spec.minimumThickness, def);
    if (!(spec.minimumThickness >= 0.0) || !std::isfinite(spec.minimumThickness))
      throw MeshError("DOMAIN: \"minimum_layer_thickness_zlevel\" must not be negative, not " +
                      Num(spec.minimumThickness));
  }
  if (spec.bedAdjustment == 3) {
    SkfReadDouble("area_factor_cutcell", spec.cutCellFactor, 0.1);
    if (!(spec.cutCellFactor >= 0.0 && spec.cutCellFactor <= 1.0))
      throw MeshError("DOMAIN: \"area_factor_cutcell\" must lie in 0 .. 1, not " + Num(spec.cutCellFactor));
  }
}

// Maps s from -1 (bed) to 0 (surface) to a relative level. The result blends sinh and tanh
// stretching, weighted by b, and mixes that blend with the linear profile by sigmaC. At s = -1
// both parts are -1 and at s = 0 both are 0, so the ends stay 0 and 1 for any parameters.
double StretchedSigmaPosition(double s, double sigmaC, double b, double theta) {
  double c = s;  // the limit theta -> 0: both parts of the blend become linear
  if (theta > 1e-8) {
    // sinh(theta s)/sinh(theta) with t = -s in [0, 1], in exponentials that cannot overflow.
    const double t = -s;
    const double sinhPart = -std::exp(theta * (t - 1.0)) * std::expm1(-2.0 * theta * t) / std::expm1(-2.0 * theta);
    const double h = std::tanh(0.5 * theta);
    const double tanhPart = (std::tanh(theta * (s + 0.5)) - h) / (2.0 * h);
    c = (1.0 - b) * sinhPart + b * tanhPart;
  }
  return 1.0 + sigmaC * s + (1.0 - sigmaC) * c;
}

// Returns numSigma + 1 relative levels, p[0] = 0 at the bottom to p[numSigma] = 1 at the surface.
// Given thicknesses are summed from the bottom. A sum other than 1 only warns, because the last
// level is forced to 1: thicknesses 0.3, 0.3, 0.3 give levels 0, 0.3, 0.6, 1 and a top layer of
// 0.4.
std::vector<double> SigmaLevels(const VerticalSpec& spec, std::vector<std::string>& warnings) {
  const std::int32_t ns = spec.numSigma;
  if (ns < 1) throw MeshError("DOMAIN: \"number_of_layers\" must be at least 1, not " + Int(ns));
  std::vector<double> p(static_cast<std::size_t>(ns) + 1, 0.0);
  if (spec.sigmaType == 2) {
    if (static_cast<std::int32_t>(spec.sigmaThickness.size()) != ns)
      throw MeshError("DOMAIN: \"layer_thickness\" needs " + Int(ns) + " values");
    double sum = 0.0;
    for (std::int32_t k = 1; k <= ns; ++k) {
      const double t = spec.sigmaThickness[static_cast<std::size_t>(k - 1)];
      if (!(t > 0.0) || !std::isfinite(t))
        throw MeshError("DOMAIN: \"layer_thickness\" value " + Int(k) + " must be positive, not " + Num(t));
      sum += t;
      p[static_cast<std::size_t>(k)] = sum;
    }
    if (sum < 1.0 - kSumTolerance) warnings.push_back("Sum of layer thickness is lower than 1");
    if (sum > 1.0 + kSumTolerance) warnings.push_back("Sum of layer thickness is larger than 1");
    // The top layer takes what is left up to the surface; it must keep a thickness.
    if (p[static_cast<std::size_t>(ns - 1)] >= 1.0 - kSumTolerance)
      throw MeshError("DOMAIN: \"layer_thickness\" sums to " + Num(p[static_cast<std::size_t>(ns - 1)]) +
                      " below the top layer: the top layer would have no thickness");
  } else {
    // For 4 equidistant layers, s runs -1, -0.75, ..., 0 and p is 0, 0.25, 0.5, 0.75, 1.
    for (std::int32_t k = 0; k <= ns; ++k) {
      const double s = static_cast<double>(k) / ns - 1.0;
      p[static_cast<std::size_t>(k)] =
          spec.sigmaType == 3 ? StretchedSigmaPosition(s, spec.sigmaC, spec.b, spec.theta) : 1.0 + s;
    }
  }
  p.front() = 0.0;
  p.back() = 1.0;
  for (std::int32_t k = 1; k <= ns; ++k)
    if (!(p[static_cast<std::size_t>(k)] > p[static_cast<std::size_t>(k - 1)]))
      throw MeshError("DOMAIN: sigma layer " + Int(k) + " has no thickness (relative levels " +
                      Num(p[static_cast<std::size_t>(k - 1)]) + " and " + Num(p[static_cast<std::size_t>(k)]) +
                      "): the stretching (\"theta\", \"b\", \"sigma_c\") is too strong for " + Int(ns) + " layers");
  return p;
}

// Interfaces run from the bottom up, one more than the thicknesses, so zThickness[0] is the lowest
// z-level. Thicknesses 3, 2 under a z_sigma of -10 give -15, -12, -10.
std::vector<double> ZLevelInterfaces(const VerticalSpec& spec) {
  std::vector<double> z(spec.zThickness.size() + 1, spec.zSigma);
  // From z_sigma downwards, so that the top interface is z_sigma exactly.
  for (std::size_t k = spec.zThickness.size(); k > 0; --k) z[k - 1] = z[k] - spec.zThickness[k - 1];
  return z;
}

// Counts the interfaces, lowest excluded, that lie strictly above the bed, that is the z-layers
// the column reaches into. With -15, -12, -10, a bed of -13 gives 2 and a bed of exactly -12 gives
// 1.
std::int32_t ColumnZLayers(const std::vector<double>& interfaces, double bed) {
  std::int32_t count = 0;
  for (std::size_t k = interfaces.size(); k > 1; --k)
    if (interfaces[k - 1] > bed) ++count;
  return count;
}

// For each node with its bed below z_sigma, finds the lowest interface strictly above the bed. If
// the part of that layer left above the bed is thinner than the threshold, the bed is raised onto
// the interface. Type 3 may raise the threshold to a fraction of the full layer. With interfaces
// -15, -12, -10 and a minimum of 0.02, a bed of -12.01 becomes -12. Returns how many beds were
// raised.
std::int32_t AdjustBedToZLevels(MeshData& mesh2d, const VerticalSpec& spec,
                                const std::vector<double>& interfaces) {
  if (spec.kind != 2 || spec.bedAdjustment < 2 || interfaces.size() < 2) return 0;
  NodeTable& nd = mesh2d.nodes;
  std::int32_t raised = 0;
  for (std::int32_t n = 1; n <= nd.numNodes; ++n) {
    const double bed = nd.z[n];
    if (bed >= interfaces.back()) continue;
    // The lowest interface above the bed and the full thickness of the layer it closes.
    std::size_t k = 1;
    while (k + 1 < interfaces.size() && interfaces[k] <= bed) ++k;
    const double top = interfaces[k];
    const double full = top - interfaces[k - 1];
    double threshold = spec.minimumThickness;
    if (spec.bedAdjustment == 3) threshold = std::max(threshold, spec.cutCellFactor * full);
    if (top - bed < threshold) {
      nd.z[n] = top;
      ++raised;
    }
  }
  return raised;
}

// Each 2D node c owns a run of 3D nodes from nodeColumnStart[c]: a bottom node, then the top
// nodeZLayers[c] z-level interfaces, then numSigma + 1 sigma levels. The sigma levels span from
// the top of the z-levels, or from the bed if there are none, to the surface. The first sigma
// level lands on the last z-level node.
void UpdateLayerLevels(MeshData& m3, const MeshData& m2, const std::vector<double>& etaNode,
                       const std::vector<double>& etaElement) {
  const VerticalMesh& vm = *m3.vertical;
  const std::int32_t ns = vm.spec.numSigma;
  const std::vector<double>& p = vm.sigmaLevels;
  const std::vector<double>& zi = vm.zInterfaces;
  const std::int32_t nzAll = zi.empty() ? 0 : static_cast<std::int32_t>(zi.size()) - 1;
  NodeTable& nd = m3.nodes;
  if (nd.sigma.size() != nd.z.size()) nd.sigma.assign(nd.z.size(), 0.0);

  // Node levels, column by column.
  for (std::int32_t c = 1; c <= m2.nodes.numNodes; ++c) {
    const std::int32_t first = vm.nodeColumnStart[c];
    const std::int32_t nz = vm.nodeZLayers[c];
    const double bed = m2.nodes.z[c];
    const double bottom = nz > 0 ? zi.back() : bed;  // bottom of the sigma part
    // A surface at or below the bottom of the sigma part gives depth 0, collapsing every sigma
    // level onto that bottom.
    const double depth = std::max(etaNode[static_cast<std::size_t>(c)] - bottom, 0.0);
    // A column cut short above its bed (no element reaches deeper) starts on a z-level.
    nd.z[first] = nz > 0 && ColumnZLayers(zi, bed) > nz ? zi[static_cast<std::size_t>(nzAll - nz)] : bed;
    // With 5 z-levels in all and nz = 2, the z-level nodes are zi[4] and zi[5]. The bottom node
    // set above is then zi[3] rather than the bed whenever the bed lies below zi[3].
    for (std::int32_t j = 1; j <= nz; ++j) nd.z[first + j] = zi[static_cast<std::size_t>(nzAll - nz + j)];
    for (std::int32_t k = 0; k <= ns; ++k)
      nd.z[first + nz + k] = bottom + p[static_cast<std::size_t>(k)] * depth;
    const std::int32_t last = first + nz + ns;
    const double span = nd.z[last] - nd.z[first];
    // A column of zero height, such as a dry sigma-only node, falls back to the relative sigma
    // levels, with 0 for any z-level node.
    for (std::int32_t j = 0; j <= nz + ns; ++j)
      nd.sigma[first + j] = span > 0.0 ? (nd.z[first + j] - nd.z[first]) / span
                                       : p[static_cast<std::size_t>(std::max(j - nz, 0))];
  }
  CalcNodeValues(m3);

  // Volumes from the element's own water column: fixed z-layers take the mean of their corner
  // thicknesses, sigma layers their share of the depth between the mean bottom of the sigma
  // part at the corners and the element's surface.
  ElementTable& el = m3.elements;
  const ElementTable& el2 = m2.elements;
  // An element's layers count from the bed (l = 1) to the surface. The top numSigma layers are
  // sigma layers, sized from the element's own depth. The rest are z-layers, sized from the corner
  // columns, whose surface node is taken as nodeColumnStart[c + 1] - 1.
  for (std::int32_t e = 1; e <= el2.numElements; ++e) {
    const std::int32_t layers = vm.NumElementLayers(e);
    const std::int32_t corners = el2.NumNodes(e);
    const double area = el2.area[e];
    double sigmaBottom = 0.0;
    // Index nodeColumnStart + nodeZLayers is the lowest sigma level of each corner's column.
    for (std::int32_t k = 1; k <= corners; ++k) {
      const std::int32_t c = el2.Node(e, k);
      sigmaBottom += nd.z[vm.nodeColumnStart[c] + vm.nodeZLayers[c]];
    }
    sigmaBottom /= corners;
    const double depth = std::max(etaElement[static_cast<std::size_t>(e)] - sigmaBottom, 0.0);
    for (std::int32_t l = 1; l <= layers; ++l) {
      const std::int32_t e3 = vm.elementColumnStart[e] + l - 1;
      const std::int32_t fromTop = layers - l;  // 0 for the surface layer
      if (fromTop < ns) {
        const std::size_t k = static_cast<std::size_t>(ns - fromTop);
        el.volume[e3] = area * (p[k] - p[k - 1]) * depth;
      } else {
        double h = 0.0;
        for (std::int32_t k = 1; k <= corners; ++k) {
          const std::int32_t c = el2.Node(e, k);
          // With numSigma 3, fromTop 3 picks the node at the bottom of the sigma part, so h adds
          // the thickness of the highest z-layer at that corner.
          const std::int32_t top = vm.nodeColumnStart[c + 1] - 1 - fromTop;
          h += nd.z[top] - nd.z[top - 1];
        }
        el.volume[e3] = area * h / corners;
      }
    }
  }
}

// Returns no lines when the mesh has no vertical data. Otherwise it gives the settings and a table
// of sigma layers, plus a z-level table for sigma over z-levels; both tables are listed from the
// bottom up.
std::vector<std::string> VerticalInformationLines(const MeshData& m3) {
  std::vector<std::string> out;
  if (!m3.vertical) return out;
  const VerticalMesh& vm = *m3.vertical;
  const VerticalSpec& s = vm.spec;
  out.push_back("Vertical discretisation");
  out.push_back(MeshLogLine("Vertical mesh type", s.kind == 1 ? "1 (sigma)" : "2 (sigma/z-level)"));
  out.push_back(MeshLogLine("Number of layers", Int(m3.numLayers)));
  out.push_back(MeshLogLine("Number of sigma layers", Int(m3.numSigmaLayers)));
  out.push_back(MeshLogLine("Number of z-levels", Int(m3.numZLevels)));
  static const char* const kSigmaTypes[] = {"", "1 (equidistant)", "2 (given thicknesses)", "3 (stretched)"};
  // The clamp keeps the index inside the table, so an unexpected type shows as 1 or 3 and the
  // empty first entry is never used.
  out.push_back(MeshLogLine("Sigma distribution", kSigmaTypes[std::clamp(s.sigmaType, 1, 3)]));
  if (s.kind == 2) {
    out.push_back(MeshLogLine("z_sigma (m)", Num(s.zSigma)));
    out.push_back(MeshLogLine("Bottom of z-levels (m)", Num(vm.zInterfaces.front())));
    out.push_back(MeshLogLine("Bathymetry adjustment", Int(s.bedAdjustment)));
  }
  out.push_back("  layer      relative level  relative thickness");
  for (std::size_t k = 1; k < vm.sigmaLevels.size(); ++k) {
    std::string row = Int(static_cast<std::int64_t>(k));
    // Right-aligns each value in a fixed width. min keeps the padding count from wrapping when a
    // value is wider; such a value just widens the row.
    row = std::string(7 - std::min<std::size_t>(row.size(), 7), ' ') + row;
    std::string level = Num(vm.sigmaLevels[k]), thick = Num(vm.sigmaLevels[k] - vm.sigmaLevels[k - 1]);
    row += std::string(20 - std::min<std::size_t>(level.size(), 20), ' ') + level;
    row += std::string(20 - std::min<std::size_t>(thick.size(), 20), ' ') + thick;
    out.push_back(row);
  }
  if (s.kind == 2) {
    out.push_back("  z-level         top (m)   thickness (m)");
    for (std::size_t k = 1; k < vm.zInterfaces.size(); ++k) {
      std::string row = Int(static_cast<std::int64_t>(k));
      row = std::string(9 - std::min<std::size_t>(row.size(), 9), ' ') + row;
      const std::string top = Num(vm.zInterfaces[k]), thick = Num(vm.zInterfaces[k] - vm.zInterfaces[k - 1]);
      row += std::string(16 - std::min<std::size_t>(top.size(), 16), ' ') + top;
      row += std::string(16 - std::min<std::size_t>(thick.size(), 16), ' ') + thick;
      out.push_back(row);
    }
  }
  return out;
}
