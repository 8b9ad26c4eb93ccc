/*
 * Connects Abseil's raw logging to this logger through a load-time initializer that registers a
 * prefix hook and an abort hook. For each raw line, the prefix hook first decides suppression from
 * the routing flags, silent_init and whether flags are parsed. It then writes a prefix into
 * Abseil's buffer and advances the buffer past it. The time zone pointer stays null until
 * InitRawLogTimeZone runs. Until then, the date fields print as zero and the seconds as whole Unix
 * time.
 */
#include "base/raw_logging_hooks.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "absl/base/internal/raw_logging.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/examine_stack.h"
#include "base/init_state.h"
#include "base/logging.h"
#include "platform/thread.h"

namespace base {
namespace {

// Published with a release store and read with an acquire load, so the hook sees a fully built
// zone.
std::atomic<absl::TimeZone*> g_raw_log_time_zone{nullptr};

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    // Splits on both separators: "dir\\sub/file.cc" yields "file.cc".
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

bool PrefixHook(absl::LogSeverity severity, const char* file, int line,
                char** buffer, int* size) {
  return RawLogPrefixHook(static_cast<int32_t>(severity), file, line, buffer,
                          size);
}

// Registered at load; a second, different hook would abort in Abseil.
const bool kHooksInstalled = [] {
  InstallRawLogHooks();
  return true;
}();

}  // namespace

bool RawLogPrefixHook(int32_t severity, const char* file, int32_t line,
                      char** buffer, int* size) {
  // Before flags are parsed, nothing is dropped by this check. ERROR and above always pass it.
  if (severity < FLAGS_stderrthreshold && !FLAGS_alsologtostderr &&
      !FLAGS_logtostderr && severity < ERROR && CommandLineFlagsParsed()) {
    return false;
  }
  // Drops INFO raw lines under silent_init, even before flags are parsed.
  if (severity < WARNING && FLAGS_silent_init) return false;
  const absl::Time now = absl::Now();
  const timeval tv = absl::ToTimeval(now);
  int month = 0, day = 0, hour = 0, minute = 0;
  // With no zone, the month, day, hour and minute stay 0, and the seconds field holds the whole
  // Unix time.
  int64_t second = tv.tv_sec;
  if (const absl::TimeZone* zone =
          g_raw_log_time_zone.load(std::memory_order_acquire)) {
    const struct tm t = absl::ToTM(now, *zone);
    month = t.tm_mon + 1;
    day = t.tm_mday;
    hour = t.tm_hour;
    minute = t.tm_min;
    second = t.tm_sec;
  }
  // Only the first letter of the severity name is printed; the tests show severities 5 and -1 give
  // "U".
  const char letter = LogSeverityName(severity)[0];
  const int length = absl::SNPrintF(
      *buffer, static_cast<size_t>(*size),
      "%c%02d%02d %02d:%02d:%02d.%06d %7u %s:%d] RAW: ", letter, month, day,
      hour, minute, second, static_cast<int>(tv.tv_usec),
      static_cast<uint32_t>(orvik::platform::CurrentThreadId()),
      BaseName(file == nullptr ? "" : file), line);
  // A prefix that does not fit whole suppresses the line.
  if (length < 0 || length >= *size) return false;
  *buffer += length;
  *size -= length;
  return true;
}

void RawLogAbortHook(const char*, int, const char*, const char*, const char*) {
  // Writes the stack to stderr and then aborts, so this hook never returns.
  DumpStackTrace(1, WriteToStderr, nullptr);
  std::abort();
}

void InitRawLogTimeZone() {
  g_raw_log_time_zone.store(new absl::TimeZone(absl::LocalTimeZone()),
                            std::memory_order_release);
}

void InstallRawLogHooks() {
  absl::raw_logging_internal::RegisterLogFilterAndPrefixHook(PrefixHook);
  absl::raw_logging_internal::RegisterAbortHook(RawLogAbortHook);
}

}  // namespace base
