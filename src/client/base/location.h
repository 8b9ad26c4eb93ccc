#ifndef CLIENT_BASE_LOCATION_H_
#define CLIENT_BASE_LOCATION_H_

#include <cstdint>
#include <string>

namespace orvik {

// Log severities. kNone and kUnassigned are thresholds only: nothing is
// logged at them, and a threshold of kNone or above lets nothing through.
enum class LogLevel : int32_t {
  kFine = 0,
  kInfo = 1,
  kError = 2,
  kNone = 3,
  kUnassigned = 4,
};

// "FINE", "INFO", "ERROR", "NONE", "UNASSIGNED"; "" for any other value.
const char* LogLevelName(LogLevel level);

// A code location that is also the per-call-site record of the log
// threshold its file had when the site was first reached. Sites make one
// Location once (see ORVIK_FROM_HERE and the log macros in logging.h), so
// the threshold lookup runs once per site and a suppressed log statement
// costs one comparison. The strings point to static text and are never
// owned.
struct Location {
  // An empty location: no file, no function, line 0.
  constexpr Location() = default;

  // Stores the three and takes `severity` from the logger's threshold for
  // `file_name` (kFine when the logger has been cleaned up).
  Location(const char* function_name, const char* file_name,
           int32_t line_number);

  // Stores all four as given, without asking the logger.
  constexpr Location(const char* function_name, const char* file_name,
                     int32_t line_number, LogLevel severity)
      : function_name(function_name),
        file_name(file_name),
        line_number(line_number),
        severity(severity) {}

  // "file:line:function", e.g. "timer.cc:105:Schedule"; "" when there is no
  // file name.
  std::string ToString() const;

  const char* function_name = nullptr;
  const char* file_name = nullptr;
  int32_t line_number = 0;
  LogLevel severity = LogLevel::kFine;
};

// The record a log statement keeps of its site is its Location.
using LogSite = Location;

namespace internal {

// The part of `path` after its last '/' or '\'; the whole path when it has
// neither. Usable at compile time on __FILE__.
constexpr const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace internal
}  // namespace orvik

// The Location of the current site, a `const orvik::Location&` made the
// first time control reaches this expression and kept for the rest of the
// process. Use it where an operation takes the caller's location (posting a
// task, checking a thread).
#define ORVIK_FROM_HERE                                                   \
  ([](const char* orvik_function) -> const ::orvik::Location& {           \
    static const ::orvik::Location orvik_location(                        \
        orvik_function, ::orvik::internal::BaseName(__FILE__), __LINE__); \
    return orvik_location;                                                \
  }(__func__))

#endif  // CLIENT_BASE_LOCATION_H_
