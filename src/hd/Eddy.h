// Eddy viscosity (PropertyEddy): "EDDY_VISCOSITY" with its horizontal (and, in 3-D, vertical)
// formulation read into EddySettings; per step the horizontal viscosity per element (constant
// or Smagorinsky) and the viscous momentum terms d(h u)/dt = div(h nu grad u) from the face
// fluxes of the velocity gradients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hd/EddyHD2D.h"
#include "io/InputData.h"
#include "mesh/Gradient.h"

struct MeshData;

// Internal kinds (setup-file values 3 .. 6 less one).
enum EddyKind : std::int32_t {
  kEddyNone = 0,
  kEddyConstant = 1,
  kEddySmagorinsky = 2,
  kEddyLogLaw = 3,
  kEddyKEpsilon = 4,
  kEddyMixingLength = 5,
};

struct EddySettings {
  std::int32_t kind = kEddyConstant;
  std::int32_t format = 0;            // 0 constant, 2 map
  std::string fileName;
  std::int32_t item = 1;
  std::vector<double> coefficient;    // per element: viscosity (constant) or C_s (Smagorinsky)
  double nuMin = 0.0, nuMax = 1e10;
  double mixing[2] = {0.41, -0.41};   // log law c1, c2
  std::int32_t riDamping = 0;
  double riA = 10.0, riB = 0.5;
  std::vector<double> nu;             // viscosity per element (m2/s)
};

struct EddyModule {
  EddySettings horizontal, vertical;
  int numDimensions = 2;
  // Velocity gradients per element in mesh units, and the workspace of the gradient drivers.
  std::vector<double> ux, uy, vx, vy;
  std::vector<std::int32_t> faceBoundary;  // per face: 1 closed (every boundary is land here)
  GradientWorkspace gradients;
  std::int32_t gradientMethod = 2;
};

// Reads "EDDY_VISCOSITY" (missing: constant 0.002 m2/s) and sizes the arrays.
void SetupEddy(EddyModule& em, MeshData* mesh, std::int32_t numElements, int numDimensions,
               std::int32_t gradientMethod);
// Reads one formulation from the current section (used for both directions).
void ReadEddyFormulation(EddySettings& es, MeshData* mesh, std::int32_t numElements, int numDimensions);
// Smagorinsky, 2-D: nu = clamp(2 C^2 A |S|) with |S| = sqrt(2 ux^2 + (uy + vx)^2 + 2 vy^2), the
// gradients converted to metres with the length scale `radius` and the metric factor cosLat
// (1 on projected meshes), A the element area in square metres. Dry elements get 0.
void CalcSmagorinsky2D(std::int32_t ne, const std::int32_t* wet, const double* area, const double* cosLat,
                       double radius, const double* coefficient, double nuMin, double nuMax, const double* ux,
                       const double* uy, const double* vx, const double* vy, double* nu);
// k-epsilon viscosity c_mu k^2 / epsilon within the limits.
double CalcEddyKE(double cmu, double k, double epsilon, double nuMin, double nuMax);
// Log-law vertical viscosity at relative height xi = z / h in a column of depth h with
// friction velocity uStar: clamp((c1 h u* + c2 h u* xi) xi).
double CalcEddyLogLaw(double c1, double c2, double h, double uStar, double xi, double nuMin, double nuMax);
// Richardson damping factor (1 + a Ri)^(-b) for a density gradient drho/dz and shear^2:
// Ri = -(g / 1010) drho/dz / shear^2 limited to [0, 50]; 1 where not stably stratified or
// without shear.
double RichardsonDamping(double drhodz, double shear2, double a, double b);
// Per step: velocity gradients, the horizontal viscosity, and the viscous momentum terms added
// to forceX, forceY (per unit area, m2/s2) of every wet element.
struct HDModule;
void UpdateEddyHD(EddyModule& em, HDModule& hd, const MeshData& mesh, double* forceX, double* forceY);
// The view of the horizontal viscosity over the module's arrays (hd/EddyHD2D.h).
EddyViewHD2D EddyView(EddyModule& em, HDModule& hd, const MeshData& mesh, double* forceX, double* forceY);
