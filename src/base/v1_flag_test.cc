/*
 * Tests V1 flags through Abseil's registry, driving parsing through
 * PrivateHandleAccessor::ParseFrom as the registry's own parser does. It covers type texts,
 * setting modes, lazy modified detection, validators, save and restore, retired names, argument
 * recording and environment readers. Two flags are registered by hand: one with a
 * namespace-qualified type text and one with an unknown type. Tests that change flags hold an
 * absl::FlagSaver so later tests see the defaults again.
 */
#include "base/v1_flag.h"

#include <cmath>
#include <string>

#include "absl/flags/internal/private_handle_accessor.h"
#include "absl/flags/reflection.h"
#include "base/commandlineflags.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

BASE_DEFINE_V1_FLAG(bool, v1_test_bool, false, "a bool");
BASE_DEFINE_V1_FLAG(int32, v1_test_int32, 7, "an int32");
BASE_DEFINE_V1_FLAG(int64, v1_test_int64, -1, "an int64");
BASE_DEFINE_V1_FLAG(uint64, v1_test_uint64, 5, "a uint64");
BASE_DEFINE_V1_FLAG(double, v1_test_double, 1.5, "a double");
BASE_DEFINE_V1_FLAG(string, v1_test_string, "dflt", "a string");

// Registered directly rather than by macro, so the type text "std::string" exercises the colon
// stripping in OpsForTypeText.
std::string FLAGS_v1_test_qualified = "q";
std::string FLAGS_v1_test_qualified_default = "q";
static base::V1FlagRegistration qualified_registration(
    "v1_test_qualified", "std::string", "qualified", __FILE__,
    &FLAGS_v1_test_qualified, &FLAGS_v1_test_qualified_default);

// "float" is not one of the six texts, so this flag gets the unknown-type operations: empty type
// name, empty value and no parsing.
float FLAGS_v1_test_float = 1;
float FLAGS_v1_test_float_default = 1;
static base::V1FlagRegistration float_registration(
    "v1_test_float", "float", "unknown type", __FILE__, &FLAGS_v1_test_float,
    &FLAGS_v1_test_float_default);

namespace base {
namespace {

using absl::flags_internal::FlagSettingMode;
using absl::flags_internal::kCommandLine;
using absl::flags_internal::kProgrammaticChange;
using absl::flags_internal::PrivateHandleAccessor;
using absl::flags_internal::SET_FLAG_IF_DEFAULT;
using absl::flags_internal::SET_FLAGS_DEFAULT;
using absl::flags_internal::SET_FLAGS_VALUE;

CommandLineV1Flag& Flag(absl::string_view name) {
  CommandLineV1Flag* flag = AsV1Flag(absl::FindCommandLineFlag(name));
  EXPECT_NE(flag, nullptr) << name;
  return *flag;
}

// Going through the private ParseFrom lets a test choose mode and source. The default source is
// programmatic, which leaves the command-line bit alone.
bool Set(absl::string_view name, absl::string_view value,
         FlagSettingMode mode = SET_FLAGS_VALUE, std::string* error = nullptr,
         absl::flags_internal::ValueSource source = kProgrammaticChange) {
  std::string ignored;
  return PrivateHandleAccessor::ParseFrom(*absl::FindCommandLineFlag(name),
                                          value, mode, source,
                                          error ? *error : ignored);
}

TEST(V1FlagTest, TypeTexts) {
  const struct {
    const char* name;
    const char* type;
    const char* current;
  } cases[] = {
      {"v1_test_bool", "bool", "false"},
      {"v1_test_int32", "int32", "7"},
      {"v1_test_int64", "int64", "-1"},
      {"v1_test_uint64", "uint64", "5"},
      {"v1_test_double", "double", "1.5"},
      {"v1_test_string", "string", "dflt"},
      {"v1_test_qualified", "string", "q"},
      {"v1_test_float", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Flag(c.name).Typename(), c.type) << c.name;
    EXPECT_EQ(Flag(c.name).CurrentValue(), c.current) << c.name;
  }
  EXPECT_TRUE(absl::FindCommandLineFlag("v1_test_int32")->IsOfType<int32_t>());
  EXPECT_EQ(absl::FindCommandLineFlag("v1_test_string")
                ->TryGet<std::string>()
                .value_or(""),
            "dflt");
  std::string error;
  // The float flag has no parse function, so every set fails.
  EXPECT_FALSE(Set("v1_test_float", "2", SET_FLAGS_VALUE, &error));
  EXPECT_FALSE(Flag("v1_test_float").IsAbseilFlag());
}

TEST(V1FlagTest, Modes) {
  absl::FlagSaver saver;
  CommandLineV1Flag& flag = Flag("v1_test_int32");
  EXPECT_FALSE(flag.IsModified());
  // Default mode on an unmodified flag moves both values.
  EXPECT_TRUE(Set("v1_test_int32", "9", SET_FLAGS_DEFAULT));
  EXPECT_EQ(FLAGS_v1_test_int32, 9);
  EXPECT_EQ(FLAGS_v1_test_int32_default, 9);
  // Default mode never sets the modified bit, and current still equals the default, so the bit
  // stays clear.
  EXPECT_FALSE(flag.IsModified());
  // If-default sets an unmodified flag once.
  std::string error;
  // While the flag is unmodified, if-default mode still parses, so a bad text fails with the
  // illegal-value message.
  EXPECT_FALSE(Set("v1_test_int32", "x", SET_FLAG_IF_DEFAULT, &error));
  EXPECT_EQ(error,
            "Illegal value 'x' specified for int32 flag "
            "'v1_test_int32'");
  EXPECT_TRUE(Set("v1_test_int32", "10", SET_FLAG_IF_DEFAULT));
  // Ignored: the first if-default set marked the flag modified, so "11" is never parsed.
  EXPECT_TRUE(Set("v1_test_int32", "11", SET_FLAG_IF_DEFAULT));
  EXPECT_EQ(FLAGS_v1_test_int32, 10);
  EXPECT_TRUE(flag.IsModified());
  // Default mode on a modified flag only changes the default.
  EXPECT_TRUE(Set("v1_test_int32", "12", SET_FLAGS_DEFAULT));
  EXPECT_EQ(FLAGS_v1_test_int32, 10);
  EXPECT_EQ(flag.DefaultValue(), "12");
  EXPECT_FALSE(FlagSpecifiedOnCommandLine("v1_test_int32"));
  // Only a set whose source is kCommandLine marks the flag as given on the command line.
  EXPECT_TRUE(
      Set("v1_test_int32", "13", SET_FLAGS_VALUE, nullptr, kCommandLine));
  EXPECT_TRUE(FlagSpecifiedOnCommandLine("v1_test_int32"));
}

TEST(V1FlagTest, DirectAssignmentCountsAsModified) {
  absl::FlagSaver saver;
  CommandLineV1Flag& flag = Flag("v1_test_string");
  FLAGS_v1_test_string = "dflt";
  flag.UpdateModifiedBit();
  EXPECT_FALSE(flag.IsModified());
  // The direct assignment bypasses the flag. IsModified becomes true only after LookUpFlagInfo has
  // run, which shows the lookup refreshes the bit.
  FLAGS_v1_test_string = "other";
  CommandLineFlagInfo info;
  ASSERT_TRUE(LookUpFlagInfo("v1_test_string", &info));
  EXPECT_FALSE(info.is_default);
  EXPECT_TRUE(flag.IsModified());
}

bool AcceptNonNegative(const char*, int32_t value) { return value >= 0; }
bool AcceptAnything(const char*, int32_t) { return true; }
bool RejectTrue(const char*, bool value) { return !value; }

TEST(V1FlagTest, Validators) {
  absl::FlagSaver saver;
  EXPECT_TRUE(
      RegisterValidateFunction(&FLAGS_v1_test_int32, AcceptNonNegative));
  // Registering the same validator twice succeeds, but a different one is refused, and so is an
  // address no flag uses.
  EXPECT_TRUE(
      RegisterValidateFunction(&FLAGS_v1_test_int32, AcceptNonNegative));
  EXPECT_FALSE(RegisterValidateFunction(&FLAGS_v1_test_int32, AcceptAnything));
  int32_t not_a_flag = 0;
  EXPECT_FALSE(RegisterValidateFunction(&not_a_flag, AcceptAnything));
  std::string error;
  EXPECT_FALSE(Set("v1_test_int32", "-3", SET_FLAGS_VALUE, &error));
  EXPECT_EQ(error,
            "Failed validation of new value '-3' for flag "
            "'v1_test_int32'");
  // SetV1Flag reports a rejected value with an empty string and leaves the variable at its default
  // of 7.
  EXPECT_EQ(SetV1Flag("v1_test_int32", "-3"), "");
  EXPECT_EQ(FLAGS_v1_test_int32, 7);
  EXPECT_EQ(SetV1Flag("v1_test_int32", "4"), "v1_test_int32 set to 4\n");
  // Clearing with null lets later tests set the flag unvalidated.
  EXPECT_TRUE(RegisterValidateFunction(
      &FLAGS_v1_test_int32,
      static_cast<bool (*)(const char*, int32_t)>(nullptr)));

  EXPECT_TRUE(RegisterValidateFunction(&FLAGS_v1_test_bool, RejectTrue));
  // The message shows the unparsed value "true", not the typed "yes".
  EXPECT_FALSE(Set("v1_test_bool", "yes", SET_FLAGS_VALUE, &error));
  EXPECT_EQ(error,
            "Failed validation of new value 'true' for flag "
            "'v1_test_bool'");
  EXPECT_TRUE(RegisterValidateFunction(
      &FLAGS_v1_test_bool, static_cast<bool (*)(const char*, bool)>(nullptr)));
}

TEST(V1FlagTest, SaveAndRestore) {
  ::testing::internal::CaptureStderr();
  {
    absl::FlagSaver saver;
    EXPECT_TRUE(Set("v1_test_double", "2.5"));
    // The value is back at 1.5, but the counter has moved, so this saver's restore logs a line.
    // The second saver sees no change and logs nothing, hence exactly one "Restore" in the output.
    EXPECT_TRUE(Set("v1_test_double", "1.5"));
  }
  {
    absl::FlagSaver saver;  // nothing changed: restores silently
  }
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, ::testing::HasSubstr(
                       "] Restore saved value of v1_test_double to: 1.5\n"));
  EXPECT_EQ(out.find("Restore"), out.rfind("Restore"));
  // Restore also put back the saved modified bit, which was false.
  EXPECT_FALSE(Flag("v1_test_double").IsModified());
  // NaN differs even from itself.
  EXPECT_TRUE(Set("v1_test_double", "nan"));
  EXPECT_TRUE(std::isnan(FLAGS_v1_test_double));
  // Put back by hand, since no saver covers this part of the test.
  FLAGS_v1_test_double = 1.5;
}

TEST(V1FlagTest, RetiredNamesAreKnownButNotListed) {
  // A retired name is found in the registry and marked retired, yet LookUpFlagInfo hides it, and
  // setting it fails just as for an unknown name.
  EXPECT_TRUE(RetireV1Int32Flag("v1_test_retired"));
  const absl::CommandLineFlag* flag =
      absl::FindCommandLineFlag("v1_test_retired");
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->IsRetired());
  CommandLineFlagInfo info;
  EXPECT_FALSE(LookUpFlagInfo("v1_test_retired", &info));
  EXPECT_EQ(SetV1Flag("v1_test_retired", "1"), "");
  EXPECT_EQ(SetV1Flag("v1_test_no_such_flag", "1"), "");
}

TEST(FlagSettingTest, ArgumentRecord) {
  // Before any record the queries give "UNKNOWN", empty text and a zero checksum. An empty argv
  // records nothing, and a second record is ignored.
  EXPECT_EQ(FirstArgument(), "UNKNOWN");
  EXPECT_EQ(ProgramShortName(), "UNKNOWN");
  EXPECT_EQ(ArgumentsText(), "");
  EXPECT_EQ(ArgumentsChecksum(), 0u);
  RecordArguments(0, nullptr);
  EXPECT_EQ(FirstArgument(), "UNKNOWN");
  const char* argv[] = {"C:/tools\\bin\\prog.exe", "a", "\xff"};
  RecordArguments(3, argv);
  const char* later[] = {"other"};
  RecordArguments(1, later);
  EXPECT_EQ(FirstArgument(), "C:/tools\\bin\\prog.exe");
  // The short name drops the text up to the "/", and backslashes are not treated as separators.
  EXPECT_EQ(ProgramShortName(), "tools\\bin\\prog.exe");
  EXPECT_EQ(ArgumentsText(), "C:/tools\\bin\\prog.exe a \xff");
  uint32_t sum = 0;
  // The checksum sums the bytes as unsigned char, so high bytes count positively.
  for (unsigned char c : ArgumentsText()) sum += c;
  EXPECT_EQ(ArgumentsChecksum(), sum);
  EXPECT_THAT(RecordedArguments(),
              ::testing::ElementsAre("C:/tools\\bin\\prog.exe", "a", "\xff"));
}

TEST(FlagSettingTest, EnvironmentReaders) {
  setenv("V1_TEST_INT", " 42", 1);
  setenv("V1_TEST_DOUBLE", "2.25", 1);
  setenv("V1_TEST_BOOL", "no", 1);
  unsetenv("V1_TEST_UNSET");
  // A leading space in " 42" is accepted, "no" reads as false, and an unset name gives the
  // fallback.
  EXPECT_EQ(EnvInt32("V1_TEST_INT", 1), 42);
  EXPECT_EQ(EnvInt64("V1_TEST_INT", 1), 42);
  EXPECT_EQ(EnvUint64("V1_TEST_INT", 1), 42u);
  EXPECT_EQ(EnvDouble("V1_TEST_DOUBLE", 1), 2.25);
  EXPECT_FALSE(EnvBool("V1_TEST_BOOL", true));
  EXPECT_TRUE(EnvBool("V1_TEST_UNSET", true));
  EXPECT_EQ(EnvString("V1_TEST_UNSET", "d"), "d");
  EXPECT_EQ(EnvString("V1_TEST_DOUBLE", "d"), "2.25");
}

TEST(FlagSettingDeathTest, BadEnvironmentValueExits) {
  setenv("V1_TEST_MAYBE", "maybe", 1);
  // A text that is not a bool, or a number too large for int32, makes the reader exit with code 1,
  // quoting the name and value.
  EXPECT_EXIT(EnvBool("V1_TEST_MAYBE", true), ::testing::ExitedWithCode(1),
              "^ERROR: error parsing env variable 'V1_TEST_MAYBE' with value "
              "'maybe'");
  setenv("V1_TEST_BIG", "99999999999", 1);
  EXPECT_EXIT(EnvInt32("V1_TEST_BIG", 0), ::testing::ExitedWithCode(1),
              "'99999999999'");
}

TEST(FlagSettingTest, ReportErrorCutsLongTexts) {
  ::testing::internal::CaptureStderr();
  // A 300-character text plus "|" comes out as 254 characters, so the formatted message is cut and
  // the "|" is lost.
  ReportError("%s|", std::string(300, 'x').c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(254, 'x'));
}

TEST(FlagSettingTest, LoggingFlagsAreV1Flags) {
  for (const char* name :
       {"logtostderr", "alsologtostderr", "stderrthreshold",
        "symbolize_stacktrace", "skip_address_map", "silent_init"}) {
    // Every listed logging flag must be a V1 flag; Filename reports the normalized path.
    CommandLineV1Flag* flag = AsV1Flag(absl::FindCommandLineFlag(name));
    ASSERT_NE(flag, nullptr) << name;
  }
  EXPECT_EQ(Flag("stderrthreshold").Typename(), "int32");
  EXPECT_EQ(Flag("logtostderr").Filename(), "base/logging.cc");
}

}  // namespace
}  // namespace base
