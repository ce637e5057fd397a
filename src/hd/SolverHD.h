// The 2-D shallow-water solver: one stage of face fluxes, sources and element update
// (CalcDerivativeSW2D), the one- and two-stage time integration and the velocity filter.
//
// Faces are evaluated in a loop over elements (static schedule): each element adds only its own
// share of its faces (the owner rule), so no locks are needed; the left element stores the face
// mass flux. Boundary faces are land walls until the open-boundary conditions take them over.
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
  std::vector<double> dh, dp, dq;        // accumulators per element
  std::vector<double> h0, p0, q0;        // the state at the start of the step
  std::vector<double> faceMass;          // per face: mass flux x length of the last stage
  std::vector<double> eta;               // surface elevation of the stage's state
  // Second order: element gradients of eta, d, p and q.
  std::vector<double> gxEta, gyEta, gxD, gyD, gxP, gyP, gxQ, gyQ;
  GradientWorkspace gradients;
  std::vector<std::int32_t> active;      // elements that take part in the gradients (wet ones)
  std::vector<std::int32_t> wetNeighbours;  // wet face neighbours of each wet element
  // Forcing per element (filled by the forcing module): drag coefficients (bed + surface),
  // Coriolis parameter, curvature coefficient and the momentum sources per unit area.
  std::vector<double> drag, coriolis, curvature, forceX, forceY;
  // Mass source per element (m/s of depth: precipitation minus evaporation).
  std::vector<double> massSource;
};

// Sizes the work arrays for the geometry mesh of `hd`.
void SetupSolverHD(HDModule& hd, MeshData& mesh);
// One stage with stage step `tau`: accumulators from the faces, then the update of h, p, q
// from the step's starting state (h0, p0, q0).
void CalcDerivativeSW2D(HDModule& hd, MeshData& mesh, double tau);
// The stages of one HD step of length dt (one stage, or the two-stage midpoint rule).
void AdvanceStagesHD(HDModule& hd, MeshData& mesh, double dt);
// Smooths the velocities of wet elements towards the area-weighted mean of their wet
// neighbours, then sets the fluxes from the new velocities.
void CalcVelocityFilter2D(HDModule& hd, const MeshData& mesh, double coefficient);
// Total water volume: the sum of h A over the elements.
double TotalVolumeHD(const HDModule& hd, const MeshData& mesh);
