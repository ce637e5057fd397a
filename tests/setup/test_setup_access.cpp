// The setup-file access layer: navigation, typed reads with defaults, the exact log echo, type
// faults and the list of entries nothing read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/Log.h"
#include "setup/SetupFile.h"
#include "support/TestSupport.h"

namespace {

const char* const kSetup = R"(// access layer test
TesselHD {
  GPU_timing = 1
  TIME {
    start_time = 2010, 6, 1, 12, 0, 0
    time_step_interval = 15.5
  }
  OUTPUTS {
    OUTPUT_1 { file_name = <out/a.vdsu>; use_flag = true }
    OUTPUT_3 { file_name = "b.vds0"; use_flag = 1 }
    OUTPUT_M2 { use_flag = 0 }
  }
  POINT { x = 1 }
  POINT { x = 2
    SUB { y = 3 }
  }
  BAD {
    text_for_number = "abc"
    double_for_int = 1.5
    list = 1, 2, 3.5
  }
  misspelt_keyword = 4
  UNUSED_SECTION { a = 1 }
}
OTHER_TARGET { }
)";

// Every test starts from a fresh temporary folder holding the setup text, with the file open, the
// echo log open and the TesselHD target open.
class SetupAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clear the variable so that result paths are echoed in full unless a test sets it.
    unsetenv("TAVRIN_LOG_NOPATH");
    // Relative file names are resolved against this folder, so <out/a.vdsu> reads back as the
    // folder path plus /out/a.vdsu.
    setupFile_ = dir_.write("case.skf", kSetup);
    // The open-file test shows that passing true instead refuses a file named with a .log
    // extension.
    SkfOpenFile(setupFile_, false);
    // The log is opened before the target so that the rule of '=' and the "Target: TesselHD"
    // header land in the echo that the first test compares.
    ASSERT_TRUE(LogOpen(dir_.file("echo.log")));
    SkfOpenTarget("TesselHD");
  }
  void TearDown() override {
    // The log is closed before the file; the variable is cleared again so that a value set by one
    // test does not carry into the next.
    LogClose();
    SkfCloseFile();
    unsetenv("TAVRIN_LOG_NOPATH");
  }
  // The log after its two date/time lines.
  std::string Echo() {
    // A death test's child process writes to this same file, so the parent can read a fatal
    // message after the child exits.
    const std::string text = tavrintest::ReadFile(dir_.file("echo.log"));
    const std::size_t first = text.find('\n');
    // This skips past the second newline. If there is none, npos + 1 wraps to 0 and the whole text
    // is returned.
    return text.substr(text.find('\n', first + 1) + 1);
  }
  // Pads a header with '-' to 70 characters: "  Section: TIME " is 16 characters, so it gets 54
  // dashes.
  static std::string Rule(const std::string& head) { return head + std::string(70 - head.size(), '-'); }

  tavrintest::TempDir dir_;
  std::string setupFile_;
};

TEST_F(SetupAccess, EchoesEveryReadWithIndentationAndDefaults) {
  std::int32_t gpuTiming = 0, steps = 0;
  std::int32_t start[6] = {2004, 1, 1, 0, 0, 0};
  double dt = 0;
  // A return of 0 means the keyword was found, so the default 2 is ignored; 1 means the default or
  // the kept value was used.
  EXPECT_EQ(SkfReadInt("GPU_timing", gpuTiming, 2), 0);
  // Missing keywords without a default keep the destination; silent reads are not echoed.
  std::int32_t kept = 42;
  std::string text = "kept";
  // With no default the destination keeps 42, yet the echo still prints "not_there : 42
  // (default)".
  EXPECT_EQ(SkfReadInt("not_there", kept), 1);
  EXPECT_EQ(SkfReadString("no_text", text), 1);
  EXPECT_EQ(kept, 42);
  EXPECT_EQ(text, "kept");
  // A silent read fills the value but adds no echo line, which is why GPU_timing appears only once
  // in the expected text.
  EXPECT_EQ(SkfReadIntSilent("GPU_timing", kept), 0);
  EXPECT_EQ(kept, 1);
  // Each open section adds two spaces of indentation to the echo and writes a blank line and then
  // a rule header.
  SkfOpenSection("TIME");
  // Each list value is echoed followed by a space, which leaves the trailing space in "2010 6 1 12
  // 0 0 ".
  EXPECT_EQ(SkfReadIntList("start_time", start, 6), 0);
  EXPECT_EQ(SkfReadDouble("time_step_interval", dt, 30.0), 0);
  EXPECT_EQ(SkfReadInt("number_of_time_steps", steps, 100), 1);
  SkfCloseSection();
  SkfOpenSection("OUTPUTS");
  std::string file;
  bool use = false;
  // A numbered section is opened by its name with a suffix: 1 gives OUTPUT_1, and -2 below gives
  // OUTPUT_M2.
  SkfOpenSectionIndex("OUTPUT", 1);
  SkfReadResultFile("file_name", file);
  SkfReadBool("use_flag", use);
  SkfCloseSection();
  EXPECT_EQ(file, dir_.path() + "/out/a.vdsu");
  EXPECT_TRUE(use);
  SkfOpenSectionIndex("OUTPUT", 3);
  std::int32_t logical = 0;
  // The logical form stores -1 for true; the 1 in OUTPUT_3 is accepted as a boolean and echoed as
  // True.
  SkfReadLogical("use_flag", logical);
  EXPECT_EQ(logical, -1);
  SkfCloseSection();
  SkfOpenSectionIndex("OUTPUT", -2);
  SkfReadBool("use_flag", use);
  EXPECT_FALSE(use);
  SkfReadBool("missing_flag", use, true);
  double list[3] = {0.5, 1, 2};
  // The default is the list itself, so it is unchanged, and the echo shows each value plus a space
  // before " (default)", hence the double space.
  SkfReadDoubleList("missing_list", list, 3, list);
  SkfCloseSection();
  // The two closes leave OUTPUT_M2 and then OUTPUTS.
  SkfCloseSection();

  EXPECT_EQ(gpuTiming, 1);
  EXPECT_EQ(start[0], 2010);
  EXPECT_EQ(start[3], 12);
  EXPECT_EQ(dt, 15.5);
  EXPECT_EQ(steps, 100);
  const std::string expected =
      std::string(70, '=') + "\n" + "Target: TesselHD\n" + "  GPU_timing : 1\n  not_there : 42 (default)\n" +
      "  no_text : kept (default)\n\n" +
      Rule("  Section: TIME ") + "\n" +
      "    start_time : 2010 6 1 12 0 0 \n"
      "    time_step_interval : 15.5\n"
      "    number_of_time_steps : 100 (default)\n\n" +
      Rule("  Section: OUTPUTS ") + "\n\n" + Rule("    Section: OUTPUT_1 ") + "\n" +
      "      file_name : " + dir_.path() + "/out/a.vdsu\n" +
      "      use_flag : True\n\n" + Rule("    Section: OUTPUT_3 ") + "\n" +
      "      use_flag : True\n\n" + Rule("    Section: OUTPUT_M2 ") + "\n" +
      "      use_flag : False\n"
      "      missing_flag : True (default)\n"
      "      missing_list : 0.5 1 2  (default)\n";
  EXPECT_EQ(Echo(), expected);
}

TEST_F(SetupAccess, ResultFilesAreEchoedWithoutPathOnRequest) {
  setenv("TAVRIN_LOG_NOPATH", "1", 1);
  // With the variable set to a non-empty value, folders are stripped at both '\\' and '/'
  // separators.
  EXPECT_EQ(SkfEchoPath("C:\\runs\\a\\out.vdsu"), "out.vdsu");
  EXPECT_EQ(SkfEchoPath("/runs/a/out.vdsu"), "out.vdsu");
  unsetenv("TAVRIN_LOG_NOPATH");
  EXPECT_EQ(SkfEchoPath("C:\\runs\\a\\out.vdsu"), "C:\\runs\\a\\out.vdsu");
  setenv("TAVRIN_LOG_NOPATH", "", 1);  // empty counts as unset
  EXPECT_EQ(SkfEchoPath("/runs/a/out.vdsu"), "/runs/a/out.vdsu");
}

TEST_F(SetupAccess, SectionsOpenByNameNumberAndInstance) {
  EXPECT_EQ(SkfNumberedName("OUTPUT", 0), "OUTPUT_0");  // 3 and -2 are opened in the echo test
  int status = 0;
  // This opens the second POINT block by occurrence; a status of 0 means it was found.
  SkfOpenSectionInstance("POINT", 2, &status);
  ASSERT_EQ(status, 0);
  SkfOpenSection("SUB");
  EXPECT_EQ(SkfCurrentPath(), "TesselHD.POINT.SUB");
  SkfCloseSection();
  // Back in the instance that was open, not instance 1.
  std::int32_t x = 0;
  SkfReadInt("x", x);
  EXPECT_EQ(x, 2);
  // The counts cover only the open POINT instance: one section (SUB) and one keyword (x).
  EXPECT_EQ(SkfNoSections(), 1);
  EXPECT_EQ(SkfNoKeywords(), 1);
  SkfCloseSection("POINT", 2);
  EXPECT_EQ(SkfCurrentPath(), "TesselHD");
  SkfCloseSection();  // at a target: stays there
  EXPECT_EQ(SkfCurrentPath(), "TesselHD");
}

// With a status a missing target or section gives -1 and keeps the position; without one it
// stops the run (with the log open, the message goes to the log and standard output only).
TEST_F(SetupAccess, MissingTargetOrSectionStopsWithoutStatus) {
  int status = 0;
  // With a status pointer, a failed open reports -1 and leaves the current block unchanged.
  SkfOpenSection("NOT_THERE", &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(SkfCurrentPath(), "TesselHD");
  SkfOpenTarget("Nope", 1, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(SkfCurrentPath(), "TesselHD");
  // The pattern is empty because the message is not written to standard error; the log checked
  // below receives it.
  EXPECT_EXIT(SkfOpenSection("NOT_THERE"), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(Echo().find("SKF section: NOT_THERE not found\nAbnormal completion\n"), std::string::npos);
  EXPECT_EXIT(SkfOpenTarget("Nope"), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(Echo().find("SKF target: Nope not found\nAbnormal completion\n"), std::string::npos);
}

TEST_F(SetupAccess, ValuesOfTheWrongTypeStopTheRun) {
  SkfOpenSection("BAD");
  double d = 0;
  std::int32_t i = 0;
  std::int32_t list[3] = {};
  // The terminal message names the keyword; the logged one adds the dotted section path, the line
  // and the offending value.
  EXPECT_EXIT(SkfReadDouble("text_for_number", d, 1.0), ::testing::ExitedWithCode(1),
              "Fatal error: Setup file: keyword text_for_number");
  EXPECT_NE(tavrintest::Unfolded(Echo()).find(
                "Fatal error: Setup file: keyword text_for_number in section TesselHD.BAD, line 18: "
                "the value \"abc\" cannot be read as a number\n"),
            std::string::npos)
      << Echo();
  EXPECT_EXIT(SkfReadInt("double_for_int", i, 1), ::testing::ExitedWithCode(1),
              "double_for_int.*line 19.*1.5.*integer");
  // The list fails on its third value, which is not an integer.
  EXPECT_EXIT(SkfReadIntList("list", list, 3), ::testing::ExitedWithCode(1), "list.*line 20.*3.5");
  bool b = false;
  // 1.5 is neither an integer nor a boolean, so it cannot be read as true or false.
  EXPECT_EXIT(SkfReadBool("double_for_int", b), ::testing::ExitedWithCode(1), "true or false");
  // Integers are read as doubles and as booleans.
  EXPECT_EQ(SkfReadDouble("list", d, std::nullopt, 2), 0);
  EXPECT_EQ(d, 2.0);
  // Without an index the first value, 1, is read, giving true.
  EXPECT_EQ(SkfReadBool("list", b), 0);
  EXPECT_TRUE(b);
  std::vector<double> all;
  // The array read takes every value, with integers and doubles mixed.
  EXPECT_EQ(SkfReadDoubleArray("list", all), 0);
  EXPECT_EQ(all, (std::vector<double>{1, 2, 3.5}));
}

// Options: a value outside the allowed set stops the run naming the keyword, the value, the set,
// the section and the line; a missing keyword keeps its default unchecked. Lists must hold the
// number of values their reader needs.
TEST_F(SetupAccess, OptionsOutsideTheirSetAndListsOfTheWrongLengthStopTheRun) {
  std::int32_t v = 0;
  // 1 is in the allowed set, so the value is stored and 0 is returned.
  EXPECT_EQ(SkfReadOption("GPU_timing", v, {1, 2}, 2), 0);
  EXPECT_EQ(v, 1);
  // The default 7 is outside the allowed set, yet it is kept because a missing keyword is never
  // checked.
  EXPECT_EQ(SkfReadOption("not_there", v, {1, 2}, 7), 1);
  EXPECT_EQ(v, 7);
  EXPECT_EXIT(SkfReadOption("GPU_timing", v, {0, 2}, 2), ::testing::ExitedWithCode(1),
              tavrintest::Folded("GPU_timing: value 1 is not defined (allowed: 0, 2), section TesselHD, line 3"));
  // A custom message goes first, and the usual detail follows in parentheses.
  EXPECT_EXIT(SkfReadOption("GPU_timing", v, {0, 2}, 2, "Type not supported"), ::testing::ExitedWithCode(1),
              tavrintest::Folded("Type not supported (GPU_timing: value 1"));
  SkfOpenSection("BAD");
  SkfCheckListLength("list", 3);
  // A missing keyword passes the length check.
  SkfCheckListLength("not_there", 3);
  EXPECT_EXIT(SkfCheckListLength("list", 2), ::testing::ExitedWithCode(1),
              tavrintest::Folded("list: 3 values given, 2 expected, section TesselHD.BAD, line 20"));
}

TEST_F(SetupAccess, ListsEverythingNothingRead) {
  std::int32_t v = 0;
  SkfReadInt("GPU_timing", v);
  SkfOpenSection("TIME");
  SkfReadInt("number_of_time_steps", v, 100);
  SkfCloseSection();
  SkfOpenSectionInstance("POINT", 2);
  SkfReadInt("x", v);
  SkfCloseSection();
  // A block that was never opened is listed once at its own line and its contents are not listed,
  // as with OUTPUTS, POINT instance 1 and OTHER_TARGET. An opened block lists its unread members
  // instead, as with TIME's two keywords and SUB inside the POINT read above. A keyword read with
  // a default but absent from the file is not listed.
  const std::vector<std::string> expected = {
      "TesselHD.TIME.start_time (line 5)", "TesselHD.TIME.time_step_interval (line 6)",
      "TesselHD.OUTPUTS (line 8)",         "TesselHD.POINT (line 13)",
      "TesselHD.POINT.SUB (line 15)",      "TesselHD.BAD (line 17)",
      "TesselHD.misspelt_keyword (line 22)", "TesselHD.UNUSED_SECTION (line 23)",
      "OTHER_TARGET (line 25)"};
  EXPECT_EQ(SkfUnreadEntries(), expected);
  SkfWarnUnread();
  const std::string echo = Echo();
  // The warning gives the count and then one entry per line, each indented by nine spaces.
  EXPECT_NE(echo.find("Warning: 9 setup-file entries were not read (misspelt or unused):\n"), std::string::npos);
  EXPECT_NE(echo.find("\n         TesselHD.misspelt_keyword (line 22)\n"), std::string::npos);
}

TEST(SetupFileOpen, RefusesUnreadableAndLogNamedFiles) {
  // No fixture is used here, so no log is open and fatal messages go to the terminal, where the
  // patterns match them.
  tavrintest::TempDir dir;
  int status = 0;
  SkfOpenFile(dir.file("missing.skf"), false, &status);
  EXPECT_EQ(status, -1);
  SkfOpenFile(dir.path(), false, &status);  // a folder
  EXPECT_EQ(status, -1);
  EXPECT_EXIT(SkfOpenFile(dir.file("missing.skf"), false), ::testing::ExitedWithCode(1),
              "SkfOpenFile : Unable to open /");
  const std::string logNamed = dir.write("case.log", "TesselHD { }\n");
  EXPECT_EXIT(SkfOpenFile(logNamed, true), ::testing::ExitedWithCode(1), "extension .log");
  const std::string bad = dir.write("bad.skf", "TesselHD {\n  TIME {\n    a = 1 2\n}\n");
  // A syntax error found while loading stops the run with the parser's message.
  EXPECT_EXIT(SkfOpenFile(bad, false), ::testing::ExitedWithCode(1),
              "Syntax error: expected ',' or the end");
}

}  // namespace
