// Flag text and flag files.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/declare.h"
#include "absl/flags/flag.h"
#include "absl/flags/internal/private_handle_accessor.h"
#include "absl/flags/internal/registry.h"
#include "absl/flags/internal/usage.h"
#include "absl/flags/reflection.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/commandlineflags.h"
#include "base/logging.h"

// Applies flag settings written as text, one per line, from a string or from files, and writes the
// current flags back out as text. ApplyFlags saves every flag, feeds one FlagTextParser, then
// keeps the result or restores every flag when errors were collected. Process reads the lines and
// hands each known flag to ApplySetting, which re-enters ProcessFiles or ProcessEnvironment when
// the flag it set is flagfile, fromenv or tryfromenv; ProcessFile in turn runs Process on a file's
// contents. Errors from values, files and the environment gather per flag name in the parser and
// are only printed, ordered by name, after the whole text is read.
ABSL_DECLARE_FLAG(std::vector<std::string>, flagfile);
ABSL_DECLARE_FLAG(std::vector<std::string>, fromenv);
ABSL_DECLARE_FLAG(std::vector<std::string>, tryfromenv);
ABSL_DECLARE_FLAG(std::vector<std::string>, undefok);

namespace base {
namespace {

using absl::flags_internal::FlagStateInterface;
using absl::flags_internal::PrivateHandleAccessor;

// Source named in messages for text given directly, and also for the top file of ApplyFlagFile;
// nested files name themselves instead.
constexpr char kUserText[] = "user-provided string";
// Flag files may include flag files, but not without end.
constexpr int kMaxFlagFileDepth = 32;
// 16 << 20 bytes is the 16 MiB named in ProcessFile's error; the check runs before each block is
// appended, so reading stops as soon as the next block would pass it.
constexpr size_t kMaxFlagFileBytes = 16 << 20;
constexpr size_t kReadBlock = 8092;

// Saves every flag; puts them all back on destruction unless told to
// forget.
class FlagStateSaver {
 public:
  // Keeps only flags for which SaveState returns a state; only those can be put back.
  FlagStateSaver() {
    absl::flags_internal::ForEachFlag([this](absl::CommandLineFlag& flag) {
      if (auto state = PrivateHandleAccessor::SaveState(flag)) {
        states_.push_back(std::move(state));
      }
    });
  }
  // Restores every saved flag unless Forget emptied the list, so any return path that skips Forget
  // rolls everything back.
  ~FlagStateSaver() {
    for (const auto& state : states_) state->Restore();
  }
  void Forget() { states_.clear(); }

 private:
  std::vector<std::unique_ptr<FlagStateInterface>> states_;
};

bool IsSpaceChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool IsBoolFlag(const absl::CommandLineFlag& flag) {
  return flag.IsOfType<bool>();
}

// Yields an empty list when the flag does not hold a vector of strings, so the recursion in
// ApplySetting then does nothing.
std::vector<std::string> ListValue(const absl::CommandLineFlag& flag) {
  return flag.TryGet<std::vector<std::string>>().value_or(
      std::vector<std::string>());
}

// Per-run state for one ApplyFlags call: errors keyed by flag name, names that fromenv could not
// find, and the stack of flag files being read.
class FlagTextParser {
 public:
  explicit FlagTextParser(bool errors_are_fatal)
      : errors_are_fatal_(errors_are_fatal) {}

  std::string Process(absl::string_view text, absl::string_view source);
  // Reads `file` and processes it, naming `source` in its messages.
  std::string ProcessFile(const std::string& file, absl::string_view source);
  std::string CollectErrors();

 private:
  std::string ApplySetting(absl::CommandLineFlag& flag,
                           absl::string_view value);
  std::string ProcessEnvironment(const std::vector<std::string>& names,
                                 bool missing_is_error);
  std::string ProcessFiles(const std::vector<std::string>& files);
  // Keeps the first error per name, so a second bad value for the same flag in one run is dropped.
  // Being a std::map, errors_ later joins in name order, not text order.
  void AddError(absl::string_view name, std::string error) {
    std::string& entry = errors_[std::string(name)];
    if (entry.empty()) entry = std::move(error);
  }

  const bool errors_are_fatal_;
  std::map<std::string, std::string> errors_;
  // Only the keys matter: CollectErrors uses them to decide which errors undefok may clear.
  std::map<std::string, std::string> undefined_;
  // Files currently being read, outermost first; ProcessFile pushes before and pops after
  // processing a file's lines.
  std::vector<std::string> open_files_;
};

std::string FlagTextParser::Process(absl::string_view text,
                                    absl::string_view source) {
  std::string report;
  bool apply = true;
  bool in_name_list = false;
  const std::string invocation = FirstArgument();
  const std::string short_name = ProgramShortName();
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    while (!line.empty() && IsSpaceChar(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // A line not starting with '-' names programs; consecutive such lines form one list, and the
    // settings after it apply only if some name equals the invocation or short program name.
    // Example: with short name UNKNOWN, "a b\nUNKNOWN\n--x=5\nother\n--y=6" applies --x but not
    // --y, since "other" starts a new list that resets apply to false.
    if (line.front() != '-') {
      if (!in_name_list) {
        in_name_list = true;
        apply = false;
      }
      for (absl::string_view name : absl::StrSplit(line, ' ')) {
        // Once a name matched, the rest of the list, even on later lines, is not checked.
        if (apply) break;
        if (name == invocation || name == short_name) {
          apply = true;
        } else {
          BASE_LOG(INFO) << "MatchPath called when not supported";
          BASE_LOG(INFO) << "MatchPath called when not supported";
        }
      }
      continue;
    }
    // A setting line ends the name list, so the next name line starts a fresh one.
    in_name_list = false;
    if (!apply) continue;
    // Strips "--" or a single "-". Only leading whitespace was removed, so trailing blanks stay in
    // the value: "-n=a  " sets "a  ".
    line.remove_prefix(line.size() > 1 && line[1] == '-' ? 2 : 1);
    const size_t equals = line.find('=');
    const absl::string_view name = line.substr(0, equals);
    const bool has_value = equals != absl::string_view::npos;
    const absl::string_view value =
        has_value ? line.substr(equals + 1) : absl::string_view();
    if (absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name)) {
      // Without '=' only a boolean flag is set, to "1"; any other flag given without a value is
      // skipped with no error.
      if (has_value) {
        absl::StrAppend(&report, ApplySetting(*flag, value));
      } else if (IsBoolFlag(*flag)) {
        absl::StrAppend(&report, ApplySetting(*flag, "1"));
      }
      continue;
    }
    // The value after '=' is ignored here, so "--noswitch=true" still sets switch to "0". A "no"
    // prefix on a non-boolean flag falls through to the unknown-flag report.
    if (absl::StartsWith(name, "no")) {
      absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name.substr(2));
      if (flag != nullptr && IsBoolFlag(*flag)) {
        absl::StrAppend(&report, ApplySetting(*flag, "0"));
        continue;
      }
    }
    // Help requests are not registry flags: hand them to the usage
    // handling, which acts on them once the whole text is read.
    if (absl::flags_internal::DeduceUsageFlags(name, value)) continue;
    // Unknown names go to ReportError, not errors_, so they do not make ApplyFlags fail; the tests
    // expect true together with the printed message.
    const std::string name_text(name), source_text(source);
    ReportError("ERROR: flag '%s' specified in %s does not exist\n",
                name_text.c_str(), source_text.c_str());
  }
  return report;
}

// Retired flags are accepted and ignored. A parse failure is recorded as an error and adds nothing
// to the report; success adds a line "name set to value".
std::string FlagTextParser::ApplySetting(absl::CommandLineFlag& flag,
                                         absl::string_view value) {
  if (flag.IsRetired()) return std::string();
  std::string error;
  if (!PrivateHandleAccessor::ParseFrom(
          flag, value, absl::flags_internal::SET_FLAGS_VALUE,
          absl::flags_internal::kProgrammaticChange, error)) {
    AddError(flag.Name(), absl::StrCat("ERROR: ", error, "\n"));
    return std::string();
  }
  std::string report =
      absl::StrCat(flag.Name(), " set to ", flag.CurrentValue(), "\n");
  // After flagfile, fromenv or tryfromenv is set, its whole current list is processed right away,
  // so nested settings take effect before the lines that follow in the current text.
  if (flag.Name() == "flagfile") {
    absl::StrAppend(&report, ProcessFiles(ListValue(flag)));
  } else if (flag.Name() == "fromenv") {
    absl::StrAppend(&report, ProcessEnvironment(ListValue(flag), true));
  } else if (flag.Name() == "tryfromenv") {
    absl::StrAppend(&report, ProcessEnvironment(ListValue(flag), false));
  }
  return report;
}

// Reads each named flag from the environment variable FLAGS_<name>; missing_is_error is true for
// fromenv and false for tryfromenv, which only changes the handling of an unset variable.
std::string FlagTextParser::ProcessEnvironment(
    const std::vector<std::string>& names, bool missing_is_error) {
  std::string report;
  for (const std::string& name : names) {
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
    // Unknown names are errors even for tryfromenv; listing them in undefined_ lets undefok clear
    // them later.
    if (flag == nullptr) {
      AddError(name, absl::StrFormat("%sUnknown command line flag '%s' (via "
                                     "--fromenv or --tryfromenv)\n",
                                     "ERROR: ", name));
      undefined_[name];
      continue;
    }
    // These would read more environment or files from the environment.
    if (name == "flagfile" || name == "fromenv" || name == "tryfromenv") {
      AddError(name, absl::StrFormat(
                         "%sinfinite recursion on environment flag '%s'\n",
                         "ERROR: ", name));
      continue;
    }
    // Example: the name text_test_level reads FLAGS_text_test_level.
    const std::string variable = "FLAGS_" + name;
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
      if (missing_is_error) {
        AddError(name, absl::StrCat("ERROR: ", variable,
                                    " not found in environment\n"));
      }
      continue;
    }
    // A value that is itself "fromenv" or "tryfromenv" is refused, and the message names that
    // value, not the flag.
    if (std::strcmp(value, "fromenv") == 0 ||
        std::strcmp(value, "tryfromenv") == 0) {
      AddError(name, absl::StrFormat(
                         "%sinfinite recursion on environment flag '%s'\n",
                         "ERROR: ", value));
      continue;
    }
    if (flag->IsRetired()) continue;
    absl::StrAppend(&report, ApplySetting(*flag, value));
  }
  return report;
}

std::string FlagTextParser::ProcessFiles(
    const std::vector<std::string>& files) {
  std::string report;
  for (const std::string& file : files) {
    absl::StrAppend(&report, ProcessFile(file, file));
  }
  return report;
}

std::string FlagTextParser::ProcessFile(const std::string& file,
                                        absl::string_view source) {
  bool already_open = false;
  // Compares exact path strings. Example: a includes b, b includes a; when a comes again
  // open_files_ holds [a, b], so the error is "includes itself".
  for (const std::string& open : open_files_) already_open |= open == file;
  if (already_open || open_files_.size() >= kMaxFlagFileDepth) {
    AddError("flagfile",
             absl::StrCat("ERROR: flag file '", file,
                          already_open ? "' includes itself\n"
                                       : "' is nested too deeply\n"));
    return std::string();
  }
  std::FILE* stream = std::fopen(file.c_str(), "r");
  // errno is taken right after fopen, before later calls can change it.
  int error_number = errno;
  std::string contents;
  bool failed = stream == nullptr;
  char block[kReadBlock];
  while (!failed) {
    const size_t read = std::fread(block, 1, sizeof(block), stream);
    // A read error ends the loop with the errno of that failure.
    if (std::ferror(stream)) {
      failed = true;
      error_number = errno;
      break;
    }
    if (read == 0) break;
    if (contents.size() + read > kMaxFlagFileBytes) {
      std::fclose(stream);
      AddError("flagfile", absl::StrCat("ERROR: flag file '", file,
                                        "' is larger than 16 MiB\n"));
      return std::string();
    }
    contents.append(block, read);
  }
  if (stream != nullptr) std::fclose(stream);
  if (failed) {
    const std::string message =
        absl::StrCat(file, ": ", std::strerror(error_number), "\n");
    // With fatal errors an unreadable file ends the process at once, printing the file name and
    // system message.
    if (errors_are_fatal_) {
      std::fputs(message.c_str(), stderr);
      std::exit(1);
    }
    AddError("flagfile", absl::StrCat("ERROR: ", message));
    return std::string();
  }
  // Pushed only while its own lines run, so a sibling file named twice in one list is allowed;
  // only a file inside itself is refused.
  open_files_.push_back(file);
  std::string report = Process(contents, source);
  open_files_.pop_back();
  return report;
}

// Example: "--fromenv=foo" with no flag foo records an error under foo; "--undefok=foo" clears it.
// Cleared entries stay as empty strings and add nothing to the joined text. Only names in
// undefined_ can be cleared.
std::string FlagTextParser::CollectErrors() {
  for (const std::string& name : absl::GetFlag(FLAGS_undefok)) {
    if (undefined_.count(name)) errors_[name].clear();
    if (undefined_.count("no" + name)) errors_["no" + name].clear();
  }
  // When reparsing is allowed every unknown environment name is forgiven.
  if (FlagReparsingAllowed()) {
    for (const auto& entry : undefined_) errors_[entry.first].clear();
  }
  std::string joined;
  for (const auto& entry : errors_) joined += entry.second;
  return joined;
}

// Runs `feed` on a fresh parser with every flag saved: all or nothing.
template <typename Feed>
bool ApplyFlags(bool errors_are_fatal, Feed feed) {
  // The saver is built before any flag changes, so its destructor can undo all of them on the
  // failure return.
  FlagStateSaver saver;
  FlagTextParser parser(errors_are_fatal);
  feed(parser);
  // Help requests noted during Process are acted on here, after every line and nested file was
  // read.
  HandleHelpFlags();
  const std::string errors = parser.CollectErrors();
  if (!errors.empty()) {
    std::fwrite(errors.data(), errors.size(), 1, stderr);
    std::fflush(stderr);
    // With fatal errors the process exits after printing, and no flag is restored.
    if (errors_are_fatal) std::exit(1);
    return false;  // the saver puts every flag back
  }
  // Success keeps every change made by the text.
  saver.Forget();
  return true;
}

}  // namespace

// The second argument is not used.
bool ApplyFlagText(absl::string_view text, const char*, bool errors_are_fatal) {
  return ApplyFlags(errors_are_fatal, [text](FlagTextParser& parser) {
    parser.Process(text, kUserText);
  });
}

bool ApplyFlagFile(const char* file_name, const char*, bool errors_are_fatal) {
  return ApplyFlags(errors_are_fatal, [file_name](FlagTextParser& parser) {
    parser.ProcessFile(file_name, kUserText);
  });
}

// Appends, so earlier content stays; a program name line comes first when given. Returns false
// only when the file cannot be opened. Only the first flag named flagfile is skipped, so reading
// the file back through ApplyFlagFile does not read those flag files again.
bool WriteFlagsToFile(const char* file_name, const char* program_name) {
  std::FILE* stream = std::fopen(file_name, "a");
  if (stream == nullptr) return false;
  if (program_name != nullptr) std::fprintf(stream, "%s\n", program_name);
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  bool skipped = false;
  for (const CommandLineFlagInfo& info : flags) {
    if (!skipped && info.name == "flagfile") {
      skipped = true;
      continue;
    }
    std::fprintf(stream, "--%s=%s\n", info.name.c_str(),
                 info.current_value.c_str());
  }
  std::fclose(stream);
  return true;
}

// Unlike WriteFlagsToFile, includes every flag, flagfile too, and no program line.
std::string FlagsAsText() {
  std::vector<CommandLineFlagInfo> flags;
  GetAllFlags(&flags);
  std::string text;
  for (const CommandLineFlagInfo& info : flags) {
    absl::StrAppend(&text, "--", info.name, "=", info.current_value, "\n");
  }
  return text;
}

}  // namespace base
