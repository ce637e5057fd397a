// Element gradients for the second-order schemes: stencils, the gradient methods, the three
// slope limiters and the face-value reconstruction.
//
// Gradients are two arrays per quantity (d/dx, d/dy), 1-based by element like the mesh
// tables. Active flags: an element takes part when activeElem[e] > 0, a face may carry a
// gradient contribution when activeFace[f] > 0; a null pointer means "all active". Velocity
// gradients also take a boundary type per face: 1 closed (land), 2 velocity copied, any other
// value mirror reflection.
//
// Every element and face loop goes through the launcher (ForEach/Reduce, static schedule);
// each element writes only its own entries and nothing is allocated inside the loops. Set-up
// failures throw MeshError with the routine's message (the callers' set-up turns it into the
// fatal stop); the per-step drivers never throw.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/FaceValue.h"
#include "mesh/GradientKernels2D.h"
#include "mesh/MeshData.h"

// Method codes of the gradient drivers.
constexpr std::int32_t kGradientElementValues = 1;   // neighbour centroids, on each call
constexpr std::int32_t kGradientNodeValues = 2;      // 2 or 3: node values + Green-Gauss
constexpr std::int32_t kGradientNodeValuesAlt = 3;
constexpr std::int32_t kGradientStencil2 = 4;        // 4, 5: kept stencil of type code - 2
constexpr std::int32_t kGradientStencil3 = 5;
// Limiter codes; any other value leaves the gradients unlimited.
constexpr std::int32_t kLimiterENO = 1;
constexpr std::int32_t kLimiterWeighted = 2;
constexpr std::int32_t kLimiterBarthJespersen = 3;

// Stencil kept with the mesh for one (type, boundary mode). Entries of element e are
// start[e] .. start[e + 1] - 1. The gradient of e is sum w (phi_entry - phi_e) for every type:
// the plane and diagonal weights of type 1 sum to zero, so the element's own value cancels and
// a substitute with the element's value contributes nothing.
struct GradientStencil {
  std::int32_t type = 0, boundaryMode = 0;
  std::int32_t numElements = 0;
  std::vector<std::int32_t> start;
  // Entry element; 0 for a boundary substitute at the face centre or the mirror point.
  std::vector<std::int32_t> element;
  // Face crossed to reach the entry (its boundary type and normal give the velocity
  // substitute); negative for the second ring of type 3, whose entries are simply left out
  // when inactive.
  std::vector<std::int32_t> face;
  std::vector<double> wx, wy;
  std::vector<std::int32_t> numSubstitutes;  // boundary substitutes per element
  std::int64_t numSingular = 0;              // elements whose stencil gives a zero gradient
  // Boundary mode 2: the centroid of the face's element mirrored across each boundary face.
  std::vector<double> xMirror, yMirror;
};

// The mesh's stencil of this type (1, 2 or 3) and boundary mode (1 face centre, 2 mirror
// point), built on the first call from the geometry alone and kept with the mesh. Other types
// stop with "SetupGradient: Gradient type not supported". A stencil with singular elements
// is reported once in the log.
const GradientStencil& SetupGradient(MeshData& mesh, std::int32_t type, std::int32_t boundaryMode);
// Mirror points of the boundary faces (boundary mode 2).
void SetupBoundaryGradient2D(const MeshData& mesh, GradientStencil& stencil);

// Flat views of the mesh and of a kept stencil for the gradient bodies (mesh/GradientKernels2D.h).
GradientMeshView2D GradientMeshView(const MeshData& mesh);
GradientStencilView2D GradientStencilView(const GradientStencil& stencil);

// Work arrays of the drivers, sized once for a mesh.
struct GradientWorkspace {
  std::vector<double> gx1, gy1, gx2, gy2;  // unlimited gradients for ENO and weighted limiting
  std::vector<double> node1, node2;        // node values of the node-values method
  std::int64_t numSingular = 0;            // last element-values call: singular stencils
  bool singularReported = false;
};
void SetupGradientWorkspace(const MeshData& mesh, GradientWorkspace& work);

// The set-up of a driver's codes: checks the method (1..6), the boundary mode (1, 2) and the
// limiter, builds the kept stencil of methods 4 and 5 and sizes the work arrays. Failures throw
// MeshError ("PrepareGradient: Gradient method not supported (m)", "PrepareGradient: Boundary
// mode not supported (b)", "Simple limiter not implemented in 3D"); the callers' set-up turns
// it into the fatal stop.
void PrepareGradient(MeshData& mesh, std::int32_t method, std::int32_t limiter,
                     std::int32_t boundaryMode, GradientWorkspace& work);
// The kept stencil of this type and boundary mode; null when it was never built.
const GradientStencil* FindGradientStencil(const MeshData& mesh, std::int32_t type,
                                           std::int32_t boundaryMode);

// Per-step drivers. They read the mesh only and never throw: codes that PrepareGradient did not
// accept for this mesh and workspace give zero gradients and return false.
// Scalar driver: limited gradients of phi.
bool CalcGradientScalar2D(const MeshData& mesh, std::int32_t method, std::int32_t limiter,
                          std::int32_t boundaryMode, const std::int32_t* activeElem,
                          const std::int32_t* activeFace, const double* phi, double* gx,
                          double* gy, GradientWorkspace& work);
// Several quantities stored component-innermost (phi[e * nc + k], gradients likewise) with a
// kept stencil (methods 4, 5) and no limiter or Barth-Jespersen: one pass over the stencil for
// up to four quantities, each with the scalar driver's arithmetic. Returns false (and computes
// nothing) for other codes or when the codes were not prepared: the caller then takes the
// scalar driver per quantity.
bool CalcGradientComponents2D(const MeshData& mesh, std::int32_t method, std::int32_t limiter,
                              std::int32_t boundaryMode, const std::int32_t* activeElem,
                              const std::int32_t* activeFace, const double* phi, std::int32_t nc,
                              double* gx, double* gy, const GradientWorkspace& work);
// Velocity driver: u and v together, so that boundary substitutes reflect as a vector.
bool CalcGradientVelocity2D(const MeshData& mesh, std::int32_t method, std::int32_t limiter,
                            std::int32_t boundaryMode, const std::int32_t* activeElem,
                            const std::int32_t* activeFace, const std::int32_t* faceBoundaryType,
                            const double* u, const double* v, double* ux, double* uy,
                            double* vx, double* vy, GradientWorkspace& work);

// ---------------------------------------------------------------------------------------------
// The kernels the drivers are made of (for callers that fuse them into their own passes).

// Unlimited gradients through a kept stencil; with `limitBJ` the Barth-Jespersen factor is
// applied in the same pass.
void CalcGradientStencil2D(const MeshData& mesh, const GradientStencil& stencil,
                           const std::int32_t* activeElem, const std::int32_t* activeFace,
                           const double* phi, double* gx, double* gy, bool limitBJ);
// Element-values method: the type-1 stencil rebuilt from the current active flags. Returns the
// number of elements with a singular stencil (zero gradient).
std::int64_t CalcGradientElementValues2D(const MeshData& mesh, std::int32_t boundaryMode,
                                         const std::int32_t* activeElem,
                                         const std::int32_t* activeFace, const double* phi,
                                         double* gx, double* gy);
// Green-Gauss gradients from node values.
void CalcGradientGreenGauss2D(const MeshData& mesh, const std::int32_t* activeElem,
                              const double* nodeValues, double* gx, double* gy);
// Limiters. ENO and weighted read the unlimited gradients and write separate arrays;
// Barth-Jespersen scales gx, gy in place.
void LimitGradientENO2D(const MeshData& mesh, const std::int32_t* activeElem,
                        const std::int32_t* activeFace, const double* gxIn, const double* gyIn,
                        double* gxOut, double* gyOut);
void LimitGradientWeighted2D(const MeshData& mesh, const std::int32_t* activeElem,
                             const double* gxIn, const double* gyIn, double* gxOut,
                             double* gyOut);
void LimitGradientBarthJespersen2D(const MeshData& mesh, const std::int32_t* activeElem,
                                   const std::int32_t* activeFace, const double* phi, double* gx,
                                   double* gy);

