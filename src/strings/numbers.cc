/*
 * Converts between numbers and text: it formats doubles, floats, booleans, hex, base 36, size
 * mnemonics and RFC 1123 dates, and parses numbers from text. The length-taking parsers first copy
 * their bytes into a zero-terminated TerminatedCopy and pass that copy to the C library's strto*
 * functions, so those functions stop at `length` bytes at most. Their results are then clamped, or
 * mapped back to offsets in the original text. ParseRangeOfDoubles moves one pointer toward a
 * limit, peeking only through At and OneOf and reading each bound with ReadDouble. No function
 * keeps state between calls.
 */
#include "strings/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "absl/base/internal/raw_logging.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/logging.h"

namespace strings {
namespace {

// The largest double divided by 1.000000000000001: above it, 15 digits can
// round to infinity when read back.
constexpr double kLargest15DigitSafe = 1.7976931348623137e308;

// A zero-terminated copy of at most `length` bytes, on the stack while it
// is short.
class TerminatedCopy {
 public:
  // A length below 48 fits in small_ together with its terminator. A length of 48 or more goes to
  // large_, whose c_str() supplies the zero. data_ points at whichever of the two holds the copy.
  TerminatedCopy(const char* text, size_t length) {
    if (length < sizeof(small_)) {
      std::memcpy(small_, text, length);
      small_[length] = '\0';
      data_ = small_;
    } else {
      large_.assign(text, length);
      data_ = large_.c_str();
    }
  }
  const char* c_str() const { return data_; }

 private:
  // Holds 47 bytes of text plus the terminator; a length of 48 is where the heap copy in large_
  // starts.
  char small_[48];
  std::string large_;
  const char* data_;
};

// Saturates a 64-bit value into T's range: 99999999999 as int32_t gives 2147483647. For a 64-bit T
// the value comes back unchanged.
template <typename T>
T Clamp64To(int64_t value) {
  if (value < std::numeric_limits<T>::min())
    return std::numeric_limits<T>::min();
  if (value > std::numeric_limits<T>::max())
    return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// strtoll into a signed type of the given width.
template <typename T>
T ParseSigned(const char* text, size_t length, T fallback, int base) {
  // strtoll sees only the copy, so it cannot read past `length`. It skips leading space, takes a
  // sign and, with base 0, a "0x" or "0" prefix. It saturates at the long long limits, and
  // Clamp64To then narrows the result to T.
  TerminatedCopy copy(text, length);
  char* end;
  errno = 0;
  long long value = std::strtoll(copy.c_str(), &end, base);
  // Nothing consumed (empty text, only space, or no digit) returns the fallback.
  if (end == copy.c_str()) return fallback;
  return Clamp64To<T>(value);
}

// strtoull with the C library's 32-bit rules: the magnitude saturates, a
// negative value within range wraps.
uint32_t ParseUnsigned32(const char* text, size_t length, uint32_t fallback,
                         int base) {
  TerminatedCopy copy(text, length);
  char* end;
  errno = 0;
  unsigned long long value = std::strtoull(copy.c_str(), &end, base);
  if (end == copy.c_str()) return fallback;
  // strtoull reports ERANGE only when the magnitude exceeds 64 bits; either sign then saturates to
  // the 32-bit maximum.
  if (errno == ERANGE) return std::numeric_limits<uint32_t>::max();
  // strtoull negates a value read after '-'. The sign is found again, past the same leading space,
  // to recover the magnitude: "-5" comes back as 2^64-5, so its magnitude is 5.
  const char* p = copy.c_str();
  while (absl::ascii_isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  const unsigned long long magnitude = negative ? 0 - value : value;
  // A magnitude above 32 bits saturates for both signs: "-4294967296" gives 4294967295, not a
  // wrapped value.
  if (magnitude > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  // A negative value in range wraps as 32-bit arithmetic does: magnitude 5 gives 4294967291.
  return negative ? static_cast<uint32_t>(0 - magnitude)
                  : static_cast<uint32_t>(magnitude);
}

uint64_t ParseUnsigned64(const char* text, size_t length, uint64_t fallback,
                         int base) {
  TerminatedCopy copy(text, length);
  char* end;
  errno = 0;
  // At 64 bits, strtoull's own saturation and wrapping already match the type, so its result is
  // returned as is: "-1" gives 2^64-1.
  unsigned long long value = std::strtoull(copy.c_str(), &end, base);
  return end == copy.c_str() ? fallback : value;
}

// Returns -1 for any character that is not a hexadecimal digit; either case is accepted.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a double that starts with a sign, a digit or a point, within
// [p, limit); never reads past `limit`.
bool ReadDouble(const char* p, const char* limit, double* value,
                const char** after) {
  // The first-character check rejects leading space and words such as "inf" or "nan", which strtod
  // would otherwise accept. A zero byte ends the text early.
  if (p >= limit || *p == '\0' || !std::strchr("-+.0123456789", *p)) {
    return false;
  }
  // strtod reads a copy cut at `limit`, so digits beyond the length stay unread. `*after` maps the
  // copy's end offset back into the original text.
  TerminatedCopy copy(p, limit - p);
  char* end;
  double parsed = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return false;
  *value = parsed;
  *after = p + (end - copy.c_str());
  return true;
}

// Every peek in the range parser goes through At or OneOf, which check the limit before
// dereferencing.
bool At(const char* p, const char* limit, char c) {
  return p < limit && *p == c;
}

bool OneOf(const char* p, const char* limit, const char* set) {
  // The explicit zero check is needed because strchr also finds the set's own terminator, which
  // would make a zero byte look like a member.
  return p < limit && *p != '\0' && std::strchr(set, *p) != nullptr;
}

}  // namespace

// printf's "%.*g" (to_chars in general form is specified as that), without
// the locale and format parsing.
template <typename T>
void FormatGeneral(T value, int precision, char* buffer) {
  // One byte of the buffer is kept back, so the terminator always fits after the longest output.
  std::to_chars_result result =
      std::to_chars(buffer, buffer + kFastToBufferSize - 1, value,
                    std::chars_format::general, precision);
  *result.ptr = '\0';
}

template <typename T>
bool ReadsBack(const char* text, T value) {
  T parsed;
  // The text must parse without error and compare equal to the value; -0 and 0 compare equal.
  std::from_chars_result result =
      std::from_chars(text, text + std::strlen(text), parsed);
  return result.ec == std::errc() && parsed == value;
}

char* DoubleToText(double value, char* buffer) {
  // Values above kLargest15DigitSafe, as well as NaN and infinity, fail this test and go straight
  // to 17 digits. The largest double thus prints as 1.7976931348623157e+308.
  if (std::fabs(value) <= kLargest15DigitSafe) {
    FormatGeneral(value, 15, buffer);
    // 15 digits suffice for 0.1. 1/3 needs 17, because "0.333333333333333" reads back as a
    // different double.
    if (ReadsBack(buffer, value)) return buffer;
  }
  FormatGeneral(value, 17, buffer);
  return buffer;
}

std::string DoubleToText(double value) {
  char buffer[kFastToBufferSize];
  return DoubleToText(value, buffer);
}

char* FloatToText(float value, char* buffer) {
  FormatGeneral(value, 6, buffer);
  // The read-back test is skipped for non-finite values; NaN, never equal to itself, would
  // otherwise always fail it.
  if (std::isfinite(value) && !ReadsBack(buffer, value)) {
    FormatGeneral(value, 9, buffer);
  }
  return buffer;
}

std::string FloatToText(float value) {
  char buffer[kFastToBufferSize];
  return FloatToText(value, buffer);
}

std::string BoolToText(bool value) { return value ? "true" : "false"; }

std::string Uint64ToHex16(uint64_t value) {
  char buffer[17];
  // "%016llx" pads to 16 digits, and 17 bytes leave room for the terminator.
  std::snprintf(buffer, sizeof(buffer), "%016llx",
                static_cast<unsigned long long>(value));
  return buffer;
}

std::string Uint128ToHex32(absl::uint128 value) {
  // The high half comes first, so the 32 digits read as one big-endian hexadecimal number.
  return Uint64ToHex16(absl::Uint128High64(value)) +
         Uint64ToHex16(absl::Uint128Low64(value));
}

int Uint64ToBase36(uint64_t value, size_t buffer_size, char* buffer) {
  ABSL_RAW_CHECK(buffer_size > 0, "Buffer size must be positive.");
  ABSL_RAW_CHECK(buffer != nullptr, "Output buffer must not be nullptr.");
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Digits are written backwards from the byte just before the terminator, then moved to the front
  // of the buffer.
  char* end = buffer + buffer_size - 1;
  *end = '\0';
  char* p = end;
  do {
    // Checked before every write. The largest 64-bit value has 13 digits and needs 14 bytes, so
    // with 13 bytes the call returns 0.
    if (p == buffer) return 0;
    *--p = kDigits[value % 36];
    value /= 36;
  } while (value != 0);
  int digits = static_cast<int>(end - p);
  // Moving digits + 1 bytes carries the terminator along.
  std::memmove(buffer, p, digits + 1);
  return digits;
}

std::string NumberToMnemonic(int64_t value) {
  // The magnitude as unsigned: no overflow for the smallest value.
  uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value)
                         : static_cast<uint64_t>(value);
  std::string text = value < 0 ? "-" : "";
  // Each tier starts at 2048 of the unit below, so a unit is never shown with a count of 0 or 1.
  // The shift truncates: 3000 >> 10 gives "2K". T is the last unit, so 2^63 gives "8388608T".
  if (m < 2048) return text + std::to_string(m);
  if (m < (uint64_t{1} << 21)) return text + std::to_string(m >> 10) + "K";
  if (m < (uint64_t{1} << 31)) return text + std::to_string(m >> 20) + "M";
  if (m < (uint64_t{1} << 41)) return text + std::to_string(m >> 30) + "G";
  return text + std::to_string(m >> 40) + "T";
}

char* Rfc1123Date(int64_t seconds, char* buffer) {
  static constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed",
                                       "Thu", "Fri", "Sat"};
  static constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr",
                                          "May", "Jun", "Jul", "Aug",
                                          "Sep", "Oct", "Nov", "Dec"};
  // Zero stands for the current time.
  if (seconds == 0) seconds = absl::ToUnixSeconds(absl::Now());
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts;
  // Years above 9999 would widen the %04d field. They, like times gmtime_r cannot convert, give
  // "Invalid:" followed by the raw seconds.
  if (gmtime_r(&t, &parts) == nullptr || parts.tm_year + 1900 > 9999) {
    std::snprintf(buffer, kRfc1123DateSize, "Invalid:%lld",
                  static_cast<long long>(seconds));
    return buffer;
  }
  // The range checks keep the table lookups inside their arrays, whatever gmtime_r fills in.
  const char* day =
      parts.tm_wday >= 0 && parts.tm_wday < 7 ? kDays[parts.tm_wday] : "Xxx";
  const char* month =
      parts.tm_mon >= 0 && parts.tm_mon < 12 ? kMonths[parts.tm_mon] : "Xxx";
  // Every field has its width for years up to 9999: 29 characters.
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", day,
                parts.tm_mday, month, parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  // Only kRfc1123DateSize - 1 bytes are copied and then terminated, so the result always fits the
  // caller's buffer.
  std::memcpy(buffer, text, kRfc1123DateSize - 1);
  buffer[kRfc1123DateSize - 1] = '\0';
  return buffer;
}

void StripLeadingZeros(std::string* text) {
  // Texts shorter than 2 characters, or not starting with '0', are left alone.
  if (text->size() < 2 || (*text)[0] != '0') return;
  size_t first = text->find_first_not_of('0');
  // All zeros keep the last one: "000" erases 2 characters and leaves "0".
  if (first == std::string::npos) first = text->size() - 1;
  text->erase(0, first);
}

int32_t ParseLeadingInt32(const char* text, size_t length, int32_t fallback) {
  return ParseSigned<int32_t>(text, length, fallback, 0);
}

uint32_t ParseLeadingUInt32(const char* text, size_t length,
                            uint32_t fallback) {
  return ParseUnsigned32(text, length, fallback, 0);
}

int32_t ParseLeadingDec32(const char* text, size_t length, int32_t fallback) {
  return ParseSigned<int32_t>(text, length, fallback, 10);
}

uint32_t ParseLeadingUDec32(const char* text, size_t length,
                            uint32_t fallback) {
  return ParseUnsigned32(text, length, fallback, 10);
}

int64_t ParseLeadingInt64(const char* text, size_t length, int64_t fallback) {
  return ParseSigned<int64_t>(text, length, fallback, 0);
}

uint64_t ParseLeadingUInt64(const char* text, size_t length,
                            uint64_t fallback) {
  return ParseUnsigned64(text, length, fallback, 0);
}

uint64_t ParseLeadingHex64(const char* text, size_t length, uint64_t fallback) {
  return ParseUnsigned64(text, length, fallback, 16);
}

int64_t ParseLeadingDec64(const char* text, size_t length, int64_t fallback) {
  return ParseSigned<int64_t>(text, length, fallback, 10);
}

uint64_t ParseLeadingUDec64(const char* text, size_t length,
                            uint64_t fallback) {
  return ParseUnsigned64(text, length, fallback, 10);
}

double ParseLeadingDouble(const char* text, double fallback) {
  char* end;
  errno = 0;
  double value = std::strtod(text, &end);
  // ERANGE, set for an out-of-range value such as "1e999", gives the fallback. Unlike the
  // length-taking parsers, this one needs a zero-terminated text.
  if (end == text || errno == ERANGE) return fallback;
  return value;
}

bool ParseLeadingBool(const char* text, size_t length, bool fallback) {
  // Only the leading run of letters and digits is compared, so "true." counts as true. An empty or
  // unmatched word gives the fallback.
  absl::string_view word =
      absl::StripAsciiWhitespace(absl::string_view(text, length));
  size_t run = 0;
  while (run < word.size() &&
         absl::ascii_isalnum(static_cast<unsigned char>(word[run]))) {
    ++run;
  }
  word = word.substr(0, run);
  for (absl::string_view no : {"0", "n", "no", "false"}) {
    if (absl::EqualsIgnoreCase(word, no)) return false;
  }
  for (absl::string_view yes : {"1", "y", "yes", "true"}) {
    if (absl::EqualsIgnoreCase(word, yes)) return true;
  }
  return fallback;
}

bool ParseUint32InBase(const char* text, size_t length, uint32_t* value,
                       int base) {
  *value = 0;
  // `*value` was zeroed first, so every early failure leaves 0.
  if (text == nullptr) return false;
  absl::string_view rest =
      absl::StripAsciiWhitespace(absl::string_view(text, length));
  if (rest.empty()) return false;
  bool negative = false;
  // The sign is consumed so that "+5" works. A minus fails later, even in "-0", but only after the
  // prefix checks.
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
    if (rest.empty()) return false;
  }
  auto hex_prefix = [&rest] {
    // OR-ing with 0x20 folds 'X' into 'x'.
    return rest.size() >= 2 && rest[0] == '0' && (rest[1] | 0x20) == 'x';
  };
  if (base == 16) {
    if (hex_prefix()) {
      rest.remove_prefix(2);
      if (rest.empty()) return false;
    }
  } else if (base == 0) {
    if (hex_prefix()) {
      base = 16;
      rest.remove_prefix(2);
      if (rest.empty()) return false;
    } else if (rest[0] == '0') {
      base = 8;
      rest.remove_prefix(1);
    } else {
      base = 10;
    }
  } else if (base < 2 || base > 36) {
    return false;
  }
  if (negative) return false;
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  const uint32_t base32 = static_cast<uint32_t>(base);
  uint32_t result = 0;
  for (char c : rest) {
    // Anything outside 0-9 and the letters maps to 36, which no base accepts, so it stops the
    // scan.
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'z' ? c - 'a' + 10
                : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                       : 36;
    // An invalid digit leaves the digits read so far: "19" in base 8 gives 1.
    if (digit >= base) {
      *value = result;
      return false;
    }
    // Checked before multiplying, so nothing wraps. For "4294967296", 429496729 * 10 = 4294967290
    // exceeds 4294967295 - 6, so the value saturates.
    if (result > max / base32 || result * base32 > max - digit) {
      *value = max;
      return false;
    }
    result = result * base32 + digit;
  }
  *value = result;
  return true;
}

bool ParseNumberWithMnemonic(absl::string_view text, uint64_t* value) {
  TerminatedCopy copy(text.data(), text.size());
  char* end;
  // strtoull stops at the first non-digit, and the switch inspects only that character. Anything
  // after a valid suffix is ignored, so "10KB" gives 10240.
  uint64_t number = std::strtoull(copy.c_str(), &end, 10);
  int shift;
  switch (absl::ascii_toupper(static_cast<unsigned char>(*end))) {
    case '\0':
      shift = 0;
      break;
    case 'K':
      shift = 10;
      break;
    case 'M':
      shift = 20;
      break;
    case 'G':
      shift = 30;
      break;
    case 'T':
      shift = 40;
      break;
    default:
      *value = 0;
      return false;
  }
  *value = number > (std::numeric_limits<uint64_t>::max() >> shift)
               ? std::numeric_limits<uint64_t>::max()
               : number << shift;
  return true;
}

uint64_t ParseNumberWithMnemonic(absl::string_view text) {
  uint64_t value;
  // On failure the text is read again only to find the offending suffix for the log. The returned
  // value is the 0 the failed call stored.
  if (!ParseNumberWithMnemonic(text, &value)) {
    TerminatedCopy copy(text.data(), text.size());
    char* end;
    std::strtoull(copy.c_str(), &end, 10);
    BASE_LOG(ERROR) << "Invalid mnemonic: '"
                    << absl::ascii_toupper(static_cast<unsigned char>(*end))
                    << "'; should be one of 'K', 'M', 'G', and 'T'.";
  }
  return value;
}

bool HexToUint128(const char* text, size_t length, absl::uint128* value) {
  *value = 0;
  // 32 digits are 128 bits, so no shift below drops bits. Longer or empty input fails with
  // `*value` still 0.
  if (length == 0 || length > 32) return false;
  absl::uint128 result = 0;
  for (size_t i = 0; i < length; ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0) return false;
    result = (result << 4) | digit;
  }
  *value = result;
  return true;
}

bool HexToDoubleBits(const char* text, size_t length, double* value) {
  // Exactly 16 digits fill 64 bits. On any failure `*value` is left unwritten.
  if (length != 16) return false;
  uint64_t bits = 0;
  for (size_t i = 0; i < length; ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0) return false;
    bits = (bits << 4) | digit;
  }
  // memcpy copies the bit pattern into the double with no numeric conversion: "3FF0000000000000"
  // gives 1.0.
  std::memcpy(value, &bits, sizeof(bits));
  return true;
}

bool IsAllHexDigits(const char* text, size_t length) {
  // An empty text has no offending character and counts as all hex digits.
  for (size_t i = 0; i < length; ++i) {
    if (HexValue(text[i]) < 0) return false;
  }
  return true;
}

bool ParseRangeOfDoubles(const char* text, int length, const char** end,
                         double* from, double* to, bool* is_currency,
                         const RangeOfDoublesOptions& options) {
  const char* p = text;
  // A negative length means a zero-terminated text. limit is one past the last byte that may be
  // read.
  const char* const limit =
      text + (length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  // The preset ends become the value of any bound not given: "5" yields from 5 and to infinity.
  if (!options.dont_modify_unbounded) {
    *from = -std::numeric_limits<double>::infinity();
    *to = std::numeric_limits<double>::infinity();
  }
  // Kept for "-5": the number read into *from moves to *to, and *from gets this value back.
  const double remembered_from = *from;
  // is_currency is written only when currency is allowed and the pointer is not null.
  const bool currency = options.allow_currency && is_currency != nullptr;
  if (currency) *is_currency = false;
  const char* separators = options.separators;
  const int required = options.num_required_bounds;
  double number;
  const char* after;

  // '>' bounds the range from below and '<' from above. A following '=' is accepted but changes
  // nothing, so "<3" and "<=3" give the same range.
  if (options.allow_comparators && (At(p, limit, '<') || At(p, limit, '>'))) {
    double* bound = *p == '>' ? from : to;
    ++p;
    if (At(p, limit, '=')) ++p;
    if (options.allow_currency && At(p, limit, '$')) {
      ++p;
      if (currency) *is_currency = true;
    }
    // A comparator must be followed by a '?' or a number.
    if (p >= limit || *p == '\0') return false;
    if (options.allow_unbounded_markers && *p == '?') {
      ++p;
    } else if (ReadDouble(p, limit, &number, &after)) {
      *bound = number;
      p = after;
    } else {
      return false;
    }
  } else {
    bool first_dollar = false;
    if (options.allow_currency && At(p, limit, '$')) {
      ++p;
      first_dollar = true;
    }
    bool have_first = false;
    bool held_minus = false;
    bool gave_back_point = false;
    if (options.allow_unbounded_markers && At(p, limit, '?')) {
      ++p;
      have_first = true;
    } else {
      // A leading '-' may be a separator ("-5", meaning up to 5) or a sign ("-1-5"). It is held
      // until it is known whether a separator follows. This is not done after a '$', when both
      // bounds are required, or when the minus is the last byte.
      if (std::strchr(separators, '-') && !first_dollar && required < 2 &&
          At(p, limit, '-') && p + 1 < limit && p[1] != '\0') {
        held_minus = true;
        ++p;
      }
      if (ReadDouble(p, limit, &number, &after)) {
        *from = number;
        have_first = true;
        p = after;
        // strtod swallows a trailing point, as in "1." of "1..5". The point is given back so that
        // ".." can still act as a separator.
        if (std::strchr(separators, '.') && p[-1] == '.') {
          --p;
          gave_back_point = true;
        }
      } else if (held_minus) {
        --p;
        held_minus = false;
      }
    }
    if (!have_first) {
      if (required == 2) return false;
      // A '$' with no bound after it is put back and does not count as currency.
      if (first_dollar) {
        --p;
        first_dollar = false;
      }
    }
    bool separated = false;
    if (OneOf(p, limit, separators)) {
      // A separator other than '.' takes one character. A point counts only as "..", or as '.'
      // followed by another separator, so a single point never splits a range.
      if (*p != '.') {
        ++p;
        separated = true;
      } else if (At(p + 1, limit, '.')) {
        p += 2;
        // After a given-back point, a third point is consumed too, so "1...5" splits as well.
        if (gave_back_point && At(p, limit, '.')) ++p;
        separated = true;
      } else if (OneOf(p + 1, limit, separators)) {
        p += 2;
        separated = true;
      }
    }
    if (separated) {
      // A separator followed, so the held minus was the sign of the first bound: "-1-5" gives from
      // -1.
      if (held_minus) *from = -*from;
      bool second_dollar = false;
      // A second '$' is taken only if the first bound had one or there is no first bound. So
      // "$3-$4" and "-$4" parse, while "3-$4" stops at the '$'.
      if (options.allow_currency && At(p, limit, '$') &&
          (first_dollar || !have_first)) {
        ++p;
        second_dollar = true;
      }
      bool have_second = false;
      if (options.allow_unbounded_markers && At(p, limit, '?')) {
        ++p;
        have_second = true;
      } else if (ReadDouble(p, limit, &number, &after)) {
        *to = number;
        p = after;
        have_second = true;
      }
      if (second_dollar && !have_second) --p;
      // int{} turns each flag into 0 or 1, so the bounds found can be counted against
      // num_required_bounds.
      if (int{have_first} + int{have_second} < required) return false;
      if (currency && (first_dollar || (second_dollar && have_second))) {
        *is_currency = true;
      }
    } else {
      // With no separator, a point given back above is consumed again.
      if (gave_back_point && At(p, limit, '.')) ++p;
      // A held minus before a lone number means an upper bound: "-5" gives to 5, and from returns
      // to its preset value.
      if (held_minus && have_first) {
        *to = *from;
        *from = remembered_from;
      } else if (options.require_separator || required == 2 ||
                 (required == 1 && !have_first)) {
        return false;
      }
      if (currency && first_dollar) *is_currency = true;
    }
  }

  *end = p;
  // Reaching the limit or a zero byte succeeds only if null_terminator_ok is set. The early
  // returns above leave *end unwritten.
  if (p >= limit || *p == '\0') return options.null_terminator_ok;
  if (!std::strchr(options.acceptable_terminators, *p)) return false;
  // A point right after the number belongs to the terminator; never move
  // before the text.
  if (*p == '.' && p > text) *end = p - 1;
  return true;
}

int NaturalCompare(const char* a, const char* b, bool strict) {
  // Both texts must be zero-terminated; equal texts give 0.
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (true) {
    // Leading zeros are skipped. The remaining runs compare first by length, then digit by digit,
    // which orders them by value: "9" before "10".
    if (is_digit(*a) && is_digit(*b)) {
      const char* a_start = a;
      const char* b_start = b;
      while (*a == '0') ++a;
      while (*b == '0') ++b;
      const char* a_digits = a;
      const char* b_digits = b;
      while (is_digit(*a)) ++a;
      while (is_digit(*b)) ++b;
      if (a - a_digits != b - b_digits) {
        return a - a_digits < b - b_digits ? -1 : 1;
      }
      int order = std::memcmp(a_digits, b_digits, a - a_digits);
      if (order != 0) return order < 0 ? -1 : 1;
      // For equal values, strict mode puts the longer run, the one with more leading zeros, first:
      // "a07" before "a7". Otherwise comparison goes on after the runs.
      if (strict && a - a_start != b - b_start) {
        return a - a_start > b - b_start ? -1 : 1;
      }
      continue;
    }
    // Other characters compare as unsigned bytes, so "\xFF" sorts after "a".
    unsigned char ca = *a, cb = *b;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == '\0') return 0;
    ++a;
    ++b;
  }
}

}  // namespace strings
