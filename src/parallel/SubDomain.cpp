/*
 * Builds one process's share of the mesh from the whole mesh and a partition vector. HaloElements
 * picks the elements a partition must see beyond its own. BuildSubDomain numbers elements, faces
 * and nodes with the internal group first (Number). It then copies every per-item array through
 * the local-to-global maps (Gather, GatherBlocks) and remaps the compressed-row lists
 * (GatherList), dropping entries with no local number. The numbering maps must exist before any
 * table is copied, since every copy reads them. HaloInformationLines summarises the result for the
 * log.
 */
#include "parallel/SubDomain.h"

#include <algorithm>
#include <new>

#include "mesh/MeshGeometry.h"

namespace {

// Local copy of a per-item array (count + 1 entries, entry 0 the dummy) through a local ->
// global map; an array the whole mesh does not hold stays empty.
template <class T>
void Gather(const std::vector<T>& from, const std::vector<std::int32_t>& globalOf, std::vector<T>& to) {
  // An array the whole mesh does not hold stays empty locally rather than being filled with zeros.
  to.clear();
  if (from.empty()) return;
  // Sized like globalOf so that local index i lines up with globalOf[i]; entry 0 keeps T{}.
  to.assign(globalOf.size(), T{});
  for (std::size_t i = 1; i < globalOf.size(); ++i) to[i] = from[static_cast<std::size_t>(globalOf[i])];
}

// As Gather for `per` values per item at [per * i + k] (e.g. shape derivatives, per = 3), items
// 1-based.
template <class T>
void GatherBlocks(const std::vector<T>& from, const std::vector<std::int32_t>& globalOf, int per,
                  std::vector<T>& to) {
  to.clear();
  if (from.empty()) return;
  // Entries 0 .. per - 1 belong to the unused item 0 and stay T{}; with per = 3, local item 2
  // occupies [6 .. 8].
  to.assign(globalOf.size() * static_cast<std::size_t>(per), T{});
  for (std::size_t i = 1; i < globalOf.size(); ++i)
    for (int k = 0; k < per; ++k)
      to[per * i + static_cast<std::size_t>(k)] =
          from[static_cast<std::size_t>(per) * static_cast<std::size_t>(globalOf[i]) + static_cast<std::size_t>(k)];
}

// The local numbering of a selection: the `first` group, then the rest, each in increasing
// global order. Returns local -> global (entry 0 unused) and fills global -> local.
std::vector<std::int32_t> Number(std::vector<std::int32_t> first, std::vector<std::int32_t> rest,
                                 std::int32_t globalCount, std::vector<std::int32_t>& localOf) {
  // Example: first {5, 2} and rest {7, 1} give globalOf [0, 2, 5, 1, 7], localOf[2] = 1,
  // localOf[5] = 2, localOf[1] = 3, localOf[7] = 4.
  std::sort(first.begin(), first.end());
  std::sort(rest.begin(), rest.end());
  std::vector<std::int32_t> globalOf(1, 0);
  globalOf.reserve(first.size() + rest.size() + 1);
  globalOf.insert(globalOf.end(), first.begin(), first.end());
  globalOf.insert(globalOf.end(), rest.begin(), rest.end());
  // A 0 in localOf marks an item outside the selection; the callers pass disjoint groups, so each
  // selected item gets exactly one local number.
  localOf.assign(static_cast<std::size_t>(globalCount) + 1, 0);
  for (std::size_t i = 1; i < globalOf.size(); ++i) localOf[static_cast<std::size_t>(globalOf[i])] = static_cast<std::int32_t>(i);
  return globalOf;
}

// A compressed-row list mapped to local numbers, entries without a local number left out,
// kept in the whole mesh's order.
void GatherList(const std::vector<std::int32_t>& start, const std::vector<std::int32_t>& list,
                const std::vector<std::int32_t>& globalOf, const std::vector<std::int32_t>& localOfEntry,
                std::vector<std::int32_t>& outStart, std::vector<std::int32_t>& outList) {
  // Row i occupies [outStart[i], outStart[i + 1]) of outList; outList keeps a dummy entry 0, so
  // the first row starts at 1.
  outStart.assign(globalOf.size() + 1, 0);
  outList.assign(1, 0);
  outStart[1] = 1;
  for (std::size_t i = 1; i < globalOf.size(); ++i) {
    const std::int32_t g = globalOf[i];
    for (std::int32_t k = start[g]; k < start[g + 1]; ++k) {
      // A 0 means the entry has no local number (e.g. an element beyond a halo element), so it is
      // left out of the row.
      const std::int32_t l = localOfEntry[static_cast<std::size_t>(list[k])];
      if (l > 0) outList.push_back(l);
    }
    // outList.size() is the next free index, which closes row i and opens row i + 1.
    outStart[i + 1] = static_cast<std::int32_t>(outList.size());
  }
}

}  // namespace

std::vector<std::int32_t> HaloElements(const MeshData& mesh, const std::vector<std::int32_t>& part,
                                       std::int32_t label, std::int32_t haloType) {
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  const NodeTable& nd = mesh.nodes;
  // Marks rather than a list, so an element reached from several own elements is listed only once.
  std::vector<char> in(static_cast<std::size_t>(el.numElements) + 1, 0);
  auto add = [&](std::int32_t e) {
    // e <= 0 is the missing neighbour across a boundary face; the partition's own elements never
    // enter its halo.
    if (e > 0 && part[static_cast<std::size_t>(e)] != label) in[static_cast<std::size_t>(e)] = 1;
  };
  // The element on the other side of face f as seen from e.
  auto across = [&](std::int32_t f, std::int32_t e) { return fc.left[f] == e ? fc.right[f] : fc.left[f]; };
  for (std::int32_t e = 1; e <= el.numElements; ++e) {
    if (part[static_cast<std::size_t>(e)] != label) continue;
    for (std::int32_t k = el.faceStart[e]; k < el.faceStart[e + 1]; ++k) {
      const std::int32_t nb = across(el.faceList[k], e);
      add(nb);
      // Type 1 stops at direct face neighbours; type 2 also takes their face neighbours here and,
      // below, every element sharing a node with an own element.
      if (haloType < kHaloNodeNeighbours || nb <= 0) continue;
      for (std::int32_t j = el.faceStart[nb]; j < el.faceStart[nb + 1]; ++j) add(across(el.faceList[j], nb));
    }
    if (haloType < kHaloNodeNeighbours) continue;
    for (std::int32_t k = el.nodeStart[e]; k < el.nodeStart[e + 1]; ++k) {
      const std::int32_t n = el.nodeList[k];
      for (std::int32_t j = nd.elemStart[n]; j < nd.elemStart[n + 1]; ++j) add(nd.elemList[j]);
    }
  }
  // An open boundary section (code 2 and up) that touches the partition comes whole: sums and
  // data placement along the line then see every face of it, in the whole mesh's order, and
  // give the same values on every process that shares it.
  for (const MeshSection& s : mesh.sections) {
    if (s.code < 2) continue;
    bool touches = false;
    // A section face is tested, and below added, through its left element only.
    for (const std::int32_t f : s.faces) touches = touches || part[static_cast<std::size_t>(fc.left[f])] == label;
    if (touches)
      for (const std::int32_t f : s.faces) add(fc.left[f]);
  }
  std::vector<std::int32_t> out;
  // Scanning 1 .. ne returns the halo in increasing global order.
  for (std::int32_t e = 1; e <= el.numElements; ++e)
    if (in[static_cast<std::size_t>(e)] != 0) out.push_back(e);
  return out;
}

void BuildSubDomain(const MeshData& whole, const std::vector<std::int32_t>& part, int rank,
                    int numProcesses, std::int32_t haloType, MeshData& local, SubDomain& sd) {
  try {
    const ElementTable& el = whole.elements;
    const FaceTable& fc = whole.faces;
    const NodeTable& nd = whole.nodes;
    // Partition labels are 1-based while ranks are 0-based.
    const std::int32_t label = rank + 1;
    // Reset so that nothing from an earlier call survives in a reused sd.
    sd = SubDomain{};
    sd.numProcesses = numProcesses;
    sd.rank = rank;
    sd.numElementsGlobal = el.numElements;
    sd.numFacesGlobal = fc.numFaces;
    sd.numNodesGlobal = nd.numNodes;

    // Elements: internal, then halo.
    std::vector<std::int32_t> own;
    for (std::int32_t e = 1; e <= el.numElements; ++e)
      if (part[static_cast<std::size_t>(e)] == label) own.push_back(e);
    const std::vector<std::int32_t> halo = HaloElements(whole, part, label, haloType);
    const std::int32_t numOwn = static_cast<std::int32_t>(own.size());
    std::vector<std::int32_t> elemLocal;
    sd.globalElement = Number(own, halo, el.numElements, elemLocal);
    const std::int32_t ne = static_cast<std::int32_t>(sd.globalElement.size()) - 1;

    // Faces: those of an internal element, then the others between local elements (or on the
    // boundary of a halo element).
    std::vector<std::int32_t> faceOwn, faceRest;
    for (std::int32_t f = 1; f <= fc.numFaces; ++f) {
      const std::int32_t L = elemLocal[static_cast<std::size_t>(fc.left[f])];
      const std::int32_t R = fc.right[f] > 0 ? elemLocal[static_cast<std::size_t>(fc.right[f])] : 0;
      // The face is not wholly between local elements; a face without a right element (right <= 0)
      // only needs its left one.
      if (L == 0 || (fc.right[f] > 0 && R == 0)) {
        // An internal element must have every face neighbour locally; if one is missing the halo
        // did not cover it, and the build stops.
        if ((L > 0 && L <= numOwn) || (R > 0 && R <= numOwn)) throw MeshError("ReorderMesh: halo layer incomplete");
        continue;
      }
      // A face touching any internal element counts as internal, so a face on the border of two
      // partitions is internal on both processes.
      if (L <= numOwn || (R > 0 && R <= numOwn)) faceOwn.push_back(f);
      else faceRest.push_back(f);
    }
    std::vector<std::int32_t> faceLocal;
    const std::int32_t numOwnFaces = static_cast<std::int32_t>(faceOwn.size());
    sd.globalFace = Number(faceOwn, faceRest, fc.numFaces, faceLocal);
    const std::int32_t nf = static_cast<std::int32_t>(sd.globalFace.size()) - 1;

    // Nodes: those of internal elements, then the rest of the local elements' nodes.
    std::vector<char> nodeKind(static_cast<std::size_t>(nd.numNodes) + 1, 0);
    for (std::int32_t i = 1; i <= ne; ++i) {
      const std::int32_t e = sd.globalElement[static_cast<std::size_t>(i)];
      for (std::int32_t k = el.nodeStart[e]; k < el.nodeStart[e + 1]; ++k) {
        char& kind = nodeKind[static_cast<std::size_t>(el.nodeList[k])];
        // 2 wins over 1: a node of any internal element is internal even when halo elements share
        // it.
        kind = std::max<char>(kind, i <= numOwn ? 2 : 1);
      }
    }
    std::vector<std::int32_t> nodeOwn, nodeRest;
    for (std::int32_t n = 1; n <= nd.numNodes; ++n) {
      if (nodeKind[static_cast<std::size_t>(n)] == 2) nodeOwn.push_back(n);
      else if (nodeKind[static_cast<std::size_t>(n)] == 1) nodeRest.push_back(n);
    }
    const std::int32_t numOwnNodes = static_cast<std::int32_t>(nodeOwn.size());
    std::vector<std::int32_t> nodeLocal;
    sd.globalNode = Number(nodeOwn, nodeRest, nd.numNodes, nodeLocal);
    const std::int32_t nn = static_cast<std::int32_t>(sd.globalNode.size()) - 1;

    // Only the description and the listed scalars are carried over; every other field keeps its
    // default.
    local = MeshData{};
    local.CopyDescriptionFrom(whole);
    local.number = whole.number;
    local.dimension = whole.dimension;
    local.numLayers = whole.numLayers;
    local.verticalKind = whole.verticalKind;
    local.numSigmaLayers = whole.numSigmaLayers;
    local.numZLevels = whole.numZLevels;

    NodeTable& ln = local.nodes;
    ln.capacity = ln.numNodes = nn;
    ln.numInternal = numOwnNodes;
    const std::vector<std::int32_t>& gn = sd.globalNode;
    Gather(nd.id, gn, ln.id);
    Gather(nd.code, gn, ln.code);
    Gather(nd.x, gn, ln.x);
    Gather(nd.y, gn, ln.y);
    Gather(nd.z, gn, ln.z);
    Gather(nd.z0, gn, ln.z0);
    Gather(nd.sigma, gn, ln.sigma);
    // A node's element list keeps only local elements, in the whole mesh's order.
    GatherList(nd.elemStart, nd.elemList, gn, elemLocal, ln.elemStart, ln.elemList);

    ElementTable& le = local.elements;
    const std::vector<std::int32_t>& ge = sd.globalElement;
    le.capacity = le.numElements = ne;
    le.numInternal = numOwn;
    Gather(el.id, ge, le.id);
    Gather(el.type, ge, le.type);
    Gather(el.shape, ge, le.shape);
    // Every node of a local element has a local number, so no node is dropped from these rows.
    GatherList(el.nodeStart, el.nodeList, ge, nodeLocal, le.nodeStart, le.nodeList);
    // The capacity counts entries without the dummy entry 0.
    le.nodeListCapacity = static_cast<std::int32_t>(le.nodeList.size()) - 1;
    Gather(el.xc, ge, le.xc);
    Gather(el.yc, ge, le.yc);
    Gather(el.zc, ge, le.zc);
    Gather(el.lengthScale, ge, le.lengthScale);
    Gather(el.area, ge, le.area);
    Gather(el.volume, ge, le.volume);
    GatherBlocks(el.dNdx, ge, 3, le.dNdx);
    GatherBlocks(el.dNdy, ge, 3, le.dNdy);
    // Faces of a halo element that were skipped above have no local number and drop out of its
    // face list.
    GatherList(el.faceStart, el.faceList, ge, faceLocal, le.faceStart, le.faceList);

    FaceTable& lf = local.faces;
    const std::vector<std::int32_t>& gf = sd.globalFace;
    lf.capacity = lf.numFaces = nf;
    lf.numInternal = numOwnFaces;
    Gather(fc.id, gf, lf.id);
    Gather(fc.left, gf, lf.left);
    Gather(fc.right, gf, lf.right);
    // After Gather, left and right still hold global element numbers. Since only faces with both
    // sides local were kept, the mapped values are positive; a right value <= 0 stays as it was.
    for (std::int32_t f = 1; f <= nf; ++f) {
      lf.left[f] = elemLocal[static_cast<std::size_t>(lf.left[f])];
      if (lf.right[f] > 0) lf.right[f] = elemLocal[static_cast<std::size_t>(lf.right[f])];
    }
    Gather(fc.leftLocal, gf, lf.leftLocal);
    Gather(fc.rightLocal, gf, lf.rightLocal);
    GatherList(fc.nodeStart, fc.nodeList, gf, nodeLocal, lf.nodeStart, lf.nodeList);
    lf.nodeListCapacity = static_cast<std::int32_t>(lf.nodeList.size()) - 1;
    Gather(fc.xc, gf, lf.xc);
    Gather(fc.yc, gf, lf.yc);
    Gather(fc.zc, gf, lf.zc);
    Gather(fc.xr, gf, lf.xr);
    Gather(fc.yr, gf, lf.yr);
    Gather(fc.length, gf, lf.length);
    Gather(fc.area, gf, lf.area);
    Gather(fc.nx, gf, lf.nx);
    Gather(fc.ny, gf, lf.ny);
    Gather(fc.nz, gf, lf.nz);
    Gather(fc.distLeft, gf, lf.distLeft);
    Gather(fc.distRight, gf, lf.distRight);

    // Boundary sections: every section is kept (numbers unchanged), with its local faces in the
    // whole mesh's order and the nodes of those faces.
    local.hasSections = whole.hasSections;
    // A section with no local face is still kept, with empty lists.
    for (const MeshSection& s : whole.sections) {
      MeshSection ls;
      ls.number = s.number;
      ls.code = s.code;
      for (const std::int32_t f : s.faces)
        if (const std::int32_t l = faceLocal[static_cast<std::size_t>(f)]; l > 0) ls.faces.push_back(l);
      for (const std::int32_t n : s.nodes)
        if (const std::int32_t l = nodeLocal[static_cast<std::size_t>(n)]; l > 0) {
          // A node is kept only if it lies on one of the section's local faces, so a local node
          // whose section faces all lie elsewhere is dropped.
          bool onFace = false;
          for (const std::int32_t f : ls.faces)
            for (std::int32_t k = lf.nodeStart[f]; k < lf.nodeStart[f + 1] && !onFace; ++k) onFace = lf.nodeList[k] == l;
          if (onFace) ls.nodes.push_back(l);
        }
      local.sections.push_back(std::move(ls));
    }

    // Halo lists: what each neighbour owns of this halo, and what this process owns of theirs.
    std::vector<std::vector<std::int32_t>> receive(static_cast<std::size_t>(numProcesses));
    // part[g] - 1 is the rank owning halo element g. Halo local numbers rise with global numbers,
    // so each receive list is in increasing global order.
    for (const std::int32_t g : halo) receive[static_cast<std::size_t>(part[static_cast<std::size_t>(g)] - 1)].push_back(elemLocal[static_cast<std::size_t>(g)]);
    std::vector<char> neighbour(static_cast<std::size_t>(numProcesses), 0);
    for (int q = 0; q < numProcesses; ++q) neighbour[static_cast<std::size_t>(q)] = !receive[static_cast<std::size_t>(q)].empty();
    // The neighbour relation is symmetric for face halos but not necessarily for wider ones:
    // a process whose halo holds own elements is a neighbour too.
    for (int q = 0; q < numProcesses; ++q) {
      if (q == rank) continue;
      std::vector<std::int32_t> send;
      // Recomputing partition q + 1's halo gives exactly the list q uses as its receive list, in
      // the same increasing global order; it costs one halo pass per other process.
      for (const std::int32_t g : HaloElements(whole, part, q + 1, haloType))
        if (part[static_cast<std::size_t>(g)] == label) send.push_back(elemLocal[static_cast<std::size_t>(g)]);
      // Ranks with neither list are not neighbours; iterating q upward keeps the neighbours in
      // rank order.
      if (send.empty() && receive[static_cast<std::size_t>(q)].empty()) continue;
      HaloNeighbour hn;
      hn.rank = q;
      hn.send = std::move(send);
      hn.receive = std::move(receive[static_cast<std::size_t>(q)]);
      sd.neighbours.push_back(std::move(hn));
    }
  } catch (const std::bad_alloc&) {
    // Only bad_alloc is converted; the halo-incomplete MeshError passes through unchanged. Either
    // way local and sd may be left partly filled.
    throw MeshError("ReorderMesh: Out of memory");
  }
}

std::vector<std::string> HaloInformationLines(const MeshData& local, const SubDomain& sd) {
  std::vector<std::string> out;
  out.push_back(std::string("Halo layer information - ") + (local.dimension == 3 ? "3D" : "2D") + " (subdomain)");
  // 64-bit sums, added over all neighbours.
  std::int64_t sent = 0, received = 0;
  for (const HaloNeighbour& n : sd.neighbours) {
    sent += static_cast<std::int64_t>(n.send.size());
    received += static_cast<std::int64_t>(n.receive.size());
  }
  out.push_back(MeshLogLine("Sub-domain", std::to_string(sd.rank + 1)));
  out.push_back(MeshLogLine("Neighbouring sub-domains", std::to_string(sd.neighbours.size())));
  // Internal items are numbered first, so the halo count is the total minus the internal count.
  out.push_back(MeshLogLine("Halo elements", std::to_string(local.elements.numElements - local.elements.numInternal)));
  out.push_back(MeshLogLine("Halo faces", std::to_string(local.faces.numFaces - local.faces.numInternal)));
  out.push_back(MeshLogLine("Halo nodes", std::to_string(local.nodes.numNodes - local.nodes.numInternal)));
  out.push_back(MeshLogLine("Elements sent", std::to_string(sent)));
  out.push_back(MeshLogLine("Elements received", std::to_string(received)));
  return out;
}
