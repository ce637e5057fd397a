// The layered mesh of a 3-D run: the 2-D mesh extruded into columns of prisms (over triangles)
// and hexahedra (over quadrilaterals), with its faces, boundary sections and geometry.
//
// Numbering: the nodes of each 2-D node's column are contiguous from the bed to the surface,
// columns in 2-D node order; the elements of each 2-D element's column likewise, from the bed
// up. A layered element's nodes are its 2-D corners in the column layer below, then above. In
// the combined sigma/z-level kind an element column has as many layers as its shallowest corner
// column; in a deeper corner column its lowest layer sits on that column's z-level instead of
// the bed, and the side faces of the extra layers of a deeper neighbour are walls (one-sided).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mesh/VerticalMesh.h"

// Builds the nodes, elements, faces and columns of `mesh3d` from the 2-D mesh, its bed levels
// (after any adjustment) and the vertical record, which it keeps. Faults throw MeshError.
void BuildLayeredMesh(const MeshData& mesh2d, std::shared_ptr<VerticalMesh> vertical, MeshData& mesh3d);

// Boundary sections of a layered mesh: each 2-D section with the side faces of every layer over
// its faces (in 2-D face order, from the bed up). Returns false when the 2-D mesh has none.
bool SetupMeshSectionlayer(MeshData& mesh3d, const MeshData& mesh2d);

// The whole set-up of a layered mesh record after the 2-D mesh: layers and columns,
// reference elements, sections, node levels for a surface at datum (0 m; dry where the bed is
// higher), geometry and connectivity. Warnings are appended to `warnings`.
void SetupLayeredMesh(const MeshData& mesh2d, std::shared_ptr<VerticalMesh> vertical, MeshData& mesh3d,
                      std::vector<std::string>& warnings);
