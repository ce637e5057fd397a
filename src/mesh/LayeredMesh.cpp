/*
 * Extrudes a 2-D mesh of linear triangles and quadrilaterals into columns of layered elements,
 * then builds the faces and boundary sections of the result. BuildLayeredMesh first sizes every
 * node and element column and stores their compressed-row starts in the vertical record. It then
 * appends nodes column by column and elements layer by layer so that the numbers match those
 * starts. Faces come last: horizontal faces, then side faces shared with the neighbouring column,
 * each indexed under its 2-D face in faceColumnStart/faceColumnList. SetupMeshSectionlayer reads
 * that index, so SetupLayeredMesh runs the builder first, then sections, levels and connectivity.
 */
#include "mesh/LayeredMesh.h"

#include <algorithm>
#include <limits>
#include <new>

#include "mesh/MeshGeometry.h"
#include "platform/Memory.h"

namespace {

std::string Int(std::int64_t v) { return std::to_string(v); }

void CheckCount(std::int64_t count, const char* what) {
  // The counts are accumulated in 64 bits and checked here before being narrowed to int32; the
  // limit is half the int32 maximum, so 1,100,000,000 nodes would already be rejected.
  if (count > std::numeric_limits<std::int32_t>::max() / 2)
    throw MeshError("The layered mesh would have " + Int(count) + " " + what +
                    ", more than this build can number: fewer layers or a smaller mesh are needed");
}

}  // namespace

void BuildLayeredMesh(const MeshData& m2, std::shared_ptr<VerticalMesh> vertical, MeshData& m3) {
  VerticalMesh& vm = *vertical;
  const NodeTable& nd2 = m2.nodes;
  const ElementTable& el2 = m2.elements;
  const FaceTable& fc2 = m2.faces;
  const std::int32_t nn2 = nd2.numNodes, ne2 = el2.numElements, nf2 = fc2.numFaces;
  const std::int32_t ns = vm.spec.numSigma;

  // Every element is checked before anything is allocated, so a rejected mesh leaves m3 untouched.
  for (std::int32_t e = 1; e <= ne2; ++e)
    if (el2.type[e] != 21 && el2.type[e] != 25)
      throw MeshError("Layered meshes are built from linear triangles (21) and quadrilaterals (25); element " +
                      Int(e) + " has type " + Int(el2.type[e]));

  try {
    // Layers each node column would have from its bed; an element column takes the layers of
    // its shallowest corner.
    vm.nodeZLayers.assign(static_cast<std::size_t>(nn2) + 2, 0);
    // Only kind 2 gives z-layers; any other kind leaves every column at 0 z-layers, so all columns
    // get exactly ns layers.
    for (std::int32_t n = 1; n <= nn2; ++n)
      vm.nodeZLayers[n] = vm.spec.kind == 2 ? ColumnZLayers(vm.zInterfaces, nd2.z[n]) : 0;
    std::vector<std::int32_t> elementLayers(static_cast<std::size_t>(ne2) + 1, 0);
    std::vector<std::int32_t> usedZLayers(static_cast<std::size_t>(nn2) + 1, -1);
    for (std::int32_t e = 1; e <= ne2; ++e) {
      // The element column takes the fewest z-layers of its corners, e.g. corners with 3, 5 and 4
      // z-layers and ns = 2 give 3 + 2 = 5 layers.
      std::int32_t nz = std::numeric_limits<std::int32_t>::max();
      for (std::int32_t k = 1; k <= el2.NumNodes(e); ++k) nz = std::min(nz, vm.nodeZLayers[el2.Node(e, k)]);
      elementLayers[e] = nz + ns;
      // Each node records the deepest element column it belongs to; -1 marks a node in no element,
      // which keeps its own count.
      for (std::int32_t k = 1; k <= el2.NumNodes(e); ++k)
        usedZLayers[el2.Node(e, k)] = std::max(usedZLayers[el2.Node(e, k)], nz);
    }
    // A node column reaches only as deep as its deepest element column: below that its nodes
    // would belong to no element, so it starts on that column's lowest z-level instead.
    for (std::int32_t n = 1; n <= nn2; ++n)
      if (usedZLayers[n] >= 0) vm.nodeZLayers[n] = usedZLayers[n];
    vm.nodeColumnStart.assign(static_cast<std::size_t>(nn2) + 2, 0);
    vm.nodeColumnStart[1] = 1;
    std::int64_t nodes = 0;
    for (std::int32_t n = 1; n <= nn2; ++n) {
      // A column with L layers has L + 1 nodes, e.g. 3 z-layers and ns = 2 give 6 nodes.
      nodes += vm.nodeZLayers[n] + ns + 1;
      CheckCount(nodes, "nodes");
      vm.nodeColumnStart[n + 1] = static_cast<std::int32_t>(nodes + 1);
    }
    vm.elementColumnStart.assign(static_cast<std::size_t>(ne2) + 2, 0);
    vm.elementColumnStart[1] = 1;
    std::int64_t elements = 0, elementNodes = 0;
    for (std::int32_t e = 1; e <= ne2; ++e) {
      const std::int32_t layers = elementLayers[e];
      for (std::int32_t k = 1; k <= el2.NumNodes(e); ++k)
        if (vm.NumNodeLayers(el2.Node(e, k)) < layers) throw MeshError("Inconsistant number of element layers");
      elements += layers;
      // Each layered element lists its corners twice, once below and once above.
      elementNodes += static_cast<std::int64_t>(layers) * 2 * el2.NumNodes(e);
      CheckCount(elementNodes, "element node entries");
      vm.elementColumnStart[e + 1] = static_cast<std::int32_t>(elements + 1);
    }

    // Nodes: x, y and code of the 2-D node, the bed (after adjustment) as z0; levels follow.
    AllocateNodes(m3.nodes, nodes);
    NodeTable& nd = m3.nodes;
    AllocateArray(nd.z0, static_cast<std::size_t>(nodes) + 1, 0.0);
    // Nodes are appended in the same column order as nodeColumnStart, so AddNode's returned
    // numbers follow those starts. Every node starts at the 2-D bed level; z0 also keeps that bed.
    for (std::int32_t n = 1; n <= nn2; ++n)
      for (std::int32_t j = 0; j <= vm.NumNodeLayers(n); ++j) {
        const std::int32_t k = AddNode(nd, 0, nd2.x[n], nd2.y[n], nd2.z[n], nd2.code[n]);
        nd.id[k] = k;
        nd.z0[k] = nd2.z[n];
      }
    AllocateArray(nd.sigma, static_cast<std::size_t>(nodes) + 1, 0.0);

    // Elements: corners of the layer below, then of the layer above.
    AllocateElementsBasic(m3.elements, elements, elementNodes);
    AllocateArray(vm.columnOfElement, static_cast<std::size_t>(elements) + 1, 0);
    AllocateArray(vm.layerOfElement, static_cast<std::size_t>(elements) + 1, 0);
    for (std::int32_t e = 1; e <= ne2; ++e) {
      const std::int32_t layers = vm.NumElementLayers(e), corners = el2.NumNodes(e);
      for (std::int32_t l = 1; l <= layers; ++l) {
        std::int32_t slots[8];
        for (std::int32_t k = 1; k <= corners; ++k) {
          const std::int32_t c = el2.Node(e, k);
          // Element layers are counted down from the top of the node column. With nodes 10..15 and
          // only 3 element layers, layer 1 gives top = 15 - 2 = 13, so its corner slots are 12 and
          // 13 and the bed node 10 is left out.
          const std::int32_t top = vm.nodeColumnStart[c + 1] - 1 - (layers - l);
          slots[k - 1] = top - 1;
          slots[corners + k - 1] = top;
        }
        // Type 32 (6 nodes) is built over triangles and type 33 (8 nodes) over quadrilaterals;
        // slots holds at most 2 × 4 entries.
        const std::int32_t e3 = AddElement(m3.elements, 0, corners == 3 ? 32 : 33, 2 * corners, slots);
        m3.elements.id[e3] = e3;
        vm.columnOfElement[e3] = e;
        vm.layerOfElement[e3] = l;
      }
    }
  } catch (const std::bad_alloc&) {
    // Allocation failures anywhere in the node and element build surface as MeshError.
    throw MeshError("CalcNodeValues: Out of memory");
  }

  // Reference elements before the faces: their local face-node tables give the face nodes.
  SetupShapeData(m3);

  // Each 2-D element's faces by local number.
  const std::int32_t ne3 = m3.elements.numElements;
  // Four slots per 2-D element indexed by element × 4 + local face − 1; the extra 4 entries cover
  // element ne2.
  std::vector<std::int32_t> face2(static_cast<std::size_t>(ne2) * 4 + 4, 0);
  for (std::int32_t f = 1; f <= nf2; ++f) {
    face2[static_cast<std::size_t>(fc2.left[f]) * 4 + fc2.leftLocal[f] - 1] = f;
    if (fc2.right[f] != 0) face2[static_cast<std::size_t>(fc2.right[f]) * 4 + fc2.rightLocal[f] - 1] = f;
  }
  // Face count: horizontal faces (layers + 1 per element column) and the side faces over each
  // 2-D face (as many as the deeper of its two element columns).
  std::int64_t faces = 0;
  for (std::int32_t e = 1; e <= ne2; ++e) faces += vm.NumElementLayers(e) + 1;
  for (std::int32_t f = 1; f <= nf2; ++f)
    faces += std::max(vm.NumElementLayers(fc2.left[f]), fc2.right[f] != 0 ? vm.NumElementLayers(fc2.right[f]) : 0);
  CheckCount(faces * 4, "face node entries");
  AllocateFaces(m3.faces, faces, faces * 4);
  FaceTable& fc = m3.faces;
  // sidesOf2D counts the side faces laid over each 2-D face. sideColumn maps a layered face to its
  // 2-D face and stays 0 for horizontal faces.
  std::vector<std::int32_t> sidesOf2D(static_cast<std::size_t>(nf2) + 2, 0), sideColumn;
  try {
    AllocateArray(sideColumn, static_cast<std::size_t>(faces) + 1, 0);
  } catch (const std::bad_alloc&) {
    throw MeshError("CalcFaces: Out of memory");
  }
  std::int32_t num = 0, at = 1;
  // Appends one face and takes its nodes from the left element's reference face. Zero entries are
  // skipped, so a prism's triangular face gets 3 nodes. It throws if the face count would exceed
  // the counted capacity.
  auto addFace = [&](std::int32_t left, std::int32_t leftLocal, std::int32_t right, std::int32_t rightLocal) {
    if (num >= fc.capacity) throw MeshError("Inconsistant number of face layers");
    ++num;
    fc.id[num] = num;
    fc.left[num] = left;
    fc.right[num] = right;
    fc.leftLocal[num] = leftLocal;
    fc.rightLocal[num] = rightLocal;
    // Uses the shape ids that SetupShapeData has just assigned, which is why that call must come
    // before the faces.
    const ShapeData& s = g_shapes.shapes[m3.elements.shape[left] - 1];
    for (std::int32_t k = 1; k <= s.nodesPerFace; ++k) {
      const std::int32_t local = s.FaceNode(leftLocal, k);
      if (local != 0) fc.nodeList[at++] = m3.elements.Node(left, local);
    }
    fc.nodeStart[num + 1] = at;
  };
  for (std::int32_t e3 = 1; e3 <= ne3; ++e3) {
    const std::int32_t e = vm.columnOfElement[e3], l = vm.layerOfElement[e3];
    const std::int32_t layers = vm.NumElementLayers(e), corners = el2.NumNodes(e);
    // Local face 1 is the bed face and local face 2 the top. The top face's neighbour is e3 + 1,
    // because the layers of a column are numbered consecutively.
    if (l == 1) addFace(e3, 1, 0, 0);                  // bed
    addFace(e3, 2, l < layers ? e3 + 1 : 0, l < layers ? 1 : 0);  // to the layer above, or surface
    for (std::int32_t s = 1; s <= corners; ++s) {
      const std::int32_t f = face2[static_cast<std::size_t>(e) * 4 + s - 1];
      if (f == 0) throw MeshError("Inconsistant number of face layers");
      const std::int32_t other = fc2.left[f] == e ? fc2.right[f] : fc2.left[f];
      std::int32_t right = 0, rightLocal = 0;
      if (other != 0) {
        // Aligns the neighbour's layers by their tops. With 5 layers here and 3 next door, l = 3
        // gives lo = 1, the neighbour's lowest layer. l = 2 gives lo = 0, which makes a one-sided
        // wall.
        const std::int32_t lo = l - layers + vm.NumElementLayers(other);
        if (lo >= 1) {
          right = vm.elementColumnStart[other] + lo - 1;
          rightLocal = (fc2.left[f] == e ? fc2.rightLocal[f] : fc2.leftLocal[f]) + 2;
        }
      }
      // Each shared side face is created once, by the lower-numbered of its two elements, with the
      // higher one as its right element.
      if (right != 0 && right < e3) continue;  // made by the lower-numbered neighbour
      addFace(e3, s + 2, right, rightLocal);
      sideColumn[static_cast<std::size_t>(num)] = f;
      ++sidesOf2D[static_cast<std::size_t>(f)];
    }
  }
  // Both the total and the per-2-D-face counts must match the counting pass above.
  if (num != faces) throw MeshError("Inconsistant number of face layers");
  for (std::int32_t f = 1; f <= nf2; ++f) {
    const std::int32_t expected =
        std::max(vm.NumElementLayers(fc2.left[f]), fc2.right[f] != 0 ? vm.NumElementLayers(fc2.right[f]) : 0);
    if (sidesOf2D[static_cast<std::size_t>(f)] != expected) throw MeshError("Inconsistant number of face layers");
  }
  // Every face is counted as internal here.
  fc.numFaces = fc.numInternal = num;
  // Side faces over each 2-D face, from the bed up (creation order within a column is upward).
  vm.faceColumnStart.assign(static_cast<std::size_t>(nf2) + 2, 0);
  vm.faceColumnStart[1] = 1;
  // Counting sort into compressed rows. Faces are visited in increasing number, so each 2-D face's
  // list ends up in creation order.
  for (std::int32_t f = 1; f <= nf2; ++f) vm.faceColumnStart[f + 1] = vm.faceColumnStart[f] + sidesOf2D[f];
  vm.faceColumnList.assign(static_cast<std::size_t>(vm.faceColumnStart[nf2 + 1]), 0);
  std::vector<std::int32_t> fill(vm.faceColumnStart.begin(), vm.faceColumnStart.end());
  for (std::int32_t f3 = 1; f3 <= num; ++f3)
    if (sideColumn[static_cast<std::size_t>(f3)] != 0) vm.faceColumnList[fill[sideColumn[f3]]++] = f3;

  // The record.
  m3.dimension = 3;
  m3.numSigmaLayers = ns;
  m3.verticalKind = vm.spec.kind;
  // Kind 2 has one z-level fewer than its interfaces; other kinds have none.
  m3.numZLevels = vm.spec.kind == 2 ? static_cast<std::int32_t>(vm.zInterfaces.size()) - 1 : 0;
  m3.numLayers = ns + m3.numZLevels;
  m3.CopyDescriptionFrom(m2);
  vm.baseMesh = m2.number;
  // The vertical record moves in last; vm still refers to the same shared object.
  m3.vertical = std::move(vertical);
}

bool SetupMeshSectionlayer(MeshData& m3, const MeshData& m2) {
  const VerticalMesh& vm = *m3.vertical;
  const FaceTable& fc = m3.faces;
  m3.sections.clear();
  try {
    // seen holds the number of the last section that listed a node, so duplicates within one
    // section are dropped without clearing the array between sections.
    std::vector<std::int32_t> seen(static_cast<std::size_t>(m3.nodes.numNodes) + 1, 0);
    for (const MeshSection& s2 : m2.sections) {
      MeshSection s;
      s.number = s2.number;
      s.code = s2.code;
      // Needs the faceColumnStart and faceColumnList that BuildLayeredMesh fills.
      for (const std::int32_t f2 : s2.faces)
        for (std::int32_t k = vm.faceColumnStart[f2]; k < vm.faceColumnStart[f2 + 1]; ++k) {
          const std::int32_t f = vm.faceColumnList[static_cast<std::size_t>(k)];
          s.faces.push_back(f);
          for (std::int32_t j = 1; j <= fc.NumNodes(f); ++j) {
            const std::int32_t node = fc.Node(f, j);
            if (seen[node] != s.number) {
              seen[node] = s.number;
              s.nodes.push_back(node);
            }
          }
        }
      // A 2-D section whose faces have no layered side faces aborts the set-up.
      if (s.faces.empty()) throw MeshError("SetupSection2D: Number of faces is zero in section");
      // Only the faces are sorted; the nodes keep the order of first appearance.
      std::sort(s.faces.begin(), s.faces.end());
      m3.sections.push_back(std::move(s));
    }
  } catch (const std::bad_alloc&) {
    throw MeshError("SetupMeshSectionlayer: Out of memory");
  }
  m3.hasSections = true;
  // hasSections is set even when the 2-D mesh has no sections and false is returned.
  return !m3.sections.empty();
}

void SetupLayeredMesh(const MeshData& m2, std::shared_ptr<VerticalMesh> vertical, MeshData& m3,
                      std::vector<std::string>& warnings) {
  BuildLayeredMesh(m2, std::move(vertical), m3);
  // Replaces the dimension of 3 set by BuildLayeredMesh with the computed value.
  m3.dimension = GetMeshDimension(m3);
  if (!SetupMeshSectionlayer(m3, m2)) warnings.push_back("SetupMeshSectionlayer: No boundary specified");
  // Surface at datum to start with: the run's initial levels replace it once a layered flow
  // step exists.
  std::vector<double> etaNode(static_cast<std::size_t>(m2.nodes.numNodes) + 1, 0.0);
  std::vector<double> etaElement(static_cast<std::size_t>(m2.elements.numElements) + 1, 0.0);
  UpdateLayerLevels(m3, m2, etaNode, etaElement);
  // The connectivity is built after the node levels have been set.
  CreateNodeElementConnectivity(m3);
  CreateElementFaceConnectivity(m3);
}
