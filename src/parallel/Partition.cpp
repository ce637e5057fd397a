/*
 * Turns a mesh into one partition number per element for a given process count.
 * ReadPartitionSettings reads the PARTITIONING setup section, and PartitionElements then picks a
 * method from it. The methods are: numbers read from a mesh data file, element centres ordered
 * along a Hilbert curve, or a METIS partition of the face adjacency graph, either in one level or
 * machines first and then processes. Results are arrays indexed by element number with slot 0
 * unused; ApplySmallMaster, PartitionSizes and CheckPartition adjust and validate them, and
 * WritePartitioning stores them as a one-item data file.
 */
#include "parallel/Partition.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <numeric>

#include "base/DataFile.h"
#include "base/Log.h"
#include "base/Termination.h"
#include "io/MeshDataFile.h"
#include "parallel/SubDomain.h"
#include "setup/SetupFile.h"

#ifdef TAVRIN_METIS
#include <metis.h>
#endif

namespace {

// The element adjacency of a subset of the elements (all when `subset` is empty): one vertex
// per element, one edge per two-sided face, 0-based compressed rows.
struct Graph {
  // Vertex v stands for element element[v]: element numbers are 1-based, vertex indices 0-based.
  std::vector<std::int32_t> element;  // vertex -> element number
  // Neighbours of vertex v are adjacency[start[v]] up to adjacency[start[v+1]] exclusive; entries
  // are vertex indices, not element numbers, so start holds one more entry than there are
  // vertices.
  std::vector<std::int32_t> start, adjacency;
  // Depth-first search from vertex 0 with an explicit stack, true when every vertex is reached; a
  // graph with no vertices counts as connected.
  bool Connected() const {
    const std::size_t n = element.size();
    if (n == 0) return true;
    std::vector<char> seen(n, 0);
    std::vector<std::int32_t> stack{0};
    seen[0] = 1;
    std::size_t count = 1;
    while (!stack.empty()) {
      const std::int32_t v = stack.back();
      stack.pop_back();
      for (std::int32_t k = start[static_cast<std::size_t>(v)]; k < start[static_cast<std::size_t>(v) + 1]; ++k) {
        const std::int32_t w = adjacency[static_cast<std::size_t>(k)];
        if (seen[static_cast<std::size_t>(w)] == 0) {
          seen[static_cast<std::size_t>(w)] = 1;
          ++count;
          stack.push_back(w);
        }
      }
    }
    // count rises once per newly seen vertex, so equality means the graph is a single component.
    return count == n;
  }
};

// Builds the rows in vertex order, walking each element's faces through faceStart/faceList and
// keeping the element on the other side when it is in the graph.
Graph BuildGraph(const MeshData& mesh, const std::vector<std::int32_t>& subset) {
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  Graph g;
  // Maps element number to vertex index, -1 for elements outside the subset; sized numElements + 1
  // because element numbers run 1 .. numElements.
  std::vector<std::int32_t> vertex(static_cast<std::size_t>(el.numElements) + 1, -1);
  if (subset.empty()) {
    for (std::int32_t e = 1; e <= el.numElements; ++e) g.element.push_back(e);
  } else {
    g.element = subset;
  }
  for (std::size_t v = 0; v < g.element.size(); ++v) vertex[static_cast<std::size_t>(g.element[v])] = static_cast<std::int32_t>(v);
  g.start.assign(g.element.size() + 1, 0);
  for (std::size_t v = 0; v < g.element.size(); ++v) {
    const std::int32_t e = g.element[v];
    for (std::int32_t k = el.faceStart[e]; k < el.faceStart[e + 1]; ++k) {
      const std::int32_t f = el.faceList[k];
      // The neighbour is whichever side of face f is not e.
      const std::int32_t other = fc.left[f] == e ? fc.right[f] : fc.left[f];
      // A non-positive side has no element, and elements outside the subset have vertex -1, so
      // neither adds an edge; a subset graph keeps only edges inside the subset.
      if (other > 0 && vertex[static_cast<std::size_t>(other)] >= 0) g.adjacency.push_back(vertex[static_cast<std::size_t>(other)]);
    }
    // Filling rows in order makes start the running count of adjacency entries.
    g.start[v + 1] = static_cast<std::int32_t>(g.adjacency.size());
  }
  return g;
}

#ifdef TAVRIN_METIS
// METIS 5 options from the engine's option numbers, set by their meaning on METIS 5's
// defaults (the positions of METIS 5's option array differ from the engine's numbering).
void MetisOptions(const PartitionSettings& s, bool kway, bool connected, idx_t* options) {
  // Every entry not set below keeps METIS's default.
  METIS_SetDefaultOptions(options);
  const auto& o = s.options;
  // The objective type is set only for k-way partitioning.
  if (kway) options[METIS_OPTION_OBJTYPE] = o[2] == 1 ? METIS_OBJTYPE_VOL : METIS_OBJTYPE_CUT;
  options[METIS_OPTION_CTYPE] = o[3] == 0 ? METIS_CTYPE_RM : METIS_CTYPE_SHEM;
  // For recursive bisection o[4] from 0 to 3 is passed through as the IPTYPE value; for k-way only
  // 4 and 1 are mapped; any other value keeps the default.
  if (!kway && o[4] >= 0 && o[4] <= 3) options[METIS_OPTION_IPTYPE] = o[4];
  if (kway && (o[4] == 4 || o[4] == 1)) options[METIS_OPTION_IPTYPE] = o[4] == 4 ? METIS_IPTYPE_METISRB : METIS_IPTYPE_GROW;
  options[METIS_OPTION_RTYPE] = o[5] == 1 ? METIS_RTYPE_GREEDY : METIS_RTYPE_FM;
  // Negative debug levels become 0.
  options[METIS_OPTION_DBGLVL] = std::max(0, o[6]);
  // Zero or negative counts in o[7] and o[8] keep METIS's defaults.
  if (o[7] > 0) options[METIS_OPTION_NITER] = o[7];
  if (o[8] > 0) options[METIS_OPTION_NCUTS] = o[8];
  options[METIS_OPTION_SEED] = o[9];
  options[METIS_OPTION_NO2HOP] = o[10] != 0 ? 1 : 0;
  if (kway) options[METIS_OPTION_MINCONN] = o[11] != 0 ? 1 : 0;
  if (o[16] > 0) options[METIS_OPTION_UFACTOR] = o[16];
  // Contiguous parts are requested only for k-way, with o[25] set, and when the graph is a single
  // component.
  if (kway && o[25] > 0 && connected) options[METIS_OPTION_CONTIG] = 1;
  // 0-based numbering matches Graph's rows and the result read back by PartitionGraph.
  options[METIS_OPTION_NUMBERING] = 0;
}
#endif

// Partitions the graph into `parts` parts of target shares `shares` (empty: equal), `ncon`
// weights per vertex in `weights` (empty: unit weights). Returns 0-based parts per vertex.
std::vector<std::int32_t> PartitionGraph(const Graph& g, int parts, int ncon, const std::vector<std::int32_t>& weights,
                                         const std::vector<double>& shares, const PartitionSettings& s) {
  const std::size_t n = g.element.size();
  std::vector<std::int32_t> out(n, 0);
  // One part or an empty graph needs no partitioner: every vertex gets part 0.
  if (parts <= 1 || n == 0) return out;
#ifdef TAVRIN_METIS
  // Copies into idx_t because METIS takes its own integer type through non-const pointers.
  idx_t nv = static_cast<idx_t>(n), nc = ncon, np = parts, cut = 0;
  std::vector<idx_t> xadj(g.start.begin(), g.start.end()), adj(g.adjacency.begin(), g.adjacency.end());
  // Keeps adj.data() non-null when the graph has no edges.
  if (adj.empty()) adj.push_back(0);
  std::vector<idx_t> vw(weights.begin(), weights.end()), result(n, 0);
  std::vector<real_t> tp;
  // Target weights are parts × ncon values, part-major, each part's share repeated per constraint;
  // shares {0.75, 0.25} with ncon 1 give {0.75, 0.25}. Left empty, a null pointer is passed and
  // METIS balances equally.
  for (int p = 0; p < parts && !shares.empty(); ++p)
    for (int c = 0; c < ncon; ++c) tp.push_back(static_cast<real_t>(shares[static_cast<std::size_t>(p)]));
  // o[1] equal to 1 selects k-way, any other value recursive bisection.
  const bool kway = s.options[1] == 1;
  idx_t options[METIS_NOPTIONS];
  MetisOptions(s, kway, g.Connected(), options);
  auto call = [&]() {
    idx_t* w = vw.empty() ? nullptr : vw.data();
    real_t* t = tp.empty() ? nullptr : tp.data();
    return kway ? METIS_PartGraphKway(&nv, &nc, xadj.data(), adj.data(), w, nullptr, nullptr, &np, t, nullptr,
                                      options, &cut, result.data())
                : METIS_PartGraphRecursive(&nv, &nc, xadj.data(), adj.data(), w, nullptr, nullptr, &np, t,
                                           nullptr, options, &cut, result.data());
  };
  int status = call();
  // On rejected input the call is repeated once with all defaults, keeping 0-based numbering; a
  // second failure falls through to the checks below.
  if (status == METIS_ERROR_INPUT) {  // options METIS refuses in this mode: its defaults
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    status = call();
  }
  if (status == METIS_ERROR_MEMORY) FatalError("ReorderElementList: Out of memory");
  if (status != METIS_OK) FatalError("METIS: graph partitioning failed (code " + std::to_string(status) + ")");
  for (std::size_t v = 0; v < n; ++v) out[v] = static_cast<std::int32_t>(result[v]);
  return out;
#else
  (void)ncon, (void)s, (void)shares, (void)weights;
  return out;
#endif
}

// Hilbert index of (x, y) in a 2^16 x 2^16 grid.
std::uint64_t HilbertKey(std::uint32_t x, std::uint32_t y) {
  // Walks the bits from the top: each level adds the quadrant's rank (0 to 3) times s², then
  // reflects and swaps the coordinates so the lower bits are read in that quadrant's frame. Inputs
  // must be below 2^16; (0, 0) stays in quadrant 0 at every level and gives 0.
  constexpr std::uint32_t n = 1u << 16;
  std::uint64_t d = 0;
  for (std::uint32_t s = n / 2; s > 0; s /= 2) {
    const std::uint32_t rx = (x & s) > 0 ? 1 : 0, ry = (y & s) > 0 ? 1 : 0;
    d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = n - 1 - x;
        y = n - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

}  // namespace

// Index 0 stays zero; the other indices match the option_k keys of ReadPartitionSettings. From 8
// partitions on, o[1], o[2], o[4], o[5] and o[16] take their other values, o[1] = 1 making
// MetisOptions choose k-way.
std::array<std::int32_t, kMetisOptionCount + 1> PresetMetisOptions(int numPartitions) {
  std::array<std::int32_t, kMetisOptionCount + 1> o{};
  const bool many = numPartitions >= 8;
  o[1] = many ? 1 : 0;
  o[2] = many ? 1 : 0;
  o[3] = 1;
  o[4] = many ? 4 : 0;
  o[5] = many ? 1 : 0;
  o[6] = 0;
  o[7] = 20;
  o[8] = 5;
  o[9] = 5489;
  o[10] = o[11] = 0;
  o[16] = many ? 30 : 1;
  o[17] = 1;
  o[25] = 1;
  return o;
}

// A positive fixedType overrides the setup file. When the section does not open, the presets stay
// and s.type keeps the value PartitionSettings starts with, which must still pass the range check.
PartitionSettings ReadPartitionSettings(int numPartitions, int numDimensions, std::int32_t fixedType) {
  PartitionSettings s;
  s.options = PresetMetisOptions(numPartitions);
  // The default weighting is 1 for three-dimensional meshes and 0 otherwise.
  s.weighting = numDimensions == 3 ? 1 : 0;
  int status = 0;
  SkfOpenSection("PARTITIONING", &status);
  const bool open = status == 0;
  if (fixedType > 0) s.type = fixedType;
  else if (open) SkfReadInt("type_of_partitioning", s.type, kPartitionGraph);
  // Checked before any other key is read, also when the type came from fixedType.
  if (s.type < kPartitionFile || s.type > kPartitionMachines) FatalError("Illegal type of partitioning");
  if (open) {
    if (s.type == kPartitionFile) {
      SkfReadInputFile("file_name_partitioning", s.partitionFile, "");
      SkfReadInt("item_number_partitioning", s.partitionItem, 1);
    }
    if (s.type == kPartitionGraph || s.type == kPartitionMultiConstraint || s.type == kPartitionMachines) {
      SkfReadInt("type_of_weighting", s.weighting, s.weighting);
      if (s.weighting == 3) {
        SkfReadInputFile("file_name_weighting", s.weightFile, "");
        SkfReadInt("item_number_weighting", s.weightItem, 1);
      }
    }
    if (s.type == kPartitionGraph || s.type == kPartitionMachines) {
      SkfReadInt("use_METIS5_options", s.useMetis5Options, 0);
      if (s.useMetis5Options > 0) {
        for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16})
          SkfReadInt("option_" + std::to_string(k), s.options[static_cast<std::size_t>(k)], s.options[static_cast<std::size_t>(k)]);
        SkfReadInt("option_25", s.options[25], 1);
      }
    }
    // The curve type never reads small_master_partition.
    if (s.type != kPartitionCurve) SkfReadInt("small_master_partition", s.smallMaster, 1);
    SkfReadInt("type_of_halo_layer", s.haloType, 2);
    SkfReadInt("write_partitioning", s.writePartitioning, 0);
    // For type 1 this name is the input file just read, so it is not replaced.
    if (s.writePartitioning > 0 && s.type != kPartitionFile)
      SkfReadString("file_name_partitioning", s.partitionFile, DefaultPartitioningName(numPartitions));
    SkfCloseSection();
  }
  // These checks run after the section, so they also apply when it did not open.
  if (s.type == kPartitionFile && s.partitionFile.empty())
    FatalError("PARTITIONING: \"file_name_partitioning\" is empty: type_of_partitioning 1 needs a partition file");
  if (s.weighting != 0 && s.weighting != 1 && s.weighting != 3)
    FatalError("PARTITIONING: \"type_of_weighting\" must be 0, 1 or 3, not " + std::to_string(s.weighting));
  if (s.weighting == 3 && s.weightFile.empty())
    FatalError("PARTITIONING: \"file_name_weighting\" is empty: type_of_weighting 3 needs a weighting file");
  if (s.haloType != kHaloFaceNeighbours && s.haloType != kHaloNodeNeighbours)
    FatalError("PARTITIONING: \"type_of_halo_layer\" must be 1 or 2, not " + std::to_string(s.haloType));
  // Writing was requested without a name, for example with the curve type, so the default name is
  // used.
  if (s.writePartitioning > 0 && s.partitionFile.empty()) s.partitionFile = DefaultPartitioningName(numPartitions);
  return s;
}

namespace {

// Item `item` of the first time step of a mesh data file, one value per element.
std::vector<double> ReadElementItem(const MeshData& mesh, const std::string& fileName, std::int32_t item) {
  // Opens the file, checks that item is 1-based and in range and holds one value per element, then
  // reads time step 0 as floats; index i of the result belongs to element i + 1.
  DataFile df;
  int status = 0;
  VdsOpenRead(df, fileName, {}, &status);
  if (status != 0) FatalError("Unable to open " + fileName + ": " + VdsErrorMessage(status));
  const std::int64_t ne = mesh.elements.numElements;
  if (item < 1 || item > static_cast<std::int32_t>(df.items.size()))
    FatalError(fileName + ": item number " + std::to_string(item) + " is not in the file");
  if (df.items[static_cast<std::size_t>(item - 1)].elements != ne)
    FatalError(fileName + ": item " + std::to_string(item) + " holds " +
               std::to_string(df.items[static_cast<std::size_t>(item - 1)].elements) + " values, the mesh has " +
               std::to_string(ne) + " elements");
  std::vector<float> values(static_cast<std::size_t>(ne));
  VdsReadDynamic(df, item, 0, values.data(), ne, 0, &status);
  if (status != 0) FatalError(fileName + ": " + VdsErrorMessage(status));
  VdsClose(df, &status);
  return std::vector<double>(values.begin(), values.end());
}

}  // namespace

std::vector<std::int32_t> ElementWeights(const MeshData& mesh, const PartitionSettings& s) {
  const std::int32_t ne = mesh.elements.numElements;
  // Weighting 1 gives every element the weight numLayers, for example 5 with five layers, but only
  // with more than one layer; an empty result means unit weights.
  if (s.weighting == 1 && mesh.numLayers > 1) return std::vector<std::int32_t>(static_cast<std::size_t>(ne), mesh.numLayers);
  if (s.weighting != 3) return {};
  const std::vector<double> v = ReadElementItem(mesh, s.weightFile, s.weightItem);
  std::vector<std::int32_t> w(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // NaN, infinite and out-of-range weights stop the run; the rest round to the nearest integer,
    // 2.4 giving 2.
    if (!std::isfinite(v[i]) || v[i] < 1.0 || v[i] > 1e6)
      FatalError(s.weightFile + ": element " + std::to_string(i + 1) + " has the weight " + FormatNumber(v[i]) +
                 "; weights must be 1 .. 1000000");
    w[i] = static_cast<std::int32_t>(std::lround(v[i]));
  }
  return w;
}

std::vector<std::int32_t> PartitionAlongCurve(const MeshData& mesh, const std::vector<std::int32_t>& weights,
                                              int numPartitions) {
  const ElementTable& el = mesh.elements;
  const std::int32_t ne = el.numElements;
  // Indexed by element number, slot 0 unused, every element starting in part 1.
  std::vector<std::int32_t> part(static_cast<std::size_t>(ne) + 1, 1);
  if (numPartitions <= 1 || ne == 0) return part;
  // Bounding box of the element centres, seeded with element 1.
  double x0 = el.xc[1], x1 = el.xc[1], y0 = el.yc[1], y1 = el.yc[1];
  for (std::int32_t e = 1; e <= ne; ++e) {
    x0 = std::min(x0, el.xc[e]);
    x1 = std::max(x1, el.xc[e]);
    y0 = std::min(y0, el.yc[e]);
    y1 = std::max(y1, el.yc[e]);
  }
  // One span for both axes keeps the aspect ratio; the tiny floor avoids dividing by zero when all
  // centres coincide.
  const double span = std::max({x1 - x0, y1 - y0, 1e-300});
  std::vector<std::pair<std::uint64_t, std::int32_t>> order(static_cast<std::size_t>(ne));
  for (std::int32_t e = 1; e <= ne; ++e) {
    const auto cell = [&](double v, double v0) {
      // Scales into 0 .. 65535 and truncates: with x0 0 and span 10, a centre at 5 gives 32767.
      return static_cast<std::uint32_t>(std::clamp((v - v0) / span * 65535.0, 0.0, 65535.0));
    };
    order[static_cast<std::size_t>(e - 1)] = {HilbertKey(cell(el.xc[e], x0), cell(el.yc[e], y0)), e};
  }
  // Pairs sort by key and then by element number, so equal keys keep a fixed order.
  std::sort(order.begin(), order.end());
  double total = 0.0;
  for (std::int32_t e = 1; e <= ne; ++e) total += weights.empty() ? 1.0 : weights[static_cast<std::size_t>(e - 1)];
  // Element i goes to the share its weight's midpoint falls in; each part takes at least one
  // element while elements remain for the parts after it.
  double before = 0.0;
  std::int32_t p = 1;
  std::int64_t inPart = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int32_t e = order[i].second;
    const double w = weights.empty() ? 1.0 : weights[static_cast<std::size_t>(e - 1)];
    // The part whose equal share holds the midpoint of this element's weight range: four unit
    // elements and two parts give midpoints 0.5, 1.5, 2.5, 3.5, scaled to 0.25, 0.75, 1.25, 1.75,
    // so parts 1, 1, 2, 2.
    const std::int32_t want = std::min<std::int32_t>(numPartitions, 1 + static_cast<std::int32_t>((before + 0.5 * w) * numPartitions / total));
    const std::int64_t left = static_cast<std::int64_t>(order.size() - i);
    // Moves on only once the current part has an element, and at most one part per element; moving
    // when the remaining elements no more than match the remaining parts gives three elements and
    // three parts one each.
    if (inPart > 0 && (want > p || left <= numPartitions - p)) {
      ++p;
      inPart = 0;
    }
    part[static_cast<std::size_t>(e)] = p;
    ++inPart;
    before += w;
  }
  return part;
}

std::vector<std::int32_t> PartitionElements(const MeshData& mesh, const PartitionSettings& s, int numPartitions,
                                            const std::vector<std::string>& machines) {
  const std::int32_t ne = mesh.elements.numElements;
  if (s.type == kPartitionFile) {
    // Values are rounded; non-finite values and magnitudes of 2e9 or more become 0, which lies
    // outside the 1 .. numPartitions range CheckPartition accepts.
    const std::vector<double> v = ReadElementItem(mesh, s.partitionFile, s.partitionItem);
    std::vector<std::int32_t> part(static_cast<std::size_t>(ne) + 1, 0);
    double highest = 0.0;
    for (std::int32_t e = 1; e <= ne; ++e) {
      const double x = v[static_cast<std::size_t>(e - 1)];
      part[static_cast<std::size_t>(e)] = std::isfinite(x) && std::fabs(x) < 2e9 ? static_cast<std::int32_t>(std::lround(x)) : 0;
      highest = std::max(highest, std::isfinite(x) ? x : 0.0);
    }
    // Only the largest value is compared with numPartitions; unused parts are not detected here.
    if (static_cast<std::int64_t>(std::lround(highest)) != numPartitions) FatalError("Illegal number of partitions");
    return part;
  }
  std::vector<std::int32_t> weights = ElementWeights(mesh, s);
#ifdef TAVRIN_METIS
  // With METIS only the curve type uses the curve.
  if (s.type == kPartitionCurve) return PartitionAlongCurve(mesh, weights, numPartitions);
#else
  // No graph partitioner in this build: every type takes the space-filling curve.
  return PartitionAlongCurve(mesh, weights, numPartitions);
#endif

  std::vector<std::int32_t> part(static_cast<std::size_t>(ne) + 1, 1);
  int ncon = 1;
  if (s.type == kPartitionMultiConstraint) {
    // Two balances: the element work (the weight) and the boundary work (one-sided faces).
    std::vector<std::int32_t> two(2 * static_cast<std::size_t>(ne));
    for (std::int32_t e = 1; e <= ne; ++e) {
      // Starts at 1 and adds one per face with no element on its right side, so an element with
      // two such faces gets 3.
      std::int32_t sides = 1;
      for (std::int32_t k = mesh.elements.faceStart[e]; k < mesh.elements.faceStart[e + 1]; ++k)
        sides += mesh.faces.right[mesh.elements.faceList[k]] <= 0 ? 1 : 0;
      two[2 * static_cast<std::size_t>(e - 1)] = weights.empty() ? 1 : weights[static_cast<std::size_t>(e - 1)];
      two[2 * static_cast<std::size_t>(e - 1) + 1] = sides;
    }
    weights = std::move(two);
    ncon = 2;
  }
  // Machines of type 5, in the order of their first process.
  std::vector<std::string> hosts;
  // One entry per rank in machines; hosts keeps each distinct name once, in order of first
  // appearance.
  for (const std::string& m : machines)
    if (std::find(hosts.begin(), hosts.end(), m) == hosts.end()) hosts.push_back(m);
  if (s.type == kPartitionMachines && hosts.size() <= 1)
    Warning("CalcMultiLayerPartitionMetis: Multi-Layer Metis requires more than one machine - Using Metis5 approach");
  if (s.type != kPartitionMachines || hosts.size() <= 1) {
    const Graph g = BuildGraph(mesh, {});
    const std::vector<std::int32_t> p = PartitionGraph(g, numPartitions, ncon, weights, {}, s);
    // Turns the 0-based parts into 1-based partition numbers.
    for (std::size_t v = 0; v < p.size(); ++v) part[static_cast<std::size_t>(g.element[v])] = p[v] + 1;
    return part;
  }
  // Two levels: the machines by their shares of the processes, then each machine's processes.
  std::vector<double> shares;
  std::vector<std::vector<int>> ranksOf(hosts.size());
  // ranksOf[h] lists the ranks on host h in increasing order; machines {a, a, b} give hosts {a, b}
  // and shares {2/3, 1/3}.
  for (std::size_t r = 0; r < machines.size(); ++r)
    ranksOf[static_cast<std::size_t>(std::find(hosts.begin(), hosts.end(), machines[r]) - hosts.begin())].push_back(static_cast<int>(r));
  for (const auto& ranks : ranksOf) shares.push_back(static_cast<double>(ranks.size()) / static_cast<double>(machines.size()));
  const Graph g = BuildGraph(mesh, {});
  const std::vector<std::int32_t> level1 = PartitionGraph(g, static_cast<int>(hosts.size()), 1, weights, shares, s);
  for (std::size_t h = 0; h < hosts.size(); ++h) {
    std::vector<std::int32_t> subset, subWeights;
    for (std::size_t v = 0; v < level1.size(); ++v)
      if (level1[v] == static_cast<std::int32_t>(h)) {
        subset.push_back(g.element[v]);
        // In the full graph vertex v is element v + 1, so weights[v] is that element's weight.
        if (!weights.empty()) subWeights.push_back(weights[v]);
      }
    const Graph sub = BuildGraph(mesh, subset);
    const std::vector<std::int32_t> level2 = PartitionGraph(sub, static_cast<int>(ranksOf[h].size()), 1, subWeights, {}, s);
    for (std::size_t v = 0; v < level2.size(); ++v)
      part[static_cast<std::size_t>(sub.element[v])] = ranksOf[h][static_cast<std::size_t>(level2[v])] + 1;
  }
  return part;
}

// Swaps numbers 1 and s so that part 1 holds the fewest elements; on ties the lowest part number
// counts as smallest, and nothing changes if part 1 already is.
void ApplySmallMaster(std::vector<std::int32_t>& part, int numPartitions) {
  const std::vector<std::int64_t> sizes = PartitionSizes(part, numPartitions);
  if (sizes.empty()) return;
  const std::int32_t s = static_cast<std::int32_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin()) + 1;
  if (s == 1) return;
  for (std::size_t e = 1; e < part.size(); ++e) {
    if (part[e] == 1) part[e] = s;
    else if (part[e] == s) part[e] = 1;
  }
}

// Slot 0 and numbers outside 1 .. numPartitions are not counted.
std::vector<std::int64_t> PartitionSizes(const std::vector<std::int32_t>& part, int numPartitions) {
  std::vector<std::int64_t> sizes(static_cast<std::size_t>(std::max(numPartitions, 0)), 0);
  for (std::size_t e = 1; e < part.size(); ++e)
    if (part[e] >= 1 && part[e] <= numPartitions) ++sizes[static_cast<std::size_t>(part[e] - 1)];
  return sizes;
}

// An empty string means the partition passed: enough elements, every number in range, no empty
// part, checked in that order.
std::string CheckPartition(const std::vector<std::int32_t>& part, int numPartitions) {
  const std::int64_t ne = static_cast<std::int64_t>(part.size()) - 1;
  if (ne < numPartitions)
    return "The mesh has " + std::to_string(ne) + " elements, fewer than the " + std::to_string(numPartitions) +
           " processes: every process needs at least one element";
  for (std::size_t e = 1; e < part.size(); ++e)
    if (part[e] < 1 || part[e] > numPartitions)
      return "Illegal number of partitions: element " + std::to_string(e) + " has the partition number " +
             std::to_string(part[e]) + ", not 1 .. " + std::to_string(numPartitions);
  const std::vector<std::int64_t> sizes = PartitionSizes(part, numPartitions);
  for (std::size_t p = 0; p < sizes.size(); ++p)
    if (sizes[p] == 0) return "Partition " + std::to_string(p + 1) + " holds no element: every process needs at least one";
  return "";
}

// For example 4 partitions give "partitioning_4.vdsu".
std::string DefaultPartitioningName(int numPartitions) {
  return "partitioning_" + std::to_string(numPartitions) + ".vdsu";
}

// Every Vds call is followed by check, which stops the run on a non-zero status; the file holds
// the mesh and one item with a single time step.
void WritePartitioning(const MeshData& mesh, const std::vector<std::int32_t>& part, const std::string& fileName) {
  DataFile df;
  int st = 0;
  const std::int64_t ne = mesh.elements.numElements;
  auto check = [&]() {
    if (st != 0) FatalError("write_partitioning: " + fileName + ": " + VdsErrorMessage(st));
  };
  VdsInitHeader(df, kVdsFileKindData, "FM Partition", "tesselhd", 1, &st);
  check();
  VdsSetMeshHeader(df, mesh, &st);
  check();
  VdsSetTimeAxis(df, "1990-01-01 12:00:00", 1.0, "second", &st);
  check();
  VdsDefineItem(df, 1, kItemUndefined, "Partition", ne, kVdsInstantaneous, &st);
  check();
  VdsCreateFile(df, fileName, &st);
  check();
  VdsWriteMeshStatics(df, mesh, &st);
  check();
  std::vector<float> row(static_cast<std::size_t>(ne));
  // Element e goes to slot e - 1, its partition number stored as a float.
  for (std::int64_t e = 1; e <= ne; ++e) row[static_cast<std::size_t>(e - 1)] = static_cast<float>(part[static_cast<std::size_t>(e)]);
  VdsWriteDynamic(df, 1, row.data(), ne, 0.0, 0, &st);
  check();
  VdsEndTimeStep(df, &st);
  check();
  VdsClose(df, &st);
  check();
}
