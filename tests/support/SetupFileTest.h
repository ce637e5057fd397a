// Base of the fixtures that read setup files: an empty mesh table before and after each test,
// death tests in fresh processes (the mesh set-up runs threads, and a forked copy of a threaded
// process may hang), and the log and the setup file closed after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/Log.h"
#include "mesh/Domain.h"
#include "setup/SetupFile.h"
#include "support/TestSupport.h"

namespace tavrintest {

class SetupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ResetMeshTables();
  }
  void TearDown() override {
    if (LogIsOpen()) LogClose();
    if (open_) SkfCloseFile();
    open_ = false;
    ResetMeshTables();
  }
  // Writes "TesselHD { <body> }" as case.skf and opens it, the log case.log, the target and, when
  // named, `section`.
  void OpenSetup(const std::string& body, const char* section = nullptr) {
    SkfOpenFile(dir_.write("case.skf", "TesselHD {\n" + body + "\n}\n"), false);
    open_ = true;
    ASSERT_TRUE(LogOpen(dir_.file("case.log")));
    SkfOpenTarget("TesselHD");
    if (section != nullptr) SkfOpenSection(section);
  }
  // The log (closed first), its folded message lines joined (Unfolded) when `indent` > 0.
  std::string LogText(int indent = 0) const {
    if (LogIsOpen()) LogClose();
    const std::string text = ReadFile(dir_.file("case.log"));
    return indent > 0 ? Unfolded(text, indent) : text;
  }
  TempDir dir_;
  bool open_ = false;  // set by a test that opened the setup file
};

}  // namespace tavrintest
