#ifndef CLIENT_BASE_LOGGING_H_
#define CLIENT_BASE_LOGGING_H_

#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/base/location.h"
#include "client/base/mutex.h"

namespace orvik {

class InstrumentationProvider;

// The process's one client logger. It exists from the first log statement
// on; until the application gives it an instrumentation provider (and again
// once that provider has died) lines go to standard error. Each line is
// "[thread id] file:line:function message" with credentials scrubbed out of
// the message.
class Logger {
 public:
  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

  // The static members act on the current logger; after
  // Instrumentation::Cleanup they print a warning and do nothing.

  // Sets the severity below which messages are dropped. Sites already
  // reached keep the threshold they cached.
  static void SetSeverity(LogLevel accepted_severity);
  // The accepted severity; kUnassigned when there is no logger.
  static LogLevel GetSeverity();
  // Gives files whose name (up to its first '.') matches `pattern` (see
  // MatchFilePattern) their own threshold. Overrides are tried in the order
  // they were added and the last match wins; adding a pattern again keeps
  // the earlier entry.
  static void SetSeverityForFile(const std::string& pattern, LogLevel level);
  // Removes every override whose pattern is exactly `pattern`.
  static void ClearSeverityForFile(const std::string& pattern);

  // The threshold for a source file's base name (the accepted severity when
  // `file_name` is null).
  LogLevel GetSeverityForFile(const char* file_name) const;

  // Lines go to `provider` while it lives; the logger never keeps it alive.
  void SetProvider(std::weak_ptr<InstrumentationProvider> provider);
  std::weak_ptr<InstrumentationProvider> provider() const;

  // Formats, scrubs and hands over one line. Applies no level filter: the
  // caller has already compared `level` with its site's threshold.
  void Write(LogLevel level, const Location* location, const char* format,
             va_list args) __attribute__((format(printf, 4, 0)));

 private:
  // Read on every site's first arrival and by GetSeverity without the lock.
  std::atomic<LogLevel> accepted_severity_{LogLevel::kInfo};

  mutable Mutex overrides_mutex_;
  std::vector<std::pair<std::string, LogLevel>> overrides_
      ABSL_GUARDED_BY(overrides_mutex_);

  // Separate from the overrides' lock so that a line never waits for a
  // threshold lookup; held only to copy the reference. Lines read a copy
  // that each thread keeps (see logging.cc), not this one.
  mutable Mutex provider_mutex_;
  std::weak_ptr<InstrumentationProvider> provider_
      ABSL_GUARDED_BY(provider_mutex_);
};

// The current logger; none (after printing "WARNING: Orvik logger is being
// used after Cleanup!" to standard error) once Instrumentation::Cleanup has
// deleted it. Callers keep the returned reference for the duration of their
// call, so a concurrent Cleanup never frees a logger in use.
std::shared_ptr<Logger> GetLogger();

// Writes one line at `level` through the current logger, if there is one.
void LogPrintf(LogLevel level, const Location* location, const char* format,
               ...) __attribute__((format(printf, 3, 4)));
void LogVPrintf(LogLevel level, const Location* location, const char* format,
                va_list args) __attribute__((format(printf, 3, 0)));

// Whether a file-name pattern matches `subject`: '?' matches any one
// character, a '*' matches any run of characters (a trailing '*' also the
// empty one), and every other character itself. "*" matches every name,
// "time?" matches "timer", "a*" matches "a", "a**" does not match "a".
bool MatchFilePattern(std::string_view pattern, std::string_view subject);

}  // namespace orvik

// Log statements. Each site makes its Location once, on first arrival, and
// afterwards costs one comparison when its level is below the cached
// threshold. The arguments follow printf rules and are not evaluated when
// the statement is suppressed.
//
//   ORVIK_LOG_INFO("Connected to %s", host.c_str());
//   ORVIK_LOG(level, "Status %d", status);   // level: an orvik::LogLevel
#define ORVIK_LOG(level, ...)                                                \
  do {                                                                       \
    static const ::orvik::Location orvik_log_location(                       \
        __func__, ::orvik::internal::BaseName(__FILE__), __LINE__);          \
    const ::orvik::LogLevel orvik_log_level = (level);                       \
    if (orvik_log_location.severity <= orvik_log_level) {                    \
      ::orvik::LogPrintf(orvik_log_level, &orvik_log_location, __VA_ARGS__); \
    }                                                                        \
  } while (false)

#define ORVIK_LOG_FINE(...) ORVIK_LOG(::orvik::LogLevel::kFine, __VA_ARGS__)
#define ORVIK_LOG_INFO(...) ORVIK_LOG(::orvik::LogLevel::kInfo, __VA_ARGS__)
#define ORVIK_LOG_ERROR(...) ORVIK_LOG(::orvik::LogLevel::kError, __VA_ARGS__)

#endif  // CLIENT_BASE_LOGGING_H_
