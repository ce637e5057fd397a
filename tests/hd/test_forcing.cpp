// Forcing terms of the 2-D shallow-water equations against results known without the code:
// drag-coefficient formulas, an inertial oscillation on an f-plane, precipitation filling a
// closed basin, the equilibrium tide and the astronomical arguments of one date, Smagorinsky
// viscosity on a linear shear and the viscous term of a parabolic profile; and the set-up's
// refusals. (Wind set-up in a closed basin is the validation case wind_setup.)
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "base/Log.h"
#include "hd/HDModule.h"
#include "hd/PhysicalConstants.h"
#include "hd/Riemann.h"
#include "mesh/Cartography.h"
#include "mesh/Domain.h"
#include "setup/SetupFile.h"
#include "support/Channel.h"
#include "support/HDState.h"
#include "support/SetupFileTest.h"
#include "support/TestSupport.h"

namespace {

TEST(ForcingFormulas, DragCoefficients) {
  // Manning: at 1 m depth the series gives e = 1, c_f = g / M^2; at 8 m the series is within
  // 0.5 % of h^(1/6) and is what is used.
  const double a = ConvertResistanceValue(kResistanceManning, 32.0, 2);
  EXPECT_DOUBLE_EQ(a, 9.81 / 1024.0);
  EXPECT_DOUBLE_EQ(CalcDragCoefManningBed(a, 1.0), a);
  EXPECT_NEAR(CalcDragCoefManningBed(a, 8.0), 9.81 / (1024.0 * std::cbrt(8.0)), 0.01 * a / 2.0);
  // Chezy g / C^2; Manning in 3-D as a roughness height (25.4 / M)^6; a roughness height in
  // 2-D as g / M^2 with M = 25.4 / k_s^(1/6); a drag coefficient as given.
  EXPECT_DOUBLE_EQ(ConvertResistanceValue(kResistanceChezy, 50.0, 2), 9.81 / 2500.0);
  EXPECT_NEAR(ConvertResistanceValue(kResistanceManning, 25.4, 3), 1.0, 1e-12);
  EXPECT_NEAR(ConvertResistanceValue(kResistanceRoughness, 1.0, 2), 9.81 / (25.4 * 25.4), 1e-15);
  EXPECT_DOUBLE_EQ(ConvertResistanceValue(kResistanceDrag, 0.003, 2), 0.003);
  // 3-D: the log law with its lower bound 2 on the argument; a single cell takes the Manning form.
  EXPECT_NEAR(CalcDragCoefDynamicBed(0.03, 5.0, 1.0, false), 1.0 / std::pow(2.45 * std::log(1000.0), 2), 1e-15);
  EXPECT_NEAR(CalcDragCoefDynamicBed(0.03, 5.0, 1e-4, false), 1.0 / std::pow(2.45 * std::log(2.0), 2), 1e-15);
  EXPECT_NEAR(CalcDragCoefDynamicBed(1.0, 1.0, 0.5, true), 9.81 / (25.4 * 25.4), 1e-15);
  // The surface drag acts only under a cover thicker than the cut-off.
  EXPECT_EQ(CalcDragCoefManningSurface(a, 2.0, 1e-6, 1e-6), 0.0);
  EXPECT_GT(CalcDragCoefManningSurface(a, 2.0, 0.1, 1e-6), 0.0);
  // Bed shear stress 1010 c_f |u| u; dry elements none.
  const std::int32_t wet[3] = {0, kWet, kDry};
  const double drag[3] = {0, 0.002, 0.002}, u[3] = {0, 3.0, 1.0}, v[3] = {0, 4.0, 1.0};
  double tx[3], ty[3];
  CalcBedShearStress(2, wet, drag, u, v, tx, ty);
  EXPECT_DOUBLE_EQ(tx[1], 1010.0 * 0.002 * 5.0 * 3.0);
  EXPECT_DOUBLE_EQ(ty[1], 1010.0 * 0.002 * 5.0 * 4.0);
  EXPECT_EQ(tx[2], 0.0);
  // Waves: deep water gives no orbital velocity at the bed; shallow water U_b = H / 2 sqrt(g / h).
  EXPECT_LT(WaveLengthHD(1.0, 5.0, 200.0), 1e-10);
  EXPECT_NEAR(WaveLengthHD(0.1, 100.0, 1.0), 0.05 * std::sqrt(9.81), 0.002);
  EXPECT_EQ(WaveLengthHD(0.0, 5.0, 1.0), 0.0);
  // Waves add roughness over the grain roughness 2.5 d; without waves the grain roughness stays.
  EXPECT_GT(CalcWaveInducedRoughness(0.0002, 5.0, 1.0, 8.0, 0.0, 0.2, 1.0), 2.5 * 0.0002);
  EXPECT_DOUBLE_EQ(CalcWaveInducedRoughness(0.0002, 5.0, 0.0, 8.0, 0.0, 0.2, 1.0), 2.5 * 0.0002);
}

TEST(ForcingFormulas, WindFrictionAndTurbulence) {
  WindSettings ws;
  EXPECT_DOUBLE_EQ(WindFrictionCoefficient(ws, -1.0), 0.0016);
  EXPECT_DOUBLE_EQ(WindFrictionCoefficient(ws, 12.0), 0.0021);
  EXPECT_DOUBLE_EQ(WindFrictionCoefficient(ws, 30.0), 0.0026);
  ws.frictionType = 0;
  ws.cHigh = 0.002;
  EXPECT_DOUBLE_EQ(WindFrictionCoefficient(ws, 5.0), 0.002);
  // Log law with the default constants: 0.41 u* h xi (1 - xi), raised to the minimum at the ends.
  EXPECT_NEAR(CalcEddyLogLaw(0.41, -0.41, 10.0, 0.05, 0.5, 1.8e-6, 0.4), 0.41 * 0.05 * 10.0 * 0.25, 1e-15);
  EXPECT_DOUBLE_EQ(CalcEddyLogLaw(0.41, -0.41, 10.0, 0.05, 1.0, 1.8e-6, 0.4), 1.8e-6);
  EXPECT_DOUBLE_EQ(CalcEddyKE(0.09, 0.01, 1e-4, 0.0, 1.0), 0.09);
  // Richardson damping: none without stratification or shear, Ri capped at 50.
  EXPECT_EQ(RichardsonDamping(-0.1, 0.0, 10.0, 0.5), 1.0);
  EXPECT_EQ(RichardsonDamping(0.1, 1.0, 10.0, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(RichardsonDamping(-1.0, 1e-6, 10.0, 0.5), std::pow(501.0, -0.5));
  // Below the cap: Ri = g / rho0 (-d rho / dz) / S^2 with S^2 = 0.01, 9.81 / 1010 x 0.01 / 0.01.
  EXPECT_NEAR(RichardsonDamping(-0.01, 0.01, 10.0, 0.5), std::pow(1.0 + 10.0 * 0.00971287129, -0.5), 1e-9);
}

TEST(Tide, FixedConstituentArgumentsForOneDate) {
  // 1 January 2000: 36524 days after 1 January 1900. Mean longitudes (degrees) worked out by
  // hand from the series: h = 279.9742, s = 211.7624, p = 83.3128, N = 125.0726; the
  // arguments with their nodal phases follow.
  const TideElements el = TideAstronomicalElements(36524.0 / 36525.0);
  auto deg360 = [](double d) { return d - 360.0 * std::floor(d / 360.0); };
  EXPECT_NEAR(deg360(el.h), 279.9742, 1e-3);
  EXPECT_NEAR(deg360(el.s), 211.7624, 1e-3);
  EXPECT_NEAR(deg360(el.p), 83.3128, 1e-3);
  EXPECT_NEAR(deg360(el.n), 125.0726, 1e-3);
  const double expected[6] = {134.70493, 0.0, 184.80388, 6.25540, 2.03182, 136.56364};
  const char* names[6] = {"M2", "S2", "K2", "N2", "K1", "O1"};
  const std::vector<TideConstituent> c = FixedTideConstituents(36524.0);
  ASSERT_EQ(c.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(c[k].name, names[k]);
    EXPECT_NEAR(deg360(c[k].startArgument * kRadToDeg), expected[k], 1e-4) << names[k];
  }
  EXPECT_NEAR(c[0].period, 12.4206012 * 3600.0, 1e-6);
  EXPECT_EQ(c[4].species, 1);
}

TEST(Tide, EquilibriumAmplitude) {
  // One semi-diurnal constituent: over a period the potential at latitude 30 degrees swings
  // with the amplitude earthtide x amplitude x (n1 + n2 cos N) x cos^2(30).
  TideSettings ts;
  ts.type = 1;
  ts.referenceDays = 36524.0;
  TideConstituent c;
  c.species = 2;
  c.amplitude = 0.25;
  c.earthTide = 0.7;
  c.period = 43200.0;
  c.nodal[0] = 1.0;
  c.nodal[1] = 0.0;
  ts.constituents.push_back(c);
  c.species = 1;  // a diurnal one that vanishes on the equator
  c.amplitude = 0.1;
  c.period = 86400.0;
  ts.constituents.push_back(c);
  for (auto& a : ts.speciesCos) a.assign(3, 0.0);
  for (auto& a : ts.speciesSin) a.assign(3, 0.0);
  ts.potential.assign(3, 0.0);
  SetTideElement(ts, 1, 0.0, 0.3);
  SetTideElement(ts, 2, 30.0 * kDegToRad, 1.0);
  double lo = 1e9, hi = -1e9;
  for (int k = 0; k < 43200; k += 60) {
    UpdateTide(ts, k, 2);
    lo = std::min(lo, ts.potential[1]);
    hi = std::max(hi, ts.potential[1]);
  }
  EXPECT_NEAR(hi, 0.175, 1e-5);
  EXPECT_NEAR(lo, -0.175, 1e-5);
  // At 30 degrees both species: the semi-diurnal part has 0.175 cos^2(30) = 0.13125.
  UpdateTide(ts, 0.0, 2);
  const double expected = 0.175 * 0.75 * std::cos(2.0) + 0.07 * 2.0 * 0.5 * std::cos(30.0 * kDegToRad) * std::cos(1.0);
  EXPECT_NEAR(ts.potential[2], expected, 1e-12);
}

// A closed flat basin of nx x ny cells with the forcing read from `sections` (inside
// "HYDRODYNAMIC_MODULE").
class ForcingRun : public tavrintest::SetupFileTest {
 protected:
  void Build(const tavrintest::ChannelSpec& spec, double depth, const std::string& sections,
             const std::string& projection = "NON-UTM") {
    mesh_ = MeshData{};
    tavrintest::MakeChannelMesh(spec, mesh_);
    mesh_.projection = projection;
    if (projection != "NON-UTM") mesh_.cartography = std::make_shared<Cartography>(projection);
    tavrintest::InitSolverState(hd_, mesh_, SolutionMethodHD{}, FloodDrySettings{},
                                [depth](std::int32_t, double& d, double& h) { d = h = depth; });
    hd_.geographic = projection == "LONG/LAT";
    hd_.tanLat.assign(hd_.numElements + 1, 1.0);
    for (std::int32_t e = 1; e <= hd_.numElements && hd_.geographic; ++e) hd_.cosLat[e] = std::cos(mesh_.elements.yc[e]);
    hd_.simStart = MakeDateTime(CalendarDate{2000, 1, 1, 0, 0, 0.0});
    hd_.simEnd = AddSeconds(hd_.simStart, 86400.0);
    OpenSetup(" HYDRODYNAMIC_MODULE {\n" + sections + "\n }", "HYDRODYNAMIC_MODULE");
    SetupForcingHD(hd_, &mesh_);
    SkfCloseSection();
    SkfCloseFile();
    open_ = false;
    SetupSolverHD(hd_, mesh_);
    InitialForcingHD(hd_, mesh_);
  }
  // Steps of length dt (or of the CFL step when dt <= 0) up to time `end`.
  double Run(double end, double dt = 0.0) {
    double t = 0.0;
    while (t < end - 1e-9) {
      double step = dt;
      if (step <= 0.0)
        step = CalcTimeStepHD(hd_.numElements, hd_.wet.data(), hd_.h.data(), hd_.u.data(), hd_.v.data(),
                              mesh_.elements.lengthScale.data(), t, end, 1e-6, 1e9, 0.9, hd_.sigma.data());
      step = std::min(step, end - t);
      UpdateForcingHD(hd_, mesh_, t, step);
      AdvanceStagesHD(hd_, mesh_, step);
      for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.eta[e] = hd_.h[e] - hd_.d[e];
      CalcVelocityFromFlux(hd_);
      t += step;
    }
    return t;
  }
  std::int32_t Nearest(double x, double y) const {
    std::int32_t best = 1;
    double dbest = 1e300;
    for (std::int32_t e = 1; e <= mesh_.elements.numElements; ++e) {
      const double d = std::hypot(mesh_.elements.xc[e] - x, mesh_.elements.yc[e] - y);
      if (d < dbest) dbest = d, best = e;
    }
    return best;
  }
  MeshData mesh_;
  HDModule hd_;
};

constexpr const char* kNoRotationNoEddy =
    " CORIOLIS { type = 0 }\n EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }\n";

TEST_F(ForcingRun, InertialOscillationOnAnFPlane) {
  // A uniform current of 0.1 m/s east in a large basin under f = 0.1 1/s turns clockwise:
  // (u, v) = 0.1 (cos f t, -sin f t) away from the walls; a quarter period later it flows south.
  tavrintest::ChannelSpec spec;
  spec.nx = spec.ny = 20;
  spec.dx = spec.dy = 100.0;
  spec.xMid = 500000.0;
  spec.yMid = 5000000.0;
  Build(spec, 10.0,
        " CORIOLIS { type = 1\n coriolis_coefficient = 0.1 }\n BED_RESISTANCE { type = 0 }\n"
        " EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }\n",
        "UTM-32");
  // Two stages: the solver is set up again for them.
  hd_.solution.timeOrder = 2;
  SetupSolverHD(hd_, mesh_);
  InitialForcingHD(hd_, mesh_);
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.p[e] = 10.0 * 0.1;
  CalcVelocityFromFlux(hd_);
  const double quarter = 0.25 * 2.0 * std::numbers::pi / 0.1;
  Run(quarter, quarter / 100.0);
  const std::int32_t c = Nearest(500050.0, 5000050.0);
  EXPECT_NEAR(hd_.u[c], 0.0, 1e-3);
  EXPECT_NEAR(hd_.v[c], -0.1, 1e-3);
  Run(quarter, quarter / 100.0);
  EXPECT_NEAR(hd_.u[c], -0.1, 2e-3);
  EXPECT_NEAR(hd_.v[c], 0.0, 2e-3);
}

TEST_F(ForcingRun, EquilibriumTideInAClosedBasin) {
  // A steady long-period potential, zeta = G_0(phi) = 3 sin^2(phi) - 1 (amplitude 1 m), over a
  // basin 400 km north to south at 45 degrees: at rest the level follows the potential,
  // eta = zeta + constant. Light friction: the first-order scheme keeps a resting current of
  // c d(eta) / (2 h) (4 mm/s here), whose bed stress would otherwise take a few per cent.
  tavrintest::ChannelSpec spec;
  spec.nx = 2;
  spec.ny = 20;
  spec.dx = spec.dy = 20000.0;
  spec.xMid = 500000.0;
  spec.yMid = 4985000.0;
  Build(spec, 10.0,
        std::string(kNoRotationNoEddy) +
            " BED_RESISTANCE { type = 3\n CHEZY_NUMBER { constant_value = 60 } }\n"
            " TIDAL_POTENTIAL { type = 1\n number_of_constituents = 1\n CONSTITUENT_1 { name = \"Z0\"\n"
            "  species = 0\n amplitude = 1\n earthtide = 1\n period = 1e15 } }\n",
        "UTM-32");
  Run(4.0e6);
  UpdateTide(hd_.forcing.tide, 0.0, hd_.numElements);
  const std::vector<double>& zeta = hd_.forcing.tide.potential;
  double sz = 0, se = 0, szz = 0, sze = 0;
  const std::int32_t ne = hd_.numElements;
  for (std::int32_t e = 1; e <= ne; ++e) {
    double lon = 0.0, lat = 0.0;
    ASSERT_TRUE(mesh_.cartography->ProjToGeo(mesh_.elements.xc[e], mesh_.elements.yc[e], lon, lat));
    const double s = std::sin(lat * kDegToRad);
    EXPECT_NEAR(zeta[e], 3.0 * s * s - 1.0, 1e-9);
    sz += zeta[e], se += hd_.eta[e], szz += zeta[e] * zeta[e], sze += zeta[e] * hd_.eta[e];
  }
  const double range = 3.0 * (std::sin(46.8 * kDegToRad) * std::sin(46.8 * kDegToRad) -
                              std::sin(43.2 * kDegToRad) * std::sin(43.2 * kDegToRad));
  EXPECT_GT(range, 0.15);
  const double slope = (ne * sze - sz * se) / (ne * szz - sz * sz);
  EXPECT_NEAR(slope, 1.0, 0.02);
}

TEST_F(ForcingRun, CoriolisFromTheLatitude) {
  // Geographic mesh (radians): f = 2 Omega sin(phi) and the curvature tan(phi) / R per
  // element; type 1 takes the latitude of the domain centre.
  tavrintest::ChannelSpec spec;
  spec.nx = 4;
  spec.ny = 4;
  spec.dx = spec.dy = 0.01;
  spec.yMid = 0.5;
  Build(spec, 10.0, " EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }\n", "LONG/LAT");
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
    EXPECT_NEAR(hd_.work.coriolis[e], 2.0 * 7.292e-05 * std::sin(mesh_.elements.yc[e]), 1e-18);
    EXPECT_NEAR(hd_.work.curvature[e], std::tan(mesh_.elements.yc[e]) / 6366707.0, 1e-20);
  }
  Build(spec, 10.0, " CORIOLIS { type = 1 }\n EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }\n",
        "LONG/LAT");
  EXPECT_NEAR(hd_.forcing.coriolis.latitude, 0.5 * kRadToDeg, 1e-12);
  EXPECT_NEAR(hd_.work.coriolis[1], 2.0 * 7.292e-05 * std::sin(0.5), 1e-15);
}

TEST_F(ForcingRun, PrecipitationFillsAClosedBasinByRateTimesTime) {
  // 864 mm/day of rain less 432 mm/day of evaporation: 5e-6 m/s net over 1000 s.
  tavrintest::ChannelSpec spec;
  spec.nx = 6;
  spec.ny = 4;
  spec.dx = spec.dy = 50.0;
  Build(spec, 2.0,
        std::string(kNoRotationNoEddy) +
            " PRECIPITATION_EVAPORATION { type_of_precipitation = 1\n"
            "  PRECIPITATION { format = 0\n constant_value = 864 }\n"
            "  type_of_evaporation = 1\n  EVAPORATION { format = 0\n constant_value = 432 } }\n");
  Run(1000.0, 5.0);
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) EXPECT_NEAR(hd_.eta[e], 5e-3, 1e-12);
  EXPECT_NEAR(hd_.sourceVolume, 5e-3 * 300.0 * 200.0, 1e-8);
}

TEST_F(ForcingRun, SmagorinskyOnALinearShearAndTheViscousTerm) {
  // u = a y: |S| = a, so nu = 2 C^2 A a away from the walls, and the viscous term of a linear
  // profile vanishes there.
  tavrintest::ChannelSpec spec;
  spec.nx = spec.ny = 10;
  spec.dx = spec.dy = 10.0;
  Build(spec, 2.0,
        " CORIOLIS { type = 0 }\n EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 3\n"
        "  SMAGORINSKY_FORMULATION { constant_value = 0.2\n maximum_eddy_viscosity = 1 } } }\n");
  const double a = 0.01;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.u[e] = a * mesh_.elements.yc[e];
  std::fill(hd_.work.forceX.begin(), hd_.work.forceX.end(), 0.0);
  std::fill(hd_.work.forceY.begin(), hd_.work.forceY.end(), 0.0);
  UpdateEddyHD(hd_.forcing.eddy, hd_, mesh_, hd_.work.forceX.data(), hd_.work.forceY.data());
  int interior = 0;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
    if (std::fabs(mesh_.elements.xc[e]) > 30.0 || std::fabs(mesh_.elements.yc[e]) > 30.0) continue;
    ++interior;
    EXPECT_NEAR(hd_.forcing.eddy.horizontal.nu[e], 2.0 * 0.04 * 100.0 * a, 1e-12);
    EXPECT_NEAR(hd_.work.forceX[e], 0.0, 1e-14);
  }
  EXPECT_EQ(interior, 36);
  // The walls hold the current back: the edge rows feel a retarding stress.
  EXPECT_LT(hd_.work.forceX[Nearest(0.0, 45.0)], 0.0);

  // Constant viscosity on u = b y^2: d/dy(h nu du/dy) = 2 h nu b.
  Build(spec, 2.0,
        " CORIOLIS { type = 0 }\n EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 1\n"
        "  CONSTANT_EDDY_FORMULATION { constant_value = 0.5 } } }\n");
  const double b = 1e-3;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) hd_.u[e] = b * mesh_.elements.yc[e] * mesh_.elements.yc[e];
  std::fill(hd_.work.forceX.begin(), hd_.work.forceX.end(), 0.0);
  UpdateEddyHD(hd_.forcing.eddy, hd_, mesh_, hd_.work.forceX.data(), hd_.work.forceY.data());
  EXPECT_NEAR(hd_.work.forceX[Nearest(5.0, 5.0)], 2.0 * 2.0 * 0.5 * b, 1e-12);
}

TEST_F(ForcingRun, WindRotationAndPressureDefaults) {
  // Wind from the north blows south; on a UTM mesh east of the central meridian the grid
  // components are turned by the meridian convergence (grid north lies east of true north).
  tavrintest::ChannelSpec spec;
  spec.nx = spec.ny = 2;
  spec.dx = spec.dy = 100.0;
  spec.xMid = 700000.0;
  spec.yMid = 6000000.0;
  Build(spec, 5.0,
        std::string(kNoRotationNoEddy) +
            " WIND_FORCING { type = 1\n format = 0\n constant_speed = 10\n constant_direction = 0 }\n",
        "UTM-32");
  UpdateWind(hd_.forcing.wind, 0.0, hd_.numElements);
  double gamma = 0.0;
  ASSERT_TRUE(mesh_.cartography->MeridianConvergence(mesh_.elements.xc[1], mesh_.elements.yc[1], gamma));
  EXPECT_GT(gamma, 0.0);
  EXPECT_NEAR(hd_.forcing.wind.wx[1], 10.0 * std::sin(gamma), 1e-12);
  EXPECT_NEAR(hd_.forcing.wind.wy[1], -10.0 * std::cos(gamma), 1e-12);
  EXPECT_EQ(hd_.forcing.wind.pressure[1], 101300.0);
  EXPECT_EQ(hd_.forcing.wind.pressureVaries, 0);
}

TEST_F(ForcingRun, PressureGradientAndThinWaterDamping) {
  // A pressure rising 1 Pa per metre eastwards pushes the water west with h / rho0 per unit
  // area; in 0.15 m of water under flooding and drying (mass depth 0.1 m) the surface terms are
  // damped by (0.15 / 0.2)^2. The wind stress s W from the south is damped alike.
  tavrintest::ChannelSpec spec;
  spec.nx = spec.ny = 6;
  spec.dx = spec.dy = 10.0;
  spec.split = tavrintest::CellSplit::kUnionJack;
  Build(spec, 0.15,
        std::string(kNoRotationNoEddy) +
            " WIND_FORCING { type = 1\n format = 0\n constant_speed = 10\n constant_direction = 180 }\n");
  hd_.floodDry.type = 1;
  hd_.floodDry.massDepth = 0.1;
  WindSettings& ws = hd_.forcing.wind;
  ws.pressureVaries = 1;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) ws.pressure[e] = 101300.0 + mesh_.elements.xc[e];
  InitialForcingHD(hd_, mesh_);
  UpdateForcingHD(hd_, mesh_, 0.0, 1.0);
  const double damping = 0.5625;
  const double stress = 10.0 * WindFrictionCoefficient(ws, 10.0) / 800.0 * 10.0;
  int interior = 0;
  for (std::int32_t e = 1; e <= hd_.numElements; ++e) {
    if (std::fabs(mesh_.elements.xc[e]) > 20.0 || std::fabs(mesh_.elements.yc[e]) > 20.0) continue;
    ++interior;
    EXPECT_NEAR(hd_.work.forceX[e], -damping * 0.15 / 1010.0, 1e-15) << e;
    EXPECT_NEAR(hd_.work.forceY[e], damping * stress, 1e-15) << e;
  }
  EXPECT_GT(interior, 8);
}

// What the forcing reads of the state decides what a device computes: a bed resistance fixed in
// time, node-value eddy viscosity and the inputs the host evaluates without the state run there;
// any other flow-dependent term keeps the forcing on the host.
TEST_F(ForcingRun, WhatTheForcingReadsOfTheState) {
  tavrintest::ChannelSpec spec;
  spec.nx = spec.ny = 2;
  const std::string off = kNoRotationNoEddy;
  const struct {
    std::string sections;
    ForcingStateUseHD use;
  } cases[] = {
      {off + " BED_RESISTANCE { type = 0 }", kForcingFixedHD},
      {off, kForcingBedDragOnlyHD},  // Manning 32 by default
      {off + " BED_RESISTANCE { type = 2 }", kForcingBedDragOnlyHD},
      {off + " BED_RESISTANCE { type = 6 }", kForcingBedDragOnlyHD},  // directional: the flow's direction
      {" CORIOLIS { type = 0 }", kForcingBedDragEddyHD},  // constant eddy viscosity by default
      {" CORIOLIS { type = 0 }\n EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 3 } }", kForcingBedDragEddyHD},
      // Inputs that vary in time: the host evaluates them, a device assembles the forcing.
      {off + " WIND_FORCING { type = 1\n format = 0\n constant_speed = 10 }", kForcingInputsOnDeviceHD},
      {off + " BED_RESISTANCE { type = 0 }\n PRECIPITATION_EVAPORATION { type_of_precipitation = 1 }",
       kForcingInputsOnDeviceHD},
      {" CORIOLIS { type = 0 }\n EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 3 } }\n"
       " WIND_FORCING { type = 1\n format = 0\n constant_speed = 10 }", kForcingInputsOnDeviceHD},
  };
  for (const auto& c : cases) {
    Build(spec, 1.0, c.sections);
    EXPECT_EQ(ForcingStateUse(hd_), c.use) << c.sections;
  }
  // ... but an eddy viscosity with velocity gradients the device lacks keeps it on the host.
  hd_.forcing.eddy.gradientMethod = kGradientElementValues;
  EXPECT_EQ(ForcingStateUse(hd_), kForcingNeedsHostHD);
}

TEST_F(ForcingRun, BadSettingsStopTheRun) {
  tavrintest::ChannelSpec spec;
  spec.nx = spec.ny = 2;
  const std::string off = " CORIOLIS { type = 0 }\n";
  const struct {
    std::string sections, projection, message;
  } cases[] = {
      {off + " BED_RESISTANCE { type = 1 }", "NON-UTM", "Type not supported for bed resistance"},
      {off + " BED_RESISTANCE { type = 4\n MANNING_NUMBER { format = 1 } }", "NON-UTM",
       "Format not supported for Manning number\\."},
      {" CORIOLIS { type = 2 }", "NON-UTM", "NON-UTM not allowed in case of coriolis forcing"},
      {" CORIOLIS { type = 1\n latitude = 90.5 }", "LONG/LAT", "wrong latitude specified for coriolis forcing"},
      {off + " WIND_FORCING { type = 1\n format = 3\n neutral_pressure = 443 }", "NON-UTM", "Invalid neutral pressure"},
      {off + " WIND_FORCING { type = 1\n format = 2 }", "NON-UTM", "Format not supported for wind conditions\\."},
      {off + " WIND_FORCING { type = 1\n format = 0\n WIND_FRICTION { type = 1\n linear_speed_low = 5\n"
             " linear_speed_high = 5 } }", "NON-UTM", "linear_speed_high"},
      {off + " TIDAL_POTENTIAL { type = 3 }", "NON-UTM", "SetupTide: wrong projection"},
      {off + " EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 2 } }", "NON-UTM",
       "Type not supported for eddy viscosity"},
      {off + " ICE { type = 1\n c_cut_off = 0.5\n c_cut_off_lower = 0.6 }", "NON-UTM", "Illegal lower cut_off value"},
      {off + " RADIATION_STRESS { type = 6 }", "NON-UTM", "Type not supported for radiation stress variation\\."},
      {off + " PRECIPITATION_EVAPORATION { type_of_precipitation = 1\n PRECIPITATION { format = 2 } }", "NON-UTM",
       "Format not supported for precipitation"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(Build(spec, 1.0, c.sections, c.projection), ::testing::ExitedWithCode(1), c.message) << c.sections;
  // Accepted: -90 degrees.
  Build(spec, 1.0, " CORIOLIS { type = 1\n latitude = -90 }", "LONG/LAT");
  EXPECT_NEAR(hd_.work.coriolis[1], -2.0 * 7.292e-05, 1e-18);
}

}  // namespace
