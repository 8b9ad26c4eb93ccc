#ifndef ORVIK_BASE_CHECK_H_
#define ORVIK_BASE_CHECK_H_

// Checks that end the process with a FATAL message when they fail, and log
// statements that fire only now and then:
//
//   BASE_CHECK(queue != nullptr) << "no queue for " << name;
//   BASE_CHECK_EQ(size, expected);
//   BASE_CHECK_STREQ(a, b);
//   Foo* foo = BASE_CHECK_NOTNULL(MakeFoo());
//   BASE_LOG_EVERY_N(WARNING, 100) << "dropped a frame";
//
// The success path of a check is the comparison alone; the failure text is
// built only when it fails.

#include <atomic>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "absl/base/optimization.h"
#include "absl/strings/string_view.h"
#include "base/logging.h"

namespace base {

// Collects "<expression> (<value 1> vs. <value 2>)".
class ComparisonTextBuilder {
 public:
  explicit ComparisonTextBuilder(const char* expression);
  ComparisonTextBuilder(const ComparisonTextBuilder&) = delete;
  ComparisonTextBuilder& operator=(const ComparisonTextBuilder&) = delete;
  ~ComparisonTextBuilder();

  std::ostream* FirstOperandStream() { return stream_; }
  std::ostream* SecondOperandStream();
  // Closes the text; the caller owns the result.
  std::string* TakeText();

 private:
  std::ostringstream* stream_;
};

// Characters print quoted when printable, else as "char value <n>".
void PrintCheckOperand(std::ostream& os, char value);
void PrintCheckOperand(std::ostream& os, signed char value);
void PrintCheckOperand(std::ostream& os, unsigned char value);
// "(null)" for a null pointer.
void PrintCheckOperand(std::ostream& os, const void* value);
void PrintCheckOperand(std::ostream& os, std::nullptr_t);
// The text, or "(null)".
void PrintCheckOperand(std::ostream& os, const char* value);
void PrintCheckOperand(std::ostream& os, char* value);
template <typename T>
void PrintCheckOperand(std::ostream& os, const T& value) {
  os << value;
}

// The failure text of a comparison; the caller owns it.
template <typename T1, typename T2>
std::string* BuildComparisonFailureText(const T1& v1, const T2& v2,
                                        const char* expression) {
  ComparisonTextBuilder builder(expression);
  PrintCheckOperand(*builder.FirstOperandStream(), v1);
  PrintCheckOperand(*builder.SecondOperandStream(), v2);
  return builder.TakeText();
}

#define BASE_INTERNAL_DEFINE_CHECK_OP(name, op)              \
  template <typename T1, typename T2>                        \
  std::string* Check##name##Impl(const T1& v1, const T2& v2, \
                                 const char* expression) {   \
    if (ABSL_PREDICT_TRUE(v1 op v2)) return nullptr;         \
    return BuildComparisonFailureText(v1, v2, expression);   \
  }
BASE_INTERNAL_DEFINE_CHECK_OP(EQ, ==)
BASE_INTERNAL_DEFINE_CHECK_OP(NE, !=)
BASE_INTERNAL_DEFINE_CHECK_OP(LE, <=)
BASE_INTERNAL_DEFINE_CHECK_OP(LT, <)
BASE_INTERNAL_DEFINE_CHECK_OP(GE, >=)
BASE_INTERNAL_DEFINE_CHECK_OP(GT, >)
#undef BASE_INTERNAL_DEFINE_CHECK_OP

// Null when the check holds, else the failure text (caller owns). Either
// string may be null; a null string prints as nothing.
std::string* CheckStringsEqual(const char* s1, const char* s2,
                               const char* expression);
std::string* CheckStringsDiffer(const char* s1, const char* s2,
                                const char* expression);
std::string* CheckStringsEqualIgnoringCase(const char* s1, const char* s2,
                                           const char* expression);
std::string* CheckStringsDifferIgnoringCase(const char* s1, const char* s2,
                                            const char* expression);

[[noreturn]] void CheckNotNullFailed(const char* file, int32_t line,
                                     const char* expression);

template <typename T>
T CheckNotNull(const char* file, int32_t line, const char* expression,
               T&& value) {
  if (ABSL_PREDICT_FALSE(value == nullptr)) {
    CheckNotNullFailed(file, line, expression);
  }
  return static_cast<T&&>(value);
}

// An ERROR line for an enumerator value that has no name.
void LogEnumCastError(int32_t value);

// The states behind the occasional log statements, one per statement.
// Counts tolerate races (a lost or repeated count logs a little more or
// less often) but stay well defined.
class EveryNthCounter {
 public:
  // True on calls 1, n+1, 2n+1, ...; never for n == 0.
  bool Allows(uint32_t n);

 private:
  std::atomic<uint32_t> count_{0};
};

class FirstNCounter {
 public:
  bool Allows(uint32_t n);

 private:
  std::atomic<uint32_t> count_{0};
};

class PowerOfTwoCounter {
 public:
  // True on calls 1, 2, 4, 8, ...
  bool Allows(uint32_t unused = 0);

 private:
  std::atomic<uint32_t> count_{0};
};

class IntervalCounter {
 public:
  // True on the first call, then at most once per `seconds`.
  bool Allows(double seconds);

 private:
  std::atomic<uint32_t> count_{0};
  std::atomic<int64_t> next_cycles_{0};
};

}  // namespace base

#define BASE_CHECK(condition)  \
  ABSL_PREDICT_TRUE(condition) \
  ? (void)0                    \
  : ::base::LogVoidify() &     \
          ::base::FatalLogStatement(__FILE__, __LINE__, #condition).stream()

#define BASE_QCHECK(condition)                                           \
  ABSL_PREDICT_TRUE(condition)                                           \
  ? (void)0                                                              \
  : ::base::LogVoidify() &                                               \
          ::base::QuietFatalLogStatement(__FILE__, __LINE__, #condition) \
              .stream()

#define BASE_INTERNAL_CHECK_WITH(impl, a, b, text)                         \
  while (::std::string* base_check_failure = ::base::impl((a), (b), text)) \
  ::base::FatalLogStatement(__FILE__, __LINE__, *base_check_failure).stream()

#define BASE_CHECK_EQ(a, b) \
  BASE_INTERNAL_CHECK_WITH(CheckEQImpl, a, b, #a " == " #b)
#define BASE_CHECK_NE(a, b) \
  BASE_INTERNAL_CHECK_WITH(CheckNEImpl, a, b, #a " != " #b)
#define BASE_CHECK_LE(a, b) \
  BASE_INTERNAL_CHECK_WITH(CheckLEImpl, a, b, #a " <= " #b)
#define BASE_CHECK_LT(a, b) \
  BASE_INTERNAL_CHECK_WITH(CheckLTImpl, a, b, #a " < " #b)
#define BASE_CHECK_GE(a, b) \
  BASE_INTERNAL_CHECK_WITH(CheckGEImpl, a, b, #a " >= " #b)
#define BASE_CHECK_GT(a, b) \
  BASE_INTERNAL_CHECK_WITH(CheckGTImpl, a, b, #a " > " #b)

#define BASE_CHECK_STREQ(s1, s2) \
  BASE_INTERNAL_CHECK_WITH(CheckStringsEqual, s1, s2, #s1 " == " #s2)
#define BASE_CHECK_STRNE(s1, s2) \
  BASE_INTERNAL_CHECK_WITH(CheckStringsDiffer, s1, s2, #s1 " != " #s2)
#define BASE_CHECK_STRCASEEQ(s1, s2)                              \
  BASE_INTERNAL_CHECK_WITH(CheckStringsEqualIgnoringCase, s1, s2, \
                           #s1 " == " #s2)
#define BASE_CHECK_STRCASENE(s1, s2)                               \
  BASE_INTERNAL_CHECK_WITH(CheckStringsDifferIgnoringCase, s1, s2, \
                           #s1 " != " #s2)

#define BASE_CHECK_NOTNULL(value) \
  ::base::CheckNotNull(__FILE__, __LINE__, #value, (value))

// A statement that logs only when `counter.Allows(argument)`; the switch
// keeps a following `else` from binding to the inner `if`.
#define BASE_INTERNAL_LOG_OCCASIONALLY(severity, counter_type, argument) \
  switch (0)                                                             \
  case 0:                                                                \
  default:                                                               \
    if (static counter_type base_occasional_counter;                     \
        !base_occasional_counter.Allows(argument)) {                     \
    } else                                                               \
      BASE_LOG(severity)

#define BASE_LOG_EVERY_N(severity, n) \
  BASE_INTERNAL_LOG_OCCASIONALLY(severity, ::base::EveryNthCounter, n)
#define BASE_LOG_FIRST_N(severity, n) \
  BASE_INTERNAL_LOG_OCCASIONALLY(severity, ::base::FirstNCounter, n)
#define BASE_LOG_EVERY_POW_2(severity) \
  BASE_INTERNAL_LOG_OCCASIONALLY(severity, ::base::PowerOfTwoCounter, 0)
#define BASE_LOG_EVERY_N_SEC(severity, seconds) \
  BASE_INTERNAL_LOG_OCCASIONALLY(severity, ::base::IntervalCounter, seconds)

#endif  // ORVIK_BASE_CHECK_H_
