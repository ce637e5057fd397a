// The advection-dispersion core: any module that carries quantities with the flow (the
// transport module, later sediment and ecology) sets one up for its own components.
//
// It reads the flow only through the face-flux contract of the hydrodynamics (FaceFluxViewHD:
// face volume fluxes, depths at the start and end of the sub-step, wet states, metric areas,
// source and clipped volumes), so a uniform concentration stays uniform whatever produced the
// flow. Per hydrodynamic sub-step: CalcNSubstepsAD counts the transport sub-steps; each takes
// one to three stages of CalcDerivativeADFV2D and ends with CalcConcentrationADFV2D (decay,
// component limits, concentration). Amounts that cross open boundaries, enter with water,
// decay or are clipped are accumulated per boundary face and per element for the mass budget.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hd/SolverHD.h"
#include "mesh/Gradient.h"
#include "transport/KernelsAD2D.h"

struct MeshData;

// "SOLUTION_TECHNIQUE" of one transported quantity set.
struct ADSolution {
  std::int32_t timeScheme = 1;          // "scheme_of_time_integration": 1, 2 or 3 stages
  std::int32_t spaceScheme = 1;         // "scheme_of_space_discretization_horizontal"
  std::int32_t verticalScheme = 1;      // "scheme_of_space_discretization_vertical" (3-D)
  std::int32_t gradientMethod = 1;      // "gradient_calculation"
  std::int32_t gradientLimiter = 0;     // "gradient_limiter"
  std::int32_t faceValueLimiter = 2;    // "face_value_limiter"
  std::int32_t boundaryCorrection = 1;  // "boundary_correction"
  std::int32_t reconstruction = 1;
  double hMin = 0.01;                   // "h_min" (m)
  std::int32_t maxIterations = 10;      // "maximum_number_of_iterations"
  // From the hydrodynamic "SOLUTION_TECHNIQUE": sub-step criterion and bounds.
  double cflSubsteps = 0.8, dtMin = 0.01, dtMax = 30.0;
};

// Counts and reports sub-steps held at "dt_min_AD" although the criterion wants shorter ones.
struct CFLViolationsAD {
  std::int64_t count = 0;
  std::int32_t errorLevel = 0, maxErrors = 200;
};

// A device that keeps the solver's arrays between sub-steps (installed by the GPU host driver;
// empty on the CPU path). The host's arrays are then copies that the device brings up to date
// only when a consumer asks (`fetch`: concentrations, amounts and budgets); `push` hands the
// host's back after it changed them.
struct DeviceStepAD {
  // The passes of one hydrodynamic sub-step over the device's copies of the flow (the host's
  // view gives the sub-step's length); the sub-steps taken, -1 when the device failed (reported).
  std::function<std::int32_t(const FaceFluxViewHD& flow)> advance;
  std::function<void()> fetch;
  // The discharge outputs' sections: the flow's face volume fluxes there and the concentrations
  // of the elements beside them, into the host's arrays.
  std::function<void()> fetchSections;
  explicit operator bool() const { return static_cast<bool>(advance); }
};

struct ADSolver {
  DeviceStepAD device;
  std::int32_t nc = 0;                   // components
  std::int32_t numElements = 0, numFaces = 0, numInternal = 0;
  ADSolution method;
  // Per element and component [e * nc + k]: amount m = h c, concentration, stage work.
  std::vector<double> m, c, m0, dmdt, gx, gy;
  std::vector<double> cNext;             // second concentration buffer (one-stage upwind steps)
  std::vector<double> disp;              // dispersion coefficient (m2/s); empty: no dispersion
  std::vector<double> faceFlux;          // [f * nc + k], kg-like units per second
  std::vector<double> cMin, cMax;        // per component limits (at or beyond +-1e30: open)
  std::vector<double> decayRate;         // per component, 1/s, this step
  std::vector<double> decayFactor;       // per component: exp(-k tau) of the sub-step
  std::vector<double> sourceC;           // per component: concentration of added water
  bool useSourceC = false;               // false: added water carries the element's own value
  // Budget accumulators over the run (amount x m2, i.e. the component's mass unit).
  std::vector<double> sourceMass, decayedMass, clippedMass;  // per element and component
  // Open boundary faces: slot s = 1 .. numSlots, its face, treatment and value per component,
  // the amounts that entered and left through it.
  std::int32_t numSlots = 0;
  std::vector<std::int32_t> slotFace, boundarySlot;  // slot -> face, face -> slot (0: none)
  std::vector<std::int32_t> boundaryType;            // [s * nc + k]
  std::vector<double> boundaryValue;                 // [s * nc + k]
  std::vector<double> boundaryIn, boundaryOut;       // [s * nc + k]
  // Face-value shares per face and upwind side, and the face-value kind they are for (see
  // MeshViewAD2D; built by the first second-order stage).
  std::vector<double> faceShare;
  std::int32_t faceShareKind = -1;
  // Signed face and neighbour of every element-face (see MeshViewAD2D).
  std::vector<std::int32_t> signedFace, neighbour;
  // Elements with the mesh's common face count (plainFaces: 3 or 4) and no boundary face: 1
  // where the one-stage upwind pass may take the plain kernel (AdvanceUpwindPlainAD2D).
  std::vector<std::uint8_t> plain;
  std::int32_t plainFaces = 0;
  // Dispersion geometry and metric face lengths (see MeshViewAD2D).
  std::vector<double> invNormalDistance, tx, ty, boundaryDistance, faceLength;
  // Gradient work: one component at a time.
  std::vector<double> phi, gxs, gys;
  GradientWorkspace gradients;
  MeshViewAD2D view;
  // Statistics.
  std::int64_t numSubSteps = 0;
  double minSubStep = 0.0, maxSubStep = 0.0, sumSubSteps = 0.0;
  CFLViolationsAD violations;
  // Sub-steps of the last hydrodynamic sub-step: the guess of one-stage upwind steps, which
  // advance their first sub-step in the pass that counts (kept when the count agrees).
  std::int32_t lastCount = 0;
  std::int64_t discardedPasses = 0;  // guesses the count did not confirm
  double time = 0.0;                     // seconds since the simulation start
};

// Sizes the arrays for `nc` components on `mesh` and builds the views and the dispersion
// geometry (metric lengths of `metric`: the hydrodynamic face lengths and normals in metres).
// Concentration limits start open (nothing is clipped), decay at zero, no dispersion.
void SetupAD(ADSolver& ad, MeshData& mesh, std::int32_t nc, const FaceMetricHD& metric, bool dispersion);
// Reads the keywords of `ADSolution` in the open "SOLUTION_TECHNIQUE" section (or takes their
// defaults) with `hMinDefault` from the owner, checks them and prepares the gradients.
void InitSolutionMethodAD(ADSolution& sm, MeshData& mesh, GradientWorkspace& work, double hMinDefault);
// Open boundary faces: `faceType(f, k)` gives the treatment of face f for component k (0: the
// face is not open). Called once after SetupAD.
template <class TypeOf>
void SetupBoundaryFacesAD(ADSolver& ad, const MeshData& mesh, TypeOf&& faceType);
// Number of sub-steps of a hydrodynamic sub-step: the largest emptying rate (outflow plus
// dispersive exchange over the element volume) times dt over the criterion, kept between
// dt / "dt_max_AD" and dt / "dt_min_AD". One maximum over the internal elements.
std::int32_t CalcNSubstepsAD(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow);
// One stage: gradients (second order), face fluxes with the stage's concentrations and the
// depth at time fraction `theta` of the hydrodynamic sub-step, and the element derivatives.
void CalcDerivativeADFV2D(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow, double theta);
// End of a transport sub-step of length tau at time fraction `theta`: exact first-order decay,
// the component limits (clipped amounts recorded) and c = m / h where h > h_min.
void CalcConcentrationADFV2D(ADSolver& ad, const FaceFluxViewHD& flow, double tau, double theta);
// The sub-step count for the largest emptying rate, held between the bounds; `violated` where
// "dt_min_AD" holds it (ReportSubStepViolationAD reports it, and stops the run where the error
// level says so). FinishSubStepCountAD: the largest count of every process.
double SubStepCountAD(ADSolver& ad, double dt, double rate, bool& violated);
void ReportSubStepViolationAD(ADSolver& ad, const MeshData& mesh, double dt, double n, double rate, std::int32_t e,
                              double depth);
std::int32_t FinishSubStepCountAD(double n);
// Advances every component over the hydrodynamic sub-step of `flow` (on the device where one
// is installed). Returns the number of sub-steps taken, or -1 when the device failed.
std::int32_t AdvanceAD(ADSolver& ad, const MeshData& mesh, const FaceFluxViewHD& flow);
// m = h c from the concentrations and the depths (initial state).
void InitAmountsAD(ADSolver& ad, const double* h);
// Totals of component k over the internal elements: mass (sum m A), sources, decay, clipping;
// and over the open boundary faces: inflow and outflow.
struct BudgetAD {
  double mass = 0.0, source = 0.0, decayed = 0.0, clipped = 0.0, inflow = 0.0, outflow = 0.0;
};
BudgetAD CalcBudgetAD(const ADSolver& ad, const double* area, std::int32_t k);

template <class TypeOf>
void SetupBoundaryFacesAD(ADSolver& ad, const MeshData& mesh, TypeOf&& faceType) {
  const std::int32_t nf = mesh.faces.numFaces;
  ad.boundarySlot.assign(static_cast<std::size_t>(nf) + 1, 0);
  ad.slotFace.assign(1, 0);
  for (std::int32_t f = 1; f <= nf; ++f) {
    if (mesh.faces.right[f] > 0 || faceType(f, 0) <= 0) continue;
    ad.slotFace.push_back(f);
    ad.boundarySlot[static_cast<std::size_t>(f)] = static_cast<std::int32_t>(ad.slotFace.size()) - 1;
  }
  ad.numSlots = static_cast<std::int32_t>(ad.slotFace.size()) - 1;
  const std::size_t n = static_cast<std::size_t>(ad.numSlots + 1) * static_cast<std::size_t>(ad.nc);
  ad.boundaryType.assign(n, kBoundaryADInside);
  ad.boundaryValue.assign(n, 0.0);
  ad.boundaryIn.assign(n, 0.0);
  ad.boundaryOut.assign(n, 0.0);
  for (std::int32_t s = 1; s <= ad.numSlots; ++s)
    for (std::int32_t k = 0; k < ad.nc; ++k)
      ad.boundaryType[static_cast<std::size_t>(s) * ad.nc + k] = faceType(ad.slotFace[s], k);
}
