// Vertical discretisation of a layered run: the setup keywords, the relative sigma distribution,
// the fixed z-levels under the sigma part, the bed fitting to the z-levels, and the node levels
// and cell volumes of the columns of a layered mesh (mesh/LayeredMesh.h builds the mesh).
//
// Levels are metres, positive upwards. Layers count from the bed: layer 1 is the lowest.
// A column is the stack of layered nodes over one 2-D node (its nodes stored contiguously from
// the bed to the surface) or of layered elements over one 2-D element. The top Ns layers of
// every column are sigma layers; in the combined kind the z-layers a column reaches lie under
// them, from the one that holds the column's bed up to z_sigma.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/MeshData.h"

struct VerticalSpec {
  std::int32_t kind = 1;               // "vertical_mesh_type_overall": 1 sigma, 2 sigma over z-levels
  std::int32_t numSigma = 10;          // "number_of_layers"
  std::int32_t sigmaType = 1;          // "vertical_mesh_type": 1 equidistant, 2 given, 3 stretched
  std::vector<double> sigmaThickness;  // "layer_thickness" (type 2), from the bed
  double sigmaC = 0.0, b = 0.0, theta = 2.0;  // "sigma_c", "b", "theta" (type 3)
  double zSigma = 0.0;                 // "z_sigma" (kind 2)
  std::int32_t numZ = 0;               // "number_of_layers_zlevel" (kind 2; 0 in kind 1)
  std::int32_t zType = 1;              // "vertical_mesh_type_zlevel"
  double zConstant = 0.0;              // "constant_layer_thickness_zlevel" (type 1)
  std::vector<double> zThickness;      // metres, from the lowest z-layer up to z_sigma
  std::int32_t bedAdjustment = 1;      // "type_of_bathymetry_adjustment"
  double minimumThickness = 0.0;       // "minimum_layer_thickness_zlevel"
  double cutCellFactor = 0.1;          // "area_factor_cutcell"
};

// The vertical part of a layered mesh record. Column arrays are indexed by the 2-D node or
// element number (1-based, entry 0 unused) and end with a closing entry (count + 2 entries), so
// column c holds nodes nodeColumnStart[c] .. nodeColumnStart[c + 1] - 1.
struct VerticalMesh {
  VerticalSpec spec;
  std::int32_t baseMesh = 0;             // number of the 2-D mesh record the layers extrude
  std::vector<double> sigmaLevels;       // Ns + 1 relative positions, 0 (bottom) .. 1 (surface)
  std::vector<double> zInterfaces;       // kind 2: Nz + 1 fixed levels, stack bottom .. z_sigma
  std::vector<std::int32_t> nodeColumnStart;     // first layered node of each 2-D node's column
  std::vector<std::int32_t> elementColumnStart;  // first layered element of each 2-D element
  std::vector<std::int32_t> nodeZLayers;         // z-layers of each node column (as deep as its
                                                 // deepest element column reaches)
  std::vector<std::int32_t> faceColumnStart, faceColumnList;  // side faces over each 2-D face,
                                                              // from the bed up
  std::vector<std::int32_t> columnOfElement;     // layered element -> 2-D element
  std::vector<std::int32_t> layerOfElement;      // layered element -> layer in its column (1 = bed)

  std::int32_t NumNodeLayers(std::int32_t n) const {
    return nodeColumnStart[n + 1] - nodeColumnStart[n] - 1;
  }
  // Layers of the column over 2-D element e: its weight when the run is split by layered load.
  std::int32_t NumElementLayers(std::int32_t e) const {
    return elementColumnStart[e + 1] - elementColumnStart[e];
  }
};

// Reads the vertical keywords of the current section ("DOMAIN") with their defaults, given the
// lowest 2-D node bed level, and checks them. Faults throw MeshError with a message that names
// the keyword.
void ReadVerticalSpec(VerticalSpec& spec, double lowestBed);

// The relative sigma level positions (Ns + 1 values, 0 .. 1, increasing). Type 2 appends the
// warnings about a thickness sum other than 1; a sum that leaves the top layer no thickness, a
// non-positive thickness or a stretching that merges two levels throws MeshError.
std::vector<double> SigmaLevels(const VerticalSpec& spec, std::vector<std::string>& warnings);
// Relative position of the stretched distribution at s in [-1, 0] (s = -1 the bed, 0 the
// surface): 1 + sigma_c s + (1 - sigma_c) C(s) with the sinh and tanh blend C of theta and b.
// theta = 0 takes the limit (equidistant); large theta does not overflow.
double StretchedSigmaPosition(double s, double sigmaC, double b, double theta);

// Kind 2: the fixed z-level interfaces from the bottom of the stack up to z_sigma.
std::vector<double> ZLevelInterfaces(const VerticalSpec& spec);
// Number of z-layers of a column whose bed lies at `bed` (layers whose top is above the bed).
std::int32_t ColumnZLayers(const std::vector<double>& interfaces, double bed);

// Fits the 2-D bed to the z-levels (adjustment types 2 and 3): a node whose bed lies less than
// the threshold below the next z-level is raised onto it, so no column starts with a sliver
// layer. Type 2's threshold is the minimum thickness; type 3 also keeps a cut cell at least the
// cut-cell factor of its full layer. Returns the number of raised nodes.
std::int32_t AdjustBedToZLevels(MeshData& mesh2d, const VerticalSpec& spec,
                                const std::vector<double>& interfaces);

// Node levels, relative node positions and element volumes of a layered mesh for the surface
// elevations of the 2-D nodes and elements (2-D numbering, entry 0 unused), then the element
// and face geometry. z-level nodes keep their fixed levels; sigma nodes keep their relative
// positions between the bottom of the sigma part and the surface. A dry column (surface at or
// below the bottom of its sigma part) gets sigma layers of zero thickness. The volume of a layer
// is the 2-D element area times its share of the element's own water column, so the layers of
// a column add up to area x depth of the element.
void UpdateLayerLevels(MeshData& mesh3d, const MeshData& mesh2d, const std::vector<double>& etaNode,
                       const std::vector<double>& etaElement);

// The "Vertical discretisation" log block of a layered mesh.
std::vector<std::string> VerticalInformationLines(const MeshData& mesh3d);
