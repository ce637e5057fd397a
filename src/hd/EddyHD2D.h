// The horizontal eddy viscosity of the 2-D step, written once over a loop policy: the Smagorinsky
// viscosity per element and the viscous momentum terms d(h u)/dt = div(h nu grad u) from the face
// fluxes of the velocity gradients. HostLoops runs them on the CPU threads (Eddy.cpp), the device
// policies launch the same bodies (parallel/GpuStepHD.h), so both give the same bits.
#pragma once

#include <cstdint>

#include "hd/KernelsHD2D.h"
#include "platform/Device.h"

// The arrays of the viscosity (1-based), in mesh units with the length scale `radius` and the
// metric factor cosLat (radius 1 and cosLat 1 on projected meshes).
struct EddyViewHD2D {
  std::int32_t numElements = 0;  // halo included
  double radius = 1.0;
  double hEps = 0.0;             // flooding and drying: no viscous terms at or below this depth
  double nuMin = 0.0, nuMax = 1e10;
  const std::int32_t* wet = nullptr;
  const double *h = nullptr, *u = nullptr, *v = nullptr, *cosLat = nullptr, *area = nullptr;
  const double* coefficient = nullptr;  // Smagorinsky: C_s per element
  double *ux = nullptr, *uy = nullptr, *vx = nullptr, *vy = nullptr;  // velocity gradients
  double* nu = nullptr;
  const std::int32_t *faceStart = nullptr, *faceList = nullptr, *left = nullptr, *right = nullptr;
  const std::int32_t* faceId = nullptr;  // >= 2 open boundary
  const double *nx = nullptr, *ny = nullptr, *length = nullptr, *faceXc = nullptr, *faceYc = nullptr;
  const double *xc = nullptr, *yc = nullptr;
  double *forceX = nullptr, *forceY = nullptr;
};

// forceX = forceY = 0 on every element, before the viscous terms are added: the forcing of a
// run whose only other flow-dependent term is the bed drag.
template <class Loops>
void ClearForcesHD2D(const Loops& x, const EddyViewHD2D& a) {
  double *fx = a.forceX, *fy = a.forceY;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA { fx[e] = fy[e] = 0.0; });
}

// Smagorinsky (Smagorinsky, 1963): nu = clamp(2 C^2 A |S|) with |S| = sqrt(2 ux^2 + (uy + vx)^2 +
// 2 vy^2) in metres, A the element area in square metres; dry elements get 0.
template <class Loops>
void CalcSmagorinskyHD2D(const Loops& x, const EddyViewHD2D& a) {
  const EddyViewHD2D k = a;
  const double rinv = 1.0 / a.radius;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    if (k.wet[e] != kWet) {
      k.nu[e] = 0.0;
      return;
    }
    const double mx = rinv / k.cosLat[e];
    const double p = k.ux[e] * mx, b = k.uy[e] * rinv, c = k.vx[e] * mx, d = k.vy[e] * rinv;
    const double s = sqrt(2.0 * p * p + (b + c) * (b + c) + 2.0 * d * d);
    const double areaM = k.area[e] * k.radius * k.radius * k.cosLat[e];
    const double cs = k.coefficient[e];
    const double t = 2.0 * cs * cs * areaM * s;
    const double lo = k.nuMin < t ? t : k.nuMin;
    k.nu[e] = lo < k.nuMax ? lo : k.nuMax;
  });
}

// The viscous terms added to forceX, forceY (per unit area, m2/s2) of every wet element holding
// more than hEps: face fluxes h nu du/dn l in metres, each element adding its own share (the face
// is evaluated from both sides), divided by the element's area in m2. Between wet elements the
// mean gradient with the two-point difference along the centroid line in place of its component
// along that line (exact for linear fields); open boundaries carry no flux; at walls the
// tangential velocity vanishes over the centroid's distance from the face.
template <class Loops>
void AddEddyForcesHD2D(const Loops& x, const EddyViewHD2D& a) {
  const EddyViewHD2D k = a;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) TAVRIN_DEVICE_LAMBDA {
    const std::int32_t* wet = k.wet;
    const double *h = k.h, *u = k.u, *v = k.v, *cosLat = k.cosLat, *nu = k.nu;
    const double radius = k.radius, hEps = k.hEps;
    if (wet[i] != kWet || !(h[i] > hEps) || !(h[i] > 0.0)) return;
    const double ci = cosLat[i];
    double sx = 0.0, sy = 0.0;
    for (std::int32_t n = k.faceStart[i]; n < k.faceStart[i + 1]; ++n) {
      const std::int32_t f = k.faceList[n];
      const std::int32_t L = k.left[f], R = k.right[f];
      const double sigma = L == i ? 1.0 : -1.0;
      const std::int32_t j = L == i ? R : L;
      // Face normal and length in metres (metric factor of the face: its element's).
      const double cf = j > 0 ? 0.5 * (ci + cosLat[j]) : ci;
      const double tx = -k.ny[f] * k.length[f] * radius * cf, ty = k.nx[f] * k.length[f] * radius;
      const double lm = sqrt(tx * tx + ty * ty);
      const double nx = sigma * ty / lm, ny = -sigma * tx / lm;  // out of element i
      const bool neighbourWet = j > 0 && k.faceId[f] >= 1 && wet[j] == kWet && h[j] > hEps && h[j] > 0.0;
      if (neighbourWet) {
        const double dx = (k.xc[j] - k.xc[i]) * radius * cf, dy = (k.yc[j] - k.yc[i]) * radius;
        const double dist = sqrt(dx * dx + dy * dy);
        const double ex = dx / dist, ey = dy / dist;
        const double mi = 1.0 / (radius * ci), mj = 1.0 / (radius * cosLat[j]), r = 1.0 / radius;
        double gx = 0.5 * (k.ux[i] * mi + k.ux[j] * mj), gy = 0.5 * (k.uy[i] + k.uy[j]) * r;
        double corr = (u[j] - u[i]) / dist - (gx * ex + gy * ey);
        const double dudn = (gx + corr * ex) * nx + (gy + corr * ey) * ny;
        gx = 0.5 * (k.vx[i] * mi + k.vx[j] * mj);
        gy = 0.5 * (k.vy[i] + k.vy[j]) * r;
        corr = (v[j] - v[i]) / dist - (gx * ex + gy * ey);
        const double dvdn = (gx + corr * ex) * nx + (gy + corr * ey) * ny;
        const double c = 0.25 * (h[i] + h[j]) * (nu[i] + nu[j]) * lm;
        sx += c * dudn;
        sy += c * dvdn;
      } else if (j == 0 && k.faceId[f] >= 2) {
        // Open boundary: no viscous flux.
      } else {
        const double dxf = (k.faceXc[f] - k.xc[i]) * radius * ci, dyf = (k.faceYc[f] - k.yc[i]) * radius;
        const double an = fabs(dxf * nx + dyf * ny);
        const double dn = an < 1e-6 ? 1e-6 : an;
        const double ut = -u[i] * ny + v[i] * nx;
        const double tau = -h[i] * nu[i] * ut / dn * lm;
        sx += -tau * ny;
        sy += tau * nx;
      }
    }
    const double am = k.area[i] * radius * radius * ci;
    k.forceX[i] += sx / am;
    k.forceY[i] += sy / am;
  });
}
