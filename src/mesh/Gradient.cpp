/*
 * Computes per-element gradients in 2D on a mesh whose arrays start at index 1, where element 0
 * across a face means no neighbour (a boundary face). There are three families of method: plane
 * fits through the face neighbours, Green-Gauss from node values, and kept stencils with
 * precomputed plane or least-squares weights that are cached in mesh.stencils by type and boundary
 * mode. Optional ENO, weighted or Barth-Jespersen limiting follows. PrepareGradient must run first
 * to check the codes, build the stencil and size the workspace. Each Calc entry point rechecks
 * this through Prepared and returns false without computing when it fails.
 */
#include "mesh/Gradient.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "base/Termination.h"
#include "mesh/GradientKernels2D.h"
#include "mesh/Interpolation.h"
#include "platform/Device.h"
#include "platform/Memory.h"

namespace {

// Cap on a kept stencil's entries, first and second ring together; gathering stops once it is
// reached.
constexpr int kMaxStencil = 16;
// Only this many faces of an element are walked when gathering stencils or Barth-Jespersen
// differences; any faces after them are ignored.
constexpr int kMaxFirstRing = kGradientMaxFirstRing;
// A plane or normal-matrix determinant this small against the size of its terms is singular.
constexpr double kSingular = 1e-10;

// Plain minimum and maximum: std::fmin/fmax are library calls without fast-math.
inline double Min(double a, double b) { return b < a ? b : a; }
inline double Max(double a, double b) { return b > a ? b : a; }

// A null flag array means every element (or face) counts as active; otherwise only positive flags
// do.
inline bool Active(const std::int32_t* flags, std::int32_t i) {
  return flags == nullptr || flags[i] > 0;
}

// Returns the element across face f from e: right when e is the left element, otherwise left. A
// boundary face with e on the left gives 0.
inline std::int32_t Across(const std::int32_t* left, const std::int32_t* right, std::int32_t f,
                           std::int32_t e) {
  return left[f] == e ? right[f] : left[f];
}

// The mesh arrays the kernels read, with x offsets from an element's centroid.
struct View : GradientMeshView2D {
  explicit View(const MeshData& m) : GradientMeshView2D(GradientMeshView(m)) {}
  // x of a point seen from element e's centroid (longitudes wrapped next to it).
  double Dx(double x, std::int32_t e) const { return CentroidDx2D(*this, x, e); }
};

// Weights of the plane through 3 points or of the diagonal formula through 4 (points relative
// to the element centroid). False when the points are collinear or degenerate.
bool PlaneWeights(int n, const double* x, const double* y, double* wx, double* wy) {
  // Plane through three points. d is twice the signed area, so each weight is an edge's
  // perpendicular over it. The weights sum to zero, which lets them act on differences from the
  // centroid value. Example: points (0,0), (1,0), (0,1) give d = 1, wx = (-1, 1, 0) and wy = (-1,
  // 0, 1), so phi = x yields gx = 1.
  if (n == 3) {
    const double d = x[0] * (y[1] - y[2]) + x[1] * (y[2] - y[0]) + x[2] * (y[0] - y[1]);
    double scale = 0.0;
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3;
      scale += (x[j] - x[i]) * (x[j] - x[i]) + (y[j] - y[i]) * (y[j] - y[i]);
    }
    // d (an area) is compared with the summed squared edge lengths, so the test does not depend on
    // the mesh's length unit; a NaN d also fails it.
    if (!(std::fabs(d) > kSingular * scale)) return false;
    const double r = 1.0 / d;
    wx[0] = (y[1] - y[2]) * r; wx[1] = (y[2] - y[0]) * r; wx[2] = (y[0] - y[1]) * r;
    wy[0] = (x[2] - x[1]) * r; wy[1] = (x[0] - x[2]) * r; wy[2] = (x[1] - x[0]) * r;
    return true;
  }
  // Quad diagonal formula: the weights make the gradient's projection onto each diagonal equal the
  // difference of its end values, for example along p2 - p0 it equals phi2 - phi0.
  if (n == 4) {
    const double ax = x[2] - x[0], ay = y[2] - y[0], bx = x[3] - x[1], by = y[3] - y[1];
    const double e = ay * bx - ax * by;
    // Singular when the sine of the angle between the diagonals falls to kSingular or below, for
    // example when the four points lie on one line.
    if (!(std::fabs(e) > kSingular * std::hypot(ax, ay) * std::hypot(bx, by))) return false;
    const double r = 1.0 / e;
    wx[0] = by * r; wx[1] = -ay * r; wx[2] = -by * r; wx[3] = ay * r;
    wy[0] = -bx * r; wy[1] = ax * r; wy[2] = bx * r; wy[3] = -ax * r;
    return true;
  }
  return false;
}

// Inverse-distance-squared weighted least squares over n points relative to the centroid.
bool LeastSquaresWeights(int n, const double* x, const double* y, double* wx, double* wy) {
  // Builds the weighted 2x2 normal matrix [[a, b], [b, c]] with weight 1/d^2 per point, so nearer
  // points count more.
  double a = 0.0, b = 0.0, c = 0.0;
  for (int k = 0; k < n; ++k) {
    const double d2 = x[k] * x[k] + y[k] * y[k];
    // A point on the centroid (or a NaN offset) has no weight and makes the whole stencil fail.
    if (!(d2 > 0.0)) return false;
    const double w = 1.0 / d2;
    a += w * x[k] * x[k];
    b += w * x[k] * y[k];
    c += w * y[k] * y[k];
  }
  const double det = a * c - b * b;
  // Relative determinant test: points all on one line through the centroid give det = 0 and are
  // rejected.
  if (!(det > kSingular * a * c)) return false;
  const double r = 1.0 / det;
  // Folds the inverse normal matrix into per-point weights, so the gradient is later a plain sum
  // of weight times difference.
  for (int k = 0; k < n; ++k) {
    const double w = r / (x[k] * x[k] + y[k] * y[k]);
    wx[k] = w * (c * x[k] - b * y[k]);
    wy[k] = w * (a * y[k] - b * x[k]);
  }
  return true;
}

// Boundary substitute point of element e at face f (relative to e's centroid).
inline void SubstitutePoint(const View& v, std::int32_t mode, std::int32_t e, std::int32_t f,
                            double& px, double& py) {
  // Face centre relative to e's centroid, with longitude wrapped through Dx.
  const double xf = v.Dx(v.fx[f], e), yf = v.fy[f] - v.yc[e];
  // Mode 2 puts the substitute at the centroid mirrored across the face; any other mode puts it at
  // the face centre. Example: face centre (1, 0) with normal (1, 0) gives t = 0 and mirror (2, 0).
  if (mode == 2) {
    // The centroid (origin here) mirrored across the face line through f with normal n.
    const double n1 = v.nx[f], n2 = v.ny[f];
    // Projects the vector from the face centre to the centroid onto the face tangent (-n2, n1).
    // The foot of the perpendicular is then F + t*tangent, and the mirror is twice the foot
    // because the centroid is the origin.
    const double t = ((-xf) * (-n2) + (-yf) * n1) / (n1 * n1 + n2 * n2);
    px = 2.0 * (-n2 * t + xf);
    py = 2.0 * (n1 * t + yf);
  } else {
    px = xf;
    py = yf;
  }
}

// Stencil points of element e from the geometry alone (every element and face taken as
// active). Returns the number of entries.
int GatherStencil(const View& v, std::int32_t type, std::int32_t mode, std::int32_t e,
                  std::int32_t* elem, std::int32_t* face, double* px, double* py,
                  std::int32_t& numSubs) {
  // Entries are written in face order. Boundary entries keep element 0 and the substitute point,
  // and numSubs counts them.
  int n = 0;
  numSubs = 0;
  const std::int32_t f0 = v.faceStart[e], f1 = std::min(v.faceStart[e + 1], f0 + kMaxFirstRing);
  for (std::int32_t j = f0; j < f1; ++j) {
    const std::int32_t f = v.faceList[j];
    const std::int32_t other = Across(v.left, v.right, f, e);
    elem[n] = other;
    face[n] = f;
    if (other != 0) {
      px[n] = v.Dx(v.xc[other], e);
      py[n] = v.yc[other] - v.yc[e];
    } else {
      SubstitutePoint(v, mode, e, f, px[n], py[n]);
      ++numSubs;
    }
    ++n;
  }
  // Only type 3 widens the stencil with a second ring.
  if (type != 3) return n;
  const int ring = n;
  // Second ring: neighbours of each first-ring element, reached through faces other than the one
  // shared with e. Boundary faces, e itself and elements already listed are skipped.
  for (int k = 0; k < ring && n < kMaxStencil; ++k) {
    const std::int32_t nb = elem[k];
    if (nb == 0) continue;
    for (std::int32_t j = v.faceStart[nb]; j < v.faceStart[nb + 1] && n < kMaxStencil; ++j) {
      const std::int32_t g = v.faceList[j];
      if (g == face[k]) continue;
      const std::int32_t other = Across(v.left, v.right, g, nb);
      if (other == 0 || other == e) continue;
      bool seen = false;
      for (int i = 0; i < n && !seen; ++i) seen = elem[i] == other;
      if (seen) continue;
      elem[n] = other;
      // Second-ring entries store the face negated, which tells them apart from the first ring's
      // positive face numbers.
      face[n] = -g;
      px[n] = v.Dx(v.xc[other], e);
      py[n] = v.yc[other] - v.yc[e];
      ++n;
    }
  }
  return n;
}

// Weights of a gathered stencil; false (zero gradient) when singular or, for type 1, when it
// has more substitutes than the plane can take.
bool StencilWeights(std::int32_t type, int n, std::int32_t numSubs, const double* px,
                    const double* py, double* wx, double* wy, bool& singular) {
  // singular tells the caller whether a failure should be counted as a degenerate stencil.
  singular = false;
  if (type == 1) {
    // The plane needs exactly 3 or 4 entries with at least two real neighbours, for example at
    // most one substitute on a triangle. Other cases fail without being counted as singular.
    if ((n != 3 && n != 4) || numSubs > n - 2) return false;
    singular = !PlaneWeights(n, px, py, wx, wy);
  } else {
    // Types 2 and 3 use least squares over however many entries were gathered; an element with
    // none counts as singular.
    singular = n == 0 || !LeastSquaresWeights(n, px, py, wx, wy);
  }
  return !singular;
}

// Barth-Jespersen factor of element e for the gradient (gx, gy) of phi, walking its faces.
inline double BarthJespersenFactor(const View& v, const std::int32_t* ae, const std::int32_t* af,
                                   const double* phi, std::int32_t e, double gx, double gy) {
  // Only neighbours that are active and reached through an active face contribute a difference;
  // boundary faces contribute none.
  double delta[kMaxFirstRing];
  std::int32_t faces[kMaxFirstRing], numNb = 0;
  const std::int32_t j1 = std::min(v.faceStart[e + 1], v.faceStart[e] + kMaxFirstRing);
  for (std::int32_t j = v.faceStart[e]; j < j1; ++j) {
    const std::int32_t f = v.faceList[j];
    const std::int32_t n = Across(v.left, v.right, f, e);
    if (n == 0 || !Active(ae, n) || !Active(af, f)) continue;
    delta[numNb] = phi[n] - phi[e];
    faces[numNb++] = f;
  }
  // The factor is computed from e's own gradient and the neighbour differences, and no neighbour's
  // gradient is read, which lets callers scale in place.
  return BarthJespersenFromNeighbours2D(v, e, numNb, delta, faces, gx, gy);
}

void ReportSingular(std::int64_t count, const char* where) {
  Warning(std::string(where) + ": " + std::to_string(count) +
          " elements have a singular gradient stencil (collinear or coincident points); their "
          "gradients are set to zero");
}


}  // namespace

// Fills the kernels' view with the mesh arrays' data pointers and counts. wrap is set for
// longitude-latitude meshes so that x offsets are wrapped.
GradientMeshView2D GradientMeshView(const MeshData& m) {
  GradientMeshView2D v;
  v.ne = m.elements.numElements;
  v.nn = m.nodes.numNodes;
  v.faceStart = m.elements.faceStart.data(), v.faceList = m.elements.faceList.data();
  v.left = m.faces.left.data(), v.right = m.faces.right.data();
  v.faceNodeStart = m.faces.nodeStart.data(), v.faceNodeList = m.faces.nodeList.data();
  v.xc = m.elements.xc.data(), v.yc = m.elements.yc.data(), v.area = m.elements.area.data();
  v.fx = m.faces.xc.data(), v.fy = m.faces.yc.data(), v.nx = m.faces.nx.data(), v.ny = m.faces.ny.data();
  v.len = m.faces.length.data();
  v.nodeX = m.nodes.x.data(), v.nodeY = m.nodes.y.data();
  v.nodeElemStart = m.nodes.elemStart.data(), v.nodeElemList = m.nodes.elemList.data();
  v.wrap = m.IsLongLat();
  return v;
}

// The final field marks a plane (type 1) stencil.
GradientStencilView2D GradientStencilView(const GradientStencil& st) {
  return GradientStencilView2D{st.start.data(), st.element.data(), st.face.data(), st.numSubstitutes.data(),
                               st.wx.data(),    st.wy.data(),      st.type == 1};
}

// Stores each boundary face's mirror point, the owning centroid reflected across the face, in
// absolute coordinates indexed by face from 1. Interior faces keep 0.
void SetupBoundaryGradient2D(const MeshData& mesh, GradientStencil& st) {
  const View v(mesh);
  const std::int32_t nf = mesh.faces.numFaces;
  try {
    AllocateArray(st.xMirror, static_cast<std::size_t>(nf) + 1, 0.0);
    AllocateArray(st.yMirror, static_cast<std::size_t>(nf) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    throw MeshError("SetupBoundaryGradient2D: Can't allocate memory");
  }
  ForEach(1, nf, [&](std::int32_t f) {
    const std::int32_t e = v.left[f] != 0 ? v.left[f] : v.right[f];
    // Only faces with no right element and a real left element are boundary faces here.
    if (v.right[f] != 0 || e == 0) return;
    double px, py;
    SubstitutePoint(v, 2, e, f, px, py);
    st.xMirror[f] = v.xc[e] + px;
    st.yMirror[f] = v.yc[e] + py;
  });
}

// Builds a kept stencil in compressed rows: start[e] is element e's first entry, and element,
// face, wx and wy hold one value per entry. The stencil is added to mesh.stencils, and a repeat
// call with the same type and mode returns the kept one. It is shared-owned, so the returned
// reference stays valid as the list grows.
const GradientStencil& SetupGradient(MeshData& mesh, std::int32_t type,
                                     std::int32_t boundaryMode) {
  // The cache is searched before the codes are validated, so a kept stencil is returned without
  // any checks.
  for (const auto& s : mesh.stencils)
    if (s->type == type && s->boundaryMode == boundaryMode) return *s;
  if (type < 1 || type > 3) throw MeshError("SetupGradient: Gradient type not supported");
  if (boundaryMode != 1 && boundaryMode != 2)
    throw MeshError("SetupGradient: Boundary mode not supported (" +
                    std::to_string(boundaryMode) + ")");
  const View v(mesh);
  const std::int32_t ne = v.ne;
  auto st = std::make_shared<GradientStencil>();
  st->type = type;
  st->boundaryMode = boundaryMode;
  st->numElements = ne;
  // Mode 2 also keeps the mirror points.
  if (boundaryMode == 2) SetupBoundaryGradient2D(mesh, *st);
  try {
    // start gets ne + 2 entries: index 0 is unused, rows begin at start[1], and start[ne + 1] is
    // the total.
    AllocateArray(st->start, static_cast<std::size_t>(ne) + 2, 0);
    AllocateArray(st->numSubstitutes, static_cast<std::size_t>(ne) + 1, 0);
  } catch (const std::bad_alloc&) {
    throw MeshError("SetupGradient: Cannot allocate memory");
  }
  // Pass 1: entry counts; pass 2: entries and weights into their rows.
  std::int32_t* start = st->start.data();
  // Pass 1 gathers each stencil only to count it, storing element e's count in start[e + 1].
  ForEach(1, ne, [&](std::int32_t e) {
    std::int32_t elem[kMaxStencil], face[kMaxStencil], subs;
    double px[kMaxStencil], py[kMaxStencil];
    start[e + 1] = GatherStencil(v, type, boundaryMode, e, elem, face, px, py, subs);
  });
  start[1] = 0;
  // Prefix sum turning counts into offsets. Example: counts 3, 4, 3 give start[1..4] = 0, 3, 7,
  // 10, that is rows at 0, 3 and 7 and 10 entries in all.
  for (std::int32_t e = 1; e <= ne; ++e) start[e + 1] += start[e];
  const std::size_t entries = static_cast<std::size_t>(start[ne + 1]);
  try {
    AllocateArray(st->element, entries, 0);
    AllocateArray(st->face, entries, 0);
    AllocateArray(st->wx, entries, 0.0);
    AllocateArray(st->wy, entries, 0.0);
  } catch (const std::bad_alloc&) {
    throw MeshError("SetupGradient: Cannot allocate memory");
  }
  const std::int64_t singular = Reduce(
      1, ne, std::int64_t{0},
      [&](std::int32_t e, std::int64_t& count) {
    const std::int32_t at = start[e];
    double px[kMaxStencil], py[kMaxStencil];
    std::int32_t subs;
    // Pass 2 gathers again straight into e's row. Gathering depends on the geometry alone, so it
    // yields the same n as pass 1 and the rows do not overlap.
    const int n = GatherStencil(v, type, boundaryMode, e, &st->element[at], &st->face[at], px, py,
                                subs);
    st->numSubstitutes[e] = subs;
    bool isSingular;
    // A failed stencil keeps its entries but gets zero weights, which gives a zero gradient. Only
    // singular failures are counted.
    if (!StencilWeights(type, n, subs, px, py, &st->wx[at], &st->wy[at], isSingular)) {
      std::fill_n(&st->wx[at], n, 0.0);
      std::fill_n(&st->wy[at], n, 0.0);
      if (isSingular) ++count;
    }
  },
      [](std::int64_t& total, std::int64_t part) { total += part; });
  st->numSingular = singular;
  if (singular > 0) ReportSingular(singular, "SetupGradient");
  mesh.stencils.push_back(st);
  return *st;
}

// Sizes the workspace's element arrays (two gradient pairs) and its node arrays (two node-value
// sets), each one longer than the count for indexing from 1.
void SetupGradientWorkspace(const MeshData& mesh, GradientWorkspace& work) {
  const std::size_t ne = static_cast<std::size_t>(mesh.elements.numElements) + 1;
  const std::size_t nn = static_cast<std::size_t>(mesh.nodes.numNodes) + 1;
  try {
    for (auto* a : {&work.gx1, &work.gy1, &work.gx2, &work.gy2}) AllocateArray(*a, ne, 0.0);
    for (auto* a : {&work.node1, &work.node2}) AllocateArray(*a, nn, 0.0);
  } catch (const std::bad_alloc&) {
    throw MeshError("SetupGradient: Can't allocate memory");
  }
}

namespace {

// Declared here because the component routine below uses it before its definition further down.
bool Prepared(const MeshData& mesh, std::int32_t method, std::int32_t limiter,
              std::int32_t boundaryMode, const GradientWorkspace& work,
              const GradientStencil*& stencil);

// Kept-stencil gradients of K quantities in one pass over the stencil: quantity k of element e
// at phi[e * stride + first + k], its gradient to the same place of gx, gy. Each quantity gets
// the arithmetic of a pass of its own (the stencil's weights, indices and active flags are read
// once for all).
template <int K>
void StencilGradients2D(const MeshData& mesh, const GradientStencil& st, const std::int32_t* ae,
                        const std::int32_t* af, const double* phi, std::int32_t stride,
                        std::int32_t first, double* gx, double* gy, bool limitBJ) {
  const View v(mesh);
  const GradientStencilView2D sv = GradientStencilView(st);
  // Each element's K gradients come from the device-shared kernel, with the Barth-Jespersen factor
  // applied inside the kernel when limitBJ is set.
  ForEach(1, v.ne, [&](std::int32_t e) { StencilGradient2D<K>(v, sv, ae, af, phi, stride, first, gx, gy, limitBJ, e); });
}

}  // namespace

void CalcGradientStencil2D(const MeshData& mesh, const GradientStencil& st,
                           const std::int32_t* ae, const std::int32_t* af, const double* phi,
                           double* gx, double* gy, bool limitBJ) {
  StencilGradients2D<1>(mesh, st, ae, af, phi, 1, 0, gx, gy, limitBJ);
}

// Gradients of nc interleaved quantities (quantity k of element e at phi[e * nc + k]). Only
// kept-stencil methods with no limiter or Barth-Jespersen are taken. Otherwise it returns false
// and leaves the outputs untouched, unlike the scalar and velocity routines, which zero them.
bool CalcGradientComponents2D(const MeshData& mesh, std::int32_t method, std::int32_t limiter,
                              std::int32_t boundaryMode, const std::int32_t* ae,
                              const std::int32_t* af, const double* phi, std::int32_t nc,
                              double* gx, double* gy, const GradientWorkspace& work) {
  if (method < kGradientStencil2 || (limiter != 0 && limiter != kLimiterBarthJespersen)) return false;
  const GradientStencil* st = nullptr;
  if (!Prepared(mesh, method, limiter, boundaryMode, work, st)) return false;
  const bool bj = limiter == kLimiterBarthJespersen;
  // Up to four quantities per pass (their sums stay in registers).
  for (std::int32_t first = 0; first < nc;) {
    // Passes of up to four quantities. Example: nc = 7 runs a pass of 4 at first = 0, then a pass
    // of 3 at first = 4.
    const std::int32_t k = nc - first >= 4 ? 4 : nc - first;
    switch (k) {
      case 4: StencilGradients2D<4>(mesh, *st, ae, af, phi, nc, first, gx, gy, bj); break;
      case 3: StencilGradients2D<3>(mesh, *st, ae, af, phi, nc, first, gx, gy, bj); break;
      case 2: StencilGradients2D<2>(mesh, *st, ae, af, phi, nc, first, gx, gy, bj); break;
      default: StencilGradients2D<1>(mesh, *st, ae, af, phi, nc, first, gx, gy, bj); break;
    }
    first += k;
  }
  return true;
}

namespace {

// Velocity gradients through a kept stencil, with the substitutes of the boundary faces and of
// inactive neighbours.
void CalcVelocityStencil2D(const MeshData& mesh, const GradientStencil& st,
                           const std::int32_t* ae, const std::int32_t* af,
                           const std::int32_t* btype, const double* u, const double* w,
                           double* ux, double* uy, double* vx, double* vy, bool limitBJ) {
  // HostLoops runs the shared kernel on the host. The boundary mode picks the substitutes for
  // boundary faces and inactive neighbours.
  CalcStencilVelocityGradient2D(HostLoops{}, View(mesh), GradientStencilView(st), st.boundaryMode, ae, af, btype, u,
                                w, ux, uy, vx, vy, limitBJ);
}

// Element-values method for one or two quantities (two: velocity with substitutes).
std::int64_t ElementValues2D(const MeshData& mesh, std::int32_t mode, const std::int32_t* ae,
                             const std::int32_t* af, const std::int32_t* btype, const double* p,
                             const double* q, double* px_, double* py_, double* qx_,
                             double* qy_) {
  // Plane fit through the element's face neighbours, each call working from the current values
  // with no kept stencil. The count of singular stencils is returned.
  const View v(mesh);
  const std::int64_t singular = Reduce(
      1, v.ne, std::int64_t{0},
      [&](std::int32_t e, std::int64_t& count) {
    double gpx = 0.0, gpy = 0.0, gqx = 0.0, gqy = 0.0;
    const std::int32_t j0 = v.faceStart[e];
    const int n = v.faceStart[e + 1] - j0;
    // Only active elements with three or four faces get a gradient; every other element is given
    // zero.
    if (Active(ae, e) && (n == 3 || n == 4)) {
      double x[4], y[4], dp[4], dq[4], wx[4], wy[4];
      int subs = 0;
      const double pe = p[e], qe = q != nullptr ? q[e] : 0.0;
      for (int k = 0; k < n; ++k) {
        const std::int32_t f = v.faceList[j0 + k];
        const std::int32_t other = Across(v.left, v.right, f, e);
        // A real neighbour contributes its centroid and its difference; a boundary face or an
        // inactive neighbour or face contributes a substitute point.
        if (other != 0 && Active(ae, other) && Active(af, f)) {
          x[k] = v.Dx(v.xc[other], e);
          y[k] = v.yc[other] - v.yc[e];
          dp[k] = p[other] - pe;
          dq[k] = q != nullptr ? q[other] - qe : 0.0;
        } else {
          SubstitutePoint(v, mode, e, f, x[k], y[k]);
          ++subs;
          // For one quantity the substitute carries the element's own value (difference 0), so the
          // boundary adds no slope.
          dp[k] = dq[k] = 0.0;
          // For two quantities the pair is a velocity, and VelocitySubstitute supplies its value
          // at the substitute point from the boundary type and face normal.
          if (q != nullptr) {
            double us, vs;
            VelocitySubstitute(mode, btype != nullptr ? btype[f] : 0, v.nx[f], v.ny[f], pe, qe,
                               us, vs);
            dp[k] = us - pe;
            dq[k] = vs - qe;
          }
        }
      }
      // Too many substitutes, more than n - 2, leaves a zero gradient that is not counted as
      // singular.
      if (subs <= n - 2) {
        if (PlaneWeights(n, x, y, wx, wy)) {
          for (int k = 0; k < n; ++k) {
            gpx += wx[k] * dp[k]; gpy += wy[k] * dp[k];
            gqx += wx[k] * dq[k]; gqy += wy[k] * dq[k];
          }
        } else {
          ++count;
        }
      }
    }
    // Outputs are written for every element, so inactive ones get zeros rather than keeping old
    // values.
    px_[e] = gpx; py_[e] = gpy;
    if (q != nullptr) { qx_[e] = gqx; qy_[e] = gqy; }
  },
      [](std::int64_t& total, std::int64_t part) { total += part; });
  return singular;
}

}  // namespace

std::int64_t CalcGradientElementValues2D(const MeshData& mesh, std::int32_t boundaryMode,
                                         const std::int32_t* ae, const std::int32_t* af,
                                         const double* phi, double* gx, double* gy) {
  return ElementValues2D(mesh, boundaryMode, ae, af, nullptr, phi, nullptr, gx, gy, nullptr,
                         nullptr);
}

// Green-Gauss gradient of each element from node values that the caller has already computed.
void CalcGradientGreenGauss2D(const MeshData& mesh, const std::int32_t* ae,
                              const double* nodeValues, double* gx, double* gy) {
  const View v(mesh);
  ForEach(1, v.ne, [&](std::int32_t e) { GreenGaussGradient2D(v, ae, nodeValues, gx, gy, e); });
}

// ENO choice: each active element takes the smallest gradient, by squared magnitude, among its own
// and those of its active neighbours through active faces. Ties keep the earlier candidate.
// Neighbours' inputs are read while outputs are written, so the in and out arrays must differ.
void LimitGradientENO2D(const MeshData& mesh, const std::int32_t* ae, const std::int32_t* af,
                        const double* gxIn, const double* gyIn, double* gxOut, double* gyOut) {
  const View v(mesh);
  ForEach(1, v.ne, [&](std::int32_t e) {
    // Inactive elements keep their own gradient.
    std::int32_t best = e;
    if (Active(ae, e)) {
      double bestSize = gxIn[e] * gxIn[e] + gyIn[e] * gyIn[e];
      for (std::int32_t j = v.faceStart[e]; j < v.faceStart[e + 1]; ++j) {
        const std::int32_t f = v.faceList[j];
        const std::int32_t n = Across(v.left, v.right, f, e);
        if (n == 0 || !Active(ae, n) || !Active(af, f)) continue;
        const double size = gxIn[n] * gxIn[n] + gyIn[n] * gyIn[n];
        if (size < bestSize) {
          bestSize = size;
          best = n;
        }
      }
    }
    gxOut[e] = gxIn[best];
    gyOut[e] = gyIn[best];
  });
}

// Each active element mixes the gradients across its first three faces only, so a quad's fourth
// face is ignored. It reads neighbours' inputs, so the in and out arrays must differ.
void LimitGradientWeighted2D(const MeshData& mesh, const std::int32_t* ae, const double* gxIn,
                             const double* gyIn, double* gxOut, double* gyOut) {
  if (mesh.dimension == 3) throw MeshError("Simple limiter not implemented in 3D");
  const View v(mesh);
  ForEach(1, v.ne, [&](std::int32_t e) {
    if (!Active(ae, e)) {
      gxOut[e] = gxIn[e];
      gyOut[e] = gyIn[e];
      return;
    }
    double g[3] = {0.0, 0.0, 0.0}, cx[3], cy[3];
    const std::int32_t j0 = v.faceStart[e];
    for (int k = 0; k < 3; ++k) {
      const std::int32_t n =
          j0 + k < v.faceStart[e + 1] ? Across(v.left, v.right, v.faceList[j0 + k], e) : 0;
      // A missing face or a boundary face uses the element's own gradient with size g = 0.
      const std::int32_t c = n != 0 ? n : e;
      cx[k] = gxIn[c];
      cy[k] = gyIn[c];
      if (n != 0) g[k] = 0.5 * (cx[k] * cx[k] + cy[k] * cy[k]);
    }
    const double s = g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + 0.0003;
    // Each neighbour is weighted by the product of the other two sizes, so a gradient much larger
    // than the rest gets little weight. The 1e-4 terms keep the weights nonzero: when all three g
    // are 0, every weight is 1e-4 and s is 3e-4, giving the plain mean of the three.
    const double w1 = g[1] * g[2] + 0.0001, w2 = g[0] * g[2] + 0.0001, w3 = g[0] * g[1] + 0.0001;
    gxOut[e] = (w1 * cx[0] + w2 * cx[1] + w3 * cx[2]) / s;
    gyOut[e] = (w1 * cy[0] + w2 * cy[1] + w3 * cy[2]) / s;
  });
}

// Scales each active element's gradient by its Barth-Jespersen factor in place, which is possible
// because the factor reads only the element's own gradient.
void LimitGradientBarthJespersen2D(const MeshData& mesh, const std::int32_t* ae,
                                   const std::int32_t* af, const double* phi, double* gx,
                                   double* gy) {
  const View v(mesh);
  ForEach(1, v.ne, [&](std::int32_t e) {
    if (!Active(ae, e)) return;
    const double alpha = BarthJespersenFactor(v, ae, af, phi, e, gx[e], gy[e]);
    gx[e] *= alpha;
    gy[e] *= alpha;
  });
}

namespace {

// Applies the limiter to the raw gradients. ENO and weighted write from rawX/rawY into gx/gy.
// Barth-Jespersen works in place and is skipped when already fused into the stencil pass. No
// limiter, or any other code, leaves the raw gradients as they are.
void Limit(const MeshData& mesh, std::int32_t limiter, const std::int32_t* ae,
           const std::int32_t* af, const double* phi, const double* rawX, const double* rawY,
           double* gx, double* gy, bool fused) {
  if (limiter == kLimiterENO)
    LimitGradientENO2D(mesh, ae, af, rawX, rawY, gx, gy);
  else if (limiter == kLimiterWeighted)
    LimitGradientWeighted2D(mesh, ae, rawX, rawY, gx, gy);
  else if (limiter == kLimiterBarthJespersen && !fused)
    LimitGradientBarthJespersen2D(mesh, ae, af, phi, gx, gy);
}

// The latest count is stored on every call, but the warning is given only once per workspace.
void NoteSingular(GradientWorkspace& work, std::int64_t count) {
  work.numSingular = count;
  if (count > 0 && !work.singularReported) {
    work.singularReported = true;
    ReportSingular(count, "Element-values gradient");
  }
}

bool CodesValid(std::int32_t method, std::int32_t boundaryMode) {
  return method >= 1 && method <= 6 && (boundaryMode == 1 || boundaryMode == 2);
}

// Whether PrepareGradient accepted these codes for this mesh and workspace: the codes, the
// limiter's dimension, the work arrays' size and, for the kept-stencil methods, the stencil.
// Returns the stencil (null for the other methods) through `stencil`.
bool Prepared(const MeshData& mesh, std::int32_t method, std::int32_t limiter,
              std::int32_t boundaryMode, const GradientWorkspace& work,
              const GradientStencil*& stencil) {
  // Repeats PrepareGradient's checks without building anything. The stencil's element count must
  // also match the mesh, so a stencil from an earlier mesh of another size is refused.
  stencil = nullptr;
  if (!CodesValid(method, boundaryMode)) return false;
  if (limiter == kLimiterWeighted && mesh.dimension == 3) return false;
  if (work.gx1.size() < static_cast<std::size_t>(mesh.elements.numElements) + 1 ||
      work.node1.size() < static_cast<std::size_t>(mesh.nodes.numNodes) + 1)
    return false;
  // Kept-stencil methods map to stencil type method - 2.
  if (method >= kGradientStencil2) {
    stencil = FindGradientStencil(mesh, method - 2, boundaryMode);
    if (stencil == nullptr || stencil->numElements != mesh.elements.numElements) return false;
  }
  return true;
}

void ZeroGradients(std::int32_t ne, double* gx, double* gy) {
  ForEach(1, ne, [&](std::int32_t e) {
    gx[e] = 0.0;
    gy[e] = 0.0;
  });
}

}  // namespace

// Throws MeshError on unsupported codes. It builds or finds the stencil for kept-stencil methods
// (SetupGradient throws if method - 2 is outside 1..3) and resizes the workspace only when it is
// too small.
void PrepareGradient(MeshData& mesh, std::int32_t method, std::int32_t limiter,
                     std::int32_t boundaryMode, GradientWorkspace& work) {
  if (method < 1 || method > 6)
    throw MeshError("PrepareGradient: Gradient method not supported (" + std::to_string(method) +
                    ")");
  if (boundaryMode != 1 && boundaryMode != 2)
    throw MeshError("PrepareGradient: Boundary mode not supported (" +
                    std::to_string(boundaryMode) + ")");
  if (limiter == kLimiterWeighted && mesh.dimension == 3)
    throw MeshError("Simple limiter not implemented in 3D");
  if (method >= kGradientStencil2) SetupGradient(mesh, method - 2, boundaryMode);
  if (work.gx1.size() < static_cast<std::size_t>(mesh.elements.numElements) + 1 ||
      work.node1.size() < static_cast<std::size_t>(mesh.nodes.numNodes) + 1)
    SetupGradientWorkspace(mesh, work);
}

const GradientStencil* FindGradientStencil(const MeshData& mesh, std::int32_t type,
                                           std::int32_t boundaryMode) {
  for (const auto& s : mesh.stencils)
    if (s->type == type && s->boundaryMode == boundaryMode) return s.get();
  return nullptr;
}

// Gradient of one scalar. If the codes were not prepared, it zeroes gx and gy and returns false.
bool CalcGradientScalar2D(const MeshData& mesh, std::int32_t method, std::int32_t limiter,
                          std::int32_t boundaryMode, const std::int32_t* ae,
                          const std::int32_t* af, const double* phi, double* gx, double* gy,
                          GradientWorkspace& work) {
  const GradientStencil* st = nullptr;
  if (!Prepared(mesh, method, limiter, boundaryMode, work, st)) {
    ZeroGradients(mesh.elements.numElements, gx, gy);
    return false;
  }
  // ENO and weighted limiting need the raw gradients of neighbours, so the raw gradients go to
  // work.gx1/gy1 and the limited ones to gx/gy. Every other limiter computes straight into gx/gy.
  const bool separate = limiter == kLimiterENO || limiter == kLimiterWeighted;
  double* rx = separate ? work.gx1.data() : gx;
  double* ry = separate ? work.gy1.data() : gy;
  bool fused = false;
  if (method == kGradientElementValues) {
    NoteSingular(work, CalcGradientElementValues2D(mesh, boundaryMode, ae, af, phi, rx, ry));
  } else if (method == kGradientNodeValues || method == kGradientNodeValuesAlt) {
    // With active flags the node values come from the wet routine; otherwise from the plain
    // routine. Both write into work.node1 before Green-Gauss reads it.
    if (ae != nullptr)
      CalcNodeValuesWetPL2D(mesh, phi, ae, work.node1.data());
    else
      CalcNodeValuesPL2D(mesh, phi, std::numeric_limits<double>::quiet_NaN(), 0,
                         work.node1.data());
    CalcGradientGreenGauss2D(mesh, ae, work.node1.data(), rx, ry);
  } else {
    // For kept stencils, Barth-Jespersen is applied inside the stencil pass, and Limit then skips
    // it.
    fused = limiter == kLimiterBarthJespersen;
    CalcGradientStencil2D(mesh, *st, ae, af, phi, rx, ry, fused);
  }
  Limit(mesh, limiter, ae, af, phi, rx, ry, gx, gy, fused);
  return true;
}

// Velocity version. u and v get their own raw arrays (gx1/gy1 and gx2/gy2) when limiting
// separately. The element-values and stencil methods use velocity substitutes at boundaries, and
// each component is then limited against its own field.
bool CalcGradientVelocity2D(const MeshData& mesh, std::int32_t method, std::int32_t limiter,
                            std::int32_t boundaryMode, const std::int32_t* ae,
                            const std::int32_t* af, const std::int32_t* btype, const double* u,
                            const double* v, double* ux, double* uy, double* vx, double* vy,
                            GradientWorkspace& work) {
  const GradientStencil* st = nullptr;
  if (!Prepared(mesh, method, limiter, boundaryMode, work, st)) {
    ZeroGradients(mesh.elements.numElements, ux, uy);
    ZeroGradients(mesh.elements.numElements, vx, vy);
    return false;
  }
  const bool separate = limiter == kLimiterENO || limiter == kLimiterWeighted;
  double* rux = separate ? work.gx1.data() : ux;
  double* ruy = separate ? work.gy1.data() : uy;
  double* rvx = separate ? work.gx2.data() : vx;
  double* rvy = separate ? work.gy2.data() : vy;
  bool fused = false;
  if (method == kGradientElementValues) {
    NoteSingular(work, ElementValues2D(mesh, boundaryMode, ae, af, btype, u, v, rux, ruy, rvx,
                                       rvy));
  } else if (method == kGradientNodeValues || method == kGradientNodeValuesAlt) {
    // Node values of both components, into node1 and node2, before one Green-Gauss pass for each
    // component.
    if (ae != nullptr) {
      CalcNodeValues2WetPL2D(mesh, u, v, ae, work.node1.data(), work.node2.data());
    } else {
      const double none = std::numeric_limits<double>::quiet_NaN();
      CalcNodeValuesPL2D(mesh, u, none, 0, work.node1.data());
      CalcNodeValuesPL2D(mesh, v, none, 0, work.node2.data());
    }
    CalcGradientGreenGauss2D(mesh, ae, work.node1.data(), rux, ruy);
    CalcGradientGreenGauss2D(mesh, ae, work.node2.data(), rvx, rvy);
  } else {
    fused = limiter == kLimiterBarthJespersen;
    CalcVelocityStencil2D(mesh, *st, ae, af, btype, u, v, rux, ruy, rvx, rvy, fused);
  }
  // Each component is limited with its own field, u for the u gradients and v for the v gradients,
  // as Barth-Jespersen needs.
  Limit(mesh, limiter, ae, af, u, rux, ruy, ux, uy, fused);
  Limit(mesh, limiter, ae, af, v, rvx, rvy, vx, vy, fused);
  return true;
}
