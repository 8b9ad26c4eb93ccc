// Flag listing and help output.

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/registry.h"
#include "absl/flags/internal/usage.h"
#include "absl/flags/reflection.h"
#include "absl/flags/usage.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/commandlineflags.h"
#include "base/logging.h"
#include "base/v1_flag.h"

namespace base {
namespace {

// Entries wrap before column 80; continuation lines start with a newline and six spaces, so
// kContinuationColumn matches the width of the indent in kContinuation.
constexpr size_t kLineLength = 80;
constexpr absl::string_view kContinuation = "\n      ";
constexpr size_t kContinuationColumn = 6;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Fills every field of info from one registered flag; V1 flags supply their type name, validator
// and storage, while other flags leave type empty and flag_ptr null.
void FillInfo(absl::CommandLineFlag& flag, CommandLineFlagInfo* info) {
  info->name = std::string(flag.Name());
  info->description = flag.Help();
  info->filename = flag.Filename();
  info->has_validator_fn = false;
  info->flag_ptr = nullptr;
  bool modified = false;
  if (CommandLineV1Flag* v1 = AsV1Flag(&flag)) {
    info->type = std::string(v1->Typename());
    // Refreshes the modified state before IsModified reads it below.
    v1->UpdateModifiedBit();
    info->has_validator_fn = v1->HasValidator();
    info->flag_ptr = v1->current_storage();
    modified = v1->IsModified();
  } else {
    info->type.clear();
    // The registry's own flags count as modified once set anywhere.
    modified = flag.CurrentValue() != flag.DefaultValue();
  }
  info->current_value = flag.CurrentValue();
  info->default_value = flag.DefaultValue();
  // is_default decides whether FlagHelpEntry adds a "currently:" piece.
  info->is_default = !modified;
}

// Appends `piece` after a space, or on a continuation line when it would
// reach the end of the line.
void AddPiece(absl::string_view piece, std::string* out, size_t* column) {
  // The strict < keeps each line under 80 columns: at column 71, a piece of 11 characters gives 71
  // + 1 + 11 = 83, so it goes to a continuation line at column 6 and ends at 17.
  if (*column + 1 + piece.size() < kLineLength) {
    out->push_back(' ');
    *column += 1;
  } else {
    out->append(kContinuation.data(), kContinuation.size());
    *column = kContinuationColumn;
  }
  out->append(piece.data(), piece.size());
  *column += piece.size();
}

}  // namespace

bool LookUpFlagInfo(absl::string_view name, CommandLineFlagInfo* info) {
  // Empty, unknown and retired names all return false and leave info untouched.
  if (name.empty()) return false;
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  if (flag == nullptr || flag->IsRetired()) return false;
  FillInfo(*flag, info);
  return true;
}

CommandLineFlagInfo FlagInfoOrFatal(absl::string_view name) {
  CommandLineFlagInfo info;
  if (!LookUpFlagInfo(name, &info)) {
    BASE_LOG(FATAL) << "Flag '" << name << "' does not exist.";
  }
  return info;
}

void GetAllFlags(std::vector<CommandLineFlagInfo>* flags) {
  absl::flags_internal::ForEachFlag([flags](absl::CommandLineFlag& flag) {
    if (flag.IsRetired()) return;
    flags->emplace_back();
    FillInfo(flag, &flags->back());
  });
  // Orders by file name, then flag name, so flags from one file stay together; "a/b" sorts before
  // "a/b/c".
  std::sort(flags->begin(), flags->end(),
            [](const CommandLineFlagInfo& a, const CommandLineFlagInfo& b) {
              if (a.filename != b.filename) return a.filename < b.filename;
              return a.name < b.name;
            });
}

std::string FlagHelpEntry(const CommandLineFlagInfo& info) {
  std::string out;
  size_t column = 0;
  absl::string_view rest;
  const std::string main_part =
      absl::StrFormat("    -%s (%s)", info.name, info.description);
  rest = main_part;
  // Emits main_part line by line: an embedded newline is honoured when it falls before the right
  // edge, otherwise the text breaks at the last blank before column 79 and the blanks at the break
  // are dropped.
  while (true) {
    const size_t newline = rest.find('\n');
    if (newline == absl::string_view::npos &&
        column + rest.size() < kLineLength) {
      out.append(rest.data(), rest.size());
      column += rest.size();
      break;
    }
    if (newline != absl::string_view::npos && newline < kLineLength - column) {
      out.append(rest.data(), newline);
      rest.remove_prefix(newline + 1);
    } else {
      size_t position = kLineLength - 1 - column;
      while (position >= 1 &&
             !(position < rest.size() && IsSpace(rest[position]))) {
        --position;
      }
      // No blank after index 0, as with a 90-character description: the rest goes out whole, and
      // column 80 makes the next piece open a continuation line.
      if (position == 0) {
        out.append(rest.data(), rest.size());
        column = kLineLength;
        break;
      }
      out.append(rest.data(), position);
      column += position;
      rest.remove_prefix(position);
      while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    }
    if (rest.empty()) break;
    out.append(kContinuation.data(), kContinuation.size());
    column = kContinuationColumn;
  }
  if (!info.type.empty()) AddPiece("type: " + info.type, &out, &column);
  // Only string values are quoted, so an empty string default reads as "" rather than as nothing.
  const bool quoted = info.type == "string";
  const auto value_text = [quoted](const std::string& value) {
    return quoted ? absl::StrCat("\"", value, "\"") : value;
  };
  AddPiece("default: " + value_text(info.default_value), &out, &column);
  if (!info.is_default) {
    AddPiece("currently: " + value_text(info.current_value), &out, &column);
  }
  out.push_back('\n');
  return out;
}

// The program name argument is ignored; a null filter is passed on as an empty one.
void PrintFlagsHelpMatching(const char*, const char* filter) {
  absl::flags_internal::FlagsHelp(
      std::cout, filter == nullptr ? "" : filter,
      absl::flags_internal::HelpFormat::kHumanReadable,
      absl::ProgramUsageMessage());
}

void PrintFlagsHelp(const char* program_name) {
  PrintFlagsHelpMatching(program_name, "");
}

int HandleHelpFlags() {
  const int status = absl::flags_internal::HandleUsageFlags(
      std::cout, absl::ProgramUsageMessage());
  // -1 means no usage flag was handled; any other status ends the process with that status.
  if (status != -1) std::exit(status);
  return -1;
}

}  // namespace base
