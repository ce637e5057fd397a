#include "hd/Eddy.h"

#include "platform/ExchangeHooks.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/Termination.h"
#include "hd/FloodDry.h"
#include "hd/HDModule.h"
#include "hd/PhysicalConstants.h"
#include "hd/Riemann.h"
#include "mesh/MeshData.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

namespace {

void ReadCoefficient(EddySettings& es, MeshData* mesh, std::int32_t ne, double def, const char* message,
                     const InputQuantity& q) {
  SkfReadOption("format", es.format, {0, 2}, 0, message);
  if (es.format == 0) {
    double c = def;
    SkfReadDouble("constant_value", c, def);
    CheckPlausible(q, c, SkfCurrentPath(), "constant_value");
    es.coefficient.assign(ne + 1, c);
  } else if (es.format == 2) {
    SkfReadInputFile("file_name", es.fileName, "");
    SkfReadInt("item_number", es.item, 1);
    if (es.fileName.empty()) FatalError("EDDY_VISCOSITY: \"file_name\" is empty: no data file given");
    if (mesh == nullptr) FatalError("No mesh supplied");
    InputDataSpec in;
    in.format = 2;
    in.n = 1;
    in.softStartType = 0;
    in.items.assign(1, es.item);
    in.fileName = es.fileName;
    ExpectInputData(in, {q});
    FemDataOpen(in, nullptr, nullptr, true);
    FemDataMapToMesh(in, *mesh, InputDataPlace::kElements);
    std::vector<double> buf(static_cast<std::size_t>(ne));
    EvaluateInputDataField(in, 0.0, buf.data());
    FemDataClose(in);
    es.coefficient.assign(ne + 1, 0.0);
    for (std::int32_t e = 1; e <= ne; ++e) es.coefficient[e] = buf[e - 1];
  } else {
    FatalError(message);
  }
}

void ReadDamping(EddySettings& es) {
  SkfReadInt("Ri_damping", es.riDamping, 0);
  if (es.riDamping > 0) {
    SkfReadDouble("Ri_a", es.riA, 10.0);
    SkfReadDouble("Ri_b", es.riB, 0.5);
  }
}

}  // namespace

void ReadEddyFormulation(EddySettings& es, MeshData* mesh, std::int32_t ne, int numDimensions) {
  es = EddySettings{};
  std::int32_t type = 1;
  try {
    SkfReadOption("type", type, {0, 1, 3, 4, 5, 6}, 1, "Type not supported for eddy viscosity");
    switch (type) {
      case 1:
        SkfOpenSectionOrDefaults("CONSTANT_EDDY_FORMULATION");
        ReadCoefficient(es, mesh, ne, 0.002, "Wrong format for constant formulation.", quantity::kEddyViscosity);
        if (numDimensions == 3) ReadDamping(es);
        SkfCloseSection();
        break;
      case 3:
        SkfOpenSectionOrDefaults("SMAGORINSKY_FORMULATION");
        ReadCoefficient(es, mesh, ne, 0.28, "Wrong format for Smagorinsky formulation.", quantity::kSmagorinsky);
        SkfReadDouble("minimum_eddy_viscosity", es.nuMin, 0.0);
        SkfReadDouble("maximum_eddy_viscosity", es.nuMax, 1e10);
        SkfCloseSection();
        break;
      case 4: {
        SkfOpenSectionOrDefaults("LOG_LAW_FORMULATION");
        const double def[2] = {0.41, -0.41};
        SkfReadDoubleList("mixing_length_constants", es.mixing, 2, def);
        SkfReadDouble("minimum_eddy_viscosity", es.nuMin, 1.8e-06);
        SkfReadDouble("maximum_eddy_viscosity", es.nuMax, 0.4);
        ReadDamping(es);
        SkfCloseSection();
        break;
      }
      case 5:
        SkfOpenSectionOrDefaults("K_EPSILON_FORMULATION");
        SkfReadDouble("minimum_eddy_viscosity", es.nuMin, 1.8e-06);
        SkfReadDouble("maximum_eddy_viscosity", es.nuMax, 0.4);
        SkfCloseSection();
        break;
      case 0:
      case 6:
        break;
      default:
        FatalError("Type not supported for eddy viscosity");
    }
    if (es.coefficient.empty()) es.coefficient.assign(ne + 1, 0.0);
    es.nu.assign(ne + 1, 0.0);
  } catch (const std::bad_alloc&) {
    FatalError("SetupEddy: Out of memory");
  }
  es.kind = type >= 3 ? type - 1 : type;
  if (numDimensions == 2) {
    if (es.kind == kEddyConstant) es.riDamping = 0;
    // The 2-D model has only the horizontal direction: log law, k-epsilon and mixing length
    // are vertical formulations of layered models.
    if (es.kind >= kEddyLogLaw)
      FatalError("EDDY_VISCOSITY: this \"type\" (" + std::to_string(type) + ") needs a layered (3-D) model");
  }
  if (es.nuMin > es.nuMax)
    FatalError("EDDY_VISCOSITY: \"minimum_eddy_viscosity\" is above \"maximum_eddy_viscosity\"");
  if (es.kind == kEddyConstant)
    for (std::int32_t e = 1; e <= ne; ++e) {
      if (!(es.coefficient[e] >= 0.0)) FatalError("EDDY_VISCOSITY: the eddy viscosity must not be negative");
      es.nu[e] = es.coefficient[e];
    }
}

void SetupEddy(EddyModule& em, MeshData* mesh, std::int32_t ne, int numDimensions, std::int32_t gradientMethod) {
  em = EddyModule{};
  em.numDimensions = numDimensions;
  em.gradientMethod = gradientMethod;
  SkfOpenSectionOrDefaults("EDDY_VISCOSITY");
  SkfOpenSectionOrDefaults("HORIZONTAL_EDDY_VISCOSITY");
  ReadEddyFormulation(em.horizontal, mesh, ne, numDimensions);
  SkfCloseSection();
  if (numDimensions == 3) {
    SkfOpenSectionOrDefaults("VERTICAL_EDDY_VISCOSITY");
    ReadEddyFormulation(em.vertical, mesh, ne, 3);
    SkfCloseSection();
  }
  SkfCloseSection();
  if (em.horizontal.kind == kEddyNone || mesh == nullptr) return;
  try {
    for (auto* a : {&em.ux, &em.uy, &em.vx, &em.vy}) a->assign(ne + 1, 0.0);
    em.faceBoundary.assign(mesh->faces.numFaces + 1, 1);
    // Velocity gradients: limiter 0, boundary mode 1, checked and built here once.
    PrepareGradient(*mesh, em.gradientMethod, 0, 1, em.gradients);
  } catch (const std::bad_alloc&) {
    FatalError("SetupEddy: Out of memory");
  } catch (const MeshError& err) {
    FatalError(err.what());
  }
}

void CalcSmagorinsky2D(std::int32_t ne, const std::int32_t* wet, const double* area, const double* cosLat,
                       double radius, const double* coefficient, double nuMin, double nuMax, const double* ux,
                       const double* uy, const double* vx, const double* vy, double* nu) {
  const double rinv = 1.0 / radius;
  ForEach(1, ne, [&](std::int32_t e) {
    if (wet[e] != kWet) {
      nu[e] = 0.0;
      return;
    }
    const double mx = rinv / cosLat[e];
    const double a = ux[e] * mx, b = uy[e] * rinv, c = vx[e] * mx, d = vy[e] * rinv;
    const double s = std::sqrt(2.0 * a * a + (b + c) * (b + c) + 2.0 * d * d);
    const double areaM = area[e] * radius * radius * cosLat[e];
    const double cs = coefficient[e];
    nu[e] = std::min(nuMax, std::max(nuMin, 2.0 * cs * cs * areaM * s));
  });
}

double CalcEddyKE(double cmu, double k, double epsilon, double nuMin, double nuMax) {
  const double nu = epsilon > 0.0 ? cmu * k * k / epsilon : nuMax;
  return std::min(nuMax, std::max(nuMin, nu));
}

double CalcEddyLogLaw(double c1, double c2, double h, double uStar, double xi, double nuMin, double nuMax) {
  const double nu = (c1 * h * uStar + c2 * h * uStar * xi) * xi;
  return std::min(nuMax, std::max(nuMin, nu));
}

double RichardsonDamping(double drhodz, double shear2, double a, double b) {
  if (!(drhodz < 0.0) || !(shear2 > 0.0)) return 1.0;
  const double ri = std::clamp(-(kGravity / kReferenceDensity) * drhodz / shear2, 0.0, 50.0);
  return std::pow(1.0 + a * ri, -b);
}

void UpdateEddyHD(EddyModule& em, HDModule& hd, const MeshData& mesh, double* forceX, double* forceY) {
  EddySettings& es = em.horizontal;
  if (es.kind == kEddyNone) return;
  const std::int32_t ne = hd.numElements;
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  const bool geographic = hd.geographic;
  const double radius = geographic ? EarthRadius() : 1.0;
  const double* cosLat = hd.cosLat.data();
  // Velocity gradients of the wet elements (walls: zero velocity at the face).
  CalcGradientVelocity2D(mesh, em.gradientMethod, 0, 1, hd.wet.data(), nullptr, em.faceBoundary.data(),
                         hd.u.data(), hd.v.data(), em.ux.data(), em.uy.data(), em.vx.data(), em.vy.data(),
                         em.gradients);
  double* nu = es.nu.data();
  const std::int32_t* wet = hd.wet.data();
  if (es.kind == kEddySmagorinsky)
    CalcSmagorinsky2D(ne, wet, el.area.data(), cosLat, radius, es.coefficient.data(), es.nuMin, es.nuMax,
                      em.ux.data(), em.uy.data(), em.vx.data(), em.vy.data(), nu);
  // The face loop reads both sides: a halo element's gradients and viscosity from its owner.
  ExchangeElementHalo({em.ux.data(), em.uy.data(), em.vx.data(), em.vy.data(), nu});
  const double* h = hd.h.data();
  const double* u = hd.u.data();
  const double* v = hd.v.data();
  const double* gux = em.ux.data();
  const double* guy = em.uy.data();
  const double* gvx = em.vx.data();
  const double* gvy = em.vy.data();
  const double hEps = hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0;
  // Face fluxes h nu du/dn l in metres, summed per element (each element adds its own share:
  // the face is evaluated from both sides) and divided by the element's area in m2.
  ForEach(1, ne, [&](std::int32_t i) {
    if (wet[i] != kWet || !(h[i] > hEps) || !(h[i] > 0.0)) return;
    const double ci = cosLat[i];
    double sx = 0.0, sy = 0.0;
    for (std::int32_t k = el.faceStart[i]; k < el.faceStart[i + 1]; ++k) {
      const std::int32_t f = el.faceList[k];
      const std::int32_t L = fc.left[f], R = fc.right[f];
      const double sigma = L == i ? 1.0 : -1.0;
      const std::int32_t j = L == i ? R : L;
      // Face normal and length in metres (metric factor of the face: its element's).
      const double cf = j > 0 ? 0.5 * (ci + cosLat[j]) : ci;
      const double tx = -fc.ny[f] * fc.length[f] * radius * cf, ty = fc.nx[f] * fc.length[f] * radius;
      const double lm = std::sqrt(tx * tx + ty * ty);
      const double nx = sigma * ty / lm, ny = -sigma * tx / lm;  // out of element i
      const bool neighbourWet = j > 0 && fc.id[f] >= 1 && wet[j] == kWet && h[j] > hEps && h[j] > 0.0;
      if (neighbourWet) {
        const double dx = (el.xc[j] - el.xc[i]) * radius * cf, dy = (el.yc[j] - el.yc[i]) * radius;
        const double dist = std::sqrt(dx * dx + dy * dy);
        const double ex = dx / dist, ey = dy / dist;
        const double mi = 1.0 / (radius * ci), mj = 1.0 / (radius * cosLat[j]), r = 1.0 / radius;
        // Mean gradient with the two-point difference along the centroid line in place of its
        // component along that line (exact for linear fields).
        double gx = 0.5 * (gux[i] * mi + gux[j] * mj), gy = 0.5 * (guy[i] + guy[j]) * r;
        double corr = (u[j] - u[i]) / dist - (gx * ex + gy * ey);
        const double dudn = (gx + corr * ex) * nx + (gy + corr * ey) * ny;
        gx = 0.5 * (gvx[i] * mi + gvx[j] * mj);
        gy = 0.5 * (gvy[i] + gvy[j]) * r;
        corr = (v[j] - v[i]) / dist - (gx * ex + gy * ey);
        const double dvdn = (gx + corr * ex) * nx + (gy + corr * ey) * ny;
        const double k = 0.25 * (h[i] + h[j]) * (nu[i] + nu[j]) * lm;
        sx += k * dudn;
        sy += k * dvdn;
      } else if (j == 0 && fc.id[f] >= 2) {
        // Open boundary: no viscous flux.
      } else {
        // Wall: the tangential velocity vanishes at the face, over the distance of the
        // element's centroid from it.
        const double dxf = (fc.xc[f] - el.xc[i]) * radius * ci, dyf = (fc.yc[f] - el.yc[i]) * radius;
        const double dn = std::max(std::fabs(dxf * nx + dyf * ny), 1e-6);
        const double ut = -u[i] * ny + v[i] * nx;
        const double tau = -h[i] * nu[i] * ut / dn * lm;
        sx += -tau * ny;
        sy += tau * nx;
      }
    }
    const double am = el.area[i] * radius * radius * ci;
    forceX[i] += sx / am;
    forceY[i] += sy / am;
  });
}
