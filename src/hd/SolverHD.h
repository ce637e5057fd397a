// The 2-D shallow-water solver: one stage of face fluxes, sources and element update
// (CalcDerivativeSW2D), the one- and two-stage time integration and the velocity filter.
//
// Each face is evaluated once in a loop over faces into face arrays (its mass flux and the
// momentum shares of its two sides); a second loop over elements gathers its faces in the
// element's face order and updates the element, so no locks are needed (static schedules).
// Boundary faces with an open-boundary record (BoundaryHD.h) take its flux; the rest are land walls.
// Forcing terms (friction, wind, Coriolis, pressure, tides) enter the element update through
// the per-element arrays of the forcing record, zero until the forcing module fills them.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/Gradient.h"

struct HDModule;
struct MeshData;

// Work arrays of the solver, sized once at set-up.
struct SolverWorkHD {
  std::int32_t numElements = 0, numFaces = 0;
  // Face loop: true evaluates each face once into the face arrays and gathers them per element;
  // false lets every element evaluate its own faces (the owner rule, twice the face work, same
  // sums). Chosen before SetupSolverHD.
  bool faceOnce = true;
  // Seconds spent in the face loop and in the gather + element update (owner rule: the element
  // loop and the update), summed over the calls; the gradients are not included.
  double faceSeconds = 0.0, updateSeconds = 0.0;
  std::vector<double> faceMass;          // per face: mass flux x length of the last stage
  std::vector<double> facePL, faceQL, facePR, faceQR;  // face-once: momentum shares per side
  std::vector<double> dh, dp, dq;        // owner rule: accumulators per element
  std::vector<double> h0, p0, q0;        // two stages: the state at the start of the step
  std::vector<double> faceNy;            // "LONG/LAT": normal y components x cos(latitude)
  // "LONG/LAT" (coordinates in radians): the metric R cos(latitude) of each element, which turns
  // the face sums over radian lengths and areas into metres, and the element's CFL length scale
  // in metres (the mesh's rule over metric edges and area) for the time step. Empty on projected
  // meshes.
  std::vector<double> metricScale, metricLength;
  std::vector<double> metricArea;        // "LONG/LAT": element areas in m2 (R cos(latitude) R A)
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
};

// Sizes the work arrays for the geometry mesh of `hd`.
void SetupSolverHD(HDModule& hd, MeshData& mesh);
// Element length scales in metres for the time step and the velocity limiter: the mesh's own
// on projected meshes, the metric ones on "LONG/LAT" meshes.
const double* TimeStepLengthsHD(const HDModule& hd, const MeshData& mesh);
// One stage with stage step `tau`: accumulators from the faces, then the update of h, p, q
// from the step's starting state (h0, p0, q0).
void CalcDerivativeSW2D(HDModule& hd, MeshData& mesh, double tau);
// The stages of one HD step of length dt (one stage, or the two-stage midpoint rule).
void AdvanceStagesHD(HDModule& hd, MeshData& mesh, double dt);
// Smooths the velocities of wet elements towards the area-weighted mean of their wet
// neighbours, then sets the fluxes from the new velocities.
void CalcVelocityFilter2D(HDModule& hd, const MeshData& mesh, double coefficient);
// Element areas in m2 for volumes: the mesh's own on projected meshes, the metric ones on
// "LONG/LAT" meshes.
const double* VolumeAreasHD(const HDModule& hd, const MeshData& mesh);
// Metres of face length per unit of the mesh's face length: the earth radius on "LONG/LAT"
// meshes (their lengths are radians), 1 elsewhere; faceMass x this is m3/s.
double FaceLengthScaleHD(const HDModule& hd);
// Total water volume: the sum of h A over the elements (A in m2 also on "LONG/LAT" meshes).
double TotalVolumeHD(const HDModule& hd, const MeshData& mesh);
