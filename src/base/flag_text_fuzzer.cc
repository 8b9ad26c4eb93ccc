// Applies any text as flag text. Errors are never fatal, flag files come
// only from the fixture folder, and help requests are left out (they end the
// process by design). Every flag is put back after each input.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/flags/reflection.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "base/commandlineflags.h"
#include "base/logging.h"

namespace {

absl::string_view SettingName(absl::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line[0]))) {
    line.remove_prefix(1);
  }
  if (!absl::ConsumePrefix(&line, "-")) return absl::string_view();
  absl::ConsumePrefix(&line, "-");
  return line.substr(0, line.find('='));
}

bool IsUsageFlag(absl::string_view name) {
  return absl::StartsWith(name, "help") || name == "version" ||
         name == "only_check_args";
}

// Each named file becomes the fixture of the same plain name.
std::string FixtureFiles(absl::string_view line) {
  const size_t equals = line.find('=');
  std::string files;
  if (equals == absl::string_view::npos) return files;
  for (absl::string_view name : absl::StrSplit(line.substr(equals + 1), ',')) {
    std::string plain;
    for (char c : name) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        plain.push_back(c);
      }
    }
    if (plain.empty()) continue;
    if (!files.empty()) files.push_back(',');
    files += ORVIK_FLAG_FIXTURES + plain;
  }
  return files;
}

std::string Sanitise(absl::string_view text) {
  std::string out;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    const absl::string_view name = SettingName(line);
    if (IsUsageFlag(name)) continue;
    if (name == "flagfile") {
      out += "--flagfile=" + FixtureFiles(line) + "\n";
    } else {
      out.append(line.data(), line.size());
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    base::FLAGS_logtostderr = false;
    base::FLAGS_stderrthreshold = base::FATAL;
    return true;
  }();
  (void)quiet;
  const std::string text =
      Sanitise(absl::string_view(reinterpret_cast<const char*>(data), size));
  absl::FlagSaver saver;
  base::ApplyFlagText(text, nullptr, /*errors_are_fatal=*/false);
  return 0;
}
