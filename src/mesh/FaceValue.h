// Face-value reconstruction of the second-order schemes: a plain function on scalars that the
// host face loops and the device kernels share.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/Device.h"

// The share of the way from U to D at which the reconstruction point P lies, |P - U| / |D - U|,
// as kinds 2 and 3 of FaceValue2D take it (coincident centres: 0.5 for kind 2, 0 for kind 3).
// It depends on the geometry alone, so callers that reconstruct several quantities per face
// may compute it once per face and side.
TAVRIN_DEVICE double FaceShare2D(std::int32_t kind, double xU, double yU, double xD, double yD, double xP,
                                 double yP) {
  const double dUD = hypot(xD - xU, yD - yU);
  return dUD > 0.0 ? hypot(xP - xU, yP - yU) / dUD : (kind == 3 ? 0.0 : 0.5);
}

// Face-value reconstruction from the upwind element U towards the downwind element D at the
// face point F (reconstruction point P, where the line from U to D crosses the face, for kinds
// 2 and 3). Kinds: 0 unlimited, 1 bounded, 2 van Leer, 3 van Albada at the reconstruction
// point; any other kind is taken as 0. Every kind is exact for a linear field with its exact
// gradients, on any mesh. `share`: FaceShare2D of the same points when the caller has it,
// negative to compute it here where needed.
TAVRIN_DEVICE double FaceValue2D(std::int32_t kind, double xU, double yU, double xD, double yD,
                          double xF, double yF, double xP, double yP, double lengthScale,
                          double phiU, double phiD, double gxU, double gyU, double gxD,
                          double gyD, double share = -1.0) {
  switch (kind) {
    case 1: {
      const double a = phiU + gxU * (xF - xU) + gyU * (yF - yU);
      const double b = phiD + gxD * (xF - xD) + gyD * (yF - yD);
      const double hi = phiU > phiD ? phiU : phiD, lo = phiU < phiD ? phiU : phiD;
      const double upper = b > hi ? b : hi, lower = b < lo ? b : lo;
      return a > upper ? upper : (a > lower ? a : lower);
    }
    case 2: {
      // Below the threshold the face takes the upwind value (psi = 0): the mean of the two
      // cells (psi = 1) would leave rounding-level differences without any upwind dissipation,
      // and the two-stage scheme then grows them into currents in a lake at rest.
      const double delta = phiD - phiU;
      double psi = 0.0;
      if (fabs(delta) > 1e-6) {
        const double r = 2.0 * (gxU * (xD - xU) + gyU * (yD - yU)) / delta - 1.0;
        psi = (r + fabs(r)) / (1.0 + fabs(r));
      }
      // The limited slope along the line of the centres gives the value where that line
      // crosses the face (P, the middle of the line only on regular meshes); the element
      // gradient carries it along the face to the face point F. Taking the middle of the
      // line as the face value, as on a grid, puts it off the face on triangles by a fraction
      // of the cell and costs the scheme an order there.
      // The shift along the face is limited by psi as far as the jump between the cells
      // outweighs it, w = delta^2 / (delta^2 + along^2): at a jump (w near 1) an unlimited
      // gradient would carry the face value past both cells, and a steady jump then never
      // settles; where the cells hardly differ (a face along the flow, w near 0) psi says
      // nothing about the field along the face and the shift is kept whole. The blend is
      // smooth, so the steady state is a fixed point the stages can reach. The result is held
      // within the two cells, widened by the limited shift (which a smooth field's face value
      // lies within). A shift below the threshold is rounding (a lake at rest) and is left out.
      double along = gxU * (xF - xP) + gyU * (yF - yP);
      if (psi == 0.0 && fabs(along) <= 1e-6) return phiU;
      const double w = delta * delta / (delta * delta + along * along);
      along *= 1.0 - w * (1.0 - (psi < 1.0 ? psi : 1.0));
      if (share < 0.0) share = FaceShare2D(2, xU, yU, xD, yD, xP, yP);
      const double a = phiU + share * psi * delta + along;
      const double hi = phiU > phiD ? phiU : phiD, lo = phiU < phiD ? phiU : phiD;
      const double upper = along > 0.0 ? hi + along : hi, lower = along < 0.0 ? lo + along : lo;
      return a > upper ? upper : (a > lower ? a : lower);
    }
    case 3: {
      const double small = 1e-16 * lengthScale;
      const double eps3 = small * small * small;
      const double delta = phiD - phiU;
      const double q = 2.0 * (gxU * (xD - xU) + gyU * (yD - yU)) - delta;
      double s = 0.0;
      if (q * delta > 0.0)
        s = ((eps3 + q * q) * delta + (eps3 + delta * delta) * q) /
            (2.0 * eps3 + q * q + delta * delta);
      if (share < 0.0) share = FaceShare2D(3, xU, yU, xD, yD, xP, yP);
      return phiU + share * s + gxU * (xF - xP) + gyU * (yF - yP);
    }
    default:
      return phiU + gxU * (xF - xU) + gyU * (yF - yU);
  }
}
