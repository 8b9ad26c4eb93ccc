#ifndef ORVIK_BASE_COMMANDLINEFLAGS_H_
#define ORVIK_BASE_COMMANDLINEFLAGS_H_

// The V1 flag layer on Abseil's flag registry: defining V1 flags, setting
// flags by name, from the environment and from flag text, listing them and
// printing help, and parsing a command line.
//
//   BASE_DEFINE_V1_FLAG(int32, retries, 3, "How often to retry");
//   ...
//   if (attempt < FLAGS_retries) ...

#include <cstdint>
#include <string>
#include <vector>

#include "absl/flags/internal/commandlineflag.h"
#include "absl/strings/string_view.h"

namespace base {

// --- Definition and validation ---------------------------------------------

// Constructing one registers a V1 flag; it holds nothing.
class V1FlagRegistration {
 public:
  V1FlagRegistration(const char* name, const char* type, const char* help,
                     const char* file, void* current, void* default_value);
};

// Registers the flag whose variables are `current` and `default_value`
// (holding the same value). `type` is "bool", "int32", "int64", "uint64",
// "double" or "string", optionally qualified ("ns::string"). An unknown
// type is logged and the flag can then be neither read nor set as text.
V1FlagRegistration& RegisterV1Flag(V1FlagRegistration& registration,
                                   const char* name, const char* type,
                                   const char* help, const char* file,
                                   void* current, void* default_value);

// Registers a retired name of the given value type: accepted and ignored.
bool RetireV1BoolFlag(const char* name);
bool RetireV1Int32Flag(const char* name);
bool RetireV1Int64Flag(const char* name);
bool RetireV1Uint64Flag(const char* name);
bool RetireV1DoubleFlag(const char* name);
bool RetireV1StringFlag(const char* name);

// Attaches a validator to the V1 flag whose current-value variable is at
// `address`. A second, different validator is refused; null clears it.
bool RegisterValidateFunction(const bool* address,
                              bool (*validator)(const char*, bool));
bool RegisterValidateFunction(const int32_t* address,
                              bool (*validator)(const char*, int32_t));
bool RegisterValidateFunction(const int64_t* address,
                              bool (*validator)(const char*, int64_t));
bool RegisterValidateFunction(const uint64_t* address,
                              bool (*validator)(const char*, uint64_t));
bool RegisterValidateFunction(const double* address,
                              bool (*validator)(const char*, double));
bool RegisterValidateFunction(const std::string* address,
                              bool (*validator)(const char*,
                                                const std::string&));

// --- Arguments, setting by name, environment --------------------------------

// Keeps argv once; later calls do nothing. argc <= 0 or a null argv records
// nothing.
void RecordArguments(int argc, const char* const* argv);
const std::vector<std::string>& RecordedArguments();
std::string ArgumentsText();
// argv[0], or "UNKNOWN" before RecordArguments.
std::string FirstArgument();
uint32_t ArgumentsChecksum();
std::string ProgramShortName();

// "<name> set to <value>\n", or empty when the name is unknown or the value
// is refused (reported as a usage error).
std::string SetV1FlagWithMode(absl::string_view name, absl::string_view value,
                              absl::flags_internal::FlagSettingMode mode);
std::string SetV1Flag(absl::string_view name, absl::string_view value);
bool FlagSpecifiedOnCommandLine(absl::string_view name);

// The variable parsed as a flag of the type, or `default_value` when unset.
// A value that does not parse ends the process with status 1.
bool EnvBool(const char* name, bool default_value);
int32_t EnvInt32(const char* name, int32_t default_value);
int64_t EnvInt64(const char* name, int64_t default_value);
uint64_t EnvUint64(const char* name, uint64_t default_value);
double EnvDouble(const char* name, double default_value);
std::string EnvString(const char* name, const std::string& default_value);

// printf-style to stderr, at most 254 characters, then flushed.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- Flag text and flag files -----------------------------------------------

// Applies flag text (one setting per line, '#' comments, program sections),
// following "flagfile", "fromenv" and "tryfromenv". All or nothing: on an
// error every flag is put back and the errors are printed; with
// `errors_are_fatal` the process then exits with status 1.
bool ApplyFlagText(absl::string_view text, const char* program_name,
                   bool errors_are_fatal);
bool ApplyFlagFile(const char* file_name, const char* program_name,
                   bool errors_are_fatal);
// Appends "--name=value" lines for every flag but "flagfile".
bool WriteFlagsToFile(const char* file_name, const char* program_name);
std::string FlagsAsText();

// --- Listing and help -------------------------------------------------------

struct CommandLineFlagInfo {
  std::string name;
  std::string type;  // empty for the registry's own flags
  std::string description;
  std::string current_value;
  std::string default_value;
  std::string filename;
  bool has_validator_fn = false;
  bool is_default = true;
  const void* flag_ptr = nullptr;  // a V1 flag's current-value variable
};

bool LookUpFlagInfo(absl::string_view name, CommandLineFlagInfo* info);
// Stops the process when there is no such flag.
CommandLineFlagInfo FlagInfoOrFatal(absl::string_view name);
// Every flag but retired ones, by file name, then name.
void GetAllFlags(std::vector<CommandLineFlagInfo>* flags);
// "    -name (description) type: ... default: ..." wrapped at 80 columns.
std::string FlagHelpEntry(const CommandLineFlagInfo& info);
void PrintFlagsHelp(const char* program_name);
void PrintFlagsHelpMatching(const char* program_name, const char* filter);
// Handles the usage flags; ends the process when one asked for output.
int HandleHelpFlags();

// --- Command-line parsing ---------------------------------------------------

// Parses argv into the flags and rearranges it: with `remove_flags` only the
// program name and positional arguments remain; otherwise the flags move
// to the front. Returns the index of the first positional argument. Bad
// flags end the process.
int ParseV1CommandLineFlags(int* argc, char*** argv, bool remove_flags);
// As above, leaving the usage flags for HandleHelpFlags.
int ParseV1CommandLineNonHelpFlags(int* argc, char*** argv, bool remove_flags);
// Undefined flags are always fatal; the flags are removed.
void ParseV1CommandLineFlagsStrict(int* argc, char*** argv);
// From now on unknown flags are ignored instead of being errors.
void AllowFlagReparsing();
bool FlagReparsingAllowed();

}  // namespace base

// The C++ type of each V1 type word.
#define BASE_V1_FLAG_TYPE_bool bool
#define BASE_V1_FLAG_TYPE_int32 int32_t
#define BASE_V1_FLAG_TYPE_int64 int64_t
#define BASE_V1_FLAG_TYPE_uint64 uint64_t
#define BASE_V1_FLAG_TYPE_double double
#define BASE_V1_FLAG_TYPE_string ::std::string

// Defines FLAGS_<name> and FLAGS_<name>_default in the enclosing namespace
// and registers them. `type` is one of bool, int32, int64, uint64, double,
// string.
#define BASE_DEFINE_V1_FLAG(type, name, default_value, help)          \
  BASE_V1_FLAG_TYPE_##type FLAGS_##name = default_value;              \
  BASE_V1_FLAG_TYPE_##type FLAGS_##name##_default = default_value;    \
  static ::base::V1FlagRegistration base_v1_flag_registration_##name( \
      #name, #type, help, __FILE__, &FLAGS_##name, &FLAGS_##name##_default)

#define BASE_DECLARE_V1_FLAG(type, name) \
  extern BASE_V1_FLAG_TYPE_##type FLAGS_##name

#endif  // ORVIK_BASE_COMMANDLINEFLAGS_H_
