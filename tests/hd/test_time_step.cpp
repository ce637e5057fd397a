// Time-step control: the CFL step and its fitting, CFL numbers and the violation report with
// its error levels, the velocity limiter, and the blow-up check and report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/Log.h"
#include "hd/TimeStep.h"
#include "mesh/Domain.h"
#include "mesh/MeshData.h"
#include "support/RandomMesh.h"
#include "support/TestSupport.h"

namespace {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TimeStep : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ResetMeshTables();
    tavrintest::RandomMeshSpec spec;
    spec.nx = spec.ny = 4;  // 32 triangles of a 4 x 4 m square
    tavrintest::MakeRandomMesh(spec, mesh_);
    ne_ = mesh_.elements.numElements;
    for (auto* a : {&h_, &u_, &v_, &p_, &q_, &eta_, &d_, &sigma_, &cfl_}) a->assign(ne_ + 1, 0.0);
    wet_.assign(ne_ + 1, 1);
  }
  void TearDown() override {
    if (LogIsOpen()) LogClose();
    ResetMeshTables();
  }
  double Step(double t, double tEnd, double dtMin, double dtMax, double cfl = 1.0) {
    return CalcTimeStepHD(ne_, wet_.data(), h_.data(), u_.data(), v_.data(), mesh_.elements.lengthScale.data(), t,
                          tEnd, dtMin, dtMax, cfl, sigma_.data());
  }
  MeshData mesh_;
  std::int32_t ne_ = 0;
  std::vector<double> h_, u_, v_, p_, q_, eta_, d_, sigma_, cfl_;
  std::vector<std::int32_t> wet_;
  tavrintest::TempDir dir_;
};

}  // namespace

TEST_F(TimeStep, FittingAndTheCFLStep) {
  EXPECT_DOUBLE_EQ(FitTimeStep(4.0, 10.0), 10.0 / 3.0);        // three equal sub-steps
  EXPECT_EQ(FitTimeStep(10.0 * (1 - 1e-7), 10.0), 10.0);       // within (1 - 1e-6): all of it
  EXPECT_EQ(FitTimeStep(25.0, 10.0), 10.0);
  EXPECT_DOUBLE_EQ(FitTimeStep(5.0, 10.0), 5.0);

  // A dry domain: the largest step, fitted.
  for (std::int32_t e = 1; e <= ne_; ++e) wet_[e] = 0;
  EXPECT_EQ(Step(0.0, 60.0, 0.01, 60.0), 60.0);
  EXPECT_EQ(sigma_[1], -1.0);
  CalcCFLNumbers(ne_, sigma_.data(), 60.0, cfl_.data());
  EXPECT_EQ(cfl_[1], static_cast<double>(1.0e-35f));

  // Wet with 1 m of water and a current: sigma = (|u| + |v| + 2 sqrt(g h)) / L.
  double sigmaMax = 0.0;
  for (std::int32_t e = 1; e <= ne_; ++e) {
    wet_[e] = 1;
    h_[e] = 1.0;
    u_[e] = e == 5 ? -2.0 : 0.5;
    v_[e] = 0.25;
    sigmaMax = std::max(sigmaMax, (std::fabs(u_[e]) + 0.25 + 2.0 * std::sqrt(9.81)) / mesh_.elements.lengthScale[e]);
  }
  const double dt = Step(0.0, 60.0, 0.01, 60.0, 0.8);
  EXPECT_DOUBLE_EQ(dt, FitTimeStep(0.8 / sigmaMax, 60.0));
  CalcCFLNumbers(ne_, sigma_.data(), dt, cfl_.data());
  for (std::int32_t e = 1; e <= ne_; ++e) ASSERT_LE(cfl_[e], 0.8 + 1e-12);
  // A minimum step above the stable one is kept.
  EXPECT_DOUBLE_EQ(Step(0.0, 60.0, 5.0, 60.0), 60.0 / 12.0);
  // A state that is not a number never yields the longest step.
  h_[3] = std::numeric_limits<double>::quiet_NaN();
  u_[7] = std::numeric_limits<double>::infinity();
  EXPECT_DOUBLE_EQ(Step(0.0, 60.0, 0.01, 60.0), FitTimeStep(0.01, 60.0));
}

TEST_F(TimeStep, ViolationReportAndErrorLevels) {
  for (std::int32_t e = 1; e <= ne_; ++e) cfl_[e] = e % 2 == 0 ? 1.5 : 1.000005;  // 16 violations
  ASSERT_TRUE(LogOpen(dir_.file("cfl.log")));
  CFLViolationState state;
  CheckCFLViolationsHD(state, mesh_, ne_, wet_.data(), cfl_.data(), d_.data(), 12.0, 0.5, 0, 10);
  EXPECT_EQ(state.count, 16);
  CheckCFLViolationsHD(state, mesh_, ne_, wet_.data(), cfl_.data(), d_.data(), 12.5, 0.5, 0, 10);
  EXPECT_EQ(state.count, 32);
  LogClose();
  const std::string log = tavrintest::ReadFile(dir_.file("cfl.log"));
  EXPECT_EQ(Count(log, "CFL condition violated in HD calculation"), 10u);  // the maximum
  EXPECT_EQ(Count(log, "Number of CFL condition violations is larger than 200"), 1u);
  EXPECT_NE(log.find("  CFL number            : 1.5"), std::string::npos) << log;
  EXPECT_NE(log.find("  element number        : 2"), std::string::npos) << log;
  // Dry elements are not checked.
  for (std::int32_t e = 1; e <= ne_; ++e) wet_[e] = 0;
  CFLViolationState dry;
  CheckCFLViolationsHD(dry, mesh_, ne_, wet_.data(), cfl_.data(), d_.data(), 0, 1, 2, 200);
  EXPECT_EQ(dry.count, 0);
  for (std::int32_t e = 1; e <= ne_; ++e) wet_[e] = 1;

  // Level 2 stops at the first violating step, level 1 once the count exceeds the maximum.
  EXPECT_EXIT(
      {
        CFLViolationState s;
        CheckCFLViolationsHD(s, mesh_, ne_, wet_.data(), cfl_.data(), d_.data(), 0, 1, 2, 200);
      },
      ::testing::ExitedWithCode(1), "Simulation stopped due to CFL violation");
  CFLViolationState level1;
  CheckCFLViolationsHD(level1, mesh_, ne_, wet_.data(), cfl_.data(), d_.data(), 0, 1, 1, 20);
  EXPECT_EXIT(CheckCFLViolationsHD(level1, mesh_, ne_, wet_.data(), cfl_.data(), d_.data(), 0, 1, 1, 20),
              ::testing::ExitedWithCode(1), "Simulation stopped due to CFL violation");
}

TEST_F(TimeStep, VelocityLimiter) {
  const double L = mesh_.elements.lengthScale[1], c = std::sqrt(9.81 * 1.0);
  for (std::int32_t e = 1; e <= ne_; ++e) h_[e] = 1.0;
  // Element 1 is too fast for dt and is scaled to a CFL number of 0.5; element 3 sits exactly
  // at the limit and keeps its fluxes (rounding must not strip them).
  const double dt = 0.2 * L / c;  // 2c dt / L = 0.4
  p_[1] = 4.0 * L / dt;
  q_[1] = -1.0 * L / dt;
  const double L3 = mesh_.elements.lengthScale[3];
  p_[3] = (L3 / dt - 2.0 * c);  // CFL exactly 1
  const std::int64_t limited = CheckTimeStepHD(ne_, wet_.data(), h_.data(), p_.data(), q_.data(),
                                               mesh_.elements.lengthScale.data(), dt);
  EXPECT_EQ(limited, 1);
  const double speed = std::fabs(p_[1]) + std::fabs(q_[1]);
  EXPECT_NEAR((speed + 2.0 * c) * dt / L, 0.5, 1e-12);
  EXPECT_NEAR(p_[1] / q_[1], -4.0, 1e-12);  // direction kept
  EXPECT_NEAR(p_[3], L3 / dt - 2.0 * c, 1e-12);

  // With 2c dt / L = 0.6 the gravity wave alone is above the target 0.5 (S <= 0): a current
  // that breaks the limit loses its fluxes.
  const double slow = 0.3 * L / c;
  p_[1] = 1.0 * L / slow;
  q_[1] = 0.0;
  CheckTimeStepHD(ne_, wet_.data(), h_.data(), p_.data(), q_.data(), mesh_.elements.lengthScale.data(), slow);
  EXPECT_EQ(p_[1], 0.0);
  EXPECT_EQ(q_[1], 0.0);
}

TEST_F(TimeStep, BlowUp) {
  for (std::int32_t e = 1; e <= ne_; ++e) {
    h_[e] = 26.0;
    d_[e] = 25.0;
    eta_[e] = 1.0;
  }
  const double etaMax = 25.0 + 1000.0;
  EXPECT_EQ(FindBlowUpHD(ne_, eta_.data(), h_.data(), p_.data(), q_.data(), etaMax, true).cause, kBlowUpNone);
  eta_[9] = 1025.5;
  eta_[12] = 2000.0;
  BlowUpRecord r = FindBlowUpHD(ne_, eta_.data(), h_.data(), p_.data(), q_.data(), etaMax, true);
  EXPECT_EQ(r.cause, kBlowUpElevation);
  EXPECT_EQ(r.element, 9);  // the first in element order
  eta_[9] = eta_[12] = 1.0;
  // Flooding and drying off: a depth of 0 is a blow-up; on: it is not.
  h_[4] = 0.0;
  EXPECT_EQ(FindBlowUpHD(ne_, eta_.data(), h_.data(), p_.data(), q_.data(), etaMax, false).cause, kBlowUpDepth);
  EXPECT_EQ(FindBlowUpHD(ne_, eta_.data(), h_.data(), p_.data(), q_.data(), etaMax, true).cause, kBlowUpNone);
  // Numbers that are not numbers are a blow-up whatever the settings.
  q_[6] = std::numeric_limits<double>::quiet_NaN();
  r = FindBlowUpHD(ne_, eta_.data(), h_.data(), p_.data(), q_.data(), etaMax, true);
  EXPECT_EQ(r.cause, kBlowUpDepth);
  EXPECT_EQ(r.element, 6);

  ASSERT_TRUE(LogOpen(dir_.file("blowup.log")));
  BlowUpRecord high{kBlowUpElevation, 9};
  eta_[9] = 1030.0;
  ReportBlowUpHD(high, mesh_, 3600.0, h_.data(), eta_.data(), d_.data());
  // A sub-domain's record as the master receives it: the same block with its domain line.
  PrintBlowUpReport(MakeBlowUpReport({kBlowUpDepth, 4}, mesh_, h_.data(), eta_.data(), d_.data()), mesh_, 60.0, 3);
  LogClose();
  const std::string log = tavrintest::ReadFile(dir_.file("blowup.log"));
  const std::string first = log.substr(0, log.find("Error: BLOW-UP - Total depth too small"));
  for (const char* line : {"Error: BLOW-UP - Elevation too large\n  time                  : 3600\n",
                           "  element number        : 9", "  surface elevation (s) : 1030",
                           "  still water depth (d) : 25", "  total water depth (h) : 26"})
    EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(first.find("domain"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: BLOW-UP - Total depth too small\n  domain                : 3\n"
                     "  time                  : 60\n  element number        : 4\n"),
            std::string::npos)
      << log;
}
