#ifndef ORVIK_BASE_FLAG_USAGE_CONFIG_H_
#define ORVIK_BASE_FLAG_USAGE_CONFIG_H_

// The answers the flag library's help output asks of its host program:
// which files hold the program's own flags, the version text, and how a
// defining file's path is shown.

#include <set>
#include <string>

#include "absl/strings/string_view.h"

namespace base {

// Hands the answers below to Abseil's flag library.
void InstallV1UsageConfig();

// Slashes for backslashes, only what follows the last "/src/", no leading
// slashes.
std::string NormalizeFlagFilename(absl::string_view file);
// Whether `file` is the program's main file: <program>.*, <program>-main.*
// or <program>_main.*.
bool ContainsHelpshortFlags(absl::string_view file);
// Whether `file` lies in the program's package or beside a main file.
bool ContainsHelppackageFlags(absl::string_view file);
std::set<std::string> GetCandidatePackageDirs();
std::string BuildVersionText();

}  // namespace base

#endif  // ORVIK_BASE_FLAG_USAGE_CONFIG_H_
