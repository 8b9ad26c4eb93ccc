/*
 * Drives the V1 parse entry points on argv arrays built by Args and checks the rearranged argv,
 * the parsed flag values, the argument record and the exit paths. The tests that set flags hold an
 * absl::FlagSaver so the values are restored when they end. Failures are death tests: an unknown
 * flag, a bad value and a flag file naming itself each exit with status 1.
 */
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/commandlineflags.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

BASE_DEFINE_V1_FLAG(int32, parse_test_v, 0, "a level");
BASE_DEFINE_V1_FLAG(bool, parse_test_switch, false, "a switch");

namespace base {
namespace {

using ::testing::ElementsAre;

// An argv whose strings outlive the parse; the parser only moves pointers.
class Args {
 public:
  // pointers_ holds one char* per string, so argv_ can move and shrink while original() still sees
  // the starting array.
  explicit Args(std::vector<std::string> args) : storage_(std::move(args)) {
    for (std::string& arg : storage_) pointers_.push_back(arg.data());
    argc_ = static_cast<int>(pointers_.size());
    argv_ = pointers_.data();
  }
  std::vector<std::string> Remaining() const {
    return std::vector<std::string>(argv_, argv_ + argc_);
  }
  int* argc() { return &argc_; }
  char*** argv() { return &argv_; }
  char** original() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
  int argc_;
  char** argv_;
};

TEST(FlagParsingTest, RemoveFlags) {
  absl::FlagSaver saver;
  Args args({"prog", "--parse_test_v=2", "a", "b"});
  EXPECT_EQ(ParseV1CommandLineFlags(args.argc(), args.argv(), true), 1);
  EXPECT_THAT(args.Remaining(), ElementsAre("prog", "a", "b"));
  // Removal leaves argv pointing one slot in, at the tail where the three positional pointers now
  // sit.
  EXPECT_EQ(*args.argv(), args.original() + 1);
  EXPECT_EQ(FLAGS_parse_test_v, 2);
  EXPECT_TRUE(FlagSpecifiedOnCommandLine("parse_test_v"));
  // Recorded once, by the first parse.
  EXPECT_EQ(ArgumentsText(), "prog --parse_test_v=2 a b");
  Args again({"other", "x"});
  ParseV1CommandLineFlags(again.argc(), again.argv(), true);
  EXPECT_EQ(FirstArgument(), "prog");
}

TEST(FlagParsingTest, KeepFlagsInFront) {
  absl::FlagSaver saver;
  Args args({"prog", "a", "--parse_test_v=2", "b", "--parse_test_switch"});
  // 3 is the index of the first positional argument once the two flags are moved in front of "a"
  // and "b".
  EXPECT_EQ(ParseV1CommandLineNonHelpFlags(args.argc(), args.argv(), false), 3);
  EXPECT_THAT(args.Remaining(), ElementsAre("prog", "--parse_test_v=2",
                                            "--parse_test_switch", "a", "b"));
  EXPECT_TRUE(FLAGS_parse_test_switch);
}

TEST(FlagParsingTest, NoFlagsLeavesTheArrayAlone) {
  for (bool remove : {true, false}) {
    Args args({"prog", "a", "b"});
    EXPECT_EQ(ParseV1CommandLineFlags(args.argc(), args.argv(), remove), 1);
    EXPECT_THAT(args.Remaining(), ElementsAre("prog", "a", "b"));
  }
}

TEST(FlagParsingTest, NothingToParse) {
  int argc = 0;
  char** argv = nullptr;
  EXPECT_EQ(ParseV1CommandLineFlags(&argc, &argv, true), 0);
  ParseV1CommandLineFlagsStrict(&argc, &argv);
}

TEST(FlagParsingTest, ReparsingIgnoresUnknownFlags) {
  // Makes undefined flags be dropped from argv instead of aborting the parse.
  AllowFlagReparsing();
  Args args({"prog", "--parse_test_unknown=1", "a"});
  EXPECT_EQ(ParseV1CommandLineFlags(args.argc(), args.argv(), true), 1);
  EXPECT_THAT(args.Remaining(), ElementsAre("prog", "a"));
}

TEST(FlagParsingDeathTest, Failures) {
  const std::string dir = ::testing::TempDir();
  const std::string self = dir + "parse_test_self";
  // The file sets a flag and then names itself as a flag file, which the chain check rejects
  // before the library reads it.
  std::ofstream(self) << "--parse_test_v=1\n--flagfile=" << self << "\n";
  const struct {
    std::vector<std::string> args;
    const char* output;
  } cases[] = {
      {{"prog", "--parse_test_unknown=1"}, "parse_test_unknown"},
      {{"prog", "--parse_test_v=x"}, "Illegal value 'x'"},
      {{"prog", "--flagfile=" + self}, "includes itself"},
  };
  for (const auto& c : cases) {
    // Each case runs in a child process, which must exit with status 1 and print the expected text
    // on stderr.
    EXPECT_EXIT(
        {
          Args args(c.args);
          ParseV1CommandLineFlagsStrict(args.argc(), args.argv());
        },
        ::testing::ExitedWithCode(1), c.output);
  }
  std::remove(self.c_str());
}

TEST(FlagParsingDeathTest, HelpIsLeftForHandleHelpFlags) {
  // The non-help parse leaves --help unhandled, so "parsed" is printed and HandleHelpFlags is what
  // ends the process with status 1.
  EXPECT_EXIT(
      {
        Args args({"prog", "--help"});
        ParseV1CommandLineNonHelpFlags(args.argc(), args.argv(), true);
        std::fputs("parsed\n", stderr);
        HandleHelpFlags();
      },
      ::testing::ExitedWithCode(1), "parsed\n");
}

}  // namespace
}  // namespace base
