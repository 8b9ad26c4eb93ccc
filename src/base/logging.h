#ifndef ORVIK_BASE_LOGGING_H_
#define ORVIK_BASE_LOGGING_H_

// The foundation library's log statements:
//
//   BASE_LOG(INFO) << "opened " << path;
//   BASE_LOG_IF(WARNING, retries > 3) << "still retrying";
//
// A statement collects its text into a fixed buffer and, when it ends,
// writes one prefixed line to standard error (as the routing flags ask) and
// hands the finished record to the registered sinks. A FATAL statement then
// prints the stack and ends the process. There are no log files.

#include <cstdint>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace base {

using LogSeverity = int32_t;
inline constexpr LogSeverity INFO = 0;
inline constexpr LogSeverity WARNING = 1;
inline constexpr LogSeverity ERROR = 2;
inline constexpr LogSeverity FATAL = 3;
inline constexpr int kNumLogSeverities = 4;

// INFO for negative values, ERROR above FATAL: an out-of-range severity
// never ends the process.
LogSeverity ClampLogSeverity(int32_t severity);

// "INFO", "WARNING", "ERROR", "FATAL", or "UNKNOWN" outside 0-3.
const char* LogSeverityName(int32_t severity);

// The routing flags that are plain variables: each has a current value,
// which logging reads, and a default value. At load the first two take
// their defaults from KORVANE_LOGTOSTDERR and KORVANE_ALSOLOGTOSTDERR.
extern bool FLAGS_logtostderr;
extern bool FLAGS_logtostderr_default;
extern bool FLAGS_alsologtostderr;
extern bool FLAGS_alsologtostderr_default;
extern int32_t FLAGS_stderrthreshold;
extern int32_t FLAGS_stderrthreshold_default;

}  // namespace base

namespace base {
class LogStatement;
}  // namespace base

namespace base_logging {

// A finished message as sinks see it.
class LogRecord {
 public:
  // Empty names, line 0, INFO, not verbose, the Unix epoch, thread 0.
  LogRecord();
  LogRecord(const char* file, int32_t line, base::LogSeverity severity,
            absl::Time timestamp);

  // Sets the full name (empty for null) and the part after its last '/' or
  // '\'.
  void SetSourceFile(const char* file);
  void RefreshLocalTime();
  // The line prefix followed by the text, without a newline.
  std::string TextWithPrefix() const;

  absl::string_view full_filename() const { return full_filename_; }
  absl::string_view base_filename() const { return base_filename_; }
  int32_t line() const { return line_; }
  bool prefix() const { return prefix_; }
  base::LogSeverity severity() const { return severity_; }
  // -1 for a message that is not a verbose one.
  int32_t verbosity() const { return verbosity_; }
  absl::Time timestamp() const { return timestamp_; }
  const struct tm& local_time() const { return local_time_; }
  uint32_t thread_id() const { return thread_id_; }
  absl::string_view text() const { return text_; }

 private:
  friend class base::LogStatement;
  friend class LogRecordTestPeer;

  absl::string_view full_filename_;
  absl::string_view base_filename_;
  int32_t line_ = 0;
  bool prefix_ = true;
  base::LogSeverity severity_ = base::INFO;
  int32_t verbosity_ = -1;
  absl::Time timestamp_ = absl::UnixEpoch();
  struct tm local_time_ {};
  uint32_t thread_id_ = 0;
  absl::string_view text_;
};

// Receives the records of the messages routed to it. Sends are serialised
// across the process; a sink may log, but such a nested statement only
// writes its bare text to standard error.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Send(const LogRecord& record) = 0;
  virtual void Flush() {}
};

}  // namespace base_logging

namespace base {

using base_logging::LogRecord;
using base_logging::LogSink;

// The prefix of a standard-error line, for example
// "W1212 22:09:15.000123    4242 run.x:112] "; empty when `log_prefix` is
// off, the record asked for none, or its line is -1.
std::string BuildLinePrefix(const LogRecord& record);

// One log statement. The destructor flushes: formats, routes, counts and,
// for FATAL, ends the process.
class LogStatement {
 public:
  LogStatement(const char* file, int32_t line, LogSeverity severity);
  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;
  ~LogStatement();

  std::ostream& stream() { return stream_; }
  LogStatement& operator<<(absl::string_view text);

  LogStatement& SetLocation(const char* file, int32_t line);
  LogStatement& WithoutPrefix();
  // Appends ": <strerror text> [<errno>]" of the errno saved at
  // construction.
  LogStatement& WithErrnoText();
  // -1 marks a message that is not verbose; other negative levels become 0.
  LogStatement& SetVerbosity(int32_t level);
  // A FATAL message then ends with _exit(1), without the stack and abort.
  void SetQuietFailure();
  LogStatement& AddSink(LogSink* sink);
  // Sends to `sink` only: no standard error, no global sinks.
  LogStatement& SetOnlySink(LogSink* sink);
  // With `also` false as SetOnlySink (a null sink drops the message); with
  // `also` true adds a non-null sink.
  LogStatement& RouteToSink(LogSink* sink, bool also);

  void Flush();

 private:
  struct Data;

  void Dispatch();
  void DispatchToSinks();
  void Fail();
  void RunBacktraceAtTest();

  int saved_errno_;
  std::unique_ptr<Data> data_;
  std::ostream stream_;
};

// A FATAL statement that never returns, even when flushing did not end the
// process (below `minloglevel`, or with fatal-terminates off).
class FatalLogStatement : public LogStatement {
 public:
  FatalLogStatement(const char* file, int32_t line);
  // A failed check: the text starts "Check failed: <failure> ".
  FatalLogStatement(const char* file, int32_t line, absl::string_view failure);
  [[noreturn]] ~FatalLogStatement();
};

// As FatalLogStatement, ending with _exit(1) instead of a stack and abort.
class QuietFatalLogStatement : public LogStatement {
 public:
  QuietFatalLogStatement(const char* file, int32_t line);
  QuietFatalLogStatement(const char* file, int32_t line,
                         absl::string_view failure);
  [[noreturn]] ~QuietFatalLogStatement();
};

// Global sinks, in registration order; duplicates are allowed.
void RegisterLogSink(LogSink* sink);
// Removes the first registration of `sink`, if any.
void UnregisterLogSink(LogSink* sink);

// Messages and bytes (text + base name + 30 per message) sent at a
// severity, clamped like a statement's severity.
int32_t LogMessageCount(int32_t severity);
int32_t LogByteCount(int32_t severity);

// While off, FATAL statements return normally after their output;
// FatalLogStatement and QuietFatalLogStatement still end the process.
void SetFatalTerminates(bool terminates);
bool FatalTerminates();

// Arms `log_backtrace_at`; the start-up sequence does it after parsing.
int ActivateBacktraceAt();
bool BacktraceAtActive();
// The key `log_backtrace_at` uses for a file part and a line.
uint32_t BacktraceKey(absl::string_view file, int32_t line);

// Writes the first FATAL message of the process (at most 510 characters and
// a newline) to stderr, if there was one.
void WriteFirstFatalMessage();

// The existing ones of: the temporary directory, /tmp/, /var/tmp/.
void CandidateLogDirectories(std::vector<std::string>* directories);

// A start-up checkpoint of the logging source; does nothing.
void LoggingStartupStep(uint32_t word);

// Lets `condition ? (void)0 : LogVoidify() & stream << ...` type-check.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace base

#define BASE_LOG_STATEMENT_INFO \
  ::base::LogStatement(__FILE__, __LINE__, ::base::INFO)
#define BASE_LOG_STATEMENT_WARNING \
  ::base::LogStatement(__FILE__, __LINE__, ::base::WARNING)
#define BASE_LOG_STATEMENT_ERROR \
  ::base::LogStatement(__FILE__, __LINE__, ::base::ERROR)
#define BASE_LOG_STATEMENT_FATAL ::base::FatalLogStatement(__FILE__, __LINE__)
#define BASE_LOG_STATEMENT_QFATAL \
  ::base::QuietFatalLogStatement(__FILE__, __LINE__)

// BASE_LOG(INFO|WARNING|ERROR|FATAL|QFATAL) << ...
#define BASE_LOG(severity) BASE_LOG_STATEMENT_##severity.stream()

#define BASE_LOG_IF(severity, condition) \
  !(condition) ? (void)0 : ::base::LogVoidify() & BASE_LOG(severity)

// Appends ": <strerror text> [<errno>]" for the errno at the statement.
#define BASE_PLOG(severity) \
  BASE_LOG_STATEMENT_##severity.WithErrnoText().stream()

#endif  // ORVIK_BASE_LOGGING_H_
