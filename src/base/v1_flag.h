#ifndef ORVIK_BASE_V1_FLAG_H_
#define ORVIK_BASE_V1_FLAG_H_

// The object behind a V1 flag: a plain variable of one of six value types
// (the current value, read directly by code), a second variable holding its
// default, and a registration in Abseil's flag registry so that the
// registry's parser, help and savers treat it like the registry's own
// flags. Declared here for the rest of the flag layer; code defines V1 flags
// with BASE_DEFINE_V1_FLAG (commandlineflags.h).

#include <cstdint>
#include <memory>
#include <string>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/commandlineflag.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace base {

// What a V1 flag needs of its value type.
struct V1ValueOps {
  const char* type_name;  // "" for an unknown type
  absl::flags_internal::FlagFastTypeId type_id;
  void* (*clone)(const void* value);
  void (*copy)(const void* from, void* to);
  void (*destroy)(void* value);
  void (*copy_construct)(const void* from, void* raw);
  // Null for an unknown type.
  bool (*parse)(absl::string_view text, void* value, std::string* error);
  std::string (*unparse)(const void* value);
  bool (*differ)(const void* a, const void* b);
  // Calls `validator` (of the type's validator signature) on the value.
  bool (*call_validator)(void (*validator)(), const char* name,
                         const void* value);
};

class CommandLineV1Flag : public absl::CommandLineFlag {
 public:
  CommandLineV1Flag(const char* name, const char* file, const V1ValueOps* ops,
                    const char* help, void* current, void* default_value);

  absl::string_view Name() const override { return name_; }
  std::string Filename() const override;
  std::string Help() const override { return help_; }
  std::string DefaultValue() const override;
  std::string CurrentValue() const override;

  // Not in this release's interface: plain operations.
  absl::string_view Typename() const { return ops_->type_name; }
  bool IsAbseilFlag() const { return false; }
  bool IsModified() const;
  bool ValidateDefaultValue() const;

  // Sets the modified bit when the variable was assigned directly.
  void UpdateModifiedBit();
  bool HasValidator() const;
  // Under the flag's lock held by the caller.
  bool SetValidator(void (*validator)()) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  absl::Mutex& mutex() const ABSL_LOCK_RETURNED(mu_) { return mu_; }
  void* current_storage() const { return current_; }
  const V1ValueOps& ops() const { return *ops_; }

 private:
  friend class V1FlagState;

  absl::flags_internal::FlagFastTypeId TypeId() const override {
    return ops_->type_id;
  }
  bool IsSpecifiedOnCommandLine() const override;
  bool ValidateInputValue(absl::string_view value) const override;
  std::unique_ptr<absl::flags_internal::FlagStateInterface> SaveState()
      override;
  bool ParseFrom(absl::string_view value,
                 absl::flags_internal::FlagSettingMode mode,
                 absl::flags_internal::ValueSource source,
                 std::string& error) override;
  void CheckDefaultValueParsingRoundtrip() const override {}
  void Read(void* destination) const override;

  void UpdateModifiedBitLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool Validate(const void* value) const ABSL_SHARED_LOCKS_REQUIRED(mu_);
  bool ParseInto(void* destination, absl::string_view text, std::string* error)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::string Unparse(const void* value) const;

  const char* const name_;
  const char* const file_;
  const V1ValueOps* const ops_;
  const char* const help_;
  mutable absl::Mutex mu_;
  bool modified_ ABSL_GUARDED_BY(mu_) = false;
  bool on_command_line_ ABSL_GUARDED_BY(mu_) = false;
  void* const default_;
  void* const current_;
  int64_t counter_ ABSL_GUARDED_BY(mu_) = 0;
  void (*validator_)() ABSL_GUARDED_BY(mu_) = nullptr;
};

// The V1 flag behind a registry handle, or null for any other flag.
CommandLineV1Flag* AsV1Flag(absl::CommandLineFlag* flag);
const CommandLineV1Flag* AsV1Flag(const absl::CommandLineFlag* flag);

}  // namespace base

#endif  // ORVIK_BASE_V1_FLAG_H_
