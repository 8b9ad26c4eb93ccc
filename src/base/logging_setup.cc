/*
 * At load, a static initializer sends Abseil's and the protocol-buffer library's internal log
 * messages into LogStatement through ForwardInternalLogToLogStatement. The same initializer sets
 * logtostderr and alsologtostderr, and their defaults, from KORVANE_LOGTOSTDERR (default true) and
 * KORVANE_ALSOLOGTOSTDERR (default false). The file also keeps one message-parse hook in an atomic
 * pointer. Setting and clearing it take a mutex that is never destroyed; reading takes no lock and
 * relies on acquire loads paired with the release stores.
 */
#include "base/logging_setup.h"

#include <atomic>
#include <cstdlib>

#include "absl/base/internal/raw_logging.h"
#include "absl/flags/marshalling.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "google/protobuf/stubs/logging.h"

namespace base {
namespace {

// The environment is outside input: a value that is not a boolean keeps the
// default and says so, instead of stopping the import.
bool EnvBoolOrDefault(const char* name, bool default_value) {
  const char* text = std::getenv(name);
  // An unset variable keeps the default without a warning.
  if (text == nullptr) return default_value;
  bool value = default_value;
  std::string error;
  if (absl::ParseFlag(text, &value, &error)) return value;
  // For KORVANE_LOGTOSTDERR=maybe this builds "WARNING: error parsing env variable
  // 'KORVANE_LOGTOSTDERR' with value 'maybe'; <error>; keeping the default true".
  const std::string warning = absl::StrCat(
      "WARNING: error parsing env variable '", name, "' with value '", text,
      "'", error.empty() ? "" : "; ", error, "; keeping the default ",
      default_value ? "true" : "false", "\n");
  // Written straight to stderr rather than through LogStatement, because this runs inside the
  // initializer that sets logging up.
  absl::raw_logging_internal::AsyncSignalSafeWriteToStderr(warning.data(),
                                                           warning.size());
  return default_value;
}

void AbslInternalLog(absl::LogSeverity severity, const char* file, int line,
                     const std::string& message) {
  // The severity is passed on as a number; the forwarder clamps any value other than FATAL.
  ForwardInternalLogToLogStatement(static_cast<int32_t>(severity), file, line,
                                   message);
}

void ProtobufLog(google::protobuf::LogLevel level, const char* file, int line,
                 const std::string& message) {
  ForwardInternalLogToLogStatement(static_cast<int32_t>(level), file, line,
                                   message);
}

absl::Mutex& ParseHookMutex() {
  // Allocated and never freed, so callers running during process exit still find a live mutex.
  static absl::Mutex& mu = *new absl::Mutex;
  return mu;
}

// Written only while ParseHookMutex is held.
std::atomic<MessageParseHook> g_parse_hook{nullptr};

// The lambda runs once, during this file's dynamic initialization; the bool exists only to make it
// run.
const bool kLoggingSetUp = [] {
  absl::raw_logging_internal::RegisterInternalLogFunction(AbslInternalLog);
  google::protobuf::SetLogHandler(ProtobufLog);
  // The default is set too, so later resets to the default keep the environment's choice.
  FLAGS_logtostderr = FLAGS_logtostderr_default =
      EnvBoolOrDefault("KORVANE_LOGTOSTDERR", true);
  FLAGS_alsologtostderr = FLAGS_alsologtostderr_default =
      EnvBoolOrDefault("KORVANE_ALSOLOGTOSTDERR", false);
  return true;
}();

}  // namespace

void ForwardInternalLogToLogStatement(int32_t severity, const char* file,
                                      int32_t line,
                                      const std::string& message) {
  // The FatalLogStatement is destroyed at the closing brace and ends the process, so the statement
  // below handles only other severities.
  if (severity == FATAL) {
    // The callers treat this as unreachable afterwards: never return, even
    // with fatal-terminates off.
    FatalLogStatement statement("base/logging", 2027);
    statement.SetLocation(file, line);
    statement.stream() << message;
  }
  // The placeholder location given to the constructor is replaced by the reporter's file and line.
  LogStatement statement("base/logging", 2027, ClampLogSeverity(severity));
  statement.SetLocation(file, line);
  statement.stream() << message;
}

bool SetMessageParseHook(MessageParseHook hook) {
  // A null hook is refused, because storing null would read back as "no hook".
  if (hook == nullptr) return false;
  absl::MutexLock lock(&ParseHookMutex());
  // A relaxed load is enough here because every writer holds the mutex.
  if (g_parse_hook.load(std::memory_order_relaxed) != nullptr) return false;
  g_parse_hook.store(hook, std::memory_order_release);
  return true;
}

bool ClearMessageParseHook(MessageParseHook hook) {
  if (hook == nullptr) return false;
  absl::MutexLock lock(&ParseHookMutex());
  // Only the stored hook can clear itself; a caller passing any other hook gets false and changes
  // nothing.
  if (g_parse_hook.load(std::memory_order_relaxed) != hook) return false;
  g_parse_hook.store(nullptr, std::memory_order_release);
  return true;
}

MessageParseHook GetMessageParseHook() {
  // Pairs with the release stores, so a caller that reads the hook also sees everything done
  // before it was stored.
  return g_parse_hook.load(std::memory_order_acquire);
}

}  // namespace base
