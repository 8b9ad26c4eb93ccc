/*
 * Tests applying flag text and flag files, reading flags from the environment, and writing flags
 * out, using four flags defined here. Each test gets its own temporary folder for flag files, and
 * the fixture's absl::FlagSaver puts every flag back when the test ends. Apply captures stderr so
 * tests can compare exact error messages while ApplyFlagText runs with errors not fatal.
 */
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "absl/flags/reflection.h"
#include "base/commandlineflags.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Defaults 0, 0, true and empty; rollback checks compare against these.
BASE_DEFINE_V1_FLAG(int32, text_test_level, 0, "a level");
BASE_DEFINE_V1_FLAG(int32, text_test_other, 0, "another level");
BASE_DEFINE_V1_FLAG(bool, text_test_switch, true, "a switch");
BASE_DEFINE_V1_FLAG(string, text_test_name, "", "a name");

namespace base {
namespace {

using ::testing::HasSubstr;

class FlagTextTest : public ::testing::Test {
 protected:
  // Each test's files go to a folder of its own, removed with everything
  // in it when the test ends.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "flag_text_test.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, hence pattern.data(); a null result fails the test
    // before any file is written.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Writes a flag file and returns its path.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_ + name;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(path) << text;
    return path;
  }
  bool Apply(const std::string& text, std::string* errors = nullptr) {
    ::testing::internal::CaptureStderr();
    const bool ok = ApplyFlagText(text, nullptr, false);
    const std::string out = ::testing::internal::GetCapturedStderr();
    if (errors != nullptr) *errors = out;
    return ok;
  }

  // Needed because a successful Apply keeps its changes; this puts them back after each test.
  absl::FlagSaver saver_;
  std::string dir_;
};

TEST_F(FlagTextTest, SettingsAndComments) {
  EXPECT_TRUE(
      Apply("  # indented comment\n\n\t --text_test_level=3\n"
            "-text_test_name=with trailing  \n"));
  EXPECT_EQ(FLAGS_text_test_level, 3);
  EXPECT_EQ(FLAGS_text_test_name, "with trailing  ");
}

TEST_F(FlagTextTest, BooleanForms) {
  const struct {
    const char* line;
    bool value;
  } cases[] = {
      {"--notext_test_switch", false},
      {"--text_test_switch", true},
      {"--notext_test_switch=true", false},
      {"--text_test_switch=false", false},
  };
  for (const auto& c : cases) {
    // Starting from the opposite value means a line that did nothing would fail the check.
    FLAGS_text_test_switch = !c.value;
    EXPECT_TRUE(Apply(c.line));
    EXPECT_EQ(FLAGS_text_test_switch, c.value) << c.line;
  }
}

TEST_F(FlagTextTest, ValuelessAndEmptyValues) {
  std::string errors;
  // A non-boolean flag without '=' is skipped silently, while an empty value reaches the int
  // parser and fails.
  EXPECT_TRUE(Apply("--text_test_level", &errors));
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(Apply("--text_test_level=", &errors));
  EXPECT_THAT(errors, HasSubstr("ERROR: Illegal value '' specified for int32 "
                                "flag 'text_test_level'"));
}

TEST_F(FlagTextTest, UnknownNamesAreReportedButAccepted) {
  std::string errors;
  // notext_test_level is unknown because the "no" form only works for booleans; both unknown names
  // are printed, yet the run succeeds and level becomes 4.
  EXPECT_TRUE(
      Apply("--no_such_flag=1\n--notext_test_level\n"
            "--text_test_level=4",
            &errors));
  EXPECT_EQ(errors,
            "ERROR: flag 'no_such_flag' specified in user-provided string "
            "does not exist\n"
            "ERROR: flag 'notext_test_level' specified in user-provided "
            "string does not exist\n");
  EXPECT_EQ(FLAGS_text_test_level, 4);
}

TEST_F(FlagTextTest, ProgramSections) {
  // Without a recorded argv the program is called "UNKNOWN".
  EXPECT_TRUE(Apply("--text_test_level=1\nother_program\n--text_test_level=2"));
  EXPECT_EQ(FLAGS_text_test_level, 1);
  // "a b" matches nothing, "UNKNOWN" matches the program, so level becomes 5; "other" opens a new
  // section, so text_test_other keeps 0.
  EXPECT_TRUE(
      Apply("a b\nUNKNOWN\n--text_test_level=5\n"
            "other\n--text_test_other=6\n"));
  EXPECT_EQ(FLAGS_text_test_level, 5);
  EXPECT_EQ(FLAGS_text_test_other, 0);
}

TEST_F(FlagTextTest, ErrorsRollBackEveryFlag) {
  std::string errors;
  EXPECT_FALSE(
      Apply("--text_test_name=changed\n--text_test_other=x\n"
            "--text_test_level=y",
            &errors));
  EXPECT_THAT(errors, HasSubstr("ERROR: Illegal value 'y'"));
  // Errors come out ordered by flag name, so text_test_level precedes text_test_other though other
  // fails first in the text.
  EXPECT_LT(errors.find("'text_test_level'"), errors.find("'text_test_other'"));
  // text_test_name was set validly, yet the failure restores it too.
  EXPECT_EQ(FLAGS_text_test_name, "");
  EXPECT_EQ(FLAGS_text_test_level, 0);
}

TEST_F(FlagTextTest, FlagFilesInline) {
  const std::string inner = WriteFile("inner",
                                      "--text_test_level=7\n"
                                      "--text_test_other=7\n");
  // Order matters: level goes 1 then 7 from the file; other goes 7 from the file then 8 from the
  // line after it.
  EXPECT_TRUE(Apply("--text_test_level=1\n--flagfile=" + inner +
                    "\n--text_test_other=8\n"));
  EXPECT_EQ(FLAGS_text_test_level, 7);
  EXPECT_EQ(FLAGS_text_test_other, 8);
  EXPECT_TRUE(ApplyFlagFile(inner.c_str(), nullptr, false));
}

TEST_F(FlagTextTest, RecursionAndBadFilesFailAndRollBack) {
  const std::string self = dir_ + "self";
  // The file sets level to 2 before including itself; the rollback must bring it back to 0.
  WriteFile("self", "--text_test_level=2\n--flagfile=" + self + "\n");
  const std::string a = dir_ + "a", b = dir_ + "b";
  WriteFile("a", "--flagfile=" + b + "\n");
  WriteFile("b", "--flagfile=" + a + "\n");
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"--flagfile=" + self, "includes itself"},
      {"--flagfile=" + a, "includes itself"},
      {"--flagfile=/dev/zero", "larger than 16 MiB"},
      {"--flagfile=" + dir_ + "missing", "No such file or directory"},
      {"--fromenv=fromenv", "infinite recursion"},
      {"--fromenv=flagfile", "infinite recursion"},
  };
  for (const auto& c : cases) {
    std::string errors;
    EXPECT_FALSE(Apply(c.text, &errors)) << c.text;
    EXPECT_THAT(errors, HasSubstr(c.error)) << c.text;
    EXPECT_EQ(FLAGS_text_test_level, 0) << c.text;
  }
}

TEST_F(FlagTextTest, Environment) {
  // Environment changes here are not undone after the test.
  setenv("FLAGS_text_test_level", "9", 1);
  setenv("FLAGS_text_test_other", "tryfromenv", 1);
  unsetenv("FLAGS_text_test_name");
  std::string errors;
  // An unset variable under tryfromenv is no error.
  EXPECT_TRUE(Apply("--tryfromenv=text_test_level,text_test_name"));
  EXPECT_EQ(FLAGS_text_test_level, 9);
  EXPECT_FALSE(Apply("--fromenv=text_test_name", &errors));
  EXPECT_THAT(errors, HasSubstr("ERROR: FLAGS_text_test_name not found in "
                                "environment\n"));
  // FLAGS_text_test_other holds "tryfromenv", which is refused as recursion.
  EXPECT_FALSE(Apply("--fromenv=text_test_other", &errors));
  EXPECT_THAT(errors, HasSubstr("infinite recursion on environment flag "
                                "'tryfromenv'"));
  EXPECT_FALSE(Apply("--fromenv=text_test_nothing", &errors));
  EXPECT_THAT(errors, HasSubstr("Unknown command line flag "
                                "'text_test_nothing' (via --fromenv"));
  // undefok clears the unknown-name error that tryfromenv recorded.
  EXPECT_TRUE(
      Apply("--undefok=text_test_nothing\n"
            "--tryfromenv=text_test_nothing"));
}

TEST_F(FlagTextTest, WritingFlags) {
  const std::string path = dir_ + "written";
  // Removed first because WriteFlagsToFile appends.
  std::remove(path.c_str());
  ASSERT_TRUE(WriteFlagsToFile(path.c_str(), "prog"));
  ASSERT_TRUE(WriteFlagsToFile(path.c_str(), nullptr));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  // "prog" appears only at the very start: the second call passed no program name.
  EXPECT_EQ(text.rfind("prog\n", 0), 0u);
  EXPECT_EQ(text.find("prog\n", 1), std::string::npos);
  EXPECT_THAT(text, HasSubstr("--text_test_level=0\n"));
  EXPECT_EQ(text.find("--flagfile="), std::string::npos);
  EXPECT_THAT(FlagsAsText(), HasSubstr("--flagfile=\n"));
  // A path in a missing directory cannot be opened, the only case that returns false.
  EXPECT_FALSE(WriteFlagsToFile((dir_ + "no/such/dir").c_str(), nullptr));
}

TEST_F(FlagTextTest, FatalErrorsExit) {
  // With fatal errors the bad value prints its error and the process exits with code 1.
  EXPECT_EXIT(ApplyFlagText("--text_test_level=x", nullptr, true),
              ::testing::ExitedWithCode(1), "Illegal value 'x'");
}

}  // namespace
}  // namespace base
