// Equation of state and the "DENSITY" settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/Log.h"
#include "hd/Density.h"
#include "setup/SetupFile.h"
#include "support/TestSupport.h"

namespace {

// Reads the settings from HYDRODYNAMIC_MODULE { <body> }.
DensitySettings Read(const std::string& body, std::string* log = nullptr) {
  tavrintest::TempDir dir;
  const std::string setup =
      dir.write("case.skf", "TesselHD {\n  HYDRODYNAMIC_MODULE {\n" + body + "\n  }\n}\n");
  // The setup file is opened, then the log, target and section, and they are closed in reverse
  // order; the log is read back only after LogClose, so it holds the echo of the settings that
  // ReadDensitySettings wrote.
  SkfOpenFile(setup, false);
  EXPECT_TRUE(LogOpen(dir.file("case.log")));
  SkfOpenTarget("TesselHD");
  SkfOpenSection("HYDRODYNAMIC_MODULE");
  DensitySettings d;
  ReadDensitySettings(d);
  SkfCloseSection();
  LogClose();
  SkfCloseFile();
  if (log != nullptr) *log = tavrintest::ReadFile(dir.file("case.log"));
  return d;
}

}  // namespace

TEST(Density, EquationOfStateAgainstPublishedValues) {
  // Published one-atmosphere check values of the formula (pure water at 0 deg C, sea water).
  EXPECT_EQ(DensityEOS(0.0, 0.0), 999.842594);
  EXPECT_NEAR(DensityEOS(5.0, 35.0), 1027.67547, 1e-5);
  EXPECT_NEAR(DensityEOS(25.0, 35.0), 1023.34306, 1e-5);
  EXPECT_NEAR(DensityEOS(5.0, 0.0), 999.96675, 1e-5);
  // A negative salinity gives the same density as zero salinity.
  EXPECT_EQ(DensityEOS(12.0, -3.0), DensityEOS(12.0, 0.0));
  // Compression makes water denser; the correction follows rho0 / (1 - p / K).
  const double k = DensityBulkModulus(10.0, 30.0, 500.0);
  EXPECT_NEAR(DensityEOSPressure(10.0, 30.0, 500.0), DensityEOS(10.0, 30.0) / (1.0 - 500.0 / k),
              1e-9);
  EXPECT_GT(DensityEOSPressure(10.0, 30.0, 500.0), DensityEOS(10.0, 30.0));
  // At zero pressure the compression correction adds nothing.
  EXPECT_EQ(DensityEOSPressure(10.0, 30.0, 0.0), DensityEOS(10.0, 30.0));
}

TEST(Density, SettingsAndFieldUpdate) {
  const DensitySettings none = Read("");
  EXPECT_EQ(none.type, 0);
  EXPECT_NEAR(none.referenceDensity, 1009.987, 5e-4);  // 10 deg C and 13.2 PSU, not 32
  std::string log;
  const DensitySettings barotropic = Read("DENSITY { type = 0 }", &log);
  // Type 0 keeps the reference salinity of 13.2, whereas type 2 below takes 32.
  EXPECT_EQ(barotropic.salinityReference, 13.2);
  EXPECT_NE(log.find("type : 0"), std::string::npos) << log;
  const DensitySettings ts = Read("DENSITY { type = 2\n temperature_reference = 4 }", &log);
  EXPECT_EQ(ts.salinityReference, 32.0);
  // The reference density is the equation of state at the given reference temperature of 4 and the
  // salinity of 32.
  EXPECT_EQ(ts.referenceDensity, DensityEOS(4.0, 32.0));
  EXPECT_NE(log.find("type_of_buoyancy_calculation : 1 (default)"), std::string::npos) << log;

  // The salinity of -1 in entry 2 checks that the field update treats negative salinities as zero.
  const std::vector<double> t = {0, 5, 25}, s = {0, 35, -1};
  std::vector<double> rho(3, 0.0);
  DensitySettings d = ts;
  // Type 1 uses both fields, type 2 fixes salinity at 32 and type 3 fixes temperature at 4; for
  // example, type 3 gives entry 1 DensityEOS(4, 35).
  for (const std::int32_t type : {1, 2, 3}) {
    d.type = type;
    UpdateDensityField(d, 2, t.data(), s.data(), rho.data());
    EXPECT_EQ(rho[0], 0.0);  // 1-based: entry 0 untouched
    EXPECT_EQ(rho[1], DensityEOS(type == 3 ? 4.0 : 5.0, type == 2 ? 32.0 : 35.0));
    EXPECT_EQ(rho[2], DensityEOS(type == 3 ? 4.0 : 25.0, type == 2 ? 32.0 : 0.0));
  }
  // Types 4 and -1 are refused, ending the process with exit code 1.
  EXPECT_EXIT(Read("DENSITY { type = 4 }"), ::testing::ExitedWithCode(1),
              "Type not supported for density");
  EXPECT_EXIT(Read("DENSITY { type = -1 }"), ::testing::ExitedWithCode(1),
              "Type not supported for density");
}
