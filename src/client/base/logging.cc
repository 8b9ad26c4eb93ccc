#include "client/base/logging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/base/current_thread.h"
#include "client/base/instrumentation.h"
#include "client/base/redaction.h"

namespace orvik {
namespace {

// The prefix buffer, terminator included; no site's prefix comes near it.
constexpr size_t kPrefixCapacity = 1000;
// Room for the message on the first formatting attempt; longer messages
// are formatted again into a buffer of their exact size.
constexpr size_t kInitialMessageCapacity = 1000;

// Holds the current logger. The holder is never destroyed, so logging from
// static destructors still works; the logger inside it is shared so that a
// Cleanup racing with a log line frees it only after that line is done.
struct LoggerSlot {
  std::mutex mutex;
  std::shared_ptr<Logger> logger = std::make_shared<Logger>();
};

LoggerSlot& Slot() {
  static LoggerSlot* const slot = new LoggerSlot();
  return *slot;
}

void WarnUsedAfterCleanup() {
  std::fprintf(stderr, "WARNING: Orvik %s is being used after Cleanup!\n",
               "logger");
  std::fflush(stderr);
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

size_t FormatPrefix(char* prefix, uint64_t thread_id,
                    const Location* location) {
  const unsigned long long id = thread_id;
  int written;
  if (location == nullptr) {
    written = std::snprintf(prefix, kPrefixCapacity, "[%llu] ", id);
  } else if (location->line_number == 0) {
    written = std::snprintf(prefix, kPrefixCapacity, "[%llu] %s:%s ", id,
                            OrEmpty(location->file_name),
                            OrEmpty(location->function_name));
  } else {
    written = std::snprintf(prefix, kPrefixCapacity, "[%llu] %s:%i:%s ", id,
                            OrEmpty(location->file_name), location->line_number,
                            OrEmpty(location->function_name));
  }
  if (written < 0) return 0;
  return std::min(static_cast<size_t>(written), kPrefixCapacity - 1);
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
    std::lock_guard<std::mutex> lock(logger->overrides_mutex_);
    logger->overrides_.emplace_back(pattern, level);
  }
}

void Logger::ClearSeverityForFile(const std::string& pattern) {
  if (std::shared_ptr<Logger> logger = GetLogger()) {
    std::lock_guard<std::mutex> lock(logger->overrides_mutex_);
    auto& overrides = logger->overrides_;
    overrides.erase(std::remove_if(overrides.begin(), overrides.end(),
                                   [&](const auto& entry) {
                                     return entry.first == pattern;
                                   }),
                    overrides.end());
  }
}

LogLevel Logger::GetSeverityForFile(const char* file_name) const {
  std::lock_guard<std::mutex> lock(overrides_mutex_);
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
  std::lock_guard<std::mutex> lock(provider_mutex_);
  provider_ = std::move(provider);
}

std::shared_ptr<InstrumentationProvider> Logger::LockProvider() const {
  std::lock_guard<std::mutex> lock(provider_mutex_);
  return provider_.lock();
}

void Logger::Write(LogLevel level, const Location* location, const char* format,
                   va_list args) {
  char prefix[kPrefixCapacity];
  const size_t prefix_length =
      FormatPrefix(prefix, CurrentThreadId(), location);

  size_t capacity = prefix_length + kInitialMessageCapacity;
  std::unique_ptr<char[]> line(new char[capacity]());
  va_list first_attempt;
  va_copy(first_attempt, args);
  const int formatted =
      std::vsnprintf(line.get() + prefix_length, kInitialMessageCapacity,
                     format, first_attempt);
  va_end(first_attempt);
  size_t message_length = 0;
  if (formatted < 0) {
    line[prefix_length] = '\0';
  } else {
    message_length = static_cast<size_t>(formatted);
    if (message_length >= kInitialMessageCapacity) {
      capacity = prefix_length + message_length + 1;
      line.reset(new char[capacity]());
      std::vsnprintf(line.get() + prefix_length, message_length + 1, format,
                     args);
    }
  }

  // Only the message can carry a credential; the prefix holds code names.
  RedactCredentials(line.get() + prefix_length, message_length);
  std::memcpy(line.get(), prefix, prefix_length);

  if (std::shared_ptr<InstrumentationProvider> provider = LockProvider()) {
    provider->Log(level, std::move(line));
    return;
  }
  std::fprintf(stderr, "%s\n", line.get());
  std::fflush(stderr);
}

std::shared_ptr<Logger> GetLogger() {
  LoggerSlot& slot = Slot();
  std::shared_ptr<Logger> logger;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    logger = slot.logger;
  }
  if (!logger) WarnUsedAfterCleanup();
  return logger;
}

void LogPrintf(LogLevel level, const Location* location, const char* format,
               ...) {
  va_list args;
  va_start(args, format);
  LogVPrintf(level, location, format, args);
  va_end(args);
}

void LogVPrintf(LogLevel level, const Location* location, const char* format,
                va_list args) {
  if (std::shared_ptr<Logger> logger = GetLogger()) {
    logger->Write(level, location, format, args);
  }
}

bool MatchFilePattern(std::string_view pattern, std::string_view subject) {
  if (pattern.empty()) return subject.empty();
  size_t i = 0;
  while (true) {
    if (i == subject.size()) {
      return pattern.size() - i == 1 && pattern[i] == '*';
    }
    if (pattern[i] == '?' || pattern[i] == subject[i]) {
      ++i;
      if (i == pattern.size()) return i == subject.size();
      continue;
    }
    if (pattern[i] != '*') return false;
    if (i + 1 == pattern.size()) return true;
    const std::string_view rest = pattern.substr(i + 1);
    for (size_t start = i; start < subject.size(); ++start) {
      if (MatchFilePattern(rest, subject.substr(start))) return true;
    }
    return false;
  }
}

void Instrumentation::Initialize(
    std::shared_ptr<InstrumentationProvider> provider) {
  std::shared_ptr<Logger> logger;
  {
    LoggerSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.logger) slot.logger = std::make_shared<Logger>();
    logger = slot.logger;
  }
  logger->SetProvider(provider);
}

void Instrumentation::Cleanup() {
  std::shared_ptr<Logger> logger;
  {
    LoggerSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    logger.swap(slot.logger);
  }
  if (!logger) WarnUsedAfterCleanup();
  // Deleted here, outside the slot's lock, unless a line is still using it.
}

}  // namespace orvik
