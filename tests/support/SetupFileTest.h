// Base of the fixtures that read setup files: an empty mesh table before and after each test,
// death tests in fresh processes (the mesh set-up runs threads, and a forked copy of a threaded
// process may hang), and the log and the setup file closed after the test.
#pragma once

#include <gtest/gtest.h>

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
  TempDir dir_;
  bool open_ = false;  // set by a test that opened the setup file
};

}  // namespace tavrintest
