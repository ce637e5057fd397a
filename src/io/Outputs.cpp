/*
 * Sets up and writes a run's result outputs. Each OUTPUT section of the setup file becomes named
 * points, a resampled line, a turned grid or a set of selected elements, and the values at them
 * are written to a result file on each due step. The order is: ReadOutputsHeader, then
 * ReadOutputSections (calling a caller-given reader for each included section, then
 * CheckOutputFileNames), then OpenOutputFile. Each due step then needs ExtractData,
 * WriteOutputItem per item and EndOutputStep, and CloseOutputFile comes last. On several processes
 * each process writes its own "_p<id>" file, and positions in halo elements get element 0 so only
 * the owner writes a value there. The GlobalSum calls during setup must be reached by every
 * process alike.
 */
#include "io/Outputs.h"

#include "platform/ExchangeHooks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "io/MeshDataFile.h"
#include "mesh/Interpolation.h"
#include "platform/Parallel.h"
#include "platform/System.h"
#include "setup/SetupFile.h"

namespace {

// Item names longer than this are cut to this length when items are defined in OpenOutputFile.
constexpr std::size_t kMaxItemName = 80;
// Limits of what one output may hold, checked before anything is allocated: a line far finer
// than any mesh resolves, a grid of 5000 x 5000 cells.
constexpr std::int64_t kMaxLinePoints = 1000000;
constexpr std::int64_t kMaxGridCells = 25000000;
// Descriptors kept free of result files: the log, the setup file, input data, the progress file.
constexpr long kReservedDescriptors = 64;
// Size of the per-element coordinate buffers in ExtractData; an element's nodes beyond this count
// do not enter an interpolated value.
constexpr int kMaxElementNodes = 8;

// Name used in error messages, e.g. output 3 gives "OUTPUT_3".
std::string SectionName(const OutputSpec& out) { return "OUTPUT_" + std::to_string(out.number); }

// Setup-file coordinates are degrees on "LONG/LAT" meshes, which hold radians.
double CoordinateScale(const MeshData& mesh) { return mesh.IsLongLat() ? kDegreesToRadians : 1.0; }

// Reads "x" and "y" of the open section; both must be given.
void ReadXY(const char* routine, int k, double& x, double& y) {
  // Both keys are read before the check, so a missing key is reported by the status of the read
  // rather than by a default value.
  const int mx = SkfReadDouble("x", x);
  const int my = SkfReadDouble("y", y);
  if (mx != 0 || my != 0)
    FatalError(std::string(routine) + ": POINT_" + std::to_string(k) + " needs \"x\" and \"y\"");
}

// Points of a text file: one per line, "x y" and optionally a name (the rest of the line); empty
// lines and lines starting with '#' are skipped.
void ReadPointFile(const char* routine, const std::string& file, std::vector<double>& xs,
                   std::vector<double>& ys, std::vector<std::string>* names) {
  // Lines are read with fgets into a 4096-byte buffer, and the line counter feeds the error
  // message that names the bad line.
  const int unit = FileUnitOpenRead(file);
  std::FILE* f = FileUnitStream(unit);
  char buffer[4096];
  int lineNumber = 0;
  while (f != nullptr && std::fgets(buffer, sizeof buffer, f) != nullptr) {
    ++lineNumber;
    std::string raw(buffer);
    // Carriage returns, newlines and tabs become spaces so that Trim and the empty and '#' tests
    // see the same text for Windows and Unix line ends.
    for (char& c : raw)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    double x = 0.0, y = 0.0;
    if (!(in >> x >> y) || !std::isfinite(x) || !std::isfinite(y))
      FatalError(std::string(routine) + ": line " + std::to_string(lineNumber) + " of " + file +
                 " is not a point (x y" + (names != nullptr ? " [name])" : ")"));
    // Whatever follows the two numbers (with its leading blank) is the optional name, trimmed
    // below; an empty rest gives "Point <n>", where n is the point's position in the list read so
    // far.
    std::string rest;
    std::getline(in, rest);
    xs.push_back(x);
    ys.push_back(y);
    if (names != nullptr) {
      rest = Trim(rest);
      names->push_back(rest.empty() ? "Point " + std::to_string(xs.size()) : rest);
    }
  }
  FileUnitClose(unit);
}

// Right-aligned in 14 characters with 3 decimals, e.g. 1234.5 gives six blanks then "1234.500", so
// the table columns line up.
std::string Fixed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%14.3f", v);
  return buf;
}

// Reads the points of a point output, either from POINT_k sections or from a text file
// (input_format 2), and keeps each point that some process owns. It prints a table of all points
// read, with their local element or "outside".
void SetupPointDomain(OutputSpec& out, MeshData& mesh) {
  if (out.kind != VdsKind::kVds0 && out.kind != VdsKind::kVdsu) FatalError("SetupPointDomain: Wrong file type");
  if (out.kind == VdsKind::kVdsu)
    FatalError("SetupPointDomain: point outputs are written to .vds0 files; .vdsu point files are not available");
  std::int32_t inputFormat = 1;
  SkfReadInt("input_format", inputFormat, 1);
  std::vector<double> xs, ys;
  std::vector<std::string> names;
  // With any input_format other than 1 or 2 no point is read, and the run stops at the "No points
  // inside domain" check below.
  if (inputFormat == 1) {
    std::int32_t n = 0;
    SkfReadInt("number_of_points", n, 0);
    for (int k = 1; k <= n; ++k) {
      SkfOpenSectionIndex("POINT", k);
      std::string name;
      SkfReadString("name", name, "Point " + std::to_string(k));
      double x = 0.0, y = 0.0;
      ReadXY("SetupPointDomain", k, x, y);
      SkfCloseSection();
      names.push_back(Trim(name));
      xs.push_back(x);
      ys.push_back(y);
    }
  } else if (inputFormat == 2) {
    std::string file;
    SkfReadInputFile("input_file_name", file, "");
    if (file.empty()) FatalError("SetupPointDomain: \"input_file_name\" is empty");
    ReadPointFile("SetupPointDomain", file, xs, ys, &names);
  }
  // Coordinates are scaled once here: positions hold mesh units, while xs and ys keep setup units
  // for the printed table.
  const double s = CoordinateScale(mesh);
  const SearchTree2D& tree = GetSearchTree2D(mesh);
  out.region = OutputRegion::kPoints;
  std::vector<std::int32_t> found(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    OutputPosition p{xs[i] * s, ys[i] * s, 0};
    p.element = FindElementID2DSearchTree(tree, p.x, p.y);
    // In a sub-domain a point in a halo element is its owner's: written once, by the owner. Every
    // process keeps every point some process owns (the delete value where it is not its own), so
    // that the files of the processes have the same items and merge value by value.
    if (p.element > mesh.elements.numInternal) p.element = 0;
    found[i] = p.element;
    // GlobalSum is called once per point, so every process must read the same list of points, in
    // the same order, for the sums to pair up.
    const bool owned = GlobalSum(static_cast<std::int64_t>(p.element != 0 ? 1 : 0)) > 0;
    if (!owned) continue;
    out.positions.push_back(p);
    out.pointNames.push_back(names[i]);
  }
  // Over all processes of the run: a point counts where one of them owns it.
  const std::int64_t inside = static_cast<std::int64_t>(out.positions.size());
  // inside counts points owned by any process, so it is the same on every process and all of them
  // stop or warn alike.
  if (inside == 0) FatalError("SetupPointDomain: No points inside domain");
  if (inside < static_cast<std::int64_t>(xs.size()))
    Warning("SetupPointDomain: Only " + std::to_string(inside) + " points inside domain");
  PrintLine("");
  PrintLine(" Point Output Information");
  PrintLine("   No.  Name                                       x              y   Element");
  for (std::size_t i = 0; i < xs.size(); ++i) {
    char line[256];
    std::snprintf(line, sizeof line, "  %4zu  %-30.30s%s %s  %s", i + 1, names[i].c_str(), Fixed(xs[i]).c_str(),
                  Fixed(ys[i]).c_str(), found[i] > 0 ? std::to_string(found[i]).c_str() : "outside");
    PrintLine(line);
  }
}

// Reads the polyline of a line output. The line is given by first/last keys, by POINT_k sections
// or by a text file. With resample it also places npoints equally spaced positions on it and finds
// the element of each.
void SetupLineDomain(OutputSpec& out, MeshData& mesh, bool resample) {
  if (resample) {
    if (out.kind != VdsKind::kVds1 && out.kind != VdsKind::kVdsu) FatalError("SetupLineDomain: Wrong file type");
    if (out.kind == VdsKind::kVdsu)
      FatalError("SetupLineDomain: line outputs are written to .vds1 files; .vdsu line files are not available");
    if (out.interpolation == 1) FatalError("SetupLineDomain: Dicrete values not possible for 2D data");
  }
  std::int32_t inputFormat = 1;
  SkfReadInt("input_format", inputFormat, 1);
  std::string file;
  if (inputFormat == 2) {
    SkfReadInputFile("input_file_name", file, "");
    if (file.empty()) FatalError("SetupLineDomain: \"input_file_name\" is empty");
  }
  std::vector<double> xs, ys;
  SkfOpenSection("LINE");
  if (inputFormat == 1) {
    std::int32_t n = 0;
    SkfReadInt("number_of_points", n, 0);
    // number_of_points 0 means a straight line from x_first/y_first to x_last/y_last; 1 cannot
    // make a line; 2 or more are read from POINT_k.
    if (n == 1) FatalError("SetupLineDomain: Too few points on line");
    if (n == 0) {
      double v[4] = {0, 0, 0, 0};
      const char* keys[4] = {"x_first", "y_first", "x_last", "y_last"};
      for (int i = 0; i < 4; ++i)
        if (SkfReadDouble(keys[i], v[i]) != 0)
          FatalError(std::string("SetupLineDomain: \"") + keys[i] + "\" is missing");
      xs = {v[0], v[2]};
      ys = {v[1], v[3]};
    }
    for (int k = 1; k <= n; ++k) {
      SkfOpenSectionIndex("POINT", k);
      double x = 0.0, y = 0.0;
      ReadXY("SetupLineDomain", k, x, y);
      SkfCloseSection();
      xs.push_back(x);
      ys.push_back(y);
    }
  }
  std::int32_t npoints = 0;
  // npoints is read inside the LINE section, so it must be closed only after this; the text file
  // of input_format 2 is read after closing.
  if (resample) SkfReadInt("npoints", npoints);
  SkfCloseSection();
  if (inputFormat == 2) ReadPointFile("SetupLineDomain", file, xs, ys, nullptr);
  if (xs.size() < 2 || (resample && npoints < 2)) FatalError("SetupLineDomain: Too few points on line");
  if (resample && npoints > kMaxLinePoints)
    FatalError("SetupLineDomain: " + SectionName(out) + ": \"npoints\" is " + std::to_string(npoints) +
               "; a line output holds at most " + std::to_string(kMaxLinePoints) + " points");
  const double s = CoordinateScale(mesh);
  out.region = OutputRegion::kLine;
  out.lineResample = npoints;
  // cumulative[i] is the distance along the line to vertex i, in setup units (degrees on LONG/LAT
  // meshes), so lineLength is in those units too.
  std::vector<double> cumulative(xs.size(), 0.0);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    out.lineX.push_back(xs[i] * s);
    out.lineY.push_back(ys[i] * s);
    if (i > 0) cumulative[i] = cumulative[i - 1] + std::hypot(xs[i] - xs[i - 1], ys[i] - ys[i - 1]);
  }
  out.lineLength = cumulative.back();
  if (!(out.lineLength > 0.0)) FatalError("SetupLineDomain: the line has zero length");
  if (!resample) return;
  // Positions equally spaced along the polyline, the first and last on its ends.
  const SearchTree2D& tree = GetSearchTree2D(mesh);
  std::size_t seg = 1;
  int outside = 0;
  for (std::int32_t i = 0; i < npoints; ++i) {
    // For example, vertices (0,0), (4,0), (4,3) give cumulative 0, 4, 7; with npoints 3 the
    // targets are 0, 3.5 and 7, so seg stays 1 with w 0 then 0.875 (point (3.5, 0)), then moves to
    // 2 with w 1 (point (4, 3)).
    const double at = out.lineLength * i / (npoints - 1);
    while (seg + 1 < xs.size() && cumulative[seg] < at) ++seg;
    const double len = cumulative[seg] - cumulative[seg - 1];
    // A zero-length segment (a repeated vertex) gives w 0 instead of a division by zero; the clamp
    // keeps w inside the segment when rounding puts "at" just past its end.
    const double w = len > 0.0 ? std::clamp((at - cumulative[seg - 1]) / len, 0.0, 1.0) : 0.0;
    OutputPosition p;
    p.x = (xs[seg - 1] + w * (xs[seg] - xs[seg - 1])) * s;
    p.y = (ys[seg - 1] + w * (ys[seg] - ys[seg - 1])) * s;
    // The last position is put exactly on the last vertex so that rounding in the walk cannot move
    // it off the end.
    if (i == npoints - 1) {
      p.x = xs.back() * s;
      p.y = ys.back() * s;
    }
    p.element = FindElementID2DSearchTree(tree, p.x, p.y);
    // In a sub-domain a position in a halo element is its owner's (the delete value here).
    if (p.element > mesh.elements.numInternal) p.element = 0;
    if (p.element == 0) ++outside;
    out.positions.push_back(p);
  }
  // Outside means outside every process's own elements.
  const int ownPositions = npoints - outside;
  // outside becomes the count of positions that no process owns, the same value on every process;
  // ownPositions stays this process's share for the sub-domain line printed below.
  outside = npoints - static_cast<int>(GlobalSum(static_cast<std::int64_t>(ownPositions)));
  if (outside == npoints) FatalError("SetupLineDomain: No points inside domain");
  if (outside > 0) Warning("SetupLineDomain: " + std::to_string(outside) + " points outside domain");
  PrintLine("");
  PrintLine(" Line Output Information");
  IndentedMessage("Vertices                 : %", static_cast<long long>(xs.size()));
  IndentedMessage("Length                   : %", FormatNumber(out.lineLength));
  IndentedMessage("Output positions         : %", static_cast<long long>(npoints));
  IndentedMessage("Positions outside domain : %", static_cast<long long>(outside));
  if (mesh.elements.numInternal < mesh.elements.numElements)
    IndentedMessage("Positions of sub-domain  : %", static_cast<long long>(ownPositions));
}

// Even-odd rule.
bool InsidePolygon(const std::vector<double>& px, const std::vector<double>& py, double x, double y) {
  // Casts a ray in +x from (x, y) and flips "inside" at each edge it crosses; j trails i so the
  // edge from the last vertex back to the first is included.
  bool inside = false;
  const std::size_t n = px.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    // The division runs only when the edge straddles y, and then py[j] differs from py[i], so a
    // horizontal edge never divides by zero.
    if ((py[i] > y) != (py[j] > y) && x < (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i])
      inside = !inside;
  }
  return inside;
}

// Sets up an area output. A .vdsu file selects the elements whose centres lie in a polygon or an
// x/y box, halo elements included. A .vds2 file gets a regular grid of cells, each located in an
// element.
void SetupAreaDomain(OutputSpec& out, MeshData& mesh) {
  const double s = CoordinateScale(mesh);
  if (out.kind == VdsKind::kVdsu) {
    // compress is read from the OUTPUT section itself, before AREA is opened; AREA may be absent,
    // and then the unbounded default box selects every element.
    SkfReadBool("compress", out.compress, false);
    SkfOpenSectionOrDefaults("AREA");
    std::int32_t n = 0;
    SkfReadInt("number_of_points", n, 0);
    std::vector<double> px, py;
    // The ±1e30 defaults make a missing bound unbounded, e.g. only x_min given selects every
    // element with centre x >= x_min.
    double xmin = -1e30, xmax = 1e30, ymin = -1e30, ymax = 1e30;
    if (n > 0) {
      if (n < 3) FatalError("SetupAreaDomain: a polygon needs at least 3 points");
      for (int k = 1; k <= n; ++k) {
        SkfOpenSectionIndex("POINT", k);
        double x = 0.0, y = 0.0;
        ReadXY("SetupAreaDomain", k, x, y);
        SkfCloseSection();
        px.push_back(x * s);
        py.push_back(y * s);
      }
    } else {
      SkfReadDouble("x_min", xmin, -1e30);
      SkfReadDouble("x_max", xmax, 1e30);
      SkfReadDouble("y_min", ymin, -1e30);
      SkfReadDouble("y_max", ymax, 1e30);
      if (!(xmin < xmax)) FatalError("SetupAreaDomain: Wrong x-range in output specification");
      if (!(ymin < ymax)) FatalError("SetupAreaDomain: Wrong y-range in output specification");
      xmin *= s, xmax *= s, ymin *= s, ymax *= s;
    }
    SkfCloseSection();
    out.region = OutputRegion::kArea;
    const ElementTable& el = mesh.elements;
    for (std::int32_t e = 1; e <= el.numElements; ++e) {
      const double x = el.xc[e], y = el.yc[e];
      const bool in = n > 0 ? InsidePolygon(px, py, x, y) : x >= xmin && x <= xmax && y >= ymin && y <= ymax;
      if (in) out.elements.push_back(e);
    }
    // wholeMesh lets OpenOutputFile write the mesh itself and lets ExtractData copy values without
    // the element list.
    out.wholeMesh = static_cast<std::int32_t>(out.elements.size()) == el.numElements;
    // Over all processes: a sub-domain without elements of the area writes no file of its own.
    const std::int64_t selected = GlobalSum(static_cast<std::int64_t>(out.elements.size()));
    if (out.elements.empty() && selected > 0) {
      out.include = 0;
      // include 0 takes this process out of the writing, while writtenElsewhere records that other
      // processes still write the output.
      out.writtenElsewhere = true;
    } else if (out.elements.empty()) {
      // Nothing to write: the output is left out rather than written as a file without a mesh.
      Warning("SetupAreaDomain: No elements in selected area");
      out.include = 0;
    }
    return;
  }
  if (out.kind != VdsKind::kVds2) FatalError("SetupAreaDomain: Wrong file type");
  SkfOpenSection("AREA");
  std::int32_t nx = 0, ny = 0;
  double x0 = 0.0, y0 = 0.0, dx = 0.0, dy = 0.0, orientation = 0.0;
  SkfReadDouble("x_origo", x0);
  SkfReadDouble("x_ds", dx);
  SkfReadInt("x_npoints", nx);
  SkfReadDouble("y_origo", y0);
  SkfReadDouble("y_ds", dy);
  SkfReadInt("y_npoints", ny);
  SkfReadDouble("orientation", orientation, 0.0);
  SkfCloseSection();
  if (!(dx > 0.0) || !(dy > 0.0)) FatalError("SetupAreaDomain: Grid spacing must be larger than zero");
  if (nx < 2 || ny < 2) FatalError("SetupAreaDomain: Number of points must be larger than one");
  // The product is taken in 64 bits so that large nx and ny cannot overflow before the comparison.
  if (static_cast<std::int64_t>(nx) * ny > kMaxGridCells)
    FatalError("SetupAreaDomain: " + SectionName(out) + ": a grid of " + std::to_string(nx) + " x " +
               std::to_string(ny) + " points is larger than the " + std::to_string(kMaxGridCells) +
               " points a grid output may hold");
  out.region = OutputRegion::kGrid;
  out.gridN[0] = nx;
  out.gridN[1] = ny;
  out.gridOrigin[0] = x0;
  out.gridOrigin[1] = y0;
  out.gridStep[0] = dx;
  out.gridStep[1] = dy;
  out.gridOrientation = orientation;
  // Grid axes turned counter-clockwise by "orientation" degrees about the origin; x fastest.
  const double c = std::cos(orientation * kDegreesToRadians), sn = std::sin(orientation * kDegreesToRadians);
  const SearchTree2D& tree = GetSearchTree2D(mesh);
  out.positions.resize(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
  for (std::int32_t j = 0; j < ny; ++j)
    for (std::int32_t i = 0; i < nx; ++i) {
      // Positions are stored row by row with x fastest: index j * nx + i.
      OutputPosition& p = out.positions[static_cast<std::size_t>(j) * nx + i];
      const double a = i * dx, b = j * dy;
      p.x = (x0 + a * c - b * sn) * s;
      p.y = (y0 + a * sn + b * c) * s;
      p.element = FindElementID2DSearchTree(tree, p.x, p.y);
      // In a sub-domain a cell in a halo element is its owner's (the land value here).
      if (p.element > mesh.elements.numInternal) p.element = 0;
    }
}

// The elements of an area and the nodes they use, numbered from 1, as a mesh of its own.
void BuildSubMesh(const MeshData& mesh, const std::vector<std::int32_t>& elements, MeshData& sub) {
  // Copies the listed elements, in list order, with the nodes they use renumbered 1..nn in the
  // mesh's node order, into sub; the projection, origin and dimension come from the mesh.
  const NodeTable& nd = mesh.nodes;
  const ElementTable& el = mesh.elements;
  // First pass marks used nodes with 1; the second replaces each mark with its new number, so
  // unused nodes stay 0.
  std::vector<std::int32_t> newNumber(static_cast<std::size_t>(nd.numNodes) + 1, 0);
  for (const std::int32_t e : elements)
    for (std::int32_t k = 1; k <= el.NumNodes(e); ++k) newNumber[el.Node(e, k)] = 1;
  std::int32_t nn = 0;  // the nodes used, numbered in the mesh's order
  for (std::int32_t n = 1; n <= nd.numNodes; ++n)
    if (newNumber[n] != 0) newNumber[n] = ++nn;
  sub.projection = mesh.projection;
  sub.origin[0] = mesh.origin[0];
  sub.origin[1] = mesh.origin[1];
  sub.dimension = mesh.dimension;
  NodeTable& sn = sub.nodes;
  sn.numNodes = sn.numInternal = nn;
  sn.id.assign(nn + 1, 0);
  sn.code.assign(nn + 1, 0);
  sn.x.assign(nn + 1, 0.0);
  sn.y.assign(nn + 1, 0.0);
  sn.z.assign(nn + 1, 0.0);
  for (std::int32_t n = 1; n <= nd.numNodes; ++n) {
    const std::int32_t m = newNumber[n];
    if (m == 0) continue;
    sn.id[m] = nd.id[n];
    sn.code[m] = nd.code[n];
    sn.x[m] = nd.x[n];
    sn.y[m] = nd.y[n];
    sn.z[m] = nd.z[n];
  }
  ElementTable& se = sub.elements;
  const std::int32_t ne = static_cast<std::int32_t>(elements.size());
  se.numElements = se.numInternal = ne;
  se.id.assign(ne + 1, 0);
  se.type.assign(ne + 1, 0);
  // nodeStart[i] is where element i's nodes begin in nodeList, which has an unused slot 0. For
  // example, a first element with 3 nodes fills slots 1 to 3 and sets nodeStart[2] to 4.
  se.nodeStart.assign(ne + 2, 1);
  se.nodeList.assign(1, 0);
  for (std::int32_t i = 1; i <= ne; ++i) {
    const std::int32_t e = elements[static_cast<std::size_t>(i - 1)];
    se.id[i] = el.id[e];
    se.type[i] = el.type[e];
    for (std::int32_t k = 1; k <= el.NumNodes(e); ++k) se.nodeList.push_back(newNumber[el.Node(e, k)]);
    se.nodeStart[i + 1] = static_cast<std::int32_t>(se.nodeList.size());
  }
}


// Runs over several processes: the whole-mesh numbers of the local elements and nodes.
std::vector<std::int32_t> g_globalElement, g_globalNode;
// Default for "merge_data", returned when process 0 has no such key; set by SetOutputMergeDefault.
std::int32_t g_mergeDefault = 0;

// The whole-mesh numbers of the elements and nodes of an area file, in the order BuildSubMesh
// gives them (the selected elements, internal ones first, and the nodes they use in increasing
// local number), and how many of its elements the process owns.
void SetFileGlobalNumbers(const OutputSpec& out, const MeshData& mesh, DataFile& df) {
  // The element order must match what BuildSubMesh (or the whole mesh) writes. The node list is
  // the used nodes in increasing local number, the same order BuildSubMesh numbers them in.
  // g_globalElement and g_globalNode are indexed by local number from 1.
  const ElementTable& el = mesh.elements;
  const std::int32_t nn = mesh.nodes.numNodes;
  df.globalElement.clear();
  df.globalNode.clear();
  df.ownElements = 0;
  // For the whole mesh every node is used from the start, so the element loop need not mark nodes.
  std::vector<char> used(static_cast<std::size_t>(nn) + 1, out.wholeMesh ? 1 : 0);
  const std::int32_t ne = out.wholeMesh ? el.numElements : static_cast<std::int32_t>(out.elements.size());
  for (std::int32_t i = 1; i <= ne; ++i) {
    const std::int32_t e = out.wholeMesh ? i : out.elements[static_cast<std::size_t>(i - 1)];
    df.globalElement.push_back(g_globalElement[static_cast<std::size_t>(e)]);
    // Local numbers up to numInternal are this process's own elements; the rest are halo copies,
    // which the merge leaves to their owners.
    if (e <= el.numInternal) ++df.ownElements;
    if (!out.wholeMesh)
      for (std::int32_t k = 1; k <= el.NumNodes(e); ++k) used[static_cast<std::size_t>(el.Node(e, k))] = 1;
  }
  for (std::int32_t n = 1; n <= nn; ++n)
    if (used[static_cast<std::size_t>(n)] != 0) df.globalNode.push_back(g_globalNode[static_cast<std::size_t>(n)]);
}

}  // namespace

// The vectors are copied; until this is called they stay empty and OpenOutputFile writes no
// whole-mesh numbers to area files.
void SetOutputGlobalNumbers(const std::vector<std::int32_t>& element, const std::vector<std::int32_t>& node) {
  g_globalElement = element;
  g_globalNode = node;
}

std::int32_t ReadOutputsHeader(std::int32_t& numOutputs) {
  SkfReadInt("number_of_outputs", numOutputs, 0);
  if (numOutputs < 0) FatalError("OUTPUTS: \"number_of_outputs\" must not be negative");
  std::int32_t merge = 0;
  // Only process 0 reads merge_data; every other process returns 0.
  if (g_log.processId == 0) SkfReadInt("merge_data", merge, g_mergeDefault);
  return merge;
}

// For each OUTPUT_k it sets the number and merge flag, requires "include", and calls read only for
// included sections. It then checks the file names of those still included.
void ReadOutputSections(std::int32_t n, std::int32_t merge, const std::function<OutputSpec&(std::int32_t k)>& spec,
                        const std::function<void(std::int32_t k)>& read) {
  std::vector<OutputSpec*> included;
  for (std::int32_t k = 1; k <= n; ++k) {
    OutputSpec& out = spec(k);
    out.number = k;
    out.merge = merge;
    SkfOpenSectionIndex("OUTPUT", k);
    if (SkfReadInt("include", out.include) != 0) FatalError("OUTPUT_" + std::to_string(k) + ": \"include\" is missing");
    if (out.include == 1) read(k);
    SkfCloseSection();
    // include is tested again after read, because a reader may clear it, as SetupAreaDomain does
    // for an area with no elements here.
    if (out.include == 1) included.push_back(&out);
  }
  CheckOutputFileNames(included);
}

void SetOutputMergeDefault(std::int32_t merge) { g_mergeDefault = merge; }
std::int32_t OutputMergeDefault() { return g_mergeDefault; }

// Inserts "_p<id>" before the extension, e.g. "res/a.vdsu" with id 3 gives "res/a_p3.vdsu"; a dot
// only in a folder name, as in "res.d/out", gives "res.d/out_p3". A negative id leaves the name as
// it is.
std::string ProcessFileName(const std::string& name, int processId) {
  if (processId < 0) return name;
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.find_last_of('.');
  const std::string tag = "_p" + std::to_string(processId);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

// Reads the keys every output shares and checks the step range, e.g. the first step must not lie
// before firstDefault and must not be after the last step.
void ReadOutputCommon(OutputSpec& out, std::int32_t firstDefault, std::int32_t numSteps, int processId) {
  const std::string sec = SectionName(out);
  SkfReadResultFile("file_name", out.fileName, "");
  out.fileName = Trim(out.fileName);
  if (out.fileName.empty()) FatalError(sec + ": \"file_name\" is empty: no result file given");
  out.kind = VdsKindFromName(out.fileName);
  if (out.kind == VdsKind::kUnknown) FatalError("OpenOutputFiles: Output format not supported");
  out.writtenName = ProcessFileName(out.fileName, processId);
  SkfReadString("title", out.title, "");
  out.title = Trim(out.title);
  SkfReadInt("type", out.type, 1);
  SkfReadInt("format", out.format, 2);
  SkfReadDouble("delete_value", out.deleteValue, 1e-35);
  if (out.kind == VdsKind::kVds2 || out.kind == VdsKind::kVds3) SkfReadDouble("land_value", out.landValue, 10.0);
  SkfReadInt("flood_and_dry", out.floodAndDry, 1);
  // ordering is read only for .vdsu files with format 2 or 3 when a process id is given; in every
  // other case it is 1.
  if (processId >= 0 && out.kind == VdsKind::kVdsu && (out.format == 2 || out.format == 3))
    SkfReadInt("ordering", out.ordering, 2);
  else
    out.ordering = 1;
  SkfReadInt("precision", out.precision, 2);
  SkfReadInt("first_time_step", out.firstStep, firstDefault);
  SkfReadInt("last_time_step", out.lastStep, numSteps);
  SkfReadInt("time_step_frequency", out.frequency, 1);
  if (out.frequency < 1)
    FatalError(sec + ": \"time_step_frequency\" must be at least 1, not " + std::to_string(out.frequency));
  if (out.firstStep < firstDefault)
    FatalError(sec + ": \"first_time_step\" (" + std::to_string(out.firstStep) + ") lies before the start step (" +
               std::to_string(firstDefault) + ") of the run");
  if (out.firstStep > out.lastStep)
    FatalError(sec + ": \"first_time_step\" (" + std::to_string(out.firstStep) + ") is after \"last_time_step\" (" +
               std::to_string(out.lastStep) + ")");
  SkfReadInt("number_of_variables", out.numVariables, 0);
  if (out.numVariables < 0) FatalError(sec + ": \"number_of_variables\" must not be negative");
  if (out.numVariables > 0) {
    out.variableTypes.assign(static_cast<std::size_t>(out.numVariables), 0);
    // type_of_variables must hold numVariables integers; the list is read into a buffer sized to
    // exactly that count.
    SkfReadIntList("type_of_variables", out.variableTypes.data(), out.numVariables);
  }
  SkfReadInt("interpolation_type", out.interpolation, 1);
  if (out.interpolation != 1) SkfReadInt("interpolation_subtype", out.interpolationSubtype, 1);
  // Only interpolation 1 (the element value) and interpolation 2 with subtype 1 are accepted;
  // anything else stops the run here.
  if ((out.interpolation != 1 && out.interpolation != 2) || (out.interpolation == 2 && out.interpolationSubtype != 1))
    FatalError("ExtractData: Interpolation is not implemented");
}

// format chooses the region: 0 points, 1 line, 2 area; only 2D meshes are accepted.
void SpecOutputDomain(OutputSpec& out, MeshData& mesh, bool resampleLine) {
  if (mesh.dimension != 2) FatalError("SpecOutputDomain: Output format not supported");
  switch (out.format) {
    case 0:
      SetupPointDomain(out, mesh);
      break;
    case 1:
      SetupLineDomain(out, mesh, resampleLine);
      break;
    case 2:
      SetupAreaDomain(out, mesh);
      break;
    default:
      FatalError("SpecOutputDomain: Output format not supported");
  }
}

void CheckOutputFileNames(const std::vector<OutputSpec*>& outputs) {
  // Names are compared as the files they reach: "res/a.vdsu", "res/./a.vdsu" and a path
  // through a symbolic link are one file.
  std::vector<std::string> canonical;
  // Each written name is compared with the others already seen, and with the setup, log and input
  // files, so an output can neither collide with another output nor overwrite a file the run
  // reads.
  for (const OutputSpec* out : outputs) canonical.push_back(CanonicalFileName(out->writtenName));
  std::vector<std::string> inputs;
  for (const std::string& p : g_setup.inputFiles) inputs.push_back(CanonicalFileName(p));
  for (const std::string& p : {g_setup.fileName, g_setup.logName})
    if (!p.empty()) inputs.push_back(CanonicalFileName(p));
  long descriptors = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (canonical[i] == canonical[j])
        FatalError("OUTPUTS: OUTPUT_" + std::to_string(outputs[j]->number) + " and OUTPUT_" +
                   std::to_string(outputs[i]->number) + " both write " + outputs[i]->writtenName +
                   (outputs[i]->writtenName != outputs[j]->writtenName ? " (named " + outputs[j]->writtenName + ")" : ""));
    for (const std::string& in : inputs)
      if (canonical[i] == in)
        FatalError("OUTPUTS: OUTPUT_" + std::to_string(outputs[i]->number) + " would overwrite " +
                   outputs[i]->writtenName + ", a file the run reads");
    // A compressed output counts as two open files.
    descriptors += outputs[i]->compress ? 2 : 1;
  }
  // Every result file stays open for the whole run.
  const long limit = OpenFileLimit();
  // A limit of 0 or less means no limit is known and the check is skipped.
  if (limit > 0 && descriptors + kReservedDescriptors > limit)
    FatalError("OUTPUTS: " + std::to_string(outputs.size()) + " outputs keep " + std::to_string(descriptors) +
               " result files open, more than the " + std::to_string(limit - kReservedDescriptors) +
               " this process may open (open-file limit " + std::to_string(limit) +
               ", \"MaxIOHandles\" in \"SYSTEM\"): write fewer files, e.g. several points in one output");
}

bool OutputDue(const OutputSpec& out, std::int32_t n) {
  if (out.include != 1) return false;
  // Step -1 is due for every included output, whatever its range.
  if (n == -1) return true;
  // For example, first step 10, last 30 and frequency 5 make steps 10, 15, 20, 25 and 30 due.
  return n >= out.firstStep && n <= out.lastStep && (n - out.firstStep) % out.frequency == 0;
}

std::int64_t OutputItemSize(const OutputSpec& out) {
  switch (out.region) {
    case OutputRegion::kLine:
    case OutputRegion::kGrid:
      return static_cast<std::int64_t>(out.positions.size());
    case OutputRegion::kArea:
      return static_cast<std::int64_t>(out.elements.size());
    default:
      // A point item holds the single value of one point.
      return 1;
  }
}

// Builds the header and items and creates the file. It sizes the value buffer and, for
// interpolated line, point or grid outputs, the node and element work arrays. It then marks the
// output open, so CloseOutputFile will close it.
void OpenOutputFile(OutputSpec& out, const MeshData& mesh, const DateTime& simStart, double dt,
                    const std::vector<std::string>& names, const std::vector<std::int32_t>& itemTypes,
                    const std::vector<int>& valueTypes) {
  DataFile& df = out.file;
  const int nv = static_cast<int>(names.size());
  const bool points = out.region == OutputRegion::kPoints;
  const int np = points ? static_cast<int>(out.positions.size()) : 1;
  // Point outputs have one item per point and variable; other outputs have one item per variable,
  // holding all positions or elements.
  out.numItems = nv * np;
  if (!SkfCreateParentFolders(out.writtenName))
    FatalError("OpenOutputFiles: Unable to create the folder of " + out.writtenName);
  const std::string creator = std::string("Tavrin FM ") + TAVRIN_VERSION;
  VdsInitHeader(df, kVdsFileKindData, out.title.empty() ? " " : out.title, creator, out.numItems);
  MeshData sub;
  const MeshData* fileMesh = &mesh;
  if (out.kind == VdsKind::kVdsu) {
    if (!out.wholeMesh) {
      BuildSubMesh(mesh, out.elements, sub);
      fileMesh = &sub;
    }
    VdsSetMeshHeader(df, *fileMesh);
    if (!g_globalElement.empty()) SetFileGlobalNumbers(out, mesh, df);
  } else {
    VdsSetDataType(df, 0);
    const std::string projection = mesh.projection.empty() ? "NON-UTM" : mesh.projection;
    if (out.region == OutputRegion::kGrid) {
      // The file's frame: origin (0, 0) in the mesh's coordinates and the grid's bearing
      // clockwise, so that x = u cos t + v sin t, y = -u sin t + v cos t (the reader's rule);
      // the setup's orientation turns the grid counter-clockwise. Cells at or above the land
      // value (float custom block 4) lie outside the mesh.
      VdsSetProjection(df, projection, 0.0, 0.0, std::fmod(360.0 - out.gridOrientation, 360.0));
      VdsSetCustomBlockFloat(df, 4, static_cast<float>(out.landValue));
    } else {
      VdsSetProjection(df, projection, mesh.origin[0], mesh.origin[1], 0.0);
    }
  }
  VdsSetDeleteValue(df, static_cast<float>(out.deleteValue));
  if (out.compress) VdsSetCompression(df, 1);
  // The time axis starts at the first output step and advances by frequency times dt.
  VdsSetTimeAxis(df, FormatDateTime(AddSeconds(simStart, out.firstStep * dt)), out.frequency * dt);
  const std::int64_t size = OutputItemSize(out);
  VdsSpatialAxis axis;
  if (out.region == OutputRegion::kLine) {
    axis.dimension = 1;
    axis.n[0] = size;
    // size is npoints, which setup keeps at 2 or more, so the spacing is lineLength over the gaps
    // between positions.
    axis.step[0] = out.lineLength / static_cast<double>(size - 1);
  } else if (out.region == OutputRegion::kGrid) {
    axis.dimension = 2;
    // The first point in the turned frame ((x0, y0) itself when the grid is not turned).
    const double a = out.gridOrientation * kDegreesToRadians, c = std::cos(a), sn = std::sin(a);
    const double x0 = out.gridOrigin[0], y0 = out.gridOrigin[1];
    // This turns the origin into the grid's frame with the same angle, e.g. at orientation 0 it
    // stays (x0, y0).
    axis.origin[0] = x0 * c + y0 * sn;
    axis.origin[1] = -x0 * sn + y0 * c;
    for (int d = 0; d < 2; ++d) {
      axis.n[d] = out.gridN[d];
      axis.step[d] = out.gridStep[d];
    }
  }
  for (int p = 0; p < np; ++p)
    for (int i = 0; i < nv; ++i) {
      // Point files: all points of variable 1, then of variable 2, ... (the order of writing).
      const int item = i * np + p + 1;
      std::string name = points ? out.pointNames[static_cast<std::size_t>(p)] + ": " + names[static_cast<std::size_t>(i)]
                                : names[static_cast<std::size_t>(i)];
      if (name.size() > kMaxItemName) name.resize(kMaxItemName);
      const int vt = valueTypes.empty() ? kVdsInstantaneous : valueTypes[static_cast<std::size_t>(i)];
      VdsDefineItem(df, item, itemTypes[static_cast<std::size_t>(i)], name, size, vt);
      if (axis.dimension > 0) VdsSetItemAxis(df, item, axis);
    }
  VdsCreateFile(df, out.writtenName);
  if (out.kind == VdsKind::kVdsu) VdsWriteMeshStatics(df, *fileMesh);
  // Points need one value per point; other outputs hold one item's values, the positions or
  // elements.
  out.values.assign(points ? out.positions.size() : static_cast<std::size_t>(size), 0.0f);
  if (out.interpolation == 2 && out.region != OutputRegion::kArea) {
    out.nodeWork.assign(static_cast<std::size_t>(mesh.nodes.numNodes) + 1, 0.0);
    out.elementWork.assign(static_cast<std::size_t>(mesh.elements.numElements) + 1, 0.0);
  }
  out.open = true;
}

// Fills out.values with one float per position or element from element values ev, indexed from 1.
// Where masking applies, dry elements (wet 0) get the delete value. Positions outside the own
// elements get the land value on grids and the delete value otherwise.
void ExtractData(OutputSpec& out, const MeshData& mesh, const double* ev, const std::int32_t* wet, bool mask,
                 bool direction) {
  const bool masked = mask && out.floodAndDry == 1 && wet != nullptr;
  const float del = static_cast<float>(out.deleteValue);
  // delD is the delete value after rounding to float, used as the missing-value marker in the
  // double work arrays.
  const double delD = static_cast<double>(del);
  float* v = out.values.data();
  if (out.region == OutputRegion::kArea) {
    const std::int64_t n = static_cast<std::int64_t>(out.elements.size());
    const std::int32_t* list = out.elements.data();
    if (out.wholeMesh) {
      // The common case, kept free of the element list and of branches so that it vectorises.
      const double* src = ev + 1;
      if (masked) {
        const std::int32_t* w = wet + 1;
#pragma omp parallel for simd schedule(static) if (n >= kParallelMinimum)
        for (std::int64_t i = 0; i < n; ++i) v[i] = w[i] == 0 ? del : static_cast<float>(src[i]);
      } else {
#pragma omp parallel for simd schedule(static) if (n >= kParallelMinimum)
        for (std::int64_t i = 0; i < n; ++i) v[i] = static_cast<float>(src[i]);
      }
      return;
    }
#pragma omp parallel for schedule(static) if (n >= kParallelMinimum)
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int32_t e = list[i];
      v[i] = masked && wet[e] == 0 ? del : static_cast<float>(ev[e]);
    }
    return;
  }
  const float outside = out.region == OutputRegion::kGrid ? static_cast<float>(out.landValue) : del;
  const std::int64_t n = static_cast<std::int64_t>(out.positions.size());
  const OutputPosition* pos = out.positions.data();
  if (out.interpolation == 1) {
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int32_t e = pos[i].element;
      v[i] = e == 0 ? outside : masked && wet[e] == 0 ? del : static_cast<float>(ev[e]);
    }
    return;
  }
  if (out.interpolation != 2 || out.interpolationSubtype != 1) FatalError("ExtractData: Interpolation is not implemented");
  const double* src = ev;
  // Dry elements are replaced by the delete value before the node values are formed, so they do
  // not enter the interpolation.
  if (masked) {
    const std::int32_t ne = mesh.elements.numElements;
    double* w = out.elementWork.data();
#pragma omp parallel for schedule(static) if (ne >= kParallelMinimum)
    for (std::int32_t e = 1; e <= ne; ++e) w[e] = wet[e] == 0 ? delD : ev[e];
    src = w;
  }
  // Node values come from the element values (mode 2 when the values are directions, else 1); each
  // position then takes its value from the nodes of its element.
  CalcNodeValuesPL2D(mesh, src, delD, direction ? 2 : 1, out.nodeWork.data());
  const ElementTable& el = mesh.elements;
  const double* nv = out.nodeWork.data();
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int32_t e = pos[i].element;
    if (e == 0) {
      v[i] = outside;
      continue;
    }
    if (masked && wet[e] == 0) {
      v[i] = del;
      continue;
    }
    double x[kMaxElementNodes], y[kMaxElementNodes], z[kMaxElementNodes];
    const std::int32_t nn = std::min<std::int32_t>(el.NumNodes(e), kMaxElementNodes);
    for (std::int32_t k = 0; k < nn; ++k) {
      const std::int32_t node = el.Node(e, k + 1);
      x[k] = mesh.nodes.x[node];
      y[k] = mesh.nodes.y[node];
      z[k] = nv[node];
    }
    v[i] = static_cast<float>(CalcPointValue2D(pos[i].x, pos[i].y, nn, x, y, z, delD));
  }
}

void WriteOutputItem(OutputSpec& out, int item, std::int32_t step, double time) {
  if (out.region == OutputRegion::kPoints) {
    const int np = static_cast<int>(out.positions.size());
    for (int p = 0; p < np; ++p)
      VdsWriteDynamic(out.file, (item - 1) * np + p + 1, &out.values[static_cast<std::size_t>(p)], 1, time, step);
    return;
  }
  VdsWriteDynamic(out.file, item, out.values.data(), static_cast<std::int64_t>(out.values.size()), time, step);
}

void EndOutputStep(OutputSpec& out, std::int32_t step) {
  VdsEndTimeStep(out.file);
  // lastWritten records the last step whose values were ended in the file.
  out.lastWritten = step;
}

void CloseOutputFile(OutputSpec& out) {
  // A second call, or a call for an output that never opened, does nothing.
  if (!out.open) return;
  VdsClose(out.file);
  out.open = false;
}
