#include "client/base/logging.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/base/current_thread.h"
#include "client/base/instrumentation.h"
#include "client/base/mutex.h"
#include "client/base/redaction.h"

namespace orvik {
namespace {

// The prefix buffer, terminator included; no site's prefix comes near it.
constexpr size_t kPrefixCapacity = 1000;
// Room for the message on the first formatting attempt; longer messages
// are formatted again, straight into the line.
constexpr size_t kInitialMessageCapacity = 1000;

// Holds the current logger. The holder is never destroyed, so logging from
// static destructors still works; the logger inside it is shared so that a
// Cleanup racing with a log line frees it only after that line is done.
struct LoggerSlot {
  Mutex mutex;
  std::shared_ptr<Logger> logger ABSL_GUARDED_BY(mutex) =
      std::make_shared<Logger>();
  // Moves on whenever the logger in the slot or any logger's provider
  // changes, so that threads know their cached copies are stale.
  std::atomic<uint64_t> generation{1};
};

LoggerSlot& Slot() {
  static LoggerSlot* const slot = new LoggerSlot();
  return *slot;
}

// Each thread's copy of the current logger and of its provider reference,
// so that an accepted line takes no lock: refreshed (under the locks) only
// when the slot's generation has moved. The provider stays weak; the cached
// logger reference only delays a cleaned-up logger's deletion until the
// thread's next line, and a logger has nothing to do when it goes.
struct CachedLogger {
  ~CachedLogger();
  uint64_t generation = 0;
  std::shared_ptr<Logger> logger;
  std::weak_ptr<InstrumentationProvider> provider;
};

thread_local CachedLogger cached_logger;
// Set once the thread's cache has been destroyed at thread exit; later lines
// (from destructors of other thread-local or static objects) go the slow
// way.
thread_local bool cached_logger_gone = false;

CachedLogger::~CachedLogger() { cached_logger_gone = true; }

void WarnUsedAfterCleanup() {
  std::fprintf(stderr, "WARNING: Orvik %s is being used after Cleanup!\n",
               "logger");
  std::fflush(stderr);
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Appends to a fixed buffer, silently cutting what does not fit (one byte
// stays free for the terminator).
class PrefixWriter {
 public:
  explicit PrefixWriter(char* buffer) : buffer_(buffer) {}

  void Append(const char* text, size_t length) {
    const size_t room = kPrefixCapacity - 1 - length_;
    if (length > room) length = room;
    std::memcpy(buffer_ + length_, text, length);
    length_ += length;
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
  void Append(char c) { Append(&c, 1); }
  void AppendDecimal(int64_t value) {
    char digits[24];
    char* end = digits + sizeof(digits);
    char* first = end;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                   : static_cast<uint64_t>(value);
    do {
      *--first = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--first = '-';
    Append(first, static_cast<size_t>(end - first));
  }

  size_t length() const { return length_; }

 private:
  char* const buffer_;
  size_t length_ = 0;
};

// "[thread id] " for the calling thread, made once per thread.
struct ThreadIdText {
  ThreadIdText() {
    char digits[24];
    const int written =
        std::snprintf(digits, sizeof(digits), "[%llu] ",
                      static_cast<unsigned long long>(CurrentThreadId()));
    length = written > 0 ? static_cast<size_t>(written) : 0;
    std::memcpy(text, digits, length);
  }
  char text[24];
  size_t length;
};

size_t FormatPrefix(char* prefix, const Location* location) {
  static thread_local const ThreadIdText thread_id;
  PrefixWriter writer(prefix);
  writer.Append(thread_id.text, thread_id.length);
  if (location != nullptr) {
    writer.Append(OrEmpty(location->file_name));
    writer.Append(':');
    if (location->line_number != 0) {
      writer.AppendDecimal(location->line_number);
      writer.Append(':');
    }
    writer.Append(OrEmpty(location->function_name));
    writer.Append(' ');
  }
  return writer.length();
}

// Formats "prefix message" into a line of exactly its own size, with the
// message scrubbed of credentials.
std::unique_ptr<char[]> FormatLine(const Location* location, const char* format,
                                   va_list args) {
  char prefix[kPrefixCapacity];
  const size_t prefix_length = FormatPrefix(prefix, location);

  char message[kInitialMessageCapacity];
  va_list first_attempt;
  va_copy(first_attempt, args);
  const int formatted =
      std::vsnprintf(message, sizeof(message), format, first_attempt);
  va_end(first_attempt);
  const size_t message_length =
      formatted < 0 ? 0 : static_cast<size_t>(formatted);

  std::unique_ptr<char[]> line(new char[prefix_length + message_length + 1]);
  char* const message_start = line.get() + prefix_length;
  std::memcpy(line.get(), prefix, prefix_length);
  if (message_length < sizeof(message)) {
    std::memcpy(message_start, message, message_length);
  } else {
    std::vsnprintf(message_start, message_length + 1, format, args);
  }
  message_start[message_length] = '\0';
  // Only the message can carry a credential; the prefix holds code names.
  RedactCredentials(message_start, message_length);
  return line;
}

void Deliver(LogLevel level, std::unique_ptr<char[]> line,
             const std::shared_ptr<InstrumentationProvider>& provider) {
  if (provider) {
    provider->Log(level, std::move(line));
    return;
  }
  std::fprintf(stderr, "%s\n", line.get());
  std::fflush(stderr);
}

// The calling thread's cached logger, brought up to date; null when the
// cache is gone (thread exit), in which case the caller goes the slow way.
CachedLogger* CurrentCachedLogger() {
  if (cached_logger_gone) return nullptr;
  CachedLogger& cache = cached_logger;
  LoggerSlot& slot = Slot();
  const uint64_t generation = slot.generation.load(std::memory_order_acquire);
  if (cache.generation != generation) {
    std::shared_ptr<Logger> logger;
    {
      MutexLock lock(&slot.mutex);
      logger = slot.logger;
    }
    cache.provider =
        logger ? logger->provider() : std::weak_ptr<InstrumentationProvider>();
    cache.logger = std::move(logger);
    // The generation read before the copies: a change made meanwhile moves
    // it on again, and the next line refreshes once more.
    cache.generation = generation;
  }
  return &cache;
}

void BumpGeneration() {
  Slot().generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

Logger::Logger() = default;
Logger::~Logger() = default;

void Logger::SetSeverity(LogLevel accepted_severity) {
  if (std::shared_ptr<Logger> logger = GetLogger()) {
    logger->accepted_severity_.store(accepted_severity);
  }
}

LogLevel Logger::GetSeverity() {
  std::shared_ptr<Logger> logger = GetLogger();
  if (!logger) return LogLevel::kUnassigned;
  return logger->accepted_severity_.load(std::memory_order_relaxed);
}

void Logger::SetSeverityForFile(const std::string& pattern, LogLevel level) {
  if (std::shared_ptr<Logger> logger = GetLogger()) {
    MutexLock lock(&logger->overrides_mutex_);
    logger->overrides_.emplace_back(pattern, level);
  }
}

void Logger::ClearSeverityForFile(const std::string& pattern) {
  if (std::shared_ptr<Logger> logger = GetLogger()) {
    MutexLock lock(&logger->overrides_mutex_);
    auto& overrides = logger->overrides_;
    overrides.erase(std::remove_if(overrides.begin(), overrides.end(),
                                   [&](const auto& entry) {
                                     return entry.first == pattern;
                                   }),
                    overrides.end());
  }
}

LogLevel Logger::GetSeverityForFile(const char* file_name) const {
  MutexLock lock(&overrides_mutex_);
  LogLevel severity = accepted_severity_.load();
  if (file_name == nullptr) return severity;
  std::string_view subject(file_name);
  subject = subject.substr(0, subject.find('.'));
  for (const auto& [pattern, level] : overrides_) {
    if (MatchFilePattern(pattern, subject)) severity = level;
  }
  return severity;
}

void Logger::SetProvider(std::weak_ptr<InstrumentationProvider> provider) {
  {
    MutexLock lock(&provider_mutex_);
    provider_.swap(provider);
  }
  BumpGeneration();
  // The replaced reference goes here, unlocked.
}

std::weak_ptr<InstrumentationProvider> Logger::provider() const {
  MutexLock lock(&provider_mutex_);
  return provider_;
}

void Logger::Write(LogLevel level, const Location* location, const char* format,
                   va_list args) {
  std::unique_ptr<char[]> line = FormatLine(location, format, args);
  // The thread's copy of this logger's provider reference serves when it is
  // current. The cache is not refreshed here: that could drop the last
  // reference to this logger while it writes.
  if (!cached_logger_gone &&
      cached_logger.generation ==
          Slot().generation.load(std::memory_order_acquire) &&
      cached_logger.logger.get() == this) {
    Deliver(level, std::move(line), cached_logger.provider.lock());
  } else {
    Deliver(level, std::move(line), provider().lock());
  }
}

std::shared_ptr<Logger> GetLogger() {
  LoggerSlot& slot = Slot();
  std::shared_ptr<Logger> logger;
  {
    MutexLock lock(&slot.mutex);
    logger = slot.logger;
  }
  if (!logger) WarnUsedAfterCleanup();
  return logger;
}

void LogPrintf(LogLevel level, const Location* location, const char* format,
               ...) {
  va_list args;
  va_start(args, format);
  // A provider may throw (one written in Python can): the list is ended
  // on the way out either way.
  struct EndArguments {
    va_list* args;
    ~EndArguments() { va_end(*args); }
  } end_arguments{&args};
  LogVPrintf(level, location, format, args);
}

void LogVPrintf(LogLevel level, const Location* location, const char* format,
                va_list args) {
  if (CachedLogger* cache = CurrentCachedLogger()) {
    if (!cache->logger) {
      WarnUsedAfterCleanup();
      return;
    }
    // Does what Logger::Write does, without going through the logger: a
    // provider that logs may refresh this thread's copy and drop it.
    std::shared_ptr<InstrumentationProvider> provider = cache->provider.lock();
    Deliver(level, FormatLine(location, format, args), provider);
    return;
  }
  if (std::shared_ptr<Logger> logger = GetLogger()) {
    logger->Write(level, location, format, args);
  }
}

bool MatchFilePattern(std::string_view pattern, std::string_view subject) {
  if (pattern.empty()) return subject.empty();
  // Whether the pattern from position x matches the subject from position
  // y, computed for every pair, last pattern position first. The walk's
  // rules depend only on (x, y), so a '*' that tries every remaining
  // suffix costs one lookup of "some later y matches" instead of a
  // recursive match per suffix: time pattern x subject, no recursion.
  const size_t n = pattern.size();
  const size_t m = subject.size();
  // For the pattern position below: matches[y], and whether any of
  // matches[y .. m-1] does.
  std::vector<char> below(m + 1, 0), any_below(m + 1, 0);
  std::vector<char> row(m + 1, 0), any_row(m + 1, 0);
  for (size_t x = n; x-- > 0;) {
    const char p = pattern[x];
    const bool last = x + 1 == n;
    // An exhausted subject matches only a single remaining '*'.
    row[m] = last && p == '*';
    for (size_t y = m; y-- > 0;) {
      bool matches;
      if (p == '?' || p == subject[y]) {
        matches = last ? y + 1 == m : below[y + 1];
      } else if (p != '*') {
        matches = false;
      } else {
        // A trailing '*' takes the rest; an inner one tries the rest of the
        // pattern against every non-empty remaining suffix.
        matches = last || any_below[y];
      }
      row[y] = matches;
    }
    any_row[m] = 0;
    for (size_t y = m; y-- > 0;) any_row[y] = row[y] || any_row[y + 1];
    below.swap(row);
    any_below.swap(any_row);
  }
  return below[0];
}

void Instrumentation::Initialize(
    std::shared_ptr<InstrumentationProvider> provider) {
  std::shared_ptr<Logger> logger;
  {
    LoggerSlot& slot = Slot();
    MutexLock lock(&slot.mutex);
    if (!slot.logger) slot.logger = std::make_shared<Logger>();
    logger = slot.logger;
  }
  // Moves the generation on, so every thread picks up the new logger too.
  logger->SetProvider(provider);
}

void Instrumentation::Cleanup() {
  std::shared_ptr<Logger> logger;
  {
    LoggerSlot& slot = Slot();
    MutexLock lock(&slot.mutex);
    logger.swap(slot.logger);
  }
  BumpGeneration();
  if (!logger) WarnUsedAfterCleanup();
  // Deleted here, outside the slot's lock, unless a line is still using it
  // or a thread still caches it.
}

}  // namespace orvik
