/*
 * Implements V1 flags: plain variables registered in Abseil's flag registry through a per-type
 * table of operations, so the registry can parse, print, compare, copy and validate them without
 * knowing their type. RegisterV1Flag maps a type text to a V1ValueOps table, creates a
 * CommandLineV1Flag over the caller's current and default variables, registers it with Abseil and
 * records it in an address table. RegisterValidateFunction later finds the flag through that table
 * by its variable's address. Each flag's mutex guards its modified and command-line bits, change
 * counter and validator. V1FlagState snapshots these for Restore.
 */
#include "base/v1_flag.h"

#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "absl/base/internal/fast_type_id.h"
#include "absl/flags/internal/registry.h"
#include "absl/flags/marshalling.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/str_cat.h"
#include "base/commandlineflags.h"
#include "base/logging.h"

namespace base {
namespace {

// Only these six types have a specialization, so OpsFor of any other type fails to compile.
template <typename T>
struct TypeName;
template <>
struct TypeName<bool> {
  static constexpr const char* kName = "bool";
};
template <>
struct TypeName<int32_t> {
  static constexpr const char* kName = "int32";
};
template <>
struct TypeName<int64_t> {
  static constexpr const char* kName = "int64";
};
template <>
struct TypeName<uint64_t> {
  static constexpr const char* kName = "uint64";
};
template <>
struct TypeName<double> {
  static constexpr const char* kName = "double";
};
template <>
struct TypeName<std::string> {
  static constexpr const char* kName = "string";
};

// Reads both pointers as T; serves the modified check and Restore's test for whether anything
// changed.
template <typename T>
bool Differ(const void* a, const void* b) {
  return *static_cast<const T*>(a) != *static_cast<const T*>(b);
}

// Strings are passed to validators by reference, the rest by value.
template <typename T>
using ValidatorArg =
    std::conditional_t<std::is_same_v<T, std::string>, const T&, T>;

// Builds one static table per T on first use and returns its address, so all flags of a type share
// it. clone heap-allocates a copy that destroy frees; copy assigns into an existing value; parse
// and unparse use Abseil's flag marshalling for T.
template <typename T>
const V1ValueOps* OpsFor() {
  static const V1ValueOps ops = {
      TypeName<T>::kName,
      absl::base_internal::FastTypeId<T>(),
      [](const void* v) -> void* { return new T(*static_cast<const T*>(v)); },
      [](const void* from, void* to) {
        *static_cast<T*>(to) = *static_cast<const T*>(from);
      },
      [](void* v) { delete static_cast<T*>(v); },
      [](const void* from, void* raw) {
        // `raw` holds no object yet, so the value is constructed in place rather than assigned.
        new (raw) T(*static_cast<const T*>(from));
      },
      [](absl::string_view text, void* v, std::string* error) {
        return absl::ParseFlag(text, static_cast<T*>(v), error);
      },
      [](const void* v) {
        return absl::UnparseFlag(*static_cast<const T*>(v));
      },
      // Inequality, so a NaN differs even from itself.
      Differ<T>,
      [](void (*validator)(), const char* name, const void* v) {
        using Validator = bool (*)(const char*, ValidatorArg<T>);
        // The validator is stored type-erased; here it is cast back to bool(const char*,
        // ValidatorArg<T>), the signature the matching RegisterValidateFunction overload accepted.
        return reinterpret_cast<Validator>(validator)(
            name, *static_cast<const T*>(v));
      },
  };
  return &ops;
}

// Stands in for a type the layer does not know: a one-byte value with no
// text form.
struct UnknownV1Type {};

// Table for unrecognised type texts. clone and copy_construct make a single zero char, and copy
// does nothing. parse is null, so ParseInto and ValidateInputValue refuse every text. unparse
// gives an empty string. No two values differ, so a direct assignment is never detected as a
// change. Every validator call fails.
const V1ValueOps* UnknownOps() {
  static const V1ValueOps ops = {
      "",
      absl::base_internal::FastTypeId<UnknownV1Type>(),
      [](const void*) -> void* { return new char(0); },
      [](const void*, void*) {},
      [](void* v) { delete static_cast<char*>(v); },
      [](const void*, void* raw) { new (raw) char(0); },
      nullptr,
      [](const void*) { return std::string(); },
      [](const void*, const void*) { return false; },
      [](void (*)(), const char*, const void*) { return false; },
  };
  return &ops;
}

// Keeps only the text after the last colon. Example: in "std::string" rfind finds index 4, the
// first 5 characters are removed, and "string" is left. A text with no colon is used whole. Any
// name outside the six gives null.
const V1ValueOps* OpsForTypeText(absl::string_view type) {
  const size_t colon = type.rfind(':');
  if (colon != absl::string_view::npos) type.remove_prefix(colon + 1);
  if (type == "bool") return OpsFor<bool>();
  if (type == "int32") return OpsFor<int32_t>();
  if (type == "int64") return OpsFor<int64_t>();
  if (type == "uint64") return OpsFor<uint64_t>();
  if (type == "double") return OpsFor<double>();
  if (type == "string") return OpsFor<std::string>();
  return nullptr;
}

// Finds a V1 flag by the address of its current-value variable; 163
// buckets, a prime, so that aligned addresses spread.
class AddressTable {
 public:
  // Allocated on first use and never destroyed, so registrations made during static initialization
  // and lookups made during exit both find a live table.
  static AddressTable& Get() {
    static AddressTable& table = *new AddressTable;
    return table;
  }

  // Keyed by the current variable's address, the same address RegisterValidateFunction later
  // passes to Find.
  void Add(CommandLineV1Flag* flag) {
    absl::MutexLock lock(&mu_);
    buckets_[Bucket(flag->current_storage())].push_back(flag);
  }

  // Scans only the bucket the address falls in and compares exact addresses; null when no
  // registered flag uses that variable.
  CommandLineV1Flag* Find(const void* address) {
    absl::MutexLock lock(&mu_);
    for (CommandLineV1Flag* flag : buckets_[Bucket(address)]) {
      if (flag->current_storage() == address) return flag;
    }
    return nullptr;
  }

 private:
  static constexpr size_t kBuckets = 163;
  // Example: address 0x1000 (4096) lands in bucket 4096 % 163 = 21.
  static size_t Bucket(const void* address) {
    return reinterpret_cast<uintptr_t>(address) % kBuckets;
  }

  absl::Mutex mu_;
  std::vector<CommandLineV1Flag*> buckets_[kBuckets] ABSL_GUARDED_BY(mu_);
};

// Sets the validator under the flag's own lock, which SetValidator requires. Warns and returns
// false for an address no flag was registered with; otherwise returns SetValidator's answer.
bool RegisterValidator(const void* address, void (*validator)()) {
  CommandLineV1Flag* flag = AddressTable::Get().Find(address);
  if (flag == nullptr) {
    BASE_LOG(WARNING) << "Ignoring RegisterValidateFunction() for flag "
                         "address "
                      << address << ": no flag found at that address";
    return false;
  }
  absl::MutexLock lock(&flag->mutex());
  return flag->SetValidator(validator);
}

// The retired-flag object is allocated and never freed; the function always reports true.
template <typename T>
bool Retire(const char* name) {
  // The registry keeps the retired entry in this storage for good.
  auto* retired = new absl::flags_internal::RetiredFlag<T>;
  retired->Retire(name);
  return true;
}

}  // namespace

// Saved state of one V1 flag, put back by Restore.
class V1FlagState : public absl::flags_internal::FlagStateInterface {
 public:
  // Owns `value`, a clone made by SaveState, which the destructor frees through the flag's ops. It
  // holds only a reference to the flag, so the flag must outlive the state.
  V1FlagState(CommandLineV1Flag& flag, int64_t counter, void (*validator)(),
              bool modified, bool on_command_line, void* value)
      : flag_(flag),
        counter_(counter),
        validator_(validator),
        modified_(modified),
        on_command_line_(on_command_line),
        value_(value) {}
  ~V1FlagState() override { flag_.ops().destroy(value_); }

  // The two bits are put back unconditionally. When neither the counter nor the value has moved
  // since the save, nothing else happens, so a saver over an untouched flag stays silent.
  // Otherwise the saved value is copied in, the counter is bumped and the saved validator is
  // reinstated. SetValidator will not replace one non-null validator with another, so that last
  // step takes effect only when one side is null or both match.
  void Restore() const override {
    {
      absl::MutexLock lock(&flag_.mu_);
      flag_.modified_ = modified_;
      flag_.on_command_line_ = on_command_line_;
      if (flag_.counter_ == counter_ &&
          !flag_.ops().differ(value_, flag_.current_)) {
        return;
      }
      flag_.ops().copy(value_, flag_.current_);
      ++flag_.counter_;
      flag_.SetValidator(validator_);
    }
    // Read after the lock is released, because CurrentValue and ValidateInputValue take mu_
    // themselves and absl::Mutex is not reentrant.
    const std::string current = flag_.CurrentValue();
    // A restored value that fails the current validator only draws a warning; it stays in place.
    if (!flag_.ValidateInputValue(current)) {
      BASE_LOG(WARNING) << "Saved value " << current
                        << " did not pass validation for flag " << flag_.Name();
    }
    BASE_LOG(INFO) << "Restore saved value of " << flag_.Name()
                   << " to: " << current;
  }

 private:
  CommandLineV1Flag& flag_;
  // The flag's counter at save time. Any successful parse, validator change or restore since then
  // moves the flag's own counter.
  const int64_t counter_;
  void (*const validator_)();
  const bool modified_;
  const bool on_command_line_;
  void* const value_;
};

// A null help becomes "" so Help() can always build a string. `current` and `default_value` are
// the caller's variables and are not owned.
CommandLineV1Flag::CommandLineV1Flag(const char* name, const char* file,
                                     const V1ValueOps* ops, const char* help,
                                     void* current, void* default_value)
    : name_(name),
      file_(file),
      ops_(ops),
      help_(help == nullptr ? "" : help),
      default_(default_value),
      current_(current) {}

std::string CommandLineV1Flag::Filename() const {
  return absl::flags_internal::GetUsageConfig().normalize_filename(file_);
}

std::string CommandLineV1Flag::Unparse(const void* value) const {
  return ops_->unparse(value);
}

std::string CommandLineV1Flag::DefaultValue() const {
  absl::MutexLock lock(&mu_);
  return Unparse(default_);
}

std::string CommandLineV1Flag::CurrentValue() const {
  absl::MutexLock lock(&mu_);
  return Unparse(current_);
}

bool CommandLineV1Flag::IsModified() const {
  absl::MutexLock lock(&mu_);
  return modified_;
}

bool CommandLineV1Flag::IsSpecifiedOnCommandLine() const {
  absl::MutexLock lock(&mu_);
  return on_command_line_;
}

bool CommandLineV1Flag::ValidateDefaultValue() const {
  absl::MutexLock lock(&mu_);
  return Validate(default_);
}

bool CommandLineV1Flag::HasValidator() const {
  absl::MutexLock lock(&mu_);
  return validator_ != nullptr;
}

void CommandLineV1Flag::UpdateModifiedBit() {
  absl::MutexLock lock(&mu_);
  UpdateModifiedBitLocked();
}

// Direct assignments bypass the flag, so a change is detected lazily by comparing current with
// default. Once set, the bit is not cleared here, even if the value returns to its default.
void CommandLineV1Flag::UpdateModifiedBitLocked() {
  if (!modified_ && ops_->differ(current_, default_)) modified_ = true;
}

// A value passes when no validator is set. A validator on a type without a parse function is
// logged at FATAL.
bool CommandLineV1Flag::Validate(const void* value) const {
  if (validator_ == nullptr) return true;
  if (ops_->parse == nullptr) {
    BASE_LOG(FATAL) << "Flag '" << name_
                    << "' of encapsulated type should not have a validator";
    return false;
  }
  return ops_->call_validator(validator_, name_, value);
}

// Checks text without touching the flag: it parses into a scratch clone of the default and runs
// the validator on that clone. Types with no parse function reject every text.
bool CommandLineV1Flag::ValidateInputValue(absl::string_view value) const {
  absl::MutexLock lock(&mu_);
  if (ops_->parse == nullptr) return false;
  void* scratch = ops_->clone(default_);
  std::string ignored;
  const bool valid = ops_->parse(value, scratch, &ignored) && Validate(scratch);
  ops_->destroy(scratch);
  return valid;
}

// Parses into a scratch clone and validates it. Only on success does it copy the clone to
// `destination` (current or default) and bump the counter, so a rejected text changes neither
// variable. Example: "x" for an int32 flag gives "Illegal value 'x' specified for int32 flag
// 'name'". The parser's own message follows after "; " when non-empty, and the type word is
// omitted when the type name is empty.
bool CommandLineV1Flag::ParseInto(void* destination, absl::string_view text,
                                  std::string* error) {
  if (ops_->parse == nullptr) {
    *error = absl::StrCat("Flag '", name_, "' has no text form");
    return false;
  }
  void* scratch = ops_->clone(default_);
  std::string parse_error;
  if (!ops_->parse(text, scratch, &parse_error)) {
    *error =
        absl::StrCat("Illegal value '", text, "' specified for",
                     *ops_->type_name ? " " : "", ops_->type_name, " flag '",
                     name_, "'", parse_error.empty() ? "" : "; ", parse_error);
    ops_->destroy(scratch);
    return false;
  }
  // The message shows the value as unparsed from the scratch copy, so "yes" for a bool appears as
  // "true".
  if (!Validate(scratch)) {
    *error = absl::StrCat("Failed validation of new value '", Unparse(scratch),
                          "' for flag '", name_, "'");
    ops_->destroy(scratch);
    return false;
  }
  ++counter_;
  ops_->copy(scratch, destination);
  ops_->destroy(scratch);
  return true;
}

// Refreshes the modified bit first, so a direct assignment made since the last call counts before
// the mode decides. SET_FLAGS_VALUE writes current and marks it modified, and records command-line
// origin only for that source. SET_FLAG_IF_DEFAULT returns true without parsing once the flag is
// modified, so even a bad text is then accepted silently. SET_FLAGS_DEFAULT replaces the default,
// and also current while the flag is unmodified, without setting the bit.
bool CommandLineV1Flag::ParseFrom(absl::string_view value,
                                  absl::flags_internal::FlagSettingMode mode,
                                  absl::flags_internal::ValueSource source,
                                  std::string& error) {
  absl::MutexLock lock(&mu_);
  UpdateModifiedBitLocked();
  switch (mode) {
    case absl::flags_internal::SET_FLAGS_VALUE:
      if (!ParseInto(current_, value, &error)) return false;
      modified_ = true;
      if (source == absl::flags_internal::kCommandLine) {
        on_command_line_ = true;
      }
      return true;
    case absl::flags_internal::SET_FLAG_IF_DEFAULT:
      if (modified_) return true;
      if (!ParseInto(current_, value, &error)) return false;
      modified_ = true;
      return true;
    case absl::flags_internal::SET_FLAGS_DEFAULT:
      if (!ParseInto(default_, value, &error)) return false;
      if (!modified_) ops_->copy(default_, current_);
      return true;
  }
  // Reached only for a mode value outside the three handled above.
  return false;
}

// Takes the snapshot under the lock: counter, validator, both bits and a heap clone of the current
// value, which the state later frees.
std::unique_ptr<absl::flags_internal::FlagStateInterface>
CommandLineV1Flag::SaveState() {
  absl::MutexLock lock(&mu_);
  return std::make_unique<V1FlagState>(*this, counter_, validator_, modified_,
                                       on_command_line_, ops_->clone(current_));
}

// Constructs a fresh copy in the caller's raw storage under a reader lock.
void CommandLineV1Flag::Read(void* destination) const {
  absl::ReaderMutexLock lock(&mu_);
  ops_->copy_construct(current_, destination);
}

// Setting the same validator again, including null over null, succeeds without moving the counter.
// Null clears any validator; a non-null validator replaces only a null one. Each actual change
// bumps the counter so Restore can see it.
bool CommandLineV1Flag::SetValidator(void (*validator)()) {
  if (validator == validator_) return true;
  if (validator != nullptr && validator_ != nullptr) {
    BASE_LOG(WARNING) << "Ignoring SetValidator() for flag '" << name_
                      << "': validate-fn already registered";
    return false;
  }
  validator_ = validator;
  ++counter_;
  return true;
}

CommandLineV1Flag* AsV1Flag(absl::CommandLineFlag* flag) {
  return dynamic_cast<CommandLineV1Flag*>(flag);
}

const CommandLineV1Flag* AsV1Flag(const absl::CommandLineFlag* flag) {
  return dynamic_cast<const CommandLineV1Flag*>(flag);
}

V1FlagRegistration::V1FlagRegistration(const char* name, const char* type,
                                       const char* help, const char* file,
                                       void* current, void* default_value) {
  RegisterV1Flag(*this, name, type, help, file, current, default_value);
}

// An unrecognised type text is logged at ERROR and gets UnknownOps, so the flag still registers
// but refuses every value. The flag object is heap-allocated and handed to the registry by
// reference; it is never freed here. The address-table entry is what later lets
// RegisterValidateFunction find it.
V1FlagRegistration& RegisterV1Flag(V1FlagRegistration& registration,
                                   const char* name, const char* type,
                                   const char* help, const char* file,
                                   void* current, void* default_value) {
  const V1ValueOps* ops = OpsForTypeText(type == nullptr ? "" : type);
  if (ops == nullptr) {
    BASE_LOG(ERROR) << "Unknown flag type '" << type << "'";
    ops = UnknownOps();
  }
  auto* flag =
      new CommandLineV1Flag(name, file, ops, help, current, default_value);
  absl::flags_internal::RegisterCommandLineFlag(*flag, file);
  AddressTable::Get().Add(flag);
  return registration;
}

bool RetireV1BoolFlag(const char* name) { return Retire<bool>(name); }
bool RetireV1Int32Flag(const char* name) { return Retire<int32_t>(name); }
bool RetireV1Int64Flag(const char* name) { return Retire<int64_t>(name); }
bool RetireV1Uint64Flag(const char* name) { return Retire<uint64_t>(name); }
bool RetireV1DoubleFlag(const char* name) { return Retire<double>(name); }
bool RetireV1StringFlag(const char* name) { return Retire<std::string>(name); }

// Each overload pairs a T variable with a validator taking T (strings by const reference), then
// erases the validator's type. OpsFor<T>'s call_validator casts it back, so the variable's type
// must match the flag's registered type text.
bool RegisterValidateFunction(const bool* address,
                              bool (*validator)(const char*, bool)) {
  return RegisterValidator(address, reinterpret_cast<void (*)()>(validator));
}
bool RegisterValidateFunction(const int32_t* address,
                              bool (*validator)(const char*, int32_t)) {
  return RegisterValidator(address, reinterpret_cast<void (*)()>(validator));
}
bool RegisterValidateFunction(const int64_t* address,
                              bool (*validator)(const char*, int64_t)) {
  return RegisterValidator(address, reinterpret_cast<void (*)()>(validator));
}
bool RegisterValidateFunction(const uint64_t* address,
                              bool (*validator)(const char*, uint64_t)) {
  return RegisterValidator(address, reinterpret_cast<void (*)()>(validator));
}
bool RegisterValidateFunction(const double* address,
                              bool (*validator)(const char*, double)) {
  return RegisterValidator(address, reinterpret_cast<void (*)()>(validator));
}
bool RegisterValidateFunction(const std::string* address,
                              bool (*validator)(const char*,
                                                const std::string&)) {
  return RegisterValidator(address, reinterpret_cast<void (*)()>(validator));
}

}  // namespace base
