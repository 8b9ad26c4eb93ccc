// Command-line parsing entry points.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "absl/flags/internal/parse.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/commandlineflags.h"
#include "base/flag_usage_config.h"

namespace base {
namespace {

using absl::flags_internal::ArgvListAction;
using absl::flags_internal::OnUndefinedFlag;
using absl::flags_internal::UsageFlagsAction;

// A flag file chain deeper than 32 files stops the program; a file over 16 MiB (16 << 20 bytes) is
// not followed by the chain check.
constexpr int kMaxFlagFileDepth = 32;
constexpr size_t kMaxFlagFileBytes = 16 << 20;

// Set by AllowFlagReparsing; once true, later parses ignore undefined flags instead of aborting.
bool g_reparsing_allowed = false;

// The flag files named by "--flagfile=a,b" or "--flagfile a,b" settings.
std::vector<std::string> FlagFilesIn(
    const std::vector<absl::string_view>& args) {
  std::vector<std::string> files;
  // Accepts one or two leading dashes; "--flagfile=a,,b" yields "a" and "b" with the empty name
  // skipped, and "-flagfile x" takes the next argument, which is then not scanned as a flag
  // itself.
  for (size_t i = 0; i < args.size(); ++i) {
    absl::string_view arg = args[i];
    if (!absl::ConsumePrefix(&arg, "--") && !absl::ConsumePrefix(&arg, "-")) {
      continue;
    }
    absl::string_view value;
    if (absl::ConsumePrefix(&arg, "flagfile=")) {
      value = arg;
    } else if (arg == "flagfile" && i + 1 < args.size()) {
      value = args[++i];
    } else {
      continue;
    }
    for (absl::string_view file :
         absl::StrSplit(value, ',', absl::SkipEmpty())) {
      files.emplace_back(file);
    }
  }
  return files;
}

// Reads the lines of a flag file; false when it cannot be read or is too
// large (the parser reports those itself).
bool ReadLines(const std::string& file, std::vector<std::string>* lines) {
  std::FILE* stream = std::fopen(file.c_str(), "r");
  if (stream == nullptr) return false;
  std::string contents;
  char block[8192];
  size_t read;
  // Reading stops once the total passes the limit, so at most one 8192-byte block beyond 16 MiB is
  // held.
  while ((read = std::fread(block, 1, sizeof(block), stream)) > 0) {
    contents.append(block, read);
    if (contents.size() > kMaxFlagFileBytes) break;
  }
  std::fclose(stream);
  if (contents.size() > kMaxFlagFileBytes) return false;
  for (absl::string_view line : absl::StrSplit(contents, '\n')) {
    // Trimming lets a line such as "  --flagfile=x  " be recognised like the untrimmed flag.
    lines->emplace_back(absl::StripAsciiWhitespace(line));
  }
  return true;
}

// The flag library follows flag files without remembering where it has
// been, so a file that includes itself never ends: walk the chain first.
void CheckFlagFileChain(const std::vector<std::string>& files,
                        std::vector<std::string>* chain) {
  // Depth-first: chain holds the files currently being expanded, and a name already on it is a
  // cycle; names compare as exact text. Both failures report and exit with status 1.
  for (const std::string& file : files) {
    bool cycle = false;
    for (const std::string& open : *chain) cycle |= open == file;
    if (cycle || static_cast<int>(chain->size()) >= kMaxFlagFileDepth) {
      absl::flags_internal::ReportUsageError(
          absl::StrCat("flag file '", file,
                       cycle ? "' includes itself" : "' is nested too deeply"),
          true);
      std::exit(1);
    }
    std::vector<std::string> lines;
    if (!ReadLines(file, &lines)) continue;
    std::vector<absl::string_view> args(lines.begin(), lines.end());
    chain->push_back(file);
    CheckFlagFileChain(FlagFilesIn(args), chain);
    chain->pop_back();
  }
}

// Runs before the library parses: installs the V1 usage configuration, records the arguments, and
// rejects flag file cycles before the library can follow them.
void PrepareParse(int argc, char** argv) {
  InstallV1UsageConfig();
  RecordArguments(argc, argv);
  std::vector<absl::string_view> args(argv + 1, argv + argc);
  std::vector<std::string> chain;
  CheckFlagFileChain(FlagFilesIn(args), &chain);
}

// Puts the positional arguments in the last places of argv and points argv
// at them.
void KeepOnlyPositional(const std::vector<char*>& positional, int* argc,
                        char*** argv) {
  const int n = static_cast<int>(positional.size());
  // Positional pointers are copied into the tail of argv over the flag slots: with 4 arguments of
  // which 3 are positional, first is argv + 1 and argc becomes 3.
  char** first = *argv + (*argc - n);
  for (int i = 0; i < n; ++i) first[i] = positional[i];
  *argv = first;
  *argc = n;
}

int Parse(int* argc, char*** argv, bool remove_flags, UsageFlagsAction usage) {
  // A null or empty argv parses nothing, records nothing and returns 0.
  if (argc == nullptr || argv == nullptr || *argc <= 0 || *argv == nullptr) {
    return 0;
  }
  PrepareParse(*argc, *argv);
  const std::vector<char*> positional =
      absl::flags_internal::ParseCommandLineImpl(
          *argc, *argv, ArgvListAction::kRemoveParsedArgs, usage,
          g_reparsing_allowed ? OnUndefinedFlag::kIgnoreUndefined
                              : OnUndefinedFlag::kAbortIfUndefined);
  if (remove_flags) {
    KeepOnlyPositional(positional, argc, argv);
    return 1;
  }
  // Without removal argv is rearranged instead: program name, then the flags in their order, then
  // the other positional arguments. Positional entries are matched by pointer, not by text.
  std::vector<char*> flags;
  char** args = *argv;
  for (int i = 1; i < *argc; ++i) {
    bool is_positional = false;
    for (char* p : positional) is_positional |= p == args[i];
    if (!is_positional) flags.push_back(args[i]);
  }
  int next = 1;
  for (char* flag : flags) args[next++] = flag;
  // positional[0] is the program name, already in args[0], so copying starts at 1.
  for (size_t i = 1; i < positional.size(); ++i) args[next++] = positional[i];
  *argc = next;
  // The index of the first positional argument: for "prog a --v=2 b --switch" two flags move
  // forward and 3 is returned.
  return 1 + static_cast<int>(flags.size());
}

}  // namespace

int ParseV1CommandLineFlags(int* argc, char*** argv, bool remove_flags) {
  return Parse(argc, argv, remove_flags, UsageFlagsAction::kHandleUsage);
}

int ParseV1CommandLineNonHelpFlags(int* argc, char*** argv, bool remove_flags) {
  return Parse(argc, argv, remove_flags, UsageFlagsAction::kIgnoreUsage);
}

// Like ParseV1CommandLineFlags with removal, but undefined flags always abort, even after
// AllowFlagReparsing.
void ParseV1CommandLineFlagsStrict(int* argc, char*** argv) {
  if (argc == nullptr || argv == nullptr || *argc <= 0 || *argv == nullptr) {
    return;
  }
  PrepareParse(*argc, *argv);
  const std::vector<char*> positional =
      absl::flags_internal::ParseCommandLineImpl(
          *argc, *argv, ArgvListAction::kRemoveParsedArgs,
          UsageFlagsAction::kHandleUsage, OnUndefinedFlag::kAbortIfUndefined);
  KeepOnlyPositional(positional, argc, argv);
}

void AllowFlagReparsing() { g_reparsing_allowed = true; }

bool FlagReparsingAllowed() { return g_reparsing_allowed; }

}  // namespace base
