/*
 * Reads the eddy-viscosity setup and, each step, computes the horizontal viscosity and adds its
 * momentum terms. SetupEddy reads the horizontal and, in 3-D, the vertical formulation through
 * ReadEddyFormulation, then sizes the gradient arrays and prepares the gradient workspace that
 * UpdateEddyHD uses. Per step UpdateEddyHD computes the velocity gradients, binds the module's
 * arrays into one view with EddyView, recomputes the Smagorinsky viscosity, exchanges the halo and
 * adds the viscous forces. The point functions for k-epsilon, log law and Richardson damping are
 * standalone.
 */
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

// Fills coefficient with ne+1 entries (1-based, entry 0 unused): format 0 uses one checked
// constant; format 2 maps item `item` of a data file onto the elements at time 0. The filled
// buffer is 0-based, so each value is shifted up by one.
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

// a and b are read only when Ri_damping is positive; otherwise the defaults 10 and 0.5 stay.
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
    // Only types 1 and 3 fill coefficient; the other types get ne+1 zeros, so the array has the
    // same length for every kind.
    if (es.coefficient.empty()) es.coefficient.assign(ne + 1, 0.0);
    es.nu.assign(ne + 1, 0.0);
  } catch (const std::bad_alloc&) {
    FatalError("SetupEddy: Out of memory");
  }
  // Setup values 3..6 become internal kinds 2..5 (Smagorinsky 3 becomes 2, k-epsilon 5 becomes 4),
  // while 0 and 1 keep their value.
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
  // For the constant kind nu is set once here and never recomputed per step. The !(>= 0) form also
  // rejects NaN.
  if (es.kind == kEddyConstant)
    for (std::int32_t e = 1; e <= ne; ++e) {
      if (!(es.coefficient[e] >= 0.0)) FatalError("EDDY_VISCOSITY: the eddy viscosity must not be negative");
      es.nu[e] = es.coefficient[e];
    }
}

// Sections nest: EDDY_VISCOSITY holds HORIZONTAL_EDDY_VISCOSITY and, in 3-D,
// VERTICAL_EDDY_VISCOSITY, each closed before its parent. With kind none or without a mesh, the
// gradient arrays and workspace stay empty.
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
    // Every face is marked 1, so the gradient drivers treat every boundary as closed.
    em.faceBoundary.assign(mesh->faces.numFaces + 1, 1);
    // Velocity gradients: limiter 0, boundary mode 1, checked and built here once.
    PrepareGradient(*mesh, em.gradientMethod, 0, 1, em.gradients);
  } catch (const std::bad_alloc&) {
    FatalError("SetupEddy: Out of memory");
  } catch (const MeshError& err) {
    FatalError(err.what());
  }
}

// Fills only the view fields the Smagorinsky kernel reads and runs it on the CPU threads.
void CalcSmagorinsky2D(std::int32_t ne, const std::int32_t* wet, const double* area, const double* cosLat,
                       double radius, const double* coefficient, double nuMin, double nuMax, const double* ux,
                       const double* uy, const double* vx, const double* vy, double* nu) {
  EddyViewHD2D a;
  a.numElements = ne, a.radius = radius, a.nuMin = nuMin, a.nuMax = nuMax;
  a.wet = wet, a.area = area, a.cosLat = cosLat, a.coefficient = coefficient;
  // The gradients are only read here.
  a.ux = const_cast<double*>(ux), a.uy = const_cast<double*>(uy);
  a.vx = const_cast<double*>(vx), a.vy = const_cast<double*>(vy), a.nu = nu;
  CalcSmagorinskyHD2D(HostLoops{}, a);
}

// A zero, negative or NaN epsilon gives nuMax. Example: cmu 0.09, k 0.01, epsilon 0.001 gives
// 0.09·1e-4/1e-3 = 0.009 before clamping.
double CalcEddyKE(double cmu, double k, double epsilon, double nuMin, double nuMax) {
  const double nu = epsilon > 0.0 ? cmu * k * k / epsilon : nuMax;
  return std::min(nuMax, std::max(nuMin, nu));
}

// Equals h u* xi (c1 + c2 xi). With c1 0.41 and c2 -0.41 it vanishes at bed and surface, so nuMin
// applies there. Example: h 10, u* 0.05, xi 0.5 gives (0.205 − 0.1025)·0.5 = 0.05125.
double CalcEddyLogLaw(double c1, double c2, double h, double uStar, double xi, double nuMin, double nuMax) {
  const double nu = (c1 * h * uStar + c2 * h * uStar * xi) * xi;
  return std::min(nuMax, std::max(nuMin, nu));
}

double RichardsonDamping(double drhodz, double shear2, double a, double b) {
  // The negated comparisons make NaN inputs return 1, the same as no damping.
  if (!(drhodz < 0.0) || !(shear2 > 0.0)) return 1.0;
  const double ri = std::clamp(-(kGravity / kReferenceDensity) * drhodz / shear2, 0.0, 50.0);
  // Example: a 10, b 0.5, Ri 0.3 gives (1 + 3)^-0.5 = 0.5. The cap of 50 keeps the factor at or
  // above (1 + 50a)^-b.
  return std::pow(1.0 + a * ri, -b);
}

// The view holds raw pointers into the module's vectors, so it is only valid until one of them is
// resized. Radius is the Earth radius on geographic meshes and 1 otherwise; hEps is the mass depth
// only when flooding and drying is on.
EddyViewHD2D EddyView(EddyModule& em, HDModule& hd, const MeshData& mesh, double* forceX, double* forceY) {
  EddySettings& es = em.horizontal;
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  EddyViewHD2D a;
  a.numElements = hd.numElements;
  a.radius = hd.geographic ? EarthRadius() : 1.0;
  a.hEps = hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0;
  a.nuMin = es.nuMin, a.nuMax = es.nuMax;
  a.wet = hd.wet.data(), a.h = hd.h.data(), a.u = hd.u.data(), a.v = hd.v.data();
  a.cosLat = hd.cosLat.data(), a.area = el.area.data(), a.coefficient = es.coefficient.data();
  a.ux = em.ux.data(), a.uy = em.uy.data(), a.vx = em.vx.data(), a.vy = em.vy.data(), a.nu = es.nu.data();
  a.faceStart = el.faceStart.data(), a.faceList = el.faceList.data();
  a.left = fc.left.data(), a.right = fc.right.data(), a.faceId = fc.id.data();
  a.nx = fc.nx.data(), a.ny = fc.ny.data(), a.length = fc.length.data();
  a.faceXc = fc.xc.data(), a.faceYc = fc.yc.data(), a.xc = el.xc.data(), a.yc = el.yc.data();
  a.forceX = forceX, a.forceY = forceY;
  return a;
}

void UpdateEddyHD(EddyModule& em, HDModule& hd, const MeshData& mesh, double* forceX, double* forceY) {
  EddySettings& es = em.horizontal;
  if (es.kind == kEddyNone) return;
  // Velocity gradients of the wet elements (walls: zero velocity at the face).
  CalcGradientVelocity2D(mesh, em.gradientMethod, 0, 1, hd.wet.data(), nullptr, em.faceBoundary.data(),
                         hd.u.data(), hd.v.data(), em.ux.data(), em.uy.data(), em.vx.data(), em.vy.data(),
                         em.gradients);
  const EddyViewHD2D a = EddyView(em, hd, mesh, forceX, forceY);
  // Only Smagorinsky recomputes nu, from the gradients just computed; the constant kind keeps the
  // nu set during setup.
  if (es.kind == kEddySmagorinsky) CalcSmagorinskyHD2D(HostLoops{}, a);
  // The face loop reads both sides: a halo element's gradients and viscosity from its owner.
  ExchangeElementHalo({em.ux.data(), em.uy.data(), em.vx.data(), em.vy.data(), es.nu.data()});
  // The terms are added to forceX and forceY, not stored, so these must already hold the other
  // terms or zero.
  AddEddyForcesHD2D(HostLoops{}, a);
}
