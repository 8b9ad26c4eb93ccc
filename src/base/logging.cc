/*
 * Implements log statements. A LogStatement streams text into a fixed 15000-byte buffer; its
 * destructor's Flush builds one record, which Dispatch sends in order to a prefixed standard-error
 * line chosen by the routing flags, the saved first FATAL text, the statement's own and the
 * registered sinks, and, for FATAL, process termination. Sinks, counts and the first FATAL text
 * are process-wide under their own mutexes. A thread-local flag turns logging from inside a send
 * into a bare write to fd 2. log_backtrace_at is hashed into a key that armed statements compare
 * with their base name and line.
 */
#include "base/logging.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <streambuf>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/strerror.h"
#include "absl/container/inlined_vector.h"
#include "absl/flags/flag.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "base/examine_stack.h"
#include "base/sysinfo.h"
#include "platform/process_info.h"

namespace base {

// Plain variables that Dispatch reads directly on every message; the _default copies hold what the
// current values start from.
bool FLAGS_logtostderr = true;
bool FLAGS_logtostderr_default = true;
bool FLAGS_alsologtostderr = false;
bool FLAGS_alsologtostderr_default = false;
// With this threshold, ERROR and FATAL reach standard error even when both logtostderr flags are
// off.
int32_t FLAGS_stderrthreshold = ERROR;
int32_t FLAGS_stderrthreshold_default = ERROR;

namespace {

// 0 means no location is wanted; BacktraceKey never returns 0, so no real file and line can match
// it.
std::atomic<uint32_t> g_backtrace_key{0};

// Declared ahead because the flag definition below names it in OnUpdate.
void UpdateBacktraceKey();

}  // namespace
}  // namespace base

ABSL_FLAG(int32_t, minloglevel, 0,
          "Messages logged at a lower level than this don't actually get "
          "logged anywhere");
ABSL_FLAG(std::string, log_link, "",
          "Put additional links to the log files in this directory. Has "
          "limited applicability on non-prod platforms.");
ABSL_FLAG(int32_t, logbuflevel, 0,
          "Buffer log messages logged at this level or lower (-1 means don't "
          "buffer; 0 means buffer INFO only; ...). Has limited applicability "
          "on non-prod platforms.");
ABSL_FLAG(bool, threaded_logging, true,
          "Move logging into separate thread so that application threads do "
          "not get stuck on slow or busy disks. By default this does not "
          "enable threaded logging for severities above WARNING level. The "
          "flag -logbuflevel can be used to enable it for those levels as "
          "well. Has no effect unless //thread has been linked into binary. "
          "Has limited applicability on non-prod platforms.");
// Each update of the flag recomputes g_backtrace_key.
ABSL_FLAG(std::string, log_backtrace_at, "",
          "Emit a backtrace when logging at file:linenum.")
    .OnUpdate(base::UpdateBacktraceKey);
ABSL_FLAG(bool, log_prefix, true,
          "Prepend the log prefix to the start of each log line");

namespace base {
namespace {

constexpr size_t kMaxMessageLength = 15000;
constexpr size_t kFirstFatalCapacity = 512;
// 510 characters, a newline and a terminator fill the 512 bytes: a 600-character text keeps
// indexes 0-509, gets '\n' at 510 and '\0' at 511.
constexpr size_t kFirstFatalTextLimit = 510;
// Up to 16 per-statement sinks are held without a heap allocation.
constexpr size_t kInlineSinks = 16;
constexpr char kCheckFailureBanner[] = "*** Check failure stack trace: ***\n";

// A put area over a fixed buffer that never grows: text past its end is
// dropped.
class SpanStreambuf : public std::streambuf {
 public:
  SpanStreambuf(char* begin, size_t size) { setp(begin, begin + size); }

  absl::string_view written() const {
    return absl::string_view(pbase(), static_cast<size_t>(pptr() - pbase()));
  }

 protected:
  // Copies only what fits and returns that count. A short count tells the stream the write fell
  // short, so text stops at the buffer's end.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const std::streamsize room = epptr() - pptr();
    const std::streamsize copied = std::min(count, room);
    if (copied > 0) {
      std::memcpy(pptr(), text, static_cast<size_t>(copied));
      pbump(static_cast<int>(copied));
    }
    return copied;
  }

  // A single character put on a full buffer fails instead of growing it.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// The locks live as long as the process: threads may log while it exits.
absl::Mutex& SinkListMutex() {
  static absl::Mutex& mu = *new absl::Mutex;
  return mu;
}

// Held around every Send, so no two sinks receive records at the same time, whichever statements
// they come from.
absl::Mutex& SendMutex() {
  static absl::Mutex& mu = *new absl::Mutex;
  return mu;
}

absl::Mutex& CountsMutex() {
  static absl::Mutex& mu = *new absl::Mutex;
  return mu;
}

// Null until the first RegisterLogSink; once allocated it is never freed.
std::vector<LogSink*>* g_sinks = nullptr;  // guarded by SinkListMutex()

// Kept in 64 bits so that they cannot overflow; read back clamped.
int64_t g_message_counts[kNumLogSeverities] = {};  // guarded by CountsMutex()
int64_t g_byte_counts[kNumLogSeverities] = {};     // guarded by CountsMutex()

// Set by the first FATAL statement constructed while fatal termination is on; only that statement
// saves its text.
std::atomic<int32_t> g_first_fatal_claimed{0};
char g_first_fatal_message[kFirstFatalCapacity] = {};
std::atomic<bool> g_fatal_terminates{true};
std::atomic<bool> g_backtrace_at_active{false};

// True while this thread is inside Dispatch; statements made then take the bare-text path in
// Flush.
thread_local bool t_sending = false;

// Keeps the part after the last '/' or '\\': "dir/inner.cc" gives "inner.cc", and a name without a
// separator is returned whole.
absl::string_view BaseName(absl::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == absl::string_view::npos ? path
                                              : path.substr(separator + 1);
}

// Counts only grow from 0, so only the upper bound needs clamping: 3000000000 reads back as
// 2147483647.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(
      std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// Writes straight to fd 2 without stdio buffering; used on the nested and failure paths.
void WriteToFd2(absl::string_view text) {
  absl::raw_logging_internal::AsyncSignalSafeWriteToStderr(text.data(),
                                                           text.size());
}

// Splits at the last colon: "conn.cc:88" gives the key of ("conn.cc", 88). A value with no colon
// or a line that does not parse, such as "conn.cc:88x", stores 0 and disables the check.
void UpdateBacktraceKey() {
  const std::string value = absl::GetFlag(FLAGS_log_backtrace_at);
  uint32_t key = 0;
  const size_t colon = value.rfind(':');
  int32_t line = 0;
  if (colon != std::string::npos &&
      absl::SimpleAtoi(absl::string_view(value).substr(colon + 1), &line)) {
    key = BacktraceKey(absl::string_view(value).substr(0, colon), line);
  }
  g_backtrace_key.store(key, std::memory_order_relaxed);
}

// Sends to the message's own sinks, then to the global ones (null when the
// message goes to its own only); sends never overlap across the process.
template <typename Sinks>
void SendToSinks(const Sinks& extra, const std::vector<LogSink*>* global,
                 const LogRecord& entry) {
  // Returns without taking SendMutex when there is nothing to send.
  const bool has_global = global != nullptr && !global->empty();
  if (extra.empty() && !has_global) return;
  {
    absl::MutexLock send_lock(&SendMutex());
    for (LogSink* sink : extra) sink->Send(entry);
    if (has_global) {
      for (LogSink* sink : *global) sink->Send(entry);
    }
  }
  // Flush calls run after the send lock is released, so one message's flushes may overlap another
  // message's sends.
  for (LogSink* sink : extra) sink->Flush();
  if (has_global) {
    for (LogSink* sink : *global) sink->Flush();
  }
}

}  // namespace

// Held behind a pointer, so the 15000-byte buffer lives on the heap rather than inside the
// statement object.
struct LogStatement::Data {
  Data() : streambuf(buffer, kMaxMessageLength) {}

  LogRecord entry;
  bool has_been_flushed = false;
  // Whether this statement claimed g_first_fatal_claimed at construction.
  bool first_fatal = false;
  bool fail_quietly = false;
  bool is_perror = false;
  absl::InlinedVector<LogSink*, kInlineSinks> extra_sinks;
  // When set, standard error, the global sinks and the stack dump are all skipped.
  bool extra_sinks_only = false;
  char buffer[kMaxMessageLength];
  SpanStreambuf streambuf;
};

// -2 gives INFO, 3 stays FATAL, 7 gives ERROR.
LogSeverity ClampLogSeverity(int32_t severity) {
  if (severity < INFO) return INFO;
  if (severity > FATAL) return ERROR;
  return severity;
}

const char* LogSeverityName(int32_t severity) {
  static constexpr const char* kNames[kNumLogSeverities] = {"INFO", "WARNING",
                                                            "ERROR", "FATAL"};
  if (severity < 0 || severity >= kNumLogSeverities) return "UNKNOWN";
  return kNames[severity];
}

// Folds each byte of the file part into h as h * 33 xor byte, with 32-bit wraparound, then mixes
// in the line. A result of 0 becomes 1, keeping 0 free to mean unset.
uint32_t BacktraceKey(absl::string_view file, int32_t line) {
  uint32_t h = 5381;
  for (unsigned char c : file) h = (h * 33) ^ c;
  const uint32_t k =
      h ^ (static_cast<uint32_t>(line) + 0x9E3779B9u + (h << 6) + (h >> 2));
  return k == 0 ? 1 : k;
}

}  // namespace base

namespace base_logging {

// tm_mday counts from 1, so a default record still holds a valid day.
LogRecord::LogRecord() { local_time_.tm_mday = 1; }

// The severity is clamped here, so every later use, such as the count arrays, indexes within 0-3.
LogRecord::LogRecord(const char* file, int32_t line, base::LogSeverity severity,
                     absl::Time timestamp)
    : line_(line),
      severity_(base::ClampLogSeverity(severity)),
      timestamp_(timestamp),
      thread_id_(base::CachedCurrentThreadId()) {
  SetSourceFile(file);
  RefreshLocalTime();
}

void LogRecord::SetSourceFile(const char* file) {
  // Both names are views into the caller's string, which must outlive the record; __FILE__
  // literals do.
  full_filename_ = file == nullptr ? absl::string_view() : file;
  base_filename_ = base::BaseName(full_filename_);
}

void LogRecord::RefreshLocalTime() {
  const time_t seconds = absl::ToTimeT(timestamp_);
  // localtime_r fills this record's own struct, so concurrent statements do not share a result.
  localtime_r(&seconds, &local_time_);
}

std::string LogRecord::TextWithPrefix() const {
  return absl::StrCat(base::BuildLinePrefix(*this), text_);
}

}  // namespace base_logging

namespace base {

std::string BuildLinePrefix(const LogRecord& record) {
  if (!absl::GetFlag(FLAGS_log_prefix) || !record.prefix() ||
      record.line() == -1) {
    return std::string();
  }
  const struct tm& t = record.local_time();
  // Only the microseconds within the current second; the seconds come from local_time.
  const int64_t micros =
      absl::ToTimeval(record.timestamp()).tv_usec;  // within its second
  std::string prefix;
  prefix.reserve(record.base_filename().size() + 30);
  // The first letter of the severity name leads the prefix; tm_mon counts from 0, hence the + 1.
  absl::StrAppendFormat(&prefix, "%c%02d%02d %02d:%02d:%02d.%06d %7u %s:%d] ",
                        LogSeverityName(record.severity())[0], t.tm_mon + 1,
                        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, micros,
                        record.thread_id(), record.base_filename(),
                        record.line());
  return prefix;
}

LogStatement::LogStatement(const char* file, int32_t line, LogSeverity severity)
    : saved_errno_(errno), data_(new Data), stream_(&data_->streambuf) {
  // The timestamp is taken at construction, not when the message is flushed.
  data_->entry = LogRecord(file, line, severity, absl::Now());
  if (severity == FATAL && FatalTerminates()) {
    data_->first_fatal =
        g_first_fatal_claimed.exchange(1, std::memory_order_acq_rel) == 0;
  }
  // bool values print as true and false, and hex or octal numbers get their 0x or 0 base prefix.
  stream_.setf(std::ios_base::boolalpha | std::ios_base::showbase);
  // A matching location puts its stack at the start of the text, before anything streamed by the
  // caller.
  RunBacktraceAtTest();
}

LogStatement::~LogStatement() {
  Flush();
  errno = saved_errno_;
}

LogStatement& LogStatement::operator<<(absl::string_view text) {
  stream_ << text;
  return *this;
}

LogStatement& LogStatement::SetLocation(const char* file, int32_t line) {
  data_->entry.SetSourceFile(file);
  data_->entry.line_ = line;
  // The key depends on file and line, so a new location is tested again.
  RunBacktraceAtTest();
  return *this;
}

LogStatement& LogStatement::WithoutPrefix() {
  data_->entry.prefix_ = false;
  return *this;
}

LogStatement& LogStatement::WithErrnoText() {
  data_->is_perror = true;
  return *this;
}

LogStatement& LogStatement::SetVerbosity(int32_t level) {
  // -5 becomes 0, -1 stays -1, 3 stays 3.
  data_->entry.verbosity_ = level == -1 ? -1 : std::max(level, 0);
  return *this;
}

void LogStatement::SetQuietFailure() { data_->fail_quietly = true; }

LogStatement& LogStatement::AddSink(LogSink* sink) {
  data_->extra_sinks.push_back(sink);
  return *this;
}

LogStatement& LogStatement::SetOnlySink(LogSink* sink) {
  data_->extra_sinks.clear();
  data_->extra_sinks.shrink_to_fit();
  data_->extra_sinks.push_back(sink);
  data_->extra_sinks_only = true;
  return *this;
}

// With also false and a null sink, the list is empty and only its own sinks are allowed, so the
// message reaches no output, though it is still counted and a FATAL still fails.
LogStatement& LogStatement::RouteToSink(LogSink* sink, bool also) {
  if (!also) {
    data_->extra_sinks.clear();
    data_->extra_sinks_only = true;
  }
  if (sink != nullptr) data_->extra_sinks.push_back(sink);
  return *this;
}

// The two cheap atomic checks come first, so an unarmed or unset flag never hashes the file name.
void LogStatement::RunBacktraceAtTest() {
  if (!g_backtrace_at_active.load(std::memory_order_relaxed)) return;
  const uint32_t wanted = g_backtrace_key.load(std::memory_order_relaxed);
  if (wanted == 0) return;
  const LogRecord& entry = data_->entry;
  if (BacktraceKey(entry.base_filename(), entry.line()) != wanted) return;
  stream_ << " (stacktrace:\n";
  DumpStackTrace(1, WriteToStream, &stream_);
  stream_ << ") ";
}

void LogStatement::Flush() {
  Data& data = *data_;
  // Repeated calls do nothing once a dispatch has completed.
  if (data.has_been_flushed) return;
  // Returns before dispatch without marking the statement flushed, so a FATAL below minloglevel
  // does not end the process here.
  if (data.entry.severity() < absl::GetFlag(FLAGS_minloglevel)) return;
  if (data.is_perror) {
    // Uses the errno saved at construction, since streaming may have changed the current one.
    stream_ << ": " << absl::base_internal::StrError(saved_errno_) << " ["
            << saved_errno_ << "]";
  }
  // A view into this statement's buffer, valid only while the statement lives; a sink that keeps
  // the text must copy it.
  data.entry.text_ = data.streambuf.written();
  // A nested statement is not counted, reaches no sinks and never calls Fail, so a plain FATAL
  // made inside a sink does not end the process.
  if (t_sending) {
    // Logging from inside a sink or another message's output: no recursion,
    // just the bare text.
    if (!data.extra_sinks_only) WriteToFd2(data.entry.text());
    return;
  }
  t_sending = true;
  Dispatch();
  t_sending = false;
  // Counting happens after Dispatch, so a FATAL that terminates is never counted. Bytes are
  // estimated: 10 characters of text from "run.cc" add 10 + 6 + 30 = 46.
  const int severity = data.entry.severity();
  {
    absl::MutexLock lock(&CountsMutex());
    g_message_counts[severity] += 1;
    g_byte_counts[severity] += static_cast<int64_t>(
        data.entry.text().size() + data.entry.base_filename().size() + 30);
  }
  data.has_been_flushed = true;
}

void LogStatement::Dispatch() {
  Data& data = *data_;
  const LogRecord& entry = data.entry;
  // A line is written when either logtostderr flag is on or the severity reaches the threshold,
  // unless the statement is routed to its own sinks only.
  if (!data.extra_sinks_only && (FLAGS_logtostderr || FLAGS_alsologtostderr ||
                                 entry.severity() >= FLAGS_stderrthreshold)) {
    // One write per line: pieces written apart cost a system call each on
    // the unbuffered stream and interleave with other threads' lines.
    std::string line = BuildLinePrefix(entry);
    line.append(entry.text().data(), entry.text().size());
    line.push_back('\n');
    std::fwrite(line.data(), line.size(), 1, stderr);
    // WARNING and above are flushed at once; INFO may stay in the stream's buffer.
    if (entry.severity() > INFO) std::fflush(stderr);
  }
  if (entry.severity() == FATAL && FatalTerminates() && data.first_fatal) {
    const size_t length = std::min(entry.text().size(), kFirstFatalTextLimit);
    std::memcpy(g_first_fatal_message, entry.text().data(), length);
    size_t end = length;
    // A text already ending in a newline gets no second one; an empty text becomes a single
    // newline.
    if (length == 0 || g_first_fatal_message[length - 1] != '\n') {
      g_first_fatal_message[end++] = '\n';
    }
    g_first_fatal_message[end] = '\0';
  }
  DispatchToSinks();
  Fail();
}

void LogStatement::DispatchToSinks() {
  Data& data = *data_;
  if (data.extra_sinks_only) {
    SendToSinks(data.extra_sinks, nullptr, data.entry);
    return;
  }
  // Send and Flush run with this reader lock held, so registering or unregistering a sink from
  // inside one would wait on the lock this thread holds.
  absl::ReaderMutexLock lock(&SinkListMutex());
  SendToSinks(data.extra_sinks, g_sinks, data.entry);
}

void LogStatement::Fail() {
  Data& data = *data_;
  if (data.entry.severity() != FATAL || !FatalTerminates()) return;
  // The quiet form exits at once, without a banner, a stack or abort.
  if (data.fail_quietly) _exit(1);
  if (!data.extra_sinks_only) {
    WriteToFd2(kCheckFailureBanner);
    DumpStackTrace(0, WriteToStderr, nullptr);
  }
  // Cleared before abort, so statements made on this thread after this point, such as in an abort
  // handler, take the full path.
  t_sending = false;
  std::abort();
}

FatalLogStatement::FatalLogStatement(const char* file, int32_t line)
    : LogStatement(file, line, FATAL) {}

FatalLogStatement::FatalLogStatement(const char* file, int32_t line,
                                     absl::string_view failure)
    : LogStatement(file, line, FATAL) {
  stream() << "Check failed: " << failure << " ";
}

FatalLogStatement::~FatalLogStatement() {
  Flush();
  // Reached even when Flush returned normally, below minloglevel or with fatal termination off.
  std::abort();
}

QuietFatalLogStatement::QuietFatalLogStatement(const char* file, int32_t line)
    : LogStatement(file, line, FATAL) {
  SetQuietFailure();
}

QuietFatalLogStatement::QuietFatalLogStatement(const char* file, int32_t line,
                                               absl::string_view failure)
    : LogStatement(file, line, FATAL) {
  SetQuietFailure();
  stream() << "Check failed: " << failure << " ";
}

QuietFatalLogStatement::~QuietFatalLogStatement() {
  Flush();
  _exit(1);
}

void RegisterLogSink(LogSink* sink) {
  absl::MutexLock lock(&SinkListMutex());
  // Allocated on first registration; the same sink may appear several times.
  if (g_sinks == nullptr) g_sinks = new std::vector<LogSink*>;
  g_sinks->push_back(sink);
}

void UnregisterLogSink(LogSink* sink) {
  absl::MutexLock lock(&SinkListMutex());
  if (g_sinks == nullptr) return;
  // Only the first occurrence is removed; any duplicates stay registered.
  auto it = std::find(g_sinks->begin(), g_sinks->end(), sink);
  if (it != g_sinks->end()) g_sinks->erase(it);
}

int32_t LogMessageCount(int32_t severity) {
  absl::MutexLock lock(&CountsMutex());
  // Severity is clamped like a statement's, so LogMessageCount(9) reads the ERROR count.
  return ClampToInt32(g_message_counts[ClampLogSeverity(severity)]);
}

int32_t LogByteCount(int32_t severity) {
  absl::MutexLock lock(&CountsMutex());
  return ClampToInt32(g_byte_counts[ClampLogSeverity(severity)]);
}

void SetFatalTerminates(bool terminates) {
  g_fatal_terminates.store(terminates, std::memory_order_relaxed);
}

bool FatalTerminates() {
  return g_fatal_terminates.load(std::memory_order_relaxed);
}

int ActivateBacktraceAt() {
  g_backtrace_at_active.store(true, std::memory_order_relaxed);
  return 0;
}

bool BacktraceAtActive() {
  return g_backtrace_at_active.load(std::memory_order_relaxed);
}

void WriteFirstFatalMessage() {
  // An empty first byte means no FATAL text was saved.
  if (g_first_fatal_message[0] == '\0') return;
  std::fwrite(g_first_fatal_message, std::strlen(g_first_fatal_message), 1,
              stderr);
  std::string copy = g_first_fatal_message;
  orvik::platform::WriteDebuggerOutput(copy.c_str());
}

void CandidateLogDirectories(std::vector<std::string>* directories) {
  // Kept in this order, and a temporary directory equal to /tmp/ appears twice.
  const std::string candidates[] = {orvik::platform::TemporaryDirectory(),
                                    "/tmp/", "/var/tmp/"};
  directories->clear();
  for (const std::string& candidate : candidates) {
    if (orvik::platform::PathExists(candidate)) {
      directories->push_back(candidate);
    }
  }
}

void LoggingStartupStep(uint32_t) {}

}  // namespace base
