/*
 * Supplies Abseil's flag library with the host program's answers for help output: which defining
 * files count for the short and package help, the version text, and how file names are shown.
 * ContainsHelpshortFlags recognises the program's main file by its base name.
 * GetCandidatePackageDirs gathers the build target's package directory and the directories of such
 * main files; CandidatePackageDirs computes that set once and ContainsHelppackageFlags checks
 * against it.
 */
#include "base/flag_usage_config.h"

#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/program_name.h"
#include "absl/flags/internal/registry.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "base/build_info.h"

namespace base {
namespace {

// The root of the source tree, as it appears in compiled file names.
constexpr absl::string_view kSourceRootMarker = "/src/";

// Keeps the trailing separator: "a/b/c.cc" gives "a/b/", a bare "c.cc" gives an empty view.
absl::string_view DirectoryPart(absl::string_view file) {
  const size_t separator = file.find_last_of("/\\");
  return separator == absl::string_view::npos ? absl::string_view()
                                              : file.substr(0, separator + 1);
}

const std::set<std::string>& CandidatePackageDirs() {
  // Built on the first call and never freed; flags registered after that call are not seen.
  static const std::set<std::string>& dirs =
      *new std::set<std::string>(GetCandidatePackageDirs());
  return dirs;
}

}  // namespace

void InstallV1UsageConfig() {
  absl::FlagsUsageConfig config;
  config.contains_helpshort_flags = ContainsHelpshortFlags;
  // Plain --help uses the same package test as --helppackage.
  config.contains_help_flags = ContainsHelppackageFlags;
  config.contains_helppackage_flags = ContainsHelppackageFlags;
  config.version_string = BuildVersionText;
  config.normalize_filename = NormalizeFlagFilename;
  absl::SetFlagsUsageConfig(config);
}

// Example: "C:\x\src\base\f.cc" becomes "C:/x/src/base/f.cc", then everything through the last
// "/src/" goes, leaving "base/f.cc".
std::string NormalizeFlagFilename(absl::string_view file) {
  std::string name(file);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const size_t marker = name.rfind(kSourceRootMarker.data(), std::string::npos,
                                   kSourceRootMarker.size());
  if (marker != std::string::npos) {
    name.erase(0, marker + kSourceRootMarker.size());
  }
  const size_t first = name.find_first_not_of('/');
  return first == std::string::npos ? std::string() : name.substr(first);
}

bool ContainsHelpshortFlags(absl::string_view file) {
  const size_t separator = file.find_last_of("/\\");
  absl::string_view base =
      separator == absl::string_view::npos ? file : file.substr(separator + 1);
  const std::string program =
      absl::flags_internal::ShortProgramInvocationName();
  // Example: program "server", file "a/server_main.cc": base "server_main.cc" minus "server" is
  // "_main.cc", so true. With an empty program name only the suffix test applies.
  if (!program.empty() && !absl::StartsWith(base, program)) return false;
  base.remove_prefix(program.size());
  return absl::StartsWith(base, ".") || absl::StartsWith(base, "-main.") ||
         absl::StartsWith(base, "_main.");
}

std::set<std::string> GetCandidatePackageDirs() {
  std::set<std::string> dirs;
  absl::string_view label = BuildInfo().TargetLabel();
  // Example: label "//base/tools:prog" adds "base/tools/"; a label without "//" or ':' adds
  // nothing.
  if (absl::ConsumePrefix(&label, "//")) {
    const size_t colon = label.find(':');
    if (colon != absl::string_view::npos) {
      dirs.insert(absl::StrCat(label.substr(0, colon), "/"));
    }
  }
  absl::flags_internal::ForEachFlag([&dirs](absl::CommandLineFlag& flag) {
    if (flag.IsRetired()) return;
    const std::string file = flag.Filename();
    if (ContainsHelpshortFlags(file))
      dirs.insert(std::string(DirectoryPart(file)));
  });
  return dirs;
}

bool ContainsHelppackageFlags(absl::string_view file) {
  const std::set<std::string>& dirs = CandidatePackageDirs();
  const absl::string_view directory = DirectoryPart(file);
  for (const std::string& candidate : dirs) {
    // An empty candidate, from a main file with no directory part, matches every file.
    if (candidate.empty() || absl::StartsWith(directory, candidate)) {
      return true;
    }
  }
  return false;
}

std::string BuildVersionText() {
  const BuildInfo info;
  std::string text = absl::StrCat(
      absl::flags_internal::ShortProgramInvocationName(), "\n",
      info.BuildTimeText(), "\nBuilt by ", info.BuildUserHostClient(),
      "\nBuilt as ", info.TargetLabel());
  if (!info.ClientDescription().empty()) {
    absl::StrAppend(&text, "\nBuilt from ", info.ClientDescription());
  }
  if (!info.BuildLabel().empty()) {
    absl::StrAppend(&text, "\nBuild label: ", info.BuildLabel());
  }
  absl::StrAppend(
      &text, "\nBuild tool: ", info.BuildTool(), "\nBuild target ",
      info.OutputPath(),
      "\nBuilt with --verifiable=", info.Verifiable() ? "true" : "false",
      "\nBuild FDO type: ", info.FdoType(),
      "\nBuild LTO type: ", info.LtoType(),
      "\nNo package manager version information is available.", "\n");
  return text;
}

}  // namespace base
