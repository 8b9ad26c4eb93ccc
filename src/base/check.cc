/*
 * Turns failed checks into message text and decides when occasional log statements fire. The
 * comparison templates in the header call BuildComparisonFailureText, which drives
 * ComparisonTextBuilder in a fixed order: the constructor writes the expression and " (",
 * SecondOperandStream adds " vs. ", and TakeText closes with ")" and hands a new heap string to
 * the caller. The string checks return null on success and the same text shape on failure. The
 * counters update their atomics with separate relaxed loads and stores, so concurrent callers can
 * lose a count, but each access stays a whole atomic value.
 */
#include "base/check.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "absl/base/internal/cycleclock.h"

namespace base {
namespace {

// Printable ASCII (32 to 126) prints quoted; anything else prints as `name` followed by `value`.
// The callers pick `value` so that a char shows its unsigned byte (200) and a signed char its
// signed value (-3).
void PrintCharOperand(std::ostream& os, unsigned char byte, const char* name,
                      int value) {
  if (byte >= 32 && byte <= 126) {
    os << "'" << static_cast<char>(byte) << "'";
  } else {
    os << name << value;
  }
}

// A null string adds nothing, so comparing null with "" under expression "e" yields "e ( vs. )";
// the caller owns the returned string.
std::string* StringsFailureText(const char* s1, const char* s2,
                                const char* expression) {
  std::string* text = new std::string(expression);
  text->append(" (");
  if (s1 != nullptr) text->append(s1);
  text->append(" vs. ");
  if (s2 != nullptr) text->append(s2);
  text->append(")");
  return text;
}

// Whether two strings compare equal, nulls being equal only to themselves.
bool StringsEqual(const char* s1, const char* s2, bool ignore_case) {
  // Identical pointers, two nulls included, are equal without reading either string.
  if (s1 == s2) return true;
  if (s1 == nullptr || s2 == nullptr) return false;
  return (ignore_case ? strcasecmp(s1, s2) : std::strcmp(s1, s2)) == 0;
}

}  // namespace

// The stream lives on the heap and the destructor frees it; copying is deleted so it is freed only
// once.
ComparisonTextBuilder::ComparisonTextBuilder(const char* expression)
    : stream_(new std::ostringstream) {
  *stream_ << expression << " (";
}

ComparisonTextBuilder::~ComparisonTextBuilder() { delete stream_; }

std::ostream* ComparisonTextBuilder::SecondOperandStream() {
  *stream_ << " vs. ";
  return stream_;
}

// Call this after both operands are written; it returns a fresh copy, and the builder still owns
// and frees its stream.
std::string* ComparisonTextBuilder::TakeText() {
  *stream_ << ")";
  return new std::string(stream_->str());
}

// The byte, not the possibly negative char, is passed as the number, so a char holding 200 prints
// as "char value 200" whether char is signed or not.
void PrintCheckOperand(std::ostream& os, char value) {
  const unsigned char byte = static_cast<unsigned char>(value);
  PrintCharOperand(os, byte, "char value ", byte);
}

void PrintCheckOperand(std::ostream& os, signed char value) {
  PrintCharOperand(os, static_cast<unsigned char>(value), "signed char value ",
                   value);
}

void PrintCheckOperand(std::ostream& os, unsigned char value) {
  PrintCharOperand(os, value, "unsigned char value ", value);
}

void PrintCheckOperand(std::ostream& os, const void* value) {
  if (value == nullptr) {
    os << "(null)";
  } else {
    os << value;
  }
}

void PrintCheckOperand(std::ostream& os, std::nullptr_t) { os << "(null)"; }

void PrintCheckOperand(std::ostream& os, const char* value) {
  os << (value == nullptr ? "(null)" : value);
}

void PrintCheckOperand(std::ostream& os, char* value) {
  PrintCheckOperand(os, static_cast<const char*>(value));
}

std::string* CheckStringsEqual(const char* s1, const char* s2,
                               const char* expression) {
  if (StringsEqual(s1, s2, false)) return nullptr;
  return StringsFailureText(s1, s2, expression);
}

std::string* CheckStringsDiffer(const char* s1, const char* s2,
                                const char* expression) {
  if (!StringsEqual(s1, s2, false)) return nullptr;
  return StringsFailureText(s1, s2, expression);
}

std::string* CheckStringsEqualIgnoringCase(const char* s1, const char* s2,
                                           const char* expression) {
  if (StringsEqual(s1, s2, true)) return nullptr;
  return StringsFailureText(s1, s2, expression);
}

std::string* CheckStringsDifferIgnoringCase(const char* s1, const char* s2,
                                            const char* expression) {
  if (!StringsEqual(s1, s2, true)) return nullptr;
  return StringsFailureText(s1, s2, expression);
}

// The statement's location is replaced by the caller's file and line so the message names the
// check site; the header declares this function [[noreturn]].
void CheckNotNullFailed(const char* file, int32_t line,
                        const char* expression) {
  FatalLogStatement statement("base/logging", 1480);
  statement.SetLocation(file, line);
  statement.stream() << "Check failed: '" << expression
                     << "' Must be non-null ";
}

void LogEnumCastError(int32_t value) {
  LogStatement("base/logging", 112, ERROR).stream()
      << "enum_cast error for value " << value;
}

// The count is read before the increment, so calls 1, n+1, 2n+1 see multiples of n: for n = 3 the
// counts 0, 3 and 6 allow calls 1, 4 and 7. With n == 0 it returns before the modulo and leaves
// the count unchanged.
bool EveryNthCounter::Allows(uint32_t n) {
  if (n == 0) return false;
  const uint32_t count = count_.load(std::memory_order_relaxed);
  count_.store(count + 1, std::memory_order_relaxed);
  return count % n == 0;
}

// Once n calls were allowed the count stops growing, so it cannot wrap around and allow more.
bool FirstNCounter::Allows(uint32_t n) {
  const uint32_t count = count_.load(std::memory_order_relaxed);
  if (count >= n) return false;
  count_.store(count + 1, std::memory_order_relaxed);
  return true;
}

// The count is incremented first, and count & (count - 1) clears its lowest set bit, which leaves
// zero only for 1, 2, 4, 8, ...
bool PowerOfTwoCounter::Allows(uint32_t) {
  const uint32_t count = count_.load(std::memory_order_relaxed) + 1;
  count_.store(count, std::memory_order_relaxed);
  return (count & (count - 1)) == 0;
}

bool IntervalCounter::Allows(double seconds) {
  count_.store(count_.load(std::memory_order_relaxed) + 1,
               std::memory_order_relaxed);
  const int64_t now = absl::base_internal::CycleClock::Now();
  // Saturate: a huge or infinite interval means "not again", and the sum
  // must not wrap into the past.
  const double span = seconds * absl::base_internal::CycleClock::Frequency();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t step = 0;
  // A NaN, zero or negative span leaves step at 0. With seconds = 0 the deadline is now itself, so
  // a second call at the same cycle count is refused.
  if (span >= static_cast<double>(kMax)) {
    step = kMax;
  } else if (span > 0) {
    step = static_cast<int64_t>(span);
  }
  // An infinite or huge interval puts the deadline at the maximum, which later readings never
  // pass, so only the first call is allowed.
  const int64_t next = now > kMax - step ? kMax : now + step;
  int64_t expected = next_cycles_.load(std::memory_order_relaxed);
  while (true) {
    // The stored deadline starts at 0, so the first call finds it in the past. A failed exchange,
    // whether spurious or lost to another thread, reloads expected and tests it against now again.
    if (expected >= now) return false;
    if (next_cycles_.compare_exchange_weak(expected, next,
                                           std::memory_order_relaxed)) {
      return true;
    }
  }
}

}  // namespace base
