// The 2-D shallow-water solver: one stage of face fluxes, sources and element update
// (CalcDerivativeSW2D), the one- and two-stage time integration and the velocity filter.
//
// A stage runs the kernels of KernelsHD2D.h through the loop launcher: the level, the
// gradients, CalcFluxInternalHD2D over the two-sided faces and CalcFluxExternalHD2D over the
// one-sided faces (each face once, into the face arrays: its mass flux and the momentum shares
// of its sides), then CalcSolutionHD2D over the internal elements, which gathers each element's
// faces in its own face order and updates it; no locks are needed. The flat views and the two
// face lists are built at set-up. Forcing terms (friction, wind, Coriolis, pressure, tides)
// enter the element update through the per-element arrays of the forcing record, zero until the
// forcing module fills them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hd/KernelsHD2D.h"
#include "hd/StageHD2D.h"
#include "mesh/Gradient.h"

struct HDModule;
struct MeshData;

// What a host consumer needs of a device's state (DeviceStepHD::fetch).
enum HostNeedHD : int {
  kHostState = 0,     // everything the outputs and the modules riding on the flow read
  kHostForcing,       // wet, h, u and v of every element (the forcing)
  kHostBoundary,      // wet, h, p and q of the elements beside open boundaries (and the forces
                      // where a level line is tilted by the wind)
  kHostBoundaryFaces, // the volume flux of the boundary faces (the budgets)
  kHostCFL,           // wet and the CFL numbers (the violation report)
  kHostClipped,       // the clipped volume of every element (flooding and drying type 2)
  kHostFloodDry,      // wet, h, p, q and the face volumes (the host's flood-and-dry check)
  kHostSections,      // the volume flux of the discharge sections' faces (their outputs)
  kHostStatistics     // the outputs' statistics gathered on the device (inundation, flux sums)
};

// A device that keeps the 2-D state between sub-steps (installed by the GPU host driver; empty on
// the CPU path). The host's state arrays are then copies that the device brings up to date only
// when a consumer asks (`fetch`); after the host changed the state, `push` hands it back. The
// work runs through the bodies of StageHD2D.h and SubStepHD2D.h, so both paths give the same bits.
struct DeviceStepHD {
  std::function<bool(double dt)> advance;            // the stages; false when the device failed
  // The device's share of the forcing of the sub-step (see forcingOnDevice), before the host's
  // boundary values; advance runs it where the host did not.
  std::function<bool(double dt)> force;
  std::function<double()> maxInverseTimeScale;       // sigma of every element; its largest value
  std::function<std::int64_t(double dt)> cflNumbers; // C of every element; the number of violations
  std::function<std::int64_t(double dt)> limitVelocities;  // the limiter; the elements limited
  // eta = h - d, then the first own element that blows up (0: none).
  std::function<std::int32_t(double etaMax, bool floodDry)> findBlowUp;
  std::function<void()> velocities;                  // u, v from p, q
  // Flooding and drying type 2: the check with the clipped volumes and the halo's new state; the
  // elements that are not dry, and in `clipped` the number that clipped any volume.
  std::function<std::int64_t(std::int64_t& clipped)> checkFloodDry;
  std::function<void(int need)> fetch;               // a HostNeedHD
  std::function<void()> push;                        // wet, h, p, q from the host
  // The statistics output k gathers after every sub-step (inundation, flux sums: OutputsHD2D.h),
  // over the device's state, for a sub-step of length delta that ended at t; they come to the
  // host with fetch(kHostStatistics) when they are written. `clearOutput` zeroes the device's
  // flux sums of output k after its step was written.
  std::function<void(int k, double t, double delta)> outputStatistics;
  std::function<void(int k)> clearOutput;
  // The device computes the forcing at the start of each sub-step from its own state (the bed
  // drag, the eddy viscosity's terms where it has them, and the assembly of wind, pressure, tides,
  // ice, radiation stress and rain): the host neither fetches the state nor assembles forcing; it
  // only evaluates the inputs that vary in time.
  bool forcingOnDevice = false;
  explicit operator bool() const { return static_cast<bool>(advance); }
};

// Work arrays of the solver, sized once at set-up.
struct SolverWorkHD {
  std::int32_t numElements = 0, numFaces = 0;
  // Elements 1..numInternal are this process's own: element updates, reductions and outputs
  // run over them, face work over the faces that touch one (all elements on one process).
  std::int32_t numInternal = 0;
  // Seconds spent in the face loops and in the gather + element update, summed over the calls;
  // the gradients are not included.
  double faceSeconds = 0.0, updateSeconds = 0.0;
  std::vector<double> faceMass;          // per face: volume flux (m3/s) of the last stage
  std::vector<double> facePL, faceQL, facePR, faceQR;  // momentum shares per side
  std::vector<double> h0, p0, q0;        // two stages: the state at the start of the step
  std::vector<double> hStart;            // one stage: the depth at the start of the sub-step
  std::vector<double> clippedVolume;     // per element: m3 added by clipping in the sub-step
  std::vector<double> drain;             // flood-and-dry type 2: draining factor per element
  // Sub-domain runs: gives every halo element its owner's value of a per-element array; empty,
  // the run's exchange hooks serve (none on one process). Flooding and drying type 2 exchanges
  // its draining factors through it, so that both sides of a cut limit a face alike.
  std::function<void(double* perElement)> exchangeElementValues;
  double subStep = 0.0;                  // length of the last sub-step (s)
  // "LONG/LAT" meshes (node coordinates in radians): the metric geometry the kernels work with,
  // built once at set-up. Per face the length in metres and the unit normal (east, north); per
  // element the area in m2 and the length scale in metres (the mesh's rule over metric edges
  // and area). Empty on projected meshes, whose own tables are already metric.
  std::vector<double> metricFaceLength, metricNx, metricNy;
  std::vector<double> metricArea, metricLength;
  std::vector<double> eta;               // surface elevation of the stage's state
  // Second order: element gradients of eta, d, p and q.
  std::vector<double> gxEta, gyEta, gxD, gyD, gxP, gyP, gxQ, gyQ;
  GradientWorkspace gradients;
  std::vector<std::int32_t> active;      // elements that take part in the gradients (wet ones)
  std::vector<double> filterU, filterV;  // velocity filter: neighbour means
  // Forcing per element (filled by the forcing module): drag coefficients (bed + surface),
  // Coriolis parameter, curvature coefficient and the momentum sources per unit area.
  std::vector<double> drag, coriolis, curvature, forceX, forceY;
  // Mass source per element (m/s of depth: precipitation minus evaporation).
  std::vector<double> massSource;
  // Some element may carry a mass source (rain, evaporation, the replay of stored flow): set at
  // set-up and by every writer of massSource. Without it the face-flux view hands the modules
  // riding on the flow no sources, so they need not read the array.
  bool massSources = false;
  // Faces that touch an internal element: two-sided ones (closed faces left out) and one-sided
  // ones (open boundaries and land walls). In sub-domain runs the first numEdgeInterior
  // (numEdgeBoundary) of them touch an element that other processes receive (`sentElements`,
  // flagged in `sentMark`): the stage computes those first and sends while it does the rest.
  std::vector<std::int32_t> interiorFaces, boundaryFaces;
  std::vector<std::int32_t> sentElements;
  std::vector<std::uint8_t> sentMark;
  std::int32_t numEdgeInterior = 0, numEdgeBoundary = 0;
  // When set, a device holds the flow's state and does the sub-step's work instead of the CPU.
  DeviceStepHD device;
  // The flat views of the kernels, built at set-up and rebuilt when an array moves.
  MeshViewHD2D meshView;
  StateViewHD2D stateView;
  SolutionViewHD2D solutionView;
  FaceArraysHD2D faceView;
  BoundaryViewHD2D boundaryView;
  OptionsHD2D options;
  const void* viewKey[8] = {};
};

// What the modules that ride on the flow read after a sub-step (read-only; 1-based):
//  - per face, the volume flux of the stage that advanced the state, m3/s, positive from left
//    to right (boundary faces included: positive out of the domain);
//  - per element, the depth at the start and at the end of the sub-step, the wet state, and the
//    volumes (m3) the sub-step added from mass sources and by clipping negative depths.
// Over the internal elements, sum A (hEnd - hStart) = -sum of boundary fluxes x dt + sources +
// clipping (A the element areas in m2, VolumeAreasHD).
struct FaceFluxViewHD {
  std::int32_t numElements = 0, numFaces = 0;
  const double* faceFlux = nullptr;
  const double *hStart = nullptr, *hEnd = nullptr;
  const std::int32_t* wet = nullptr;
  const double *area = nullptr, *massSource = nullptr, *clipped = nullptr;
  double dt = 0.0;
  // massSource may be null: no element has a source.
  TAVRIN_DEVICE double SourceVolume(std::int32_t e) const {
    return massSource != nullptr ? massSource[e] * area[e] * dt : 0.0;
  }
  // clipped is null where nothing can clip (no flooding and drying, no replayed flow).
  TAVRIN_DEVICE double ClippedVolume(std::int32_t e) const { return clipped != nullptr ? clipped[e] : 0.0; }
};

// Sizes the work arrays for the geometry mesh of `hd`, builds the face lists and the views.
void SetupSolverHD(HDModule& hd, MeshData& mesh);
// The internal elements (1..numInternal).
std::int32_t InternalElementsHD(const HDModule& hd);
// The face fluxes and element volumes of the last sub-step.
FaceFluxViewHD FaceFluxesHD(const HDModule& hd, const MeshData& mesh);
// After the flood-and-dry check of a sub-step: the clipped volume of each element in m3 (from
// the check's corrections), returned summed.
double RecordClippedVolumesHD(HDModule& hd, const MeshData& mesh);
// The sum of the recorded clipped volumes of the internal elements (in the CPU's order).
double SumClippedVolumesHD(const HDModule& hd);
// Element length scales in metres for the time step and the velocity limiter: the mesh's own
// on projected meshes, the metric ones on "LONG/LAT" meshes.
const double* TimeStepLengthsHD(const HDModule& hd, const MeshData& mesh);
// The arrays of the step's loops (StageHD2D.h) on the host, with the views brought up to date.
StageHD2D StageArraysHD(HDModule& hd, const MeshData& mesh);
// Second order: the limited element gradients of eta, d, p and q of the stage's state (the level
// and the active flags set), halo elements' from their owners.
void CalcGradientsHD(HDModule& hd, const MeshData& mesh);
// The halo's gradients of eta, d, p and q from their owners (sub-domain runs; else nothing).
void ExchangeGradientsHD(HDModule& hd);
// Flooding and drying type 2 in sub-domains: the halo's draining factors from their owners
// (`work` is the SolverWorkHD).
void ExchangeDrainHD(void* work, double* drain);
// Whether one-stage steps record the halo's start depth (sub-domain runs).
bool RecordsHaloStartHD(const HDModule& hd);

// One stage with stage step `tau`: accumulators from the faces, then the update of h, p, q
// from the step's starting state (h0, p0, q0).
void CalcDerivativeSW2D(HDModule& hd, const MeshData& mesh, double tau);
// The stages of one HD step of length dt (one stage, or the two-stage midpoint rule).
void AdvanceStagesHD(HDModule& hd, const MeshData& mesh, double dt);
// Smooths the velocities of wet elements towards the area-weighted mean of their wet
// neighbours, then sets the fluxes from the new velocities.
void CalcVelocityFilter2D(HDModule& hd, const MeshData& mesh, double coefficient);
// The wet states, depths and fluxes of the halo elements from their owners (a no-op in a
// single-process run).
void ExchangeStateHD(HDModule& hd);
// Element areas in m2 for volumes: the mesh's own on projected meshes, the metric ones on
// "LONG/LAT" meshes.
const double* VolumeAreasHD(const HDModule& hd, const MeshData& mesh);
// Face lengths in metres and unit normals (east, north) pointing from left to right: the
// mesh's own on projected meshes, the metric ones on "LONG/LAT" meshes (1-based).
struct FaceMetricHD {
  const double *length = nullptr, *nx = nullptr, *ny = nullptr;
};
FaceMetricHD FaceMetricsHD(const HDModule& hd, const MeshData& mesh);
// Total water volume: the sum of h A over the elements (A in m2 also on "LONG/LAT" meshes).
double TotalVolumeHD(const HDModule& hd, const MeshData& mesh);
