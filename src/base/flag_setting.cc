// The argument record, setting flags by name and reading them from the
// environment.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/private_handle_accessor.h"
#include "absl/flags/internal/program_name.h"
#include "absl/flags/marshalling.h"
#include "absl/flags/reflection.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/commandlineflags.h"

namespace base {
namespace {

// Filled once by RecordArguments; until then the invocation name reads "UNKNOWN" and the other
// fields are empty or zero.
struct ArgumentRecord {
  bool done = false;
  std::string invocation_name = "UNKNOWN";
  std::string command_line;
  uint32_t checksum = 0;
  std::vector<std::string> arguments;
};

ArgumentRecord& Record() {
  // Allocated on first use and never destroyed, so it stays usable by code that runs during static
  // destruction.
  static ArgumentRecord& record = *new ArgumentRecord;
  return record;
}

template <typename T>
T EnvValue(const char* name, T default_value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return default_value;
  T value = default_value;
  std::string error;
  if (absl::ParseFlag(text, &value, &error)) return value;
  ReportError("ERROR: error parsing env variable '%s' with value '%s'%s%s\n",
              name, text, error.empty() ? "" : "; ", error.c_str());
  std::exit(1);
}

}  // namespace

void RecordArguments(int argc, const char* const* argv) {
  ArgumentRecord& record = Record();
  // Only the first call with a non-empty argv records anything; later calls return at once.
  if (record.done || argc <= 0 || argv == nullptr) return;
  record.done = true;
  const char* program = argv[0] == nullptr ? "" : argv[0];
  absl::flags_internal::SetProgramInvocationName(program);
  record.invocation_name = program;
  record.arguments.clear();
  for (int i = 0; i < argc; ++i) {
    // Null entries are kept as empty strings so positions still match argv.
    record.arguments.push_back(argv[i] == nullptr ? "" : argv[i]);
  }
  record.command_line = absl::StrJoin(record.arguments, " ");
  uint32_t sum = 0;
  // A byte sum that wraps modulo 2^32: "ab" gives 97 + 98 = 195.
  for (unsigned char c : record.command_line) sum += c;
  record.checksum = sum;
}

const std::vector<std::string>& RecordedArguments() {
  return Record().arguments;
}

std::string ArgumentsText() { return Record().command_line; }

std::string FirstArgument() { return Record().invocation_name; }

uint32_t ArgumentsChecksum() { return Record().checksum; }

std::string ProgramShortName() {
  const std::string& name = Record().invocation_name;
  // Takes the text after the last slash, or after the last backslash when there is no slash:
  // "/usr/bin/prog" gives "prog".
  size_t separator = name.rfind('/');
  if (separator == std::string::npos) separator = name.rfind('\\');
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

std::string SetV1FlagWithMode(absl::string_view name, absl::string_view value,
                              absl::flags_internal::FlagSettingMode mode) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  // Unknown, retired and unparsable values all return an empty string, so an empty result means
  // the flag was not set.
  if (flag == nullptr || flag->IsRetired()) return std::string();
  std::string error;
  if (!absl::flags_internal::PrivateHandleAccessor::ParseFrom(
          *flag, value, mode, absl::flags_internal::kProgrammaticChange,
          error)) {
    // The parse error is reported as a non-fatal usage error.
    absl::flags_internal::ReportUsageError(error, false);
    return std::string();
  }
  // On success the text names the flag and its new value as the flag prints it, such as "v set to
  // 2\n".
  return absl::StrCat(name, " set to ", flag->CurrentValue(), "\n");
}

std::string SetV1Flag(absl::string_view name, absl::string_view value) {
  return SetV1FlagWithMode(name, value, absl::flags_internal::SET_FLAGS_VALUE);
}

bool FlagSpecifiedOnCommandLine(absl::string_view name) {
  const absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  if (flag == nullptr || flag->IsRetired()) return false;
  return absl::flags_internal::PrivateHandleAccessor::IsSpecifiedOnCommandLine(
      *flag);
}

bool EnvBool(const char* name, bool default_value) {
  return EnvValue(name, default_value);
}

int32_t EnvInt32(const char* name, int32_t default_value) {
  return EnvValue(name, default_value);
}

int64_t EnvInt64(const char* name, int64_t default_value) {
  return EnvValue(name, default_value);
}

uint64_t EnvUint64(const char* name, uint64_t default_value) {
  return EnvValue(name, default_value);
}

double EnvDouble(const char* name, double default_value) {
  return EnvValue(name, default_value);
}

std::string EnvString(const char* name, const std::string& default_value) {
  const char* text = std::getenv(name);
  // No parsing is done, so unlike the other Env readers this one cannot exit.
  return text == nullptr ? default_value : std::string(text);
}

void ReportError(const char* format, ...) {
  char buffer[255];
  va_list arguments;
  va_start(arguments, format);
  // Output is formatted into 255 bytes, so a message longer than 254 characters is cut off.
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  std::fputs(buffer, stderr);
  std::fflush(stderr);
}

}  // namespace base
