/*
 * Merges the output files written by parallel processes into one file of the same kind. Merge
 * opens every part, and CheckParts requires equal item counts, static layouts, time step counts
 * and item sizes. For flexible-mesh files, BuildMeshMerge assembles one mesh from the elements
 * each process owns, ordered by whole-mesh element number. CopyHeader copies the first part's
 * header with the merged sizes; the statics are then written, and each step and item is combined
 * from all parts. Failures throw MergeError, which MergeOutputFiles turns into its returned
 * message after closing every file and removing a partly written target.
 */
#include "io/OutputMerge.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "base/DataFile.h"

namespace {

// One-based positions of the nodes-per-element item and the connectivity item among the nine mesh
// statics.
constexpr int kStaticNodeCountItem = 8, kStaticConnectivityItem = 9;

struct MergeError {
  std::string text;
};

[[noreturn]] void Mismatch(const char* what, const std::string& name) {
  throw MergeError{std::string("DataMerge: ") + what + " mismatch, file: " + name};
}

void Check(int rc, const DataFile& df, const std::string& name) {
  if (rc == kVdsOk) return;
  std::string text = "DataMerge: " + VdsErrorMessage(rc);
  if (!df.errorText.empty()) text += " (" + df.errorText + ")";
  throw MergeError{text + ", file: " + name};
}

// The files of the processes agree on everything the merge relies on.
void CheckParts(const std::vector<std::unique_ptr<DataFile>>& in, const std::vector<std::string>& parts) {
  const DataFile& a = *in.front();
  const bool mesh = a.kind == VdsKind::kVdsu;
  for (std::size_t p = 0; p < in.size(); ++p) {
    const DataFile& b = *in[p];
    if (b.itemCount != a.itemCount) Mismatch("Number of items", parts[p]);
    // Mesh parts without globalElement are refused, because their elements could not be placed in
    // the merged mesh.
    if (VdsStaticCount(b) != VdsStaticCount(a) || b.globalElement.empty() != a.globalElement.empty() ||
        (mesh && b.globalElement.empty()))
      Mismatch("Number of static items", parts[p]);
    // customInt[2] is custom block position 3, the mesh dimension; all parts must also have the
    // same number of time steps.
    if (b.kind != a.kind || b.time.count != a.time.count || (mesh && b.customInt[2] != a.customInt[2]))
      Mismatch("Dimension", parts[p]);
    for (int k = 0; k < a.itemCount; ++k) {
      const VdsItem& x = a.items[static_cast<std::size_t>(k)];
      const VdsItem& y = b.items[static_cast<std::size_t>(k)];
      // A mesh part's items span all elements listed in its globalElement, of which only the first
      // ownElements are its own, so sizes may differ between parts; grid and series parts must
      // match the first part in size and axis.
      const bool sized = mesh ? y.elements == static_cast<std::int64_t>(b.globalElement.size()) : y.elements == x.elements;
      const bool axis = mesh || (y.axis.dimension == x.axis.dimension && y.axis.n[0] == x.axis.n[0] &&
                                 y.axis.n[1] == x.axis.n[1] && y.axis.n[2] == x.axis.n[2]);
      if (!sized || !axis)
        Mismatch("Dimension", parts[p]);
    }
    if (!mesh)
      for (std::size_t s = 0; s < a.statics.size(); ++s)
        if (b.statics[s].elements != a.statics[s].elements) Mismatch("Dimension", parts[p]);
  }
}

// The header of the merged file from the first file; a mesh file gets its merged sizes.
void CopyHeader(const DataFile& a, DataFile& out, std::int64_t nodes, std::int64_t elements, const std::string& name) {
  const bool mesh = a.kind == VdsKind::kVdsu;
  int st = kVdsOk;
  Check(VdsInitHeader(out, a.fileKind, a.title, a.creator, a.itemCount, &st), out, name);
  Check(VdsSetDataType(out, a.dataType, &st), out, name);
  for (std::size_t i = 0; i < a.customInt.size(); ++i) {
    std::int32_t v = a.customInt[i];
    // Custom block positions 1 and 2 of a mesh header hold the node and element counts, so they
    // take the merged sizes instead of the first part's.
    if (mesh && i == 0) v = static_cast<std::int32_t>(nodes);
    if (mesh && i == 1) v = static_cast<std::int32_t>(elements);
    Check(VdsSetCustomBlockInt(out, static_cast<int>(i) + 1, v, &st), out, name);
  }
  for (std::size_t i = 0; i < a.customFloat.size(); ++i)
    Check(VdsSetCustomBlockFloat(out, static_cast<int>(i) + 1, a.customFloat[i], &st), out, name);
  Check(VdsSetProjection(out, a.projection, a.origin[0], a.origin[1], a.orientation, &st), out, name);
  Check(VdsSetDeleteValue(out, a.deleteValue, &st), out, name);
  if (a.netcdf4) Check(VdsSetCompression(out, 1, &st), out, name);
  // Each kind of time axis is rebuilt with its own setter from the first part's values.
  if (a.time.kind == kVdsEqTime)
    Check(VdsSetEqTimeAxis(out, a.time.startOffset, a.time.step, &st), out, name);
  else if (a.time.kind == kVdsNeqCalendar)
    Check(VdsSetNeqCalendarAxis(out, a.time.start, &st), out, name);
  else
    Check(VdsSetTimeAxis(out, a.time.start, a.time.step, a.time.unit, &st), out, name);
  for (int k = 1; k <= a.itemCount; ++k) {
    const VdsItem& it = a.items[static_cast<std::size_t>(k - 1)];
    Check(VdsDefineItem(out, k, it.itemType, it.name, mesh ? elements : it.elements, it.valueType, &st), out, name);
    Check(VdsSetItemUnit(out, k, it.unit, &st), out, name);
    if (!mesh && it.axis.dimension > 0) Check(VdsSetItemAxis(out, k, it.axis, &st), out, name);
  }
  if (!mesh)
    for (const VdsStaticItem& s : a.statics)
      Check(VdsDefineStaticItem(out, s.name, s.type, s.elements, s.itemType, s.unit, &st), out, name);
}

// Sub-domain meshes: the owned elements of every file, placed by whole-mesh number.
struct MeshMerge {
  std::vector<std::int32_t> nodeGlobal;              // merged node -> whole-mesh node, increasing
  std::vector<std::int32_t> elementGlobal;           // merged element -> whole-mesh element
  // target[p][e], for e < ownElements of file p, is the index that element takes in the merged
  // items.
  std::vector<std::vector<std::int64_t>> target;     // per file and own element: merged index
  // Static items of the merged file.
  std::vector<double> x, y;
  std::vector<float> z;
  std::vector<std::int32_t> code, id, type, count, nodes;
};

// Builds the merged mesh from the first ownElements elements of each part. Nodes are all
// whole-mesh nodes those elements use, numbered in increasing whole-mesh order, and the element
// node lists are rewritten in that numbering. Example: part 0 owns globals 7 and 2, part 1 owns 5;
// after sorting, globals 2, 5, 7 become merged elements 0, 1, 2, so target[0] = {2, 0} and
// target[1] = {1}.
void BuildMeshMerge(std::vector<std::unique_ptr<DataFile>>& in, const std::vector<std::string>& parts, MeshMerge& m) {
  const std::size_t np = in.size();
  std::vector<std::vector<std::int32_t>> ids(np), types(np), counts(np), lists(np), codes(np);
  std::vector<std::vector<double>> xs(np), ys(np);
  std::vector<std::vector<float>> zs(np);
  std::vector<std::vector<std::int64_t>> listStart(np);
  std::vector<std::int32_t> nodes;
  // (whole-mesh element, file, index in the file) of every owned element.
  struct Owned {
    std::int32_t global;
    std::size_t file;
    std::int64_t index;
  };
  std::vector<Owned> owned;
  for (std::size_t p = 0; p < np; ++p) {
    DataFile& df = *in[p];
    int st = kVdsOk;
    Check(VdsReadStaticDouble(df, 2, xs[p], &st), df, parts[p]);
    Check(VdsReadStaticDouble(df, 3, ys[p], &st), df, parts[p]);
    Check(VdsReadStaticFloat(df, 4, zs[p], &st), df, parts[p]);
    Check(VdsReadStaticInt(df, 5, codes[p], &st), df, parts[p]);
    Check(VdsReadStaticInt(df, 6, ids[p], &st), df, parts[p]);
    Check(VdsReadStaticInt(df, 7, types[p], &st), df, parts[p]);
    Check(VdsReadStaticInt(df, kStaticNodeCountItem, counts[p], &st), df, parts[p]);
    Check(VdsReadStaticInt(df, kStaticConnectivityItem, lists[p], &st), df, parts[p]);
    listStart[p].assign(counts[p].size() + 1, 0);
    // Prefix sums of the counts give where each element's nodes start in the concatenated list:
    // counts 3 and 4 give starts 0, 3 and 7.
    for (std::size_t e = 0; e < counts[p].size(); ++e) listStart[p][e + 1] = listStart[p][e] + counts[p][e];
    // Guards the indexing below: ownElements must fit globalElement, every local node needs a
    // whole-mesh number, and the connectivity length must equal the sum of the counts.
    if (df.ownElements < 0 || static_cast<std::size_t>(df.ownElements) > df.globalElement.size() ||
        df.globalNode.size() != xs[p].size() || static_cast<std::size_t>(listStart[p].back()) != lists[p].size())
      Mismatch("Dimension", parts[p]);
    for (std::int32_t e = 0; e < df.ownElements; ++e) {
      owned.push_back({df.globalElement[static_cast<std::size_t>(e)], p, e});
      for (std::int64_t i = listStart[p][static_cast<std::size_t>(e)]; i < listStart[p][static_cast<std::size_t>(e) + 1]; ++i)
        nodes.push_back(df.globalNode[static_cast<std::size_t>(lists[p][static_cast<std::size_t>(i)] - 1)]);
    }
  }
  std::sort(owned.begin(), owned.end(), [](const Owned& a, const Owned& b) { return a.global < b.global; });
  // Equal neighbours after sorting mean that two parts own the same element; the one later in
  // sorted order is named.
  for (std::size_t i = 1; i < owned.size(); ++i)
    if (owned[i].global == owned[i - 1].global) Mismatch("Dimension", parts[owned[i].file]);
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  m.nodeGlobal = nodes;
  std::unordered_map<std::int32_t, std::int32_t> nodeNumber;
  nodeNumber.reserve(nodes.size());
  for (std::size_t n = 0; n < nodes.size(); ++n) nodeNumber[nodes[n]] = static_cast<std::int32_t>(n) + 1;
  const std::size_t nn = nodes.size();
  m.x.assign(nn, 0.0);
  m.y.assign(nn, 0.0);
  m.z.assign(nn, 0.0f);
  m.code.assign(nn, 0);
  // A node shared by elements of several parts takes its coordinates, level and code from the
  // first element in merged order that uses it.
  std::vector<char> placed(nn, 0);
  m.target.assign(np, {});
  for (std::size_t p = 0; p < np; ++p) m.target[p].assign(static_cast<std::size_t>(in[p]->ownElements), 0);
  for (std::size_t i = 0; i < owned.size(); ++i) {
    const Owned& o = owned[i];
    const std::size_t e = static_cast<std::size_t>(o.index);
    m.elementGlobal.push_back(o.global);
    m.target[o.file][e] = static_cast<std::int64_t>(i);
    m.id.push_back(ids[o.file][e]);
    m.type.push_back(types[o.file][e]);
    m.count.push_back(counts[o.file][e]);
    for (std::int64_t k = listStart[o.file][e]; k < listStart[o.file][e + 1]; ++k) {
      const std::size_t local = static_cast<std::size_t>(lists[o.file][static_cast<std::size_t>(k)] - 1);
      // Every node met here is already in nodeNumber, because the node list was built from these
      // same element lists.
      const std::int32_t n = nodeNumber[in[o.file]->globalNode[local]];
      m.nodes.push_back(n);
      const std::size_t j = static_cast<std::size_t>(n - 1);
      if (placed[j] != 0) continue;
      placed[j] = 1;
      m.x[j] = xs[o.file][local];
      m.y[j] = ys[o.file][local];
      m.z[j] = zs[o.file][local];
      m.code[j] = codes[o.file][local];
    }
  }
}

// Copies one static item of a part unchanged, choosing the matching read and write pair from T;
// the caller picks T from the item's declared type.
template <typename T>
void CopyStatic(DataFile& src, int number, DataFile& out, const std::string& part, const std::string& name) {
  std::vector<T> v;
  int st = kVdsOk;
  if constexpr (std::is_same_v<T, std::int32_t>) {
    Check(VdsReadStaticInt(src, number, v, &st), src, part);
    Check(VdsWriteStaticInt(out, v.data(), static_cast<std::int64_t>(v.size()), &st), out, name);
  } else if constexpr (std::is_same_v<T, float>) {
    Check(VdsReadStaticFloat(src, number, v, &st), src, part);
    Check(VdsWriteStaticFloat(out, v.data(), static_cast<std::int64_t>(v.size()), &st), out, name);
  } else {
    Check(VdsReadStaticDouble(src, number, v, &st), src, part);
    Check(VdsWriteStaticDouble(out, v.data(), static_cast<std::int64_t>(v.size()), &st), out, name);
  }
}

// Each part is pushed into `in` before it is opened, so the caller can close every part whatever
// throws.
void Merge(std::vector<std::unique_ptr<DataFile>>& in, const std::vector<std::string>& parts, const std::string& name,
           DataFile& out) {
  for (std::size_t p = 0; p < parts.size(); ++p) {
    in.push_back(std::make_unique<DataFile>());
    int st = kVdsOk;
    Check(VdsOpenRead(*in.back(), parts[p], {}, &st), *in.back(), parts[p]);
  }
  CheckParts(in, parts);
  DataFile& a = *in.front();
  const bool mesh = a.kind == VdsKind::kVdsu;
  MeshMerge m;
  if (mesh) BuildMeshMerge(in, parts, m);
  CopyHeader(a, out, static_cast<std::int64_t>(m.nodeGlobal.size()), static_cast<std::int64_t>(m.elementGlobal.size()),
             name);
  out.printSummary = false;
  int st = kVdsOk;
  Check(VdsCreateFile(out, name, &st), out, name);
  if (mesh) {
    std::vector<std::int32_t> numbers(m.nodeGlobal.size());
    for (std::size_t n = 0; n < numbers.size(); ++n) numbers[n] = static_cast<std::int32_t>(n) + 1;
    const auto nn = static_cast<std::int64_t>(numbers.size()), ne = static_cast<std::int64_t>(m.id.size());
    Check(VdsWriteStaticInt(out, numbers.data(), nn, &st), out, name);
    Check(VdsWriteStaticDouble(out, m.x.data(), nn, &st), out, name);
    Check(VdsWriteStaticDouble(out, m.y.data(), nn, &st), out, name);
    Check(VdsWriteStaticFloat(out, m.z.data(), nn, &st), out, name);
    Check(VdsWriteStaticInt(out, m.code.data(), nn, &st), out, name);
    Check(VdsWriteStaticInt(out, m.id.data(), ne, &st), out, name);
    Check(VdsWriteStaticInt(out, m.type.data(), ne, &st), out, name);
    Check(VdsWriteStaticInt(out, m.count.data(), ne, &st), out, name);
    Check(VdsWriteStaticInt(out, m.nodes.data(), static_cast<std::int64_t>(m.nodes.size()), &st), out, name);
  } else {
    for (std::size_t s = 0; s < a.statics.size(); ++s) {
      const int number = static_cast<int>(s) + 1;
      switch (a.statics[s].type) {
        case VdsStaticType::kInt32: CopyStatic<std::int32_t>(a, number, out, parts[0], name); break;
        case VdsStaticType::kFloat: CopyStatic<float>(a, number, out, parts[0], name); break;
        case VdsStaticType::kDouble: CopyStatic<double>(a, number, out, parts[0], name); break;
      }
    }
  }
  // Grids mark cells outside a process's own elements with the land value, the others with the
  // delete value.
  float fill = a.deleteValue;
  // The land value sits at customFloat[3]; a grid header with fewer than four floats falls back to
  // the delete value.
  if (!mesh && a.kind == VdsKind::kVds2 && a.customFloat.size() >= 4) fill = a.customFloat[3];
  std::vector<float> merged, values;
  // Steps form the outer loop and VdsEndTimeStep ends each one, so all items of a step are written
  // before the next; step times and numbers come from the first part.
  for (std::int64_t s = 0; s < a.time.count; ++s) {
    const double time = VdsStepTime(a, s);
    const std::int32_t step = VdsStepNumber(a, s);
    for (int k = 1; k <= a.itemCount; ++k) {
      const std::int64_t n = mesh ? static_cast<std::int64_t>(m.elementGlobal.size()) : a.items[static_cast<std::size_t>(k - 1)].elements;
      // Each item starts as all fill, so positions no part supplies keep the fill value.
      merged.assign(static_cast<std::size_t>(n), fill);
      for (std::size_t p = 0; p < in.size(); ++p) {
        DataFile& df = *in[p];
        const std::int64_t size = df.items[static_cast<std::size_t>(k - 1)].elements;
        values.resize(static_cast<std::size_t>(size));
        Check(VdsReadDynamic(df, k, s, values.data(), size, 0, &st), df, parts[p]);
        if (mesh) {
          const std::vector<std::int64_t>& to = m.target[p];
          // Only the part's own elements are copied; its further elements belong to other parts
          // and are skipped.
          for (std::size_t e = 0; e < to.size(); ++e) merged[static_cast<std::size_t>(to[e])] = values[e];
        } else {
          // The first part with a non-fill value at a cell wins: with parts giving fill, 3.0 and
          // 4.0 at one cell, the merged value is 3.0.
          for (std::size_t i = 0; i < merged.size(); ++i)
            if (merged[i] == fill && values[i] != fill) merged[i] = values[i];
        }
      }
      Check(VdsWriteDynamic(out, k, merged.data(), n, time, step, &st), out, name);
    }
    Check(VdsEndTimeStep(out, &st), out, name);
  }
  Check(VdsClose(out, &st), out, name);
}

}  // namespace

// Returns an empty string on success and otherwise the message of the first failure; an empty part
// list is refused before any file is opened.
std::string MergeOutputFiles(const std::vector<std::string>& parts, const std::string& target) {
  if (parts.empty()) return "DataMerge: no files to merge into " + target;
  std::vector<std::unique_ptr<DataFile>> in;
  DataFile out;
  std::string error;
  try {
    Merge(in, parts, target, out);
  } catch (const MergeError& e) {
    error = e.text;
  }
  // Inputs are closed on both paths, and their close codes are ignored so they cannot replace the
  // merge result.
  for (auto& df : in) {
    int st = kVdsOk;
    VdsClose(*df, &st);
  }
  if (!error.empty()) {
    // VdsCreateFile names the record first: from there on the target may exist in part.
    const bool created = out.fileName == target;
    int st = kVdsOk;
    VdsClose(out, &st);
    if (created) std::remove(target.c_str());
  }
  return error;
}
