#ifndef ORVIK_STRINGS_NUMBERS_H_
#define ORVIK_STRINGS_NUMBERS_H_

// Number utilities: text forms of floating-point values, booleans and
// integers, lenient parsers of a leading value that fall back to a default,
// strict parsers, a range-of-doubles parser, a digit-aware comparison and
// the RFC 1123 date. Pure functions.

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/numeric/int128.h"
#include "absl/strings/string_view.h"

namespace strings {

// The shortest of 15 and 17 significant digits that reads back exactly.
std::string DoubleToText(double value);
// `buffer` holds at least kFastToBufferSize bytes; returns it.
char* DoubleToText(double value, char* buffer);
// 6 significant digits, or 9 when 6 do not read back.
std::string FloatToText(float value);
char* FloatToText(float value, char* buffer);
inline constexpr size_t kFastToBufferSize = 32;

std::string BoolToText(bool value);
// Exactly 16 (32) lower-case hexadecimal digits.
std::string Uint64ToHex16(uint64_t value);
std::string Uint128ToHex32(absl::uint128 value);
// Writes the base-36 digits and a terminating zero; returns the digit count,
// or 0 when `buffer_size` bytes do not hold them.
int Uint64ToBase36(uint64_t value, size_t buffer_size, char* buffer);
// 2047 is "2047", 2048 "2K", -3145728 "-3M": K, M, G, T in powers of 1024.
std::string NumberToMnemonic(int64_t value);
// "Sun, 06 Nov 1994 08:49:37 GMT" for the seconds since 1970 (0 for now)
// into a buffer of kRfc1123DateSize bytes; returns it.
inline constexpr size_t kRfc1123DateSize = 30;
char* Rfc1123Date(int64_t seconds, char* buffer);
// "007" becomes "7", "000" becomes "0".
void StripLeadingZeros(std::string* text);

// The leading number of at most `length` bytes, as the C library reads it
// (leading space, a sign, saturation at the type's limits, wrapping of a
// negative unsigned value); `fallback` when no character was read. Without
// "Dec" or "Hex" the base comes from the prefix: "0x" 16, "0" 8, else 10.
int32_t ParseLeadingInt32(const char* text, size_t length, int32_t fallback);
uint32_t ParseLeadingUInt32(const char* text, size_t length, uint32_t fallback);
int32_t ParseLeadingDec32(const char* text, size_t length, int32_t fallback);
uint32_t ParseLeadingUDec32(const char* text, size_t length, uint32_t fallback);
int64_t ParseLeadingInt64(const char* text, size_t length, int64_t fallback);
uint64_t ParseLeadingUInt64(const char* text, size_t length, uint64_t fallback);
uint64_t ParseLeadingHex64(const char* text, size_t length, uint64_t fallback);
int64_t ParseLeadingDec64(const char* text, size_t length, int64_t fallback);
uint64_t ParseLeadingUDec64(const char* text, size_t length, uint64_t fallback);
// `fallback` also when the value is out of range.
double ParseLeadingDouble(const char* text, double fallback);
// 0/n/no/false and 1/y/yes/true in any case, around white space.
bool ParseLeadingBool(const char* text, size_t length, bool fallback);

// The whole text (white space around it allowed) as an unsigned 32-bit
// number in `base` (2-36, 0 for prefix detection). On failure `*value` holds
// the digits read so far, or 4294967295 on overflow.
bool ParseUint32InBase(const char* text, size_t length, uint32_t* value,
                       int base);

// A decimal number with an optional suffix K, M, G or T (powers of 1024,
// either case; characters after it are ignored): "10KB" is 10240. The
// product saturates. An unknown suffix is false.
bool ParseNumberWithMnemonic(absl::string_view text, uint64_t* value);
// The same, logging an error and giving 0 for an unknown suffix.
uint64_t ParseNumberWithMnemonic(absl::string_view text);

// 1 to 32 hexadecimal digits; `*value` is zeroed first.
bool HexToUint128(const char* text, size_t length, absl::uint128* value);
// Exactly 16 hexadecimal digits, the bits of the double.
bool HexToDoubleBits(const char* text, size_t length, double* value);
bool IsAllHexDigits(const char* text, size_t length);

struct RangeOfDoublesOptions {
  const char* separators = "-";
  bool require_separator = false;
  const char* acceptable_terminators = "";
  bool null_terminator_ok = true;
  // "?" stands for a bound that stays unchanged.
  bool allow_unbounded_markers = false;
  // 0, 1 or 2.
  int num_required_bounds = 0;
  // Leave unbounded ends alone instead of making them infinite.
  bool dont_modify_unbounded = false;
  // A "$" before a bound marks a currency.
  bool allow_currency = false;
  // "<3", "<=3", ">2", ">=2".
  bool allow_comparators = false;
};

// A range such as "1-5", "-5" (up to 5), "5" (from 5) or ">2" within
// `length` bytes (-1 for a zero-terminated text). `*end` is the first byte
// not parsed; `is_currency` may be null.
bool ParseRangeOfDoubles(const char* text, int length, const char** end,
                         double* from, double* to, bool* is_currency,
                         const RangeOfDoublesOptions& options);

// -1, 0 or 1, comparing runs of digits by value ("file9" before "file10");
// with `strict`, equal values with more leading zeros come first.
int NaturalCompare(const char* a, const char* b, bool strict);

}  // namespace strings

#endif  // ORVIK_STRINGS_NUMBERS_H_
