// Face fluxes of the shallow-water solver: consistency, well-balancing over uneven beds,
// symmetry, upwinding, dry beds, the Roe entropy fix, comparison with the exact Riemann
// solution, wall faces and robustness against NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "hd/Riemann.h"

namespace {

constexpr double g = kGravity;

RiemannSide Side(double h, double d, double u, double v, int wet = 1) {
  return RiemannSide{wet, h, h, d, u, v, h * u, h * v};
}

RiemannFlux Flux(const RiemannSide& L, const RiemannSide& R, double nx, double ny, int solver,
                 double& df, int fix = 0, double hEps = 0.0, double length = 1.0) {
  RiemannFlux out{};
  RiemannFluxHD(L, R, nx, ny, hEps, static_cast<RiemannSolverHD>(solver), fix, length, df, out);
  return out;
}

RiemannFlux Flux(const RiemannSide& L, const RiemannSide& R, double nx, double ny, int solver,
                 int fix = 0, double hEps = 0.0, double length = 1.0) {
  double df = 0.5 * (L.d + R.d);
  return Flux(L, R, nx, ny, solver, df, fix, hEps, length);
}

// F(U) . n of a single state, written out from the shallow-water equations.
struct Phys {
  double h, x, y;
};
Phys Physical(const RiemannSide& s, double nx, double ny) {
  const double pressure = 0.5 * g * (s.hp * s.hp - s.d * s.d);
  const double hun = s.h * (s.u * nx + s.v * ny);
  return Phys{hun, hun * s.u + pressure * nx, hun * s.v + pressure * ny};
}

void ExpectFlux(const RiemannFlux& f, const Phys& e, double length, double tol,
                const char* what) {
  EXPECT_NEAR(f.fh, e.h, tol) << what;
  EXPECT_NEAR(f.mass, e.h * length, tol * length) << what;
  EXPECT_NEAR(f.fx, e.x * length, tol * length) << what;
  EXPECT_NEAR(f.fy, e.y * length, tol * length) << what;
}

// Exact solution of the 1-D Riemann problem on a flat bed (both sides wet, no vacuum),
// sampled on the interface x/t = 0.
struct Exact {
  double h, u;
};
double WaveCurve(double h, double hK) {
  if (h <= hK) return 2.0 * (std::sqrt(g * h) - std::sqrt(g * hK));
  return (h - hK) * std::sqrt(0.5 * g * (h + hK) / (h * hK));
}
Exact ExactAtInterface(double hL, double uL, double hR, double uR) {
  double lo = 0.0, hi = 10.0 * (hL + hR) + (uL - uR) * (uL - uR) / g;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (WaveCurve(mid, hL) + WaveCurve(mid, hR) + uR - uL > 0.0 ? hi : lo) = mid;
  }
  const double hs = 0.5 * (lo + hi);
  const double us = 0.5 * (uL + uR) + 0.5 * (WaveCurve(hs, hR) - WaveCurve(hs, hL));
  const double cs = std::sqrt(g * hs), cL = std::sqrt(g * hL), cR = std::sqrt(g * hR);
  if (us >= 0.0) {
    if (hs > hL) {
      const double shock = uL - cL * std::sqrt((hs + hL) * hs / (2.0 * hL * hL));
      return shock >= 0.0 ? Exact{hL, uL} : Exact{hs, us};
    }
    if (uL - cL >= 0.0) return Exact{hL, uL};
    if (us - cs <= 0.0) return Exact{hs, us};
    const double c = (uL + 2.0 * cL) / 3.0;  // sonic point of the left rarefaction
    return Exact{c * c / g, c};
  }
  if (hs > hR) {
    const double shock = uR + cR * std::sqrt((hs + hR) * hs / (2.0 * hR * hR));
    return shock <= 0.0 ? Exact{hR, uR} : Exact{hs, us};
  }
  if (uR + cR <= 0.0) return Exact{hR, uR};
  if (us + cs >= 0.0) return Exact{hs, us};
  const double c = (2.0 * cR - uR) / 3.0;
  return Exact{c * c / g, -c};
}

// ---------------------------------------------------------------------------------------------

TEST(RiemannConsistency, IdenticalStatesGivePhysicalFluxForEverySolver) {
  RiemannSide states[] = {Side(1.3, 4.0, 0.4, -0.7), Side(0.6, 2.0, 3.5, 2.0),
                          Side(2.0, -0.5, 0.0, 0.0)};
  states[2].hp = 2.05;  // pressure depth differs from the solver depth
  const double normals[][2] = {{1.0, 0.0},
                               {0.0, -1.0},
                               {std::cos(0.7), std::sin(0.7)},
                               {std::cos(3.9), std::sin(3.9)}};
  for (int solver = 0; solver <= 4; ++solver) {
    for (const auto& s : states) {
      for (const auto& n : normals) {
        double df = 7.0;
        const RiemannFlux f = Flux(s, s, n[0], n[1], solver, df, 1, 0.0, 2.5);
        ExpectFlux(f, Physical(s, n[0], n[1]), 2.5, 1e-10, "solver");
        // Solvers 0 and 1 leave the face depth alone; the others return the common depth.
        EXPECT_DOUBLE_EQ(df, solver <= 1 ? 7.0 : s.d) << "solver " << solver;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------

// Hydrostatic reconstruction: d_X = d_f and h_X = max(0, eta + d_f) on both sides.
TEST(RiemannWellBalance, LakeAtRestCarriesOnlyTheFacePressure) {
  const double eta = 0.4, dF = 2.1, length = 3.0;
  const double hF = eta + dF;
  const double normals[][2] = {{1.0, 0.0}, {-0.28, 0.96}, {0.6, 0.8 * 0.7}};
  for (int solver = 0; solver <= 4; ++solver) {
    for (const auto& n : normals) {
      const RiemannSide s = Side(hF, dF, 0.0, 0.0);
      double df = dF;
      const RiemannFlux f = Flux(s, s, n[0], n[1], solver, df, 1, 0.1, length);
      const double pressure = 0.5 * g * (hF * hF - dF * dF);
      EXPECT_NEAR(f.fh, 0.0, 1e-13) << "solver " << solver;
      EXPECT_NEAR(f.fx, pressure * n[0] * length, 1e-11) << "solver " << solver;
      EXPECT_NEAR(f.fy, pressure * n[1] * length, 1e-11) << "solver " << solver;
      EXPECT_NEAR(df, dF, 1e-14) << "solver " << solver;
    }
  }
}

// Without reconstruction (d_L != d_R, h_X = eta + d_X) the pressure flux must cancel the
// bed-slope part g n l S (d_f, d_f + S/2) added to the element, with S = eta: solvers 2 and 3
// return the d_f that achieves this, solvers 0 and 1 with the mean depth.
TEST(RiemannWellBalance, FaceDepthBalancesBedSlopeOverAStep) {
  const double eta = 0.3, dL = 3.0, dR = 1.2, length = 2.0;
  const RiemannSide L = Side(eta + dL, dL, 0.0, 0.0), R = Side(eta + dR, dR, 0.0, 0.0);
  const double normals[][2] = {{1.0, 0.0}, {0.6, -0.8}, {0.6, 0.8 * 0.5}};
  for (int solver = 0; solver <= 3; ++solver) {
    for (const auto& n : normals) {
      double df = 0.5 * (dL + dR);
      const RiemannFlux f = Flux(L, R, n[0], n[1], solver, df, 0, 0.0, length);
      EXPECT_NEAR(f.fh, 0.0, 1e-13) << "solver " << solver;
      const double slopeX = g * n[0] * length * eta * df;
      const double slopeY = g * n[1] * length * eta * (df + 0.5 * eta);
      EXPECT_NEAR(f.fx - slopeX, 0.5 * g * eta * eta * n[0] * length, 1e-11) << solver;
      EXPECT_NEAR(f.fy - slopeY, 0.0, 1e-11) << "solver " << solver;
      if (solver >= 2) {
        EXPECT_GT(df, dR);
        EXPECT_LT(df, dL);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------

RiemannSide RandomSide(std::mt19937& rng, bool allowDry) {
  std::uniform_real_distribution<double> depth(0.05, 4.0), vel(-3.0, 3.0), bed(-1.0, 6.0);
  RiemannSide s = Side(depth(rng), bed(rng), vel(rng), vel(rng));
  if (allowDry && rng() % 4 == 0) s = Side(0.0, bed(rng), 0.0, 0.0, rng() % 2 == 0 ? 0 : 2);
  return s;
}

// Swapping the sides and the normal negates the fluxes; rotating both states and the normal
// rotates them. Some normals are not of unit length, and some sides dry or flooded.
TEST(RiemannSymmetry, SwappingAndRotatingStates) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> angle(0.0, 6.283), scale(0.5, 1.0);
  auto rotate = [](const RiemannSide& s, double c, double sn) {
    return Side(s.h, s.d, c * s.u - sn * s.v, sn * s.u + c * s.v, s.wet);
  };
  for (int trial = 0; trial < 200; ++trial) {
    const RiemannSide L = RandomSide(rng, true), R = RandomSide(rng, true);
    const double a = angle(rng), b = angle(rng), c = std::cos(b), sn = std::sin(b);
    const double nx = std::cos(a), ny = std::sin(a) * (trial % 3 == 0 ? scale(rng) : 1.0);
    // Two empty sides put both HLL speeds on zero, where the tie goes to L; the face loop
    // never evaluates such a face.
    if (L.h == 0.0 && R.h == 0.0) continue;
    for (int solver = 0; solver <= 4; ++solver) {
      for (int fix = 0; fix <= 1; ++fix) {
        const std::string what =
            "solver " + std::to_string(solver) + " fix " + std::to_string(fix) + " trial " + std::to_string(trial);
        double df1 = 0.5 * (L.d + R.d), df2 = df1, df3 = df1;
        const RiemannFlux f1 = Flux(L, R, nx, ny, solver, df1, fix, 0.1, 1.7);
        const RiemannFlux f2 = Flux(R, L, -nx, -ny, solver, df2, fix, 0.1, 1.7);
        const RiemannFlux f3 = Flux(rotate(L, c, sn), rotate(R, c, sn), c * nx - sn * ny, sn * nx + c * ny, solver,
                                    df3, fix, 0.1, 1.7);
        const double tol = 1e-10 * (1.0 + std::abs(f1.fx) + std::abs(f1.fy));
        EXPECT_NEAR(f2.fh, -f1.fh, tol) << what;
        EXPECT_NEAR(f2.fx, -f1.fx, tol) << what;
        EXPECT_NEAR(f2.fy, -f1.fy, tol) << what;
        EXPECT_NEAR(df2, df1, 1e-12) << what;
        EXPECT_NEAR(f3.fh, f1.fh, tol) << what;
        EXPECT_NEAR(f3.fx, c * f1.fx - sn * f1.fy, tol) << what;
        EXPECT_NEAR(f3.fy, sn * f1.fx + c * f1.fy, tol) << what;
        EXPECT_NEAR(df3, df1, 1e-12) << what;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------

TEST(RiemannUpwind, SupercriticalFlowTakesTheUpwindFlux) {
  const double nx = 0.8, ny = -0.6;
  // Both sides at Froude number 3 along the normal: every wave leaves towards R.
  const RiemannSide L = Side(1.0, 2.0, 3.0 * std::sqrt(g) * nx, 3.0 * std::sqrt(g) * ny);
  const RiemannSide R = Side(0.7, 3.0, 3.0 * std::sqrt(g) * nx, 3.0 * std::sqrt(g) * ny);
  for (int solver = 2; solver <= 4; ++solver) {
    double df = 0.0;
    ExpectFlux(Flux(L, R, nx, ny, solver, df), Physical(L, nx, ny), 1.0, 1e-12, "to R");
    EXPECT_EQ(df, L.d) << "solver " << solver;
    // Reversed normal: the flow now runs from R to L and R is upwind.
    df = 0.0;
    ExpectFlux(Flux(L, R, -nx, -ny, solver, df), Physical(R, -nx, -ny), 1.0, 1e-12, "to L");
    EXPECT_EQ(df, R.d) << "solver " << solver;
  }
}

// Equal depth and normal velocity, different tangential velocities: a pure shear wave moving
// with the flow. The HLLC solvers carry the tangential momentum of the upwind side exactly.
TEST(RiemannUpwind, HllcCarriesTangentialVelocityOfTheUpwindSide) {
  const double a = 2.3, nx = std::cos(a), ny = std::sin(a), h = 1.4;
  for (double un : {0.6, -0.6}) {
    auto side = [&](double ut) { return Side(h, 2.0, un * nx - ut * ny, un * ny + ut * nx); };
    const RiemannSide L = side(0.9), R = side(-0.4);
    const double utUp = un > 0.0 ? 0.9 : -0.4;
    const double pressure = 0.5 * g * (h * h - 4.0);
    for (int solver = 3; solver <= 4; ++solver) {
      const RiemannFlux f = Flux(L, R, nx, ny, solver);
      const double normal = h * un * un + pressure, tangential = h * un * utUp;
      EXPECT_NEAR(f.fh, h * un, 1e-12) << "solver " << solver << " un " << un;
      EXPECT_NEAR(f.fx, nx * normal - ny * tangential, 1e-10) << "solver " << solver;
      EXPECT_NEAR(f.fy, ny * normal + nx * tangential, 1e-10) << "solver " << solver;
    }
  }
}

// ---------------------------------------------------------------------------------------------

// Still water beside a dry bed with the same bottom: the HLL-family speeds are s_L = -c and the
// dry front s_R = 2c, so the mass flux is 2/3 c h for solvers 2, 3 and 4, and the HLL momentum
// (s_R P_L - s_L P_R) / (s_R - s_L) = (2 P_L + P_R) / 3 for solvers 2 and 3. A flooded neighbour
// (state 2) counts as dry for the wave speeds even with water in it: s_R is the dry front
// u_L + 2 c_L instead of the wet-side estimate max(u_R + c_R, u* + c*). Solver 4 leaves a flooded
// side at the same level alone, and sides without water give it no flux at all.
TEST(RiemannDryBed, DryAndFloodedNeighbours) {
  const double h = 0.8, d = 1.5, c = std::sqrt(g * h);
  const RiemannSide L = Side(h, d, 0.0, 0.0), R = Side(0.0, d, 0.0, 0.0, 0);
  const double pL = 0.5 * g * (h * h - d * d), pR = -0.5 * g * d * d;
  for (int solver = 1; solver <= 4; ++solver) {
    double df = d;
    const RiemannFlux f = Flux(L, R, 1.0, 0.0, solver, df, 1, 0.0);
    EXPECT_TRUE(std::isfinite(f.fh) && std::isfinite(f.fx) && std::isfinite(f.fy));
    EXPECT_GT(f.fh, 0.0) << "solver " << solver;
    EXPECT_NEAR(f.fy, 0.0, 1e-14);
    if (solver >= 2) { EXPECT_NEAR(f.fh, 2.0 / 3.0 * c * h, 1e-12) << "solver " << solver; }
    if (solver == 2 || solver == 3) { EXPECT_NEAR(f.fx, (2.0 * pL + pR) / 3.0, 1e-12) << "solver " << solver; }
  }

  const double hL = 1.2, uL = 0.5, hR = 0.3, cL = std::sqrt(g * hL), cR = std::sqrt(g * hR);
  const RiemannSide wet = Side(hL, 1.0, uL, 0.0), flooded = Side(hR, 1.0, 0.0, 0.0, 2);
  const double uStar = 0.5 * uL + cL - cR, cStar = 0.25 * uL + 0.5 * (cL + cR);
  const double sL = std::min(uL - cL, uStar - cStar), sR = uL + 2.0 * cL;
  const double expected = (sR * hL * uL + sL * sR * (hR - hL)) / (sR - sL);
  EXPECT_NEAR(Flux(wet, flooded, 1.0, 0.0, 2).fh, expected, 1e-12);
  EXPECT_GT(std::abs(Flux(wet, Side(hR, 1.0, 0.0, 0.0), 1.0, 0.0, 2).fh - expected), 1e-3);

  // Wet 0.5 m against a flooded 0.05 m at the same level (face depth 0.05 after the hydrostatic
  // reconstruction): nothing moves.
  double df = 0.05;
  const RiemannFlux still = Flux(Side(0.05, 0.05, 0.0, 0.0), Side(0.05, 0.05, 0.0, 0.0, 2), 1.0, 0.0, 4, df);
  EXPECT_EQ(still.mass, 0.0);
  EXPECT_DOUBLE_EQ(still.fx, 0.0);
  EXPECT_EQ(still.fy, 0.0);
  const RiemannSide empty[][2] = {{Side(0.0, 1.0, 0.0, 0.0, 0), Side(0.0, 2.0, 0.0, 0.0, 0)},
                                  {Side(5e-11, 1.0, 0.0, 0.0), Side(1e-10, 2.0, 0.0, 0.0)},
                                  {Side(0.3, 1.0, 0.2, 0.0, 2), Side(0.2, 2.0, 0.0, 0.0, 0)}};
  for (const auto& pr : empty) {
    df = 0.0;
    const RiemannFlux f = Flux(pr[0], pr[1], 1.0, 0.0, 4, df);
    EXPECT_EQ(f.fh, 0.0);
    EXPECT_EQ(f.mass, 0.0);
    EXPECT_EQ(f.fx, 0.0);
    EXPECT_EQ(f.fy, 0.0);
    EXPECT_DOUBLE_EQ(df, 1.5);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(RiemannRoe, FallsBackToCentralBelowMassDepth) {
  const double hEps = 0.1;
  const RiemannSide L = Side(0.04, 1.0, 0.5, 0.2), R = Side(0.05, 1.1, -0.3, 0.1);
  const RiemannFlux central = Flux(L, R, 0.6, 0.8, 0);
  const RiemannFlux roe = Flux(L, R, 0.6, 0.8, 1, 1, hEps);
  EXPECT_DOUBLE_EQ(roe.fh, central.fh);
  EXPECT_DOUBLE_EQ(roe.fx, central.fx);
  EXPECT_DOUBLE_EQ(roe.fy, central.fy);
  // Just above the threshold the upwind dissipation is back.
  const RiemannSide L2 = Side(0.06, 1.0, 0.5, 0.2);
  EXPECT_GT(std::abs(Flux(L2, R, 0.6, 0.8, 1, 1, hEps).fh - Flux(L2, R, 0.6, 0.8, 0).fh), 1e-4);
}

// A stationary jump from subcritical L to the conjugate supercritical R satisfies the jump
// conditions with zero speed, so the plain Roe flux keeps it as an expansion shock (F = F_L).
// The exact solution is a transonic rarefaction with a larger interface mass flux; the
// entropy fix must open the jump in that direction.
TEST(RiemannRoe, EntropyFixOpensTransonicRarefaction) {
  const double hR = 1.0, uR = 2.0 * std::sqrt(g * hR);
  const double hL = 0.5 * hR * (std::sqrt(1.0 + 8.0 * 4.0) - 1.0), uL = hR * uR / hL;
  const RiemannSide L = Side(hL, 0.0, uL, 0.0), R = Side(hR, 0.0, uR, 0.0);
  const Exact e = ExactAtInterface(hL, uL, hR, uR);
  const double exactMass = e.h * e.u;

  const RiemannFlux plain = Flux(L, R, 1.0, 0.0, 1, 0);
  EXPECT_NEAR(plain.fh, hL * uL, 1e-9);  // the expansion shock is kept
  EXPECT_GT(exactMass, hL * uL * 1.05);

  const RiemannFlux fixed = Flux(L, R, 1.0, 0.0, 1, 1);
  EXPECT_GT(fixed.fh, hL * uL * 1.05);
  EXPECT_NEAR(fixed.fh, exactMass, 0.25 * exactMass);
}

// The Roe linearisation is exact for a single shock: with the shock moving towards R the flux
// is F_L, moving towards L it is F_R. Holds only with the square-root-weighted averages and the
// right wave strengths, including the tangential one (the tangential velocity is continuous).
TEST(RiemannRoe, SingleShockIsResolvedExactly) {
  const double a = 0.9, nx = std::cos(a), ny = std::sin(a), ut = 0.8;
  auto side = [&](double h, double un) {
    return Side(h, 1.0, un * nx - ut * ny, un * ny + ut * nx);
  };
  // Right-going shock: R is the undisturbed state, L the deeper state behind the shock.
  const double hR = 1.0, unR = 0.5, hL = 1.8;
  const double unL = unR + (hL - hR) * std::sqrt(0.5 * g * (hL + hR) / (hL * hR));
  ASSERT_GT((hL * unL - hR * unR) / (hL - hR), 0.0);
  const RiemannSide L = side(hL, unL), R = side(hR, unR);
  for (int fix = 0; fix <= 1; ++fix) {
    ExpectFlux(Flux(L, R, nx, ny, 1, fix), Physical(L, nx, ny), 1.0, 1e-10, "to R");
    // Seen with the opposite normal the same shock runs towards the new L side.
    ExpectFlux(Flux(R, L, -nx, -ny, 1, fix), Physical(L, -nx, -ny), 1.0, 1e-10, "to L");
  }
}

// ---------------------------------------------------------------------------------------------

TEST(RiemannExact, MildRiemannProblemsMatchExactInterfaceFlux) {
  struct Case {
    double hL, uL, hR, uR;
  };
  const Case cases[] = {{1.1, 0.0, 1.0, 0.0},    // dam break
                        {1.2, 0.5, 1.0, 0.5},    // dam break in a moving stream
                        {1.0, 0.3, 1.0, -0.3},   // two colliding streams: two shocks
                        {1.0, -0.3, 1.0, 0.3}};  // two receding streams: two rarefactions
  for (const Case& k : cases) {
    const Exact e = ExactAtInterface(k.hL, k.uL, k.hR, k.uR);
    const double mass = e.h * e.u, momentum = e.h * e.u * e.u + 0.5 * g * e.h * e.h;
    for (int solver = 1; solver <= 4; ++solver) {
      const RiemannFlux f =
          Flux(Side(k.hL, 0.0, k.uL, 0.0), Side(k.hR, 0.0, k.uR, 0.0), 1.0, 0.0, solver);
      EXPECT_NEAR(f.fh, mass, 0.05 * std::abs(mass) + 1e-12)
          << "solver " << solver << " hL " << k.hL << " uL " << k.uL;
      EXPECT_NEAR(f.fx, momentum, 0.02 * momentum) << "solver " << solver << " hL " << k.hL;
      EXPECT_NEAR(f.fy, 0.0, 1e-12);
    }
  }
}

// ---------------------------------------------------------------------------------------------

// Land condition 2 takes the pressure of the reflected star depth (higher with the flow towards
// the wall, lower away from it, none where the wall runs dry); the others the pressure depth.
TEST(RiemannWall, LandConditionsTakeTheReflectedOrThePressureDepth) {
  const double h = 0.9, d = 2.0, length = 1.5;
  const double nx = 0.6, ny = 0.8;
  auto pressure = [](double depth, double bed) { return 0.5 * g * (depth * depth - bed * bed); };
  auto starDepth = [&](double un) {
    const double a = std::max(0.0, un + 2.0 * std::sqrt(g * h));
    return a * a / (4.0 * g);
  };
  for (double un : {0.0, 0.7, -0.7, -2.5 * std::sqrt(g * h)}) {
    const RiemannSide x = Side(h, d, un * nx + 0.3 * ny, un * ny - 0.3 * nx);
    double fx = 0.0, fy = 0.0;
    WallFluxHD(x, nx, ny, 2, length, fx, fy);
    const double p = pressure(starDepth(un), d);
    EXPECT_NEAR(fx, p * nx * length, 1e-12) << "un " << un;
    EXPECT_NEAR(fy, p * ny * length, 1e-12) << "un " << un;
    if (un > 0.0) { EXPECT_GT(p, pressure(h, d)); }
    if (un == 0.0) { EXPECT_NEAR(p, pressure(h, d), 1e-12); }
    if (un < 0.0) { EXPECT_LT(p, pressure(h, d)); }
    if (un < -2.0 * std::sqrt(g * h)) { EXPECT_DOUBLE_EQ(p, -0.5 * g * d * d); }
  }
  RiemannSide x = Side(0.9, 2.0, 1.2, -0.4);
  x.hp = 0.95;
  for (int land : {0, 1, 3}) {
    double fx = 0.0, fy = 0.0;
    WallFluxHD(x, -0.28, 0.96, land, 2.0, fx, fy);
    const double p = 0.5 * g * (0.95 * 0.95 - 4.0);
    EXPECT_NEAR(fx, p * -0.28 * 2.0, 1e-12) << land;
    EXPECT_NEAR(fy, p * 0.96 * 2.0, 1e-12) << land;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(RiemannRobustness, NoNanForAnyNonNegativeDepths) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  const double depths[] = {0.0, -1e-14, 1e-14, 1e-10, 1e-8, 0.05};
  auto pick = [&]() {  // each declarator in turn: the draws keep their order
    const int k = static_cast<int>(rng() % 8);
    const double h = k < 6 ? depths[k] : 5.0 * uni(rng), d = -1.0 + 8.0 * uni(rng);
    const int wet = static_cast<int>(rng() % 3);
    const bool still = rng() % 3 == 0;
    const double u = still ? 0.0 : 6.0 * uni(rng) - 3.0, v = still ? 0.0 : 6.0 * uni(rng) - 3.0;
    return Side(h, d, u, v, wet);
  };
  for (int trial = 0; trial < 4000; ++trial) {
    const RiemannSide L = pick(), R = pick();
    const double a = 6.283 * uni(rng);
    const double nx = std::cos(a), ny = std::sin(a) * (trial % 5 == 0 ? 0.3 : 1.0);
    for (int solver = 0; solver <= 4; ++solver) {
      for (int fix = 0; fix <= 1; ++fix) {
        for (double hEps : {0.0, 0.1}) {
          double df = 0.5 * (L.d + R.d);
          const RiemannFlux f = Flux(L, R, nx, ny, solver, df, fix, hEps, 2.0);
          ASSERT_TRUE(std::isfinite(f.fh) && std::isfinite(f.mass) && std::isfinite(f.fx) &&
                      std::isfinite(f.fy) && std::isfinite(df))
              << "solver " << solver << " hL " << L.h << " hR " << R.h << " trial " << trial;
        }
      }
    }
    for (int land : {0, 2}) {
      double fx = 0.0, fy = 0.0;
      WallFluxHD(L, nx, ny, land, 1.0, fx, fy);
      ASSERT_TRUE(std::isfinite(fx) && std::isfinite(fy));
    }
  }
  // A degenerate zero normal gives zero flux rather than a division by |n|.
  const RiemannFlux f = Flux(Side(1.0, 1.0, 1.0, 0.0), Side(0.5, 1.0, 0.0, 0.0), 0.0, 0.0, 3);
  EXPECT_EQ(f.fh, 0.0);
  EXPECT_EQ(f.fx, 0.0);
}

}  // namespace
