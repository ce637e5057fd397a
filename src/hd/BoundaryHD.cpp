#include "hd/BoundaryHD.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "base/Termination.h"
#include "hd/HDModule.h"
#include "hd/PhysicalConstants.h"
#include "mesh/MeshData.h"
#include "setup/SetupFile.h"

namespace {

bool IsOpen(std::int32_t t) { return t != kBoundaryLand && t != kBoundaryLand2; }
bool HasLevel(std::int32_t t) {
  return t == kBoundaryLevel || t == kBoundaryLevelCharacteristic || t == kBoundaryFlather;
}
bool Tilted(const BoundaryCodeHD& c) {
  return HasLevel(c.type) && (c.coriolisCorrection != 0 || c.windCorrection != 0);
}

// What the data items of a type are, in order (the Flather velocities of "DATA" apart).
std::vector<InputQuantity> QuantitiesOfType(const BoundaryCodeHD& c) {
  using namespace quantity;
  switch (c.type) {
    case kBoundaryVelocity:
    case kBoundaryVelocityCubic:
      return {kUVelocity, kVVelocity};
    case kBoundaryFlux:
      return {kPFlux, kQFlux};
    case kBoundaryLevel:
    case kBoundaryLevelCharacteristic:
      return {kSurfaceElevation};
    case kBoundaryDischarge:
      return {kDischarge};
    case kBoundaryLevelDischarge:
      return {kSurfaceElevation, kDischarge};
    case kBoundaryOutflow:
      return {kAny};  // read, not used
    case kBoundaryFlather:
      if (c.dataType != 1) return {kSurfaceElevation};
      if (c.interpolationConstrain == 0) return {kSurfaceElevation, kUVelocity, kVVelocity};
      return {kSurfaceElevation, kUVelocity, kVVelocity, kAny};
    default:
      return {};
  }
}

// Number of data items per face of a type.
int ItemsOfType(const BoundaryCodeHD& c) {
  switch (c.type) {
    case kBoundaryVelocity:
    case kBoundaryFlux:
    case kBoundaryVelocityCubic:
    case kBoundaryLevelDischarge:
      return 2;
    case kBoundaryLevel:
    case kBoundaryDischarge:
    case kBoundaryOutflow:
    case kBoundaryLevelCharacteristic:
      return 1;
    case kBoundaryFlather:
      if (c.dataType == 1) return c.interpolationConstrain == 0 ? 3 : 4;
      return 1;  // the level; the velocities come from "DATA"
    default:
      return 0;
  }
}

// The keywords of one "CODE_<k>" sub-section (already open) for its type.
void ReadCodeKeywords(BoundaryCodeHD& c, int numDimensions) {
  SkfReadOption("type", c.type, {1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 15, 16}, 1, "Format not supported for data input");
  const std::int32_t t = c.type;
  if (t == kBoundaryLevel) SkfReadOption("type_secondary", c.secondary, {1, 2}, 1);
  if (t == kBoundaryDischarge) SkfReadOption("type_secondary", c.secondary, {1, 3}, 1);
  // Approach 3 by default: the section delivers exactly the prescribed discharge, also into a
  // dry channel, where the outer state of approach 1 delivers 10 to 25 % less.
  if (t == kBoundaryDischarge) SkfReadOption("approach", c.approach, {1, 2, 3}, 3);
  if (t == kBoundaryFlather) {
    SkfReadOption("type_interpolation_constrain", c.interpolationConstrain, {0, 1}, 0);
    SkfReadOption("type_of_data", c.dataType, {1, 2}, 2);
  }
  if (t == kBoundaryCyclic) SkfReadInt("code_cyclic", c.codeCyclic, 0);
  if (numDimensions == 3 && (t == kBoundaryDischarge || t == kBoundaryVelocityCubic || t == kBoundaryVelocity ||
                             t == kBoundaryFlux || t == kBoundaryFlather))
    SkfReadInt("type_of_vertical_profile", c.verticalProfile, 1);
  if (HasLevel(t)) {
    SkfReadInt("type_of_coriolis_correction", c.coriolisCorrection, 0);
    SkfReadInt("type_of_wind_correction", c.windCorrection, 0);
    if (c.coriolisCorrection != 0 || c.windCorrection != 0) {
      SkfReadOption("type_of_tilting", c.tilting, {1}, 1, "SetupBoundCondHD: Illegal type of tilting");
      SkfReadOption("type_of_tilting_point", c.tiltingPointType, {1, 2, 3, 4}, 1,
                    "SetupBoundCondHD: Illegal value of tilting point");
      if (c.tiltingPointType == 4) SkfReadInt("point_tilting", c.tiltingPoint, 1);
    }
    SkfReadInt("type_of_pressure_correction", c.pressureCorrection, 1);
  }
  if (t == kBoundaryLevel || t == kBoundaryDischarge || t == kBoundaryLevelCharacteristic ||
      t == kBoundaryVelocityCubic)
    SkfReadInt("type_of_radiation_stress_correction", c.radiationCorrection, 1);
  if (t == kBoundaryFlather) {
    SkfReadInt("type_of_relaxation", c.relaxation, 0);
    SkfReadDouble("distance", c.relaxationDistance, 10000.0);
  }
}

void OpenData(InputDataSpec& data, const HDModule& hd) {
  if (data.format != 0) FemDataOpen(data, &hd.simStart, &hd.simEnd, false);
}

// Orders the faces of a section into one line from its first node to its last (each face from
// its first node to its second, the domain on the left). False when the faces do not form one
// connected line.
bool OrderLine(const MeshData& mesh, const MeshSection& s, std::vector<std::int32_t>& nodes,
               std::vector<std::int32_t>& faces) {
  const FaceTable& fc = mesh.faces;
  const std::size_t n = s.faces.size();
  nodes.clear();
  faces.clear();
  // Start: a face whose first node is no face's second node.
  std::int32_t start = 0;
  for (const std::int32_t f : s.faces) {
    bool isSecond = false;
    for (const std::int32_t g : s.faces) isSecond = isSecond || fc.Node(g, 2) == fc.Node(f, 1);
    if (!isSecond) {
      if (start != 0) return false;  // two starts: two pieces
      start = f;
    }
  }
  if (start == 0) return false;  // a closed loop
  faces.push_back(start);
  nodes.push_back(fc.Node(start, 1));
  nodes.push_back(fc.Node(start, 2));
  while (faces.size() < n) {
    std::int32_t next = 0;
    for (const std::int32_t g : s.faces)
      if (fc.Node(g, 1) == nodes.back()) next = g;
    if (next == 0) return false;
    faces.push_back(next);
    nodes.push_back(fc.Node(next, 2));
  }
  return true;
}

}  // namespace

double CubicRootLargest(double a, double b, double c) { return boundary_detail::CubicLargest(a, b, c); }
double CubicRootSmallest(double a, double b, double c) { return boundary_detail::CubicSmallest(a, b, c); }

void SetupBoundCondHD(HDModule& hd, MeshData& mesh) {
  BoundaryConditionsHD& bc = hd.boundary;
  bc = BoundaryConditionsHD{};
  SkfOpenSectionOrDefaults("BOUNDARY_CONDITIONS");
  SkfReadInt("internal_land_boundary_type", bc.internalLandType, 1);
  try {
    bc.codes.resize(mesh.sections.size());
  } catch (const std::bad_alloc&) {
    FatalError("CalcFaceBC: Out of memory");
  }
  const bool subDomain = mesh.elements.numInternal > 0 && mesh.elements.numInternal < mesh.elements.numElements;
  for (std::size_t k = 0; k < mesh.sections.size(); ++k) {
    const MeshSection& s = mesh.sections[k];
    if (s.code < 1) FatalError("SetupBoundCondHD: No internal boundaries are allowed");
    BoundaryCodeHD& c = bc.codes[k];
    c.code = s.code;
    c.section = static_cast<std::int32_t>(k + 1);
    SkfOpenSectionOrDefaults(SkfNumberedName("CODE", s.code));
    ReadCodeKeywords(c, hd.numDimensions);
    if (c.type == kBoundaryCyclic && subDomain) FatalError("Cyclic boundary conditions only available using OpenMP");
    c.numValues = ItemsOfType(c);
    if (c.numValues > 0) {
      ReadInputDataSpec(c.data, c.numValues);
      ExpectInputData(c.data, QuantitiesOfType(c), SkfCurrentPath());
      OpenData(c.data, hd);
    }
    if (c.type == kBoundaryFlather && c.dataType != 1) {
      ReadInputDataSpecData(c.data2, 2);
      ExpectInputData(c.data2, {quantity::kUVelocity, quantity::kVVelocity}, SkfCurrentPath() + ".DATA");
      OpenData(c.data2, hd);
      c.hasData2 = true;
    }
    SkfCloseSection();
  }
  SkfCloseSection();
  CalcFaceBC(hd, mesh);

  // Lines, validation of the tilting, and the data placed along the lines.
  const FaceTable& fc = mesh.faces;
  for (BoundaryCodeHD& c : bc.codes) {
    if (!IsOpen(c.type)) continue;
    const MeshSection& s = mesh.sections[static_cast<std::size_t>(c.section - 1)];
    const bool line = OrderLine(mesh, s, c.lineNodes, c.lineFaces);
    if (Tilted(c)) {
      if (!line) FatalError("SetupBoundCondHD: Only one section allowed when coriolis/wind correction is included");
      const std::int32_t points = static_cast<std::int32_t>(c.lineNodes.size());
      if (c.tilting != 1) FatalError("SetupBoundCondHD: Illegal type of tilting");
      switch (c.tiltingPointType) {
        case 1: c.tiltNode = 1; break;
        case 2: c.tiltNode = points; break;
        case 3: c.tiltNode = (points + 1) / 2; break;
        case 4:
          if (c.tiltingPoint < 1 || c.tiltingPoint > points) FatalError("SetupBoundCondHD: Illegal value of tilting point");
          c.tiltNode = c.tiltingPoint;
          break;
        default:
          FatalError("SetupBoundCondHD: Illegal value of tilting point");
      }
    }
    if (!line) {
      // Pieces without one running order: the data runs along the section's face order.
      c.lineFaces = s.faces;
      c.lineNodes.clear();
    }
    // Fractions along the line of the face centres, in the section's face order.
    const std::size_t m = s.faces.size();
    std::vector<double> frac(m, 0.5);
    double total = 0.0;
    for (const std::int32_t f : c.lineFaces) total += fc.length[f];
    double run = 0.0;
    for (const std::int32_t f : c.lineFaces) {
      const std::size_t j = static_cast<std::size_t>(bc.faceSlot[f] - c.firstSlot);
      frac[j] = total > 0.0 ? (run + 0.5 * fc.length[f]) / total : 0.5;
      run += fc.length[f];
    }
    try {
      if (c.numValues > 0) {
        FemDataMapToLine(c.data, static_cast<std::int32_t>(m), frac.data());
        c.values.assign(static_cast<std::size_t>(c.numValues) * m, 0.0);
      }
      if (c.hasData2) {
        FemDataMapToLine(c.data2, static_cast<std::int32_t>(m), frac.data());
        c.values2.assign(2 * m, 0.0);
      }
      if (Tilted(c)) c.tilt.assign(m, 0.0);
    } catch (const std::bad_alloc&) {
      FatalError("CalcFaceBC: Out of memory");
    }
  }
}

void CalcFaceBC(HDModule& hd, MeshData& mesh) {
  BoundaryConditionsHD& bc = hd.boundary;
  const FaceTable& fc = mesh.faces;
  std::int32_t count = 0;
  std::size_t widest = 0;
  for (const BoundaryCodeHD& c : bc.codes)
    if (IsOpen(c.type)) {
      count += mesh.sections[static_cast<std::size_t>(c.section - 1)].NumFaces();
      widest = std::max(widest, mesh.sections[static_cast<std::size_t>(c.section - 1)].faces.size());
    }
  try {
    bc.faces.assign(static_cast<std::size_t>(count) + 1, BoundaryFaceHD{});
    bc.faceSlot.assign(static_cast<std::size_t>(fc.numFaces) + 1, 0);
    bc.work.assign(widest, 0.0);
  } catch (const std::bad_alloc&) {
    FatalError("CalcFaceBC: Out of memory");
  }
  bc.any = count > 0;
  std::int32_t slot = 1;
  for (std::size_t k = 0; k < bc.codes.size(); ++k) {
    BoundaryCodeHD& c = bc.codes[k];
    if (!IsOpen(c.type)) continue;
    const MeshSection& s = mesh.sections[static_cast<std::size_t>(c.section - 1)];
    c.firstSlot = slot;
    c.numFaces = s.NumFaces();
    for (const std::int32_t f : s.faces) {
      BoundaryFaceHD& b = bc.faces[static_cast<std::size_t>(slot)];
      b.face = f;
      b.element = fc.left[f];
      b.code = static_cast<std::int32_t>(k + 1);
      b.type = c.type;
      b.secondary = c.secondary;
      b.approach = c.approach;
      bc.faceSlot[f] = slot++;
    }
  }
  // Cyclic pairs: the partner code must be cyclic towards this one, with the same faces.
  for (BoundaryCodeHD& c : bc.codes) {
    if (c.type != kBoundaryCyclic) continue;
    const BoundaryCodeHD* partner = nullptr;
    for (const BoundaryCodeHD& o : bc.codes)
      if (o.code == c.codeCyclic && &o != &c) partner = &o;
    if (partner == nullptr || partner->type != kBoundaryCyclic || partner->codeCyclic != c.code)
      FatalError("SetupBoundCondHD: Cyclic boundary not identified");
    const MeshSection& s = mesh.sections[static_cast<std::size_t>(c.section - 1)];
    const MeshSection& o = mesh.sections[static_cast<std::size_t>(partner->section - 1)];
    if (s.NumFaces() != o.NumFaces()) FatalError("SetupBoundCondHD: The number of faces must be the same");
    for (std::size_t j = 0; j < s.faces.size(); ++j) {
      const double la = fc.length[s.faces[j]], lb = fc.length[o.faces[j]];
      if (std::fabs(la - lb) > 1e-6 * std::max(la, lb))
        FatalError("SetupBoundCondHD: Length of faces must be identical");
      bc.faces[static_cast<std::size_t>(c.firstSlot) + j].partner = fc.left[o.faces[j]];
    }
  }
  if (hd.numDimensions == 2) SetupOpenFaceGradientsHD(bc, mesh);
}

void SetupOpenFaceGradientsHD(BoundaryConditionsHD& bc, const MeshData& mesh) {
  bc.gradElement.clear();
  bc.gradStart.assign(1, 0);
  bc.gradNeighbour.clear();
  bc.gradWx.clear();
  bc.gradWy.clear();
  const FaceTable& fc = mesh.faces;
  const ElementTable& el = mesh.elements;
  const NodeTable& nd = mesh.nodes;
  // Every element with a node on an open face (on triangles also those touching it at a corner).
  std::vector<std::int32_t> touching;
  for (std::size_t k = 1; k < bc.faces.size(); ++k) {
    const BoundaryFaceHD& b = bc.faces[k];
    if (b.type == kBoundaryCyclic) continue;
    for (std::int32_t j = fc.nodeStart[b.face]; j < fc.nodeStart[b.face + 1]; ++j) {
      const std::int32_t node = fc.nodeList[j];
      for (std::int32_t i = nd.elemStart[node]; i < nd.elemStart[node + 1]; ++i) touching.push_back(nd.elemList[i]);
    }
  }
  std::sort(touching.begin(), touching.end());
  touching.erase(std::unique(touching.begin(), touching.end()), touching.end());
  for (const std::int32_t e : touching) {
    // Normal matrix of the offsets to the neighbours and the wall mirror points.
    double mxx = 0.0, mxy = 0.0, myy = 0.0;
    std::vector<std::int32_t> nb;
    std::vector<double> ox, oy;
    for (std::int32_t j = el.faceStart[e]; j < el.faceStart[e + 1]; ++j) {
      const std::int32_t f = el.faceList[j];
      const std::int32_t n = fc.left[f] == e ? fc.right[f] : fc.left[f];
      double dx, dy;
      if (n > 0) {
        dx = el.xc[n] - el.xc[e];
        dy = el.yc[n] - el.yc[e];
        nb.push_back(n);
        ox.push_back(dx);
        oy.push_back(dy);
      } else if (bc.faceSlot[f] == 0) {
        const double s = 2.0 * ((fc.xc[f] - el.xc[e]) * fc.nx[f] + (fc.yc[f] - el.yc[e]) * fc.ny[f]);
        dx = s * fc.nx[f];
        dy = s * fc.ny[f];
      } else {
        continue;  // open faces carry nothing
      }
      mxx += dx * dx;
      mxy += dx * dy;
      myy += dy * dy;
    }
    const double det = mxx * myy - mxy * mxy;
    if (nb.empty() || !(det > 1e-8 * (mxx + myy) * (mxx + myy))) continue;  // keep the element's own gradient
    bc.gradElement.push_back(e);
    for (std::size_t j = 0; j < nb.size(); ++j) {
      bc.gradNeighbour.push_back(nb[j]);
      bc.gradWx.push_back((myy * ox[j] - mxy * oy[j]) / det);
      bc.gradWy.push_back((mxx * oy[j] - mxy * ox[j]) / det);
    }
    bc.gradStart.push_back(static_cast<std::int32_t>(bc.gradNeighbour.size()));
  }
}

OpenFaceGradientViewHD2D OpenFaceGradientView(const BoundaryConditionsHD& bc) {
  return OpenFaceGradientViewHD2D{static_cast<std::int32_t>(bc.gradElement.size()), bc.gradElement.data(),
                                  bc.gradStart.data(), bc.gradNeighbour.data(), bc.gradWx.data(), bc.gradWy.data()};
}

void OpenFaceGradientsHD(const BoundaryConditionsHD& bc, const std::int32_t* active, const double* phi, double* gx,
                         double* gy) {
  const OpenFaceGradientViewHD2D v = OpenFaceGradientView(bc);
  ForEach(0, v.count - 1, [&](std::int32_t k) { OpenFaceGradientHD2D(v, k, active, phi, gx, gy); });
}

void UpdateBoundaryHD(HDModule& hd, MeshData& mesh, double t) {
  BoundaryConditionsHD& bc = hd.boundary;
  if (!bc.any) return;
  const FaceTable& fc = mesh.faces;
  // Face lengths (m) and unit normals: the mesh's own, or the metric ones on "LONG/LAT" meshes.
  const FaceMetricHD metric = FaceMetricsHD(hd, mesh);
  const double hEps = hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0;
  for (BoundaryCodeHD& c : bc.codes) {
    if (!IsOpen(c.type) || c.numValues == 0) continue;
    const std::size_t m = static_cast<std::size_t>(c.numFaces);
    BoundaryFaceHD* faces = bc.faces.data() + c.firstSlot;
    EvaluateInputDataField(c.data, t, c.values.data());
    if (c.hasData2) EvaluateInputDataField(c.data2, t, c.values2.data());
    const double* v = c.values.data();
    for (std::size_t j = 0; j < m; ++j) {
      faces[j].b1 = v[j];
      if (c.numValues >= 2) faces[j].b2 = v[m + j];
      if (c.numValues >= 3) faces[j].b3 = v[2 * m + j];
      if (c.hasData2) {
        faces[j].b2 = c.values2[j];
        faces[j].b3 = c.values2[m + j];
      }
    }
    if (c.type == kBoundaryDischarge) {
      // The section's discharge (the length-weighted mean of the values, the value itself for
      // constants and time series) spread over the faces by length x h^(5/3); with no water
      // anywhere on the line, by length alone, so that a dry boundary still delivers it.
      double total = 0.0, length = 0.0, weights = 0.0;
      double* w = bc.work.data();
      for (std::size_t j = 0; j < m; ++j) {
        const double l = metric.length[faces[j].face];
        total += l * faces[j].b1;
        length += l;
        const double h = std::max(0.0, hd.h[faces[j].element]);
        w[j] = l * std::pow(h, 5.0 / 3.0);
        weights += w[j];
      }
      const double discharge = length > 0.0 ? total / length : 0.0;
      for (std::size_t j = 0; j < m; ++j) {
        const double l = metric.length[faces[j].face];
        const double share = weights > 0.0 ? w[j] / weights : l / length;
        faces[j].b1 = l > 0.0 ? discharge * share / l : 0.0;  // per unit length
      }
    }
    if (c.type == kBoundaryLevelDischarge) {
      // The section's discharge (second item) spread over the faces by length x h_b^(5/3)
      // with the prescribed depth h_b over each face's bed, as a discharge boundary spreads
      // its own; by length alone where no face has water.
      double total = 0.0, length = 0.0, weights = 0.0;
      double* w = bc.work.data();
      for (std::size_t j = 0; j < m; ++j) {
        const std::int32_t f = faces[j].face;
        const double l = metric.length[f];
        total += l * faces[j].b2;
        length += l;
        const double bed = 0.5 * (mesh.nodes.z[fc.Node(f, 1)] + mesh.nodes.z[fc.Node(f, 2)]);
        w[j] = l * std::pow(std::max(0.0, faces[j].b1 - bed), 5.0 / 3.0);
        weights += w[j];
      }
      const double discharge = length > 0.0 ? total / length : 0.0;
      for (std::size_t j = 0; j < m; ++j) {
        const double l = metric.length[faces[j].face];
        const double share = weights > 0.0 ? w[j] / weights : l / length;
        faces[j].b2 = l > 0.0 ? discharge * share / l : 0.0;  // per unit length
      }
    }
    if (Tilted(c)) {
      // Slope along the line (from its first node): geostrophic, -f/g times the velocity out
      // of the domain; wind set-up, the along-line surface forcing over g h.
      const std::size_t nf = c.lineFaces.size();
      double* tilt = c.tilt.data();
      double level = 0.0, atTiltNode = 0.0;
      for (std::size_t k = 0; k < nf; ++k) {
        const std::int32_t f = c.lineFaces[k], e = fc.left[f];
        const double h = hd.h[e];
        const bool water = h > hEps && h > 0.0 && hd.wet[e] == kWet;
        const double u = water ? hd.p[e] / h : 0.0, vv = water ? hd.q[e] / h : 0.0;
        const double nx = metric.nx[f], ny = metric.ny[f];
        const double tx = -ny, ty = nx;  // along the line: the domain on the left
        double slope = 0.0;
        if (c.coriolisCorrection != 0 && !hd.work.coriolis.empty())
          slope -= hd.work.coriolis[e] / kGravity * (u * nx + vv * ny);
        if (c.windCorrection != 0 && water && !hd.work.forceX.empty())
          slope += (hd.work.forceX[e] * tx + hd.work.forceY[e] * ty) / (kGravity * h);
        const double next = level + slope * metric.length[f];
        tilt[static_cast<std::size_t>(bc.faceSlot[f] - c.firstSlot)] = 0.5 * (level + next);
        level = next;
        if (static_cast<std::int32_t>(k) + 2 == c.tiltNode) atTiltNode = level;
      }
      for (std::size_t j = 0; j < m; ++j) faces[j].b1 += tilt[j] - atTiltNode;
    }
    // Atmospheric pressure on prescribed levels (inverse barometer): a pressure field above the
    // neutral pressure lowers the level by (p - p_n) / (rho0 g) at each boundary element.
    const WindSettings& wind = hd.forcing.wind;
    if (c.pressureCorrection != 0 && wind.pressureVaries != 0 && !wind.pressure.empty() &&
        (c.type == kBoundaryLevel || c.type == kBoundaryLevelCharacteristic || c.type == kBoundaryFlather)) {
      for (std::size_t j = 0; j < m; ++j)
        faces[j].b1 -= (wind.pressure[faces[j].element] - wind.neutralPressure) / (kReferenceDensity * kGravity);
    }
  }
}

void AccumulateBoundaryVolumesHD(HDModule& hd, double dt) {
  BoundaryConditionsHD& bc = hd.boundary;
  if (!bc.any) return;
  const double* mass = hd.work.faceMass.data();
  double in = 0.0, out = 0.0;
  const std::size_t n = bc.faces.size();
  for (std::size_t s = 1; s < n; ++s) {
    const BoundaryFaceHD& b = bc.faces[s];
    if (b.type == kBoundaryCyclic) continue;  // water moved inside the domain
    const double m = mass[b.face];
    if (m > 0.0) out += m;
    else in -= m;
  }
  hd.boundaryInflow += in * dt;  // face fluxes are m3/s
  hd.boundaryOutflow += out * dt;
}
