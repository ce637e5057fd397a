// Open boundaries of the 2-D hydrodynamics: the "BOUNDARY_CONDITIONS" settings per boundary
// code, one record per open boundary face, the per-step update of the prescribed values and the
// boundary-face flux.
//
// Every boundary section of the mesh (one per node code) gets a code record; land codes keep no
// face records, so their faces stay walls of the face loop. Open codes own a data object (a
// constant, a time series or a line series along the boundary, with soft start) mapped once onto
// their faces; before each HD step the values at the new time are copied into the face records
// (b1, b2, b3), discharges are distributed over the faces and prescribed levels tilted. The loop
// over one-sided faces looks a face up through `faceSlot` and calls the boundary kernel
// (CalcFluxExternalHD2D in KernelsHD2D.h; the record struct and the types live there).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "hd/KernelsHD2D.h"
#include "io/InputData.h"

struct HDModule;
struct MeshData;

// Settings of one boundary code (sub-section "CODE_<code>").
struct BoundaryCodeHD {
  std::int32_t code = 0, section = 0;     // boundary code and its mesh section (index + 1)
  std::int32_t type = 1;                  // "type"
  std::int32_t secondary = 1;             // "type_secondary"
  std::int32_t approach = 1;              // "approach"
  std::int32_t interpolationConstrain = 0;  // "type_interpolation_constrain"
  std::int32_t dataType = 2;              // "type_of_data"
  std::int32_t codeCyclic = 0;            // "code_cyclic"
  std::int32_t verticalProfile = 1;       // "type_of_vertical_profile" (layered runs)
  std::int32_t coriolisCorrection = 0;    // "type_of_coriolis_correction"
  std::int32_t windCorrection = 0;        // "type_of_wind_correction"
  std::int32_t tilting = 1;               // "type_of_tilting"
  std::int32_t tiltingPointType = 1;      // "type_of_tilting_point"
  std::int32_t tiltingPoint = 1;          // "point_tilting"
  std::int32_t pressureCorrection = 1;    // "type_of_pressure_correction"
  std::int32_t radiationCorrection = 1;   // "type_of_radiation_stress_correction"
  std::int32_t relaxation = 0;            // "type_of_relaxation"
  double relaxationDistance = 10000.0;    // "distance"
  // Data: `data` with `numValues` items per face; Flather with separate data keeps the level in
  // `data` and the velocities in `data2`.
  int numValues = 0;
  InputDataSpec data, data2;
  bool hasData2 = false;
  // Faces of the code: records firstSlot .. firstSlot + numFaces - 1, in the order of the line
  // (from its first node to its last, the domain on the left).
  std::int32_t firstSlot = 0, numFaces = 0;
  // Nodes of the line in order (numFaces + 1 of them) and the faces between them.
  std::vector<std::int32_t> lineNodes, lineFaces;
  // Evaluated values [item * targets + j] and the tilt per face.
  std::vector<double> values, values2, tilt;
  std::int32_t tiltNode = 1;              // line node (1-based) where the level is not tilted
};

struct BoundaryConditionsHD {
  std::int32_t internalLandType = 1;          // "internal_land_boundary_type"
  std::vector<BoundaryCodeHD> codes;          // one per mesh section, in section order
  std::vector<BoundaryFaceHD> faces;          // 1-based, entry 0 unused
  std::vector<std::int32_t> faceSlot;         // per mesh face: its record, 0 for none (walls)
  std::vector<double> work;                   // per face of a code: depths for the weights
  bool any = false;                           // open faces exist
  // Gradients of the elements beside open faces (OpenFaceGradientsHD): per element its
  // neighbours across faces (gradStart[k] .. gradStart[k + 1] - 1 into gradNeighbour) and their
  // least-squares weights.
  std::vector<std::int32_t> gradElement, gradStart, gradNeighbour;
  std::vector<double> gradWx, gradWy;
};

// Reads "BOUNDARY_CONDITIONS" of the current section (the HD module) for the geometry mesh,
// builds the code and face records (CalcFaceBC) and opens the data.
void SetupBoundCondHD(HDModule& hd, MeshData& mesh);
// Pairs cyclic codes face by face and fills the face records.
void CalcFaceBC(HDModule& hd, MeshData& mesh);
// The prescribed values at `t` seconds since the start, into the face records: discharges
// distributed by length x h^(5/3), levels tilted.
void UpdateBoundaryHD(HDModule& hd, MeshData& mesh, double t);
// Least-squares stencils of the elements with a node on an open face (not cyclic ones), from the
// geometry: the neighbours across faces, and across walls the element's centroid mirrored in
// the wall (its own value). Called by CalcFaceBC.
void SetupOpenFaceGradientsHD(BoundaryConditionsHD& bc, const MeshData& mesh);
// Replaces the gradient (gx, gy) of phi of every such element whose element
// and neighbours are all active (active[e] > 0; null: all) by its least-squares gradient.
// The node values of a Green-Gauss gradient at the nodes of an open boundary see elements on
// one side only and hold the boundary elements' own values, which halves their gradients across
// the boundary: the face values beside the boundary then miss by a quarter of the change over
// a cell, an error that does not shrink with the cells.
void OpenFaceGradientsHD(const BoundaryConditionsHD& bc, const std::int32_t* active, const double* phi, double* gx,
                         double* gy);
// The stencils above as a flat view (for the device's gradients).
OpenFaceGradientViewHD2D OpenFaceGradientView(const BoundaryConditionsHD& bc);
// After the stages of a step of length dt: the volumes through the open faces (the face mass
// fluxes of the last stage, which advanced the state) added to hd.boundaryInflow / Outflow.
void AccumulateBoundaryVolumesHD(HDModule& hd, double dt);

// Largest or smallest real root of x^3 + a x^2 + b x + c = 0.
double CubicRootLargest(double a, double b, double c);
double CubicRootSmallest(double a, double b, double c);
