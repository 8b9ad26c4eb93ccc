/*
 * Checks help entry formatting, flag lookup and listing, the fatal lookup, the usage configuration
 * helpers and the BuildInfo accessors. Two V1 int32 flags are registered with file names "a/b/c"
 * and "a/b" so the sorted listing must place them next to each other, and one Abseil string flag
 * shows how a flag without V1 type data is reported. The usage tests set the invocation name to
 * "/usr/bin/prog" first, since main-file matching and the version text depend on it.
 */
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/internal/program_name.h"
#include "base/build_info.h"
#include "base/commandlineflags.h"
#include "base/flag_usage_config.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

ABSL_FLAG(std::string, help_test_abseil_string, "x", "an Abseil flag");

namespace base {
namespace {

using ::testing::HasSubstr;

int32_t g_in_ab = 0, g_in_ab_default = 0;
int32_t g_in_abc = 0, g_in_abc_default = 0;
V1FlagRegistration in_abc("help_test_in_abc", "int32", "", "a/b/c", &g_in_abc,
                          &g_in_abc_default);
V1FlagRegistration in_ab("help_test_in_ab", "int32", "", "a/b", &g_in_ab,
                         &g_in_ab_default);

// An empty current_value marks the entry as default, so only calls passing a non-empty fifth
// argument expect a "currently:" piece.
CommandLineFlagInfo Info(std::string name, std::string type,
                         std::string description, std::string default_value,
                         std::string current_value = "") {
  CommandLineFlagInfo info;
  info.name = std::move(name);
  info.type = std::move(type);
  info.description = std::move(description);
  info.default_value = std::move(default_value);
  info.is_default = current_value.empty();
  info.current_value = std::move(current_value);
  return info;
}

// The p and q cases straddle the 80-column edge: p's text fits on the first line and pushes "type:
// int32" onto a continuation line, while q's text itself breaks after "thirteen" at column 79.
TEST(FlagHelpTest, HelpEntries) {
  const std::string long_word(90, 'w');
  const struct {
    CommandLineFlagInfo info;
    std::string entry;
  } cases[] = {
      {Info("n", "int32", "d", "1"), "    -n (d) type: int32 default: 1\n"},
      {Info("s", "string", "d", ""), "    -s (d) type: string default: \"\"\n"},
      {Info("s", "string", "d", "a", "b"),
       "    -s (d) type: string default: \"a\" currently: \"b\"\n"},
      {Info("r", "", "registry flag", "x"),
       "    -r (registry flag) default: x\n"},
      {Info("w", "bool", long_word, "true"),
       // Breaks at the last blank it can; the word itself is never cut.
       "    -w\n      (" + long_word + ")\n      type: bool default: true\n"},
      {Info("l", "bool", "first line\nsecond line", "false"),
       "    -l (first line\n      second line) type: bool default: false\n"},
      {Info("p", "int32",
            "one two three four five six seven eight nine ten eleven twelve",
            "0"),
       "    -p (one two three four five six seven eight nine ten eleven "
       "twelve)\n      type: int32 default: 0\n"},
      {Info("q", "int32",
            "one two three four five six seven eight nine ten eleven twelve "
            "thirteen fourteen",
            "0"),
       "    -q (one two three four five six seven eight nine ten eleven "
       "twelve thirteen\n      fourteen) type: int32 default: 0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlagHelpEntry(c.info), c.entry);
}

TEST(FlagHelpTest, LookUpAndListing) {
  CommandLineFlagInfo info;
  EXPECT_FALSE(LookUpFlagInfo("", &info));
  EXPECT_FALSE(LookUpFlagInfo("help_test_missing", &info));
  ASSERT_TRUE(LookUpFlagInfo("help_test_abseil_string", &info));
  // A flag without V1 type data reports an empty type, no validator and a null flag_ptr.
  EXPECT_EQ(info.type, "");
  EXPECT_EQ(info.default_value, "x");
  EXPECT_FALSE(info.has_validator_fn);
  EXPECT_EQ(info.flag_ptr, nullptr);
  ASSERT_TRUE(LookUpFlagInfo("help_test_in_ab", &info));
  EXPECT_EQ(info.flag_ptr, &g_in_ab);
  EXPECT_EQ(info.filename, "a/b");

  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  int ab = -1, abc = -1;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i].name == "help_test_in_ab") ab = static_cast<int>(i);
    if (flags[i].name == "help_test_in_abc") abc = static_cast<int>(i);
    if (i > 0) {
      EXPECT_LE(flags[i - 1].filename, flags[i].filename);
    }
  }
  // Relies on no other registered flag's file name sorting between "a/b" and "a/b/c".
  EXPECT_EQ(ab + 1, abc);
}

TEST(FlagHelpDeathTest, MissingFlagIsFatal) {
  EXPECT_DEATH(FlagInfoOrFatal("help_test_missing"),
               "Flag 'help_test_missing' does not exist.");
}

// The cases expect backslashes turned into slashes, everything through the last "src/" dropped,
// and leading slashes removed when there is no such marker.
TEST(UsageConfigTest, NormalizedFileNames) {
  const struct {
    const char* file;
    const char* shown;
  } cases[] = {
      {"C:\\work\\src\\base\\logging.cc", "base/logging.cc"},
      {"/x/src/y/src/base/logging", "base/logging"},
      {"///no/marker.cc", "no/marker.cc"},
      {"/src/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFlagFilename(c.file), c.shown);
}

TEST(UsageConfigTest, MainFilesAndPackages) {
  absl::flags_internal::SetProgramInvocationName("/usr/bin/prog");
  const struct {
    const char* file;
    bool main;
  } cases[] = {
      {"dir/prog.x", true},     {"prog-main.x", true},
      {"a\\prog_main.x", true}, {"dir/prog.x.bak", true},
      {"dir/progx.x", false},   {"prog", false},
      {"other/main.x", false},
  };
  // The cases expect a main file to have the program name as its base name, after a slash or
  // backslash, optionally followed by "-main" or "_main", and then a dot; "prog" alone and "progx"
  // do not match.
  for (const auto& c : cases) {
    EXPECT_EQ(ContainsHelpshortFlags(c.file), c.main) << c.file;
  }
  // Only src/bindings/ is expected as a package directory, so files under src/base/ are not
  // package files.
  const std::set<std::string> dirs = GetCandidatePackageDirs();
  EXPECT_THAT(dirs, ::testing::ElementsAre("src/bindings/"));
  EXPECT_TRUE(ContainsHelppackageFlags("src/bindings/x.cc"));
  EXPECT_FALSE(ContainsHelppackageFlags("src/base/x.cc"));
}

TEST(UsageConfigTest, VersionText) {
  absl::flags_internal::SetProgramInvocationName("/usr/bin/prog");
  const std::string text = BuildVersionText();
  // rfind at position 0 only matches at the start, so this checks that the text begins with the
  // short program name and a newline.
  EXPECT_EQ(text.rfind("prog\n", 0), 0u);
  for (const char* line :
       {"\nBuilt by ", "\nBuilt as //src/bindings:orvik",
        "\nBuild tool: ", "\nBuild target ", "\nBuilt with --verifiable=false",
        "\nBuild FDO type: none", "\nBuild LTO type: none",
        "\nNo package manager version information is available.\n"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
}

BuildData EmptyBuild() {
  BuildData data = {};
  return data;
}

TEST(BuildInfoTest, Accessors) {
  BuildData data = EmptyBuild();
  // A zeroed BuildData reports "<unknown>" and -1; a changelist of -1 instead gives an empty text.
  EXPECT_EQ(BuildInfo(data).Changelist(), "<unknown>");
  EXPECT_EQ(BuildInfo(data).ChangelistAsInt(), -1);
  data.changelist = -1;
  EXPECT_EQ(BuildInfo(data).Changelist(), "");
  data.changelist = (int64_t{1} << 32) + 5;
  std::snprintf(data.changelist_text, sizeof(data.changelist_text), "cl");
  EXPECT_EQ(BuildInfo(data).Changelist(), "cl");
  // Only the low 32 bits count: (1 << 32) + 5 is read back as 5, while Changelist returns the
  // stored text "cl".
  EXPECT_EQ(BuildInfo(data).ChangelistAsInt(), 5);
  const struct {
    int32_t stored;
    BuildClientState state;
    const char* text;
  } states[] = {{1, BuildClientState::kMint, "mint"},
                {0, BuildClientState::kModified, "modified"},
                {7, BuildClientState::kUnknown, "unknown"}};
  // Stored 1 and 0 map to mint and modified; 7 reads as unknown.
  for (const auto& s : states) {
    data.client_state = s.stored;
    EXPECT_EQ(BuildInfo(data).ClientState(), s.state);
    EXPECT_EQ(BuildInfo(data).ClientStateText(), s.text);
  }
  EXPECT_EQ(BuildInfo(data).BuildLabel(), "");
  EXPECT_EQ(BuildInfo().TargetLabel(), "//src/bindings:orvik");
  EXPECT_GT(BuildInfo().BuildTimestamp(), 0);
}

}  // namespace
}  // namespace base
