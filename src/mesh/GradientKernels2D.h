// Element gradients and node values of 2-D meshes as loop bodies on flat views, written once
// for the CPU threads and the device backends: the host drivers (Gradient.cpp,
// Interpolation.cpp) run them with ForEach, the device's 2-D step launches them through its
// loop policy.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/Constants.h"
#include "platform/Device.h"

// The mesh arrays the gradient and node-value bodies read (1-based).
struct GradientMeshView2D {
  std::int32_t ne = 0, nn = 0;
  const std::int32_t *faceStart = nullptr, *faceList = nullptr, *left = nullptr, *right = nullptr;
  const std::int32_t *faceNodeStart = nullptr, *faceNodeList = nullptr;
  const double *xc = nullptr, *yc = nullptr, *area = nullptr;
  const double *fx = nullptr, *fy = nullptr, *nx = nullptr, *ny = nullptr, *len = nullptr;
  const double *nodeX = nullptr, *nodeY = nullptr;
  const std::int32_t *nodeElemStart = nullptr, *nodeElemList = nullptr;
  bool wrap = false;  // "LONG/LAT": longitudes wrapped next to the reference point
};

// A kept stencil's rows: entries start[e] .. start[e + 1] - 1 of element e.
struct GradientStencilView2D {
  const std::int32_t *start = nullptr, *elem = nullptr, *face = nullptr, *subs = nullptr;
  const double *wx = nullptr, *wy = nullptr;
  bool plane = false;  // stencil type 1: the plane through the face neighbours
};

// K value arrays read, and K written, by one node-value pass.
template <int K>
struct NodeValueArrays2D {
  const double* in[K];
  double* out[K];
};

constexpr int kGradientMaxFirstRing = 4;

// Longitude `x` brought next to the reference longitude `x1` (radians).
TAVRIN_DEVICE double WrapNearLongitude(double x, double x1) {
  const double d = x - x1;
  if (d < -kPi) return x + 6.283185307179586;
  if (d > kPi) return x - 6.283185307179586;
  return x;
}

TAVRIN_DEVICE bool ActiveEntry2D(const std::int32_t* flags, std::int32_t i) { return flags == nullptr || flags[i] > 0; }

TAVRIN_DEVICE double CentroidDx2D(const GradientMeshView2D& v, double x, std::int32_t e) {
  return (v.wrap ? WrapNearLongitude(x, v.xc[e]) : x) - v.xc[e];
}

// Direction `d` (degrees) moved by a full turn when it lies more than half a turn from `ref`.
TAVRIN_DEVICE double NearDirection2D(double d, double ref) {
  if (d < ref - 180.0) return d + 360.0;
  if (d > ref + 180.0) return d - 360.0;
  return d;
}

TAVRIN_DEVICE double ToFullTurn2D(double d) {
  d = fmod(d, 360.0);
  if (d < 0.0) d += 360.0;
  if (d >= 360.0) d -= 360.0;  // -tiny + 360 rounds to 360
  return d;
}

// Barth-Jespersen factor of element e for the gradient (gx, gy), from the differences `delta` to
// its active face neighbours across `faces` (Barth and Jespersen, 1989).
TAVRIN_DEVICE double BarthJespersenFromNeighbours2D(const GradientMeshView2D& v, std::int32_t e, std::int32_t numNb,
                                                    const double* delta, const std::int32_t* faces, double gx,
                                                    double gy) {
  double dmax = 0.0, dmin = 0.0;
  for (std::int32_t k = 0; k < numNb; ++k) {
    dmax = device::Max(dmax, delta[k]);
    dmin = device::Min(dmin, delta[k]);
  }
  double alpha = 1.0;
  for (std::int32_t k = 0; k < numNb; ++k) {
    const std::int32_t f = faces[k];
    const double d = gx * CentroidDx2D(v, v.fx[f], e) + gy * (v.fy[f] - v.yc[e]);
    if (d > 1e-16) alpha = device::Min(alpha, device::Min(1.0, dmax / d));
    else if (d < -1e-16) alpha = device::Min(alpha, device::Min(1.0, dmin / d));
  }
  return alpha;
}

// Node n's value of each of K element fields: the elements `keep` accepts, weighted with the
// clipped pseudo-Laplacian weights (Holmes and Connell, 1989), inverse distances where those are
// unusable; `empty` where no element is kept. With kDirections the values are degrees averaged
// across the 0/360 cut. Two passes over the node's elements (moments, then weighted sums), so
// nothing is buffered.
template <int K, bool kDirections, class Keep>
TAVRIN_DEVICE void NodeValuePL2D(const GradientMeshView2D& v, std::int32_t n, const NodeValueArrays2D<K>& a,
                                 const Keep& keep, double empty) {
  const double xn = v.nodeX[n], yn = v.nodeY[n];
  const std::int32_t first = v.nodeElemStart[n], last = v.nodeElemStart[n + 1];
  auto offset = [&](std::int32_t e, double& dx, double& dy) {
    dx = (v.wrap ? WrapNearLongitude(v.xc[e], xn) : v.xc[e]) - xn;
    dy = v.yc[e] - yn;
  };
  double rx = 0.0, ry = 0.0, ixx = 0.0, iyy = 0.0, ixy = 0.0;
  double ref = 0.0;  // directions: the first kept value
  std::int32_t count = 0;
  for (std::int32_t i = first; i < last; ++i) {
    const std::int32_t e = v.nodeElemList[i];
    if (!keep(e)) continue;
    if (kDirections && count == 0) ref = a.in[0][e];
    double dx, dy;
    offset(e, dx, dy);
    rx += dx;
    ry += dy;
    ixx += dx * dx;
    iyy += dy * dy;
    ixy += dx * dy;
    ++count;
  }
  if (count == 0) {
    for (int c = 0; c < K; ++c) a.out[c][n] = empty;
    return;
  }
  auto value = [&](int c, std::int32_t e) {
    const double x = a.in[c][e];
    if constexpr (kDirections) return NearDirection2D(x, ref);
    else return x;
  };
  double sum[K];
  bool done = false;
  const double det = ixx * iyy - ixy * ixy;
  if (device::Abs(det) > 1e-10 * ixx * iyy) {
    const double lx = (ixy * ry - iyy * rx) / det;
    const double ly = (ixy * rx - ixx * ry) / det;
    double sw = 0.0;
    for (int c = 0; c < K; ++c) sum[c] = 0.0;
    for (std::int32_t i = first; i < last; ++i) {
      const std::int32_t e = v.nodeElemList[i];
      if (!keep(e)) continue;
      double dx, dy;
      offset(e, dx, dy);
      const double raw = 1.0 + lx * dx + ly * dy;
      const double w = raw < 0.0 ? 0.0 : (2.0 < raw ? 2.0 : raw);
      sw += w;
      for (int c = 0; c < K; ++c) sum[c] += w * value(c, e);
    }
    if (device::Abs(sw) > 1e-10) {
      for (int c = 0; c < K; ++c) sum[c] /= sw;
      done = true;
    }
  }
  if (!done) {
    // Inverse distances; a centroid on the node itself takes that element's value.
    double sw = 0.0;
    for (int c = 0; c < K; ++c) sum[c] = 0.0;
    std::int32_t at = 0;
    for (std::int32_t i = first; i < last && at == 0; ++i) {
      const std::int32_t e = v.nodeElemList[i];
      if (!keep(e)) continue;
      double dx, dy;
      offset(e, dx, dy);
      const double d = device::Sqrt(dx * dx + dy * dy);
      if (d == 0.0) {
        at = e;
        break;
      }
      const double w = 1.0 / d;
      sw += w;
      for (int c = 0; c < K; ++c) sum[c] += w * value(c, e);
    }
    for (int c = 0; c < K; ++c) sum[c] = at != 0 ? value(c, at) : sum[c] / sw;
  }
  for (int c = 0; c < K; ++c) {
    if constexpr (kDirections) a.out[c][n] = ToFullTurn2D(sum[c]);
    else a.out[c][n] = sum[c];
  }
}

// Keeps the elements whose flag is positive (wet or active elements).
struct KeepFlagged2D {
  const std::int32_t* flags;
  TAVRIN_DEVICE bool operator()(std::int32_t e) const { return flags[e] > 0; }
};

// Green-Gauss gradient of element e from node values: the face values are the means of the
// face's end nodes (Barth, 1991); inactive or degenerate elements get zero.
TAVRIN_DEVICE void GreenGaussGradient2D(const GradientMeshView2D& v, const std::int32_t* ae, const double* nodeValues,
                                        double* gx, double* gy, std::int32_t e) {
  double sx = 0.0, sy = 0.0;
  if (ActiveEntry2D(ae, e) && v.area[e] > 0.0) {
    for (std::int32_t j = v.faceStart[e]; j < v.faceStart[e + 1]; ++j) {
      const std::int32_t f = v.faceList[j];
      const std::int32_t a = v.faceNodeList[v.faceNodeStart[f]];
      const std::int32_t b = v.faceNodeList[v.faceNodeStart[f] + 1];
      const double s = (v.left[f] == e ? 0.5 : -0.5) * (nodeValues[a] + nodeValues[b]) * v.len[f];
      sx += s * v.nx[f];
      sy += s * v.ny[f];
    }
    sx /= v.area[e];
    sy /= v.area[e];
  }
  gx[e] = sx;
  gy[e] = sy;
}

// Kept-stencil gradients of K quantities of element e (least squares or the plane through the
// face neighbours, weights precomputed; optionally Barth-Jespersen limited): quantity k at
// phi[e * stride + first + k], its gradient to the same place of gx, gy. The stencil's weights,
// indices and active flags are read once for all K; each quantity gets the arithmetic of a pass
// of its own.
template <int K>
TAVRIN_DEVICE void StencilGradient2D(const GradientMeshView2D& v, const GradientStencilView2D& sv,
                                     const std::int32_t* ae, const std::int32_t* af, const double* phi,
                                     std::int32_t stride, std::int32_t first, double* gx, double* gy, bool limitBJ,
                                     std::int32_t e) {
  const std::int64_t at = static_cast<std::int64_t>(e) * stride + first;
  if (!ActiveEntry2D(ae, e)) {
    for (int k = 0; k < K; ++k) {
      gx[at + k] = 0.0;
      gy[at + k] = 0.0;
    }
    return;
  }
  double pe[K], sx[K], sy[K];
  for (int k = 0; k < K; ++k) {
    pe[k] = phi[at + k];
    sx[k] = 0.0;
    sy[k] = 0.0;
  }
  std::int32_t dynamic = 0;
  // The active face neighbours met on the way (the first-ring entries), for the limiter.
  double nbDelta[K][kGradientMaxFirstRing];
  std::int32_t nbFace[kGradientMaxFirstRing], numNb = 0;
  const std::int32_t j1 = sv.start[e + 1];
  for (std::int32_t j = sv.start[e]; j < j1; ++j) {
    const std::int32_t n = sv.elem[j];
    if (n == 0) continue;  // boundary substitute: the element's own value
    const std::int32_t f = sv.face[j] < 0 ? -sv.face[j] : sv.face[j];
    if (!ActiveEntry2D(ae, n) || !ActiveEntry2D(af, f)) {
      dynamic += sv.face[j] > 0;
      continue;
    }
    const double* pn = phi + static_cast<std::int64_t>(n) * stride + first;
    const bool ring = sv.face[j] > 0 && numNb < kGradientMaxFirstRing;
    for (int k = 0; k < K; ++k) {
      const double d = pn[k] - pe[k];
      sx[k] += sv.wx[j] * d;
      sy[k] += sv.wy[j] * d;
      if (ring) nbDelta[k][numNb] = d;
    }
    if (ring) nbFace[numNb++] = f;
  }
  const bool flat = sv.plane && dynamic > 0 && sv.subs[e] + dynamic > j1 - sv.start[e] - 2;
  for (int k = 0; k < K; ++k) {
    if (flat) sx[k] = sy[k] = 0.0;
    if (limitBJ) {
      const double alpha = BarthJespersenFromNeighbours2D(v, e, numNb, nbDelta[k], nbFace, sx[k], sy[k]);
      sx[k] *= alpha;
      sy[k] *= alpha;
    }
    gx[at + k] = sx[k];
    gy[at + k] = sy[k];
  }
}

// Velocity substitute at a boundary face with unit normal (nx, ny) and boundary type.
TAVRIN_DEVICE void VelocitySubstitute(std::int32_t boundaryMode, std::int32_t boundaryType, double nx,
                                 double ny, double u, double v, double& us, double& vs) {
  if (boundaryMode == 2) {
    if (boundaryType == 1) {
      us = -u; vs = -v;
    } else if (boundaryType == 2) {
      us = u; vs = v;
    } else {
      us = (ny * ny - nx * nx) * u - 2.0 * nx * ny * v;
      vs = -2.0 * nx * ny * u + (nx * nx - ny * ny) * v;
    }
  } else if (boundaryType == 1) {
    us = 0.0; vs = 0.0;
  } else {
    us = u; vs = v;
  }
}

// Kept-stencil gradients of the velocity (u, w) of element e, with the velocity substitutes of
// the boundary faces and of inactive neighbours (boundary mode `mode`, face types `btype`, may be
// null), optionally Barth-Jespersen limited.
TAVRIN_DEVICE void StencilVelocityGradient2D(const GradientMeshView2D& v, const GradientStencilView2D& sv,
                                             std::int32_t mode, const std::int32_t* ae, const std::int32_t* af,
                                             const std::int32_t* btype, const double* u, const double* w,
                                             double* ux, double* uy, double* vx, double* vy, bool limitBJ,
                                             std::int32_t e) {
  if (!ActiveEntry2D(ae, e)) {
    ux[e] = uy[e] = vx[e] = vy[e] = 0.0;
    return;
  }
  const std::int32_t *start = sv.start, *elem = sv.elem, *face = sv.face;
  const double *wx = sv.wx, *wy = sv.wy;
  const double ue = u[e], ve = w[e];
  double sux = 0.0, suy = 0.0, svx = 0.0, svy = 0.0;
  std::int32_t dynamic = 0;
  double nbU[kGradientMaxFirstRing], nbV[kGradientMaxFirstRing];
  std::int32_t nbFace[kGradientMaxFirstRing], numNb = 0;
  const std::int32_t j1 = start[e + 1];
  for (std::int32_t j = start[e]; j < j1; ++j) {
    const std::int32_t n = elem[j];
    const std::int32_t f = face[j] < 0 ? -face[j] : face[j];
    double du, dv;
    if (n != 0 && ActiveEntry2D(ae, n) && ActiveEntry2D(af, f)) {
      du = u[n] - ue;
      dv = w[n] - ve;
      if (face[j] > 0 && numNb < kGradientMaxFirstRing) {
        nbU[numNb] = du;
        nbV[numNb] = dv;
        nbFace[numNb++] = f;
      }
    } else if (face[j] < 0) {
      continue;
    } else {
      dynamic += n != 0;
      double us, vs;
      VelocitySubstitute(mode, btype != nullptr ? btype[f] : 0, v.nx[f], v.ny[f], ue, ve, us, vs);
      du = us - ue;
      dv = vs - ve;
    }
    sux += wx[j] * du; suy += wy[j] * du;
    svx += wx[j] * dv; svy += wy[j] * dv;
  }
  if (sv.plane && dynamic > 0 && sv.subs[e] + dynamic > j1 - start[e] - 2) sux = suy = svx = svy = 0.0;
  if (limitBJ) {
    const double au = BarthJespersenFromNeighbours2D(v, e, numNb, nbU, nbFace, sux, suy);
    const double av = BarthJespersenFromNeighbours2D(v, e, numNb, nbV, nbFace, svx, svy);
    sux *= au; suy *= au;
    svx *= av; svy *= av;
  }
  ux[e] = sux; uy[e] = suy; vx[e] = svx; vy[e] = svy;
}

// The gradient (gx, gy) of the element field phi by node values and Green-Gauss over the active
// elements `ae` (not null): `node` holds the node values between the two loops.
template <class Loops>
void CalcNodeGreenGaussGradient2D(const Loops& x, const GradientMeshView2D& v, const std::int32_t* ae,
                                  const double* phi, double* node, double* gx, double* gy) {
  const NodeValueArrays2D<1> a{{phi}, {node}};
  const KeepFlagged2D keep{ae};
  x.For(1, v.nn, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t n) { NodeValuePL2D<1, false>(v, n, a, keep, 0.0); });
  x.For(1, v.ne, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) { GreenGaussGradient2D(v, ae, node, gx, gy, e); });
}

// The kept-stencil gradients of the velocity (u, w) over the active elements `ae` (walls and
// inactive neighbours by the substitutes of boundary mode `mode` and face types `btype`).
template <class Loops>
void CalcStencilVelocityGradient2D(const Loops& x, const GradientMeshView2D& v, const GradientStencilView2D& sv,
                                   std::int32_t mode, const std::int32_t* ae, const std::int32_t* af,
                                   const std::int32_t* btype, const double* u, const double* w, double* ux,
                                   double* uy, double* vx, double* vy, bool limitBJ) {
  x.For(1, v.ne, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
    StencilVelocityGradient2D(v, sv, mode, ae, af, btype, u, w, ux, uy, vx, vy, limitBJ, e);
  });
}

// The kept-stencil gradient (gx, gy) of the element field phi over the active elements `ae`.
template <class Loops>
void CalcStencilGradient2D(const Loops& x, const GradientMeshView2D& v, const GradientStencilView2D& sv,
                           const std::int32_t* ae, const double* phi, double* gx, double* gy, bool limitBJ) {
  x.For(1, v.ne, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
    StencilGradient2D<1>(v, sv, ae, nullptr, phi, 1, 0, gx, gy, limitBJ, e);
  });
}
