/*
 * Unit tests for the number utilities, one test per group of functions. Each test checks exact
 * outputs and the edge cases the implementation branches on. These include the read-back precision
 * choice, saturation and wrapping in the leading-integer parsers, fallbacks, the length limit of
 * range parsing and strict digit comparison. Table-driven tests print the failing input with each
 * expectation.
 */
#include "strings/numbers.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace strings {
namespace {

// The expected value of an unbounded end, because the default options make any missing bound
// infinite.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(NumbersTest, DoubleToTextRoundTrips) {
  EXPECT_EQ(DoubleToText(0.1), "0.1");
  // Negative zero keeps its sign.
  EXPECT_EQ(DoubleToText(-0.0), "-0");
  EXPECT_EQ(DoubleToText(1.0 / 3), "0.33333333333333331");  // needs 17
  EXPECT_EQ(DoubleToText(std::numeric_limits<double>::max()),
            "1.7976931348623157e+308");
  EXPECT_EQ(DoubleToText(kInfinity), "inf");
  // Each value must parse back to the identical double, whatever precision was chosen.
  for (double value : {0.1, 1.0 / 3, 2.5e-300, 123456789.125, 1e22}) {
    EXPECT_EQ(std::strtod(DoubleToText(value).c_str(), nullptr), value);
  }
}

TEST(NumbersTest, FloatToTextRoundTrips) {
  EXPECT_EQ(FloatToText(0.0f), "0");
  EXPECT_EQ(FloatToText(-0.0f), "-0");
  EXPECT_EQ(FloatToText(0.1f), "0.1");
  // Edge values: 16777217.0f is stored as 16777216, 3.4e38f lies near the float maximum, and
  // 1e-40f is subnormal.
  for (float value : {0.1f, 1.0f / 3, 16777217.0f, 3.4e38f, 1e-40f}) {
    EXPECT_EQ(std::strtof(FloatToText(value).c_str(), nullptr), value)
        << FloatToText(value);
  }
}

TEST(NumbersTest, IntegerTexts) {
  EXPECT_EQ(BoolToText(true), "true");
  EXPECT_EQ(Uint64ToHex16(0xabc), "0000000000000abc");
  EXPECT_EQ(Uint128ToHex32(absl::MakeUint128(1, 0xff)),
            "000000000000000100000000000000ff");
  // 14 bytes hold the 13 base-36 digits of the largest 64-bit value plus the terminator. 13 bytes
  // do not, hence the 0 below.
  char buffer[14];
  EXPECT_EQ(Uint64ToBase36(0, sizeof(buffer), buffer), 1);
  EXPECT_STREQ(buffer, "0");
  EXPECT_EQ(Uint64ToBase36(~uint64_t{0}, sizeof(buffer), buffer), 13);
  EXPECT_STREQ(buffer, "3w5e11264sgsf");
  EXPECT_EQ(Uint64ToBase36(~uint64_t{0}, 13, buffer), 0);
  // 3000 truncates to 2K. The smallest int64_t has magnitude 2^63, which is 2^23 = 8388608 units
  // of 2^40.
  const std::pair<int64_t, std::string> mnemonics[] = {
      {2047, "2047"},
      {2048, "2K"},
      {3000, "2K"},
      {-3145728, "-3M"},
      {int64_t{1} << 31, "2G"},
      {int64_t{5} << 40, "5T"},
      {std::numeric_limits<int64_t>::min(), "-8388608T"}};
  for (const auto& [value, text] : mnemonics) {
    EXPECT_EQ(NumberToMnemonic(value), text);
  }
}

TEST(NumbersTest, Rfc1123Date) {
  char buffer[kRfc1123DateSize];
  EXPECT_STREQ(Rfc1123Date(784111777, buffer), "Sun, 06 Nov 1994 08:49:37 GMT");
  // 2^50 seconds lies far past year 9999, so the fallback text is expected.
  EXPECT_STREQ(Rfc1123Date(int64_t{1} << 50, buffer),
               "Invalid:1125899906842624");
  // Zero means now, and any current date formats to 29 characters.
  EXPECT_EQ(std::strlen(Rfc1123Date(0, buffer)), 29u);
}

TEST(NumbersTest, StripLeadingZeros) {
  const std::pair<std::string, std::string> cases[] = {
      {"007", "7"}, {"000", "0"}, {"0a", "a"}, {"0", "0"}, {"10", "10"}};
  for (auto [text, expected] : cases) {
    StripLeadingZeros(&text);
    EXPECT_EQ(text, expected);
  }
}

TEST(NumbersTest, LeadingIntegers) {
  auto int32 = [](const std::string& t) {
    return ParseLeadingInt32(t.data(), t.size(), -7);
  };
  // Leading space is skipped, base 0 reads the "0x" prefix as hexadecimal, and parsing stops at
  // the space, giving 31.
  EXPECT_EQ(int32(" 0x1F rest"), 31);
  // Base 0 reads a leading zero as octal, so 017 is 15.
  EXPECT_EQ(int32("017"), 15);
  EXPECT_EQ(int32("nope"), -7);
  // Beyond 32 bits the value clamps to the int32_t limits rather than wrapping.
  EXPECT_EQ(int32("99999999999"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(int32("-99999999999"), std::numeric_limits<int32_t>::min());
  auto uint32 = [](const std::string& t) {
    return ParseLeadingUDec32(t.data(), t.size(), 7);
  };
  // Unsigned 32-bit parsing wraps a negative value in range to 2^32 - 5, but saturates a magnitude
  // of 2^32 for either sign.
  EXPECT_EQ(uint32("-5"), 4294967291u);
  EXPECT_EQ(uint32("4294967296"), 4294967295u);
  EXPECT_EQ(uint32("-4294967296"), 4294967295u);
  // Dec forces base 10, so the leading zero is not octal.
  EXPECT_EQ(ParseLeadingDec32("017", 3, 0), 17);
  EXPECT_EQ(ParseLeadingHex64("ffz", 3, 0), 0xffu);
  EXPECT_EQ(ParseLeadingUInt64("-1", 2, 0), ~uint64_t{0});
  EXPECT_EQ(ParseLeadingDec64("12345", 3, 0), 123);  // only `length` bytes
  // 62 bytes exceed the 48-byte stack buffer of the copy, so the heap path is exercised.
  const std::string long_text = std::string(60, ' ') + "42";
  EXPECT_EQ(ParseLeadingInt64(long_text.data(), long_text.size(), 0), 42);
  EXPECT_EQ(ParseLeadingUDec64("x", 1, 9), 9u);
  EXPECT_EQ(ParseLeadingUInt32("0x10", 4, 0), 16u);
  EXPECT_EQ(ParseLeadingDouble("2.5e3x", 1), 2500);
  // Overflow gives the fallback instead of infinity.
  EXPECT_EQ(ParseLeadingDouble("1e999", 1), 1);
  EXPECT_EQ(ParseLeadingDouble("x", 1), 1);
}

TEST(NumbersTest, LeadingBool) {
  // -1 marks a text that is neither answer, where the result must equal the fallback.
  const std::pair<std::string, int> cases[] = {
      {"  Yes  ", 1}, {"maybe", -1}, {"true.", 1}, {"N", 0},
      {"FALSE", 0},   {"", -1},      {"1", 1},     {"no", 0}};
  for (const auto& [text, expected] : cases) {
    bool fallback_true = ParseLeadingBool(text.data(), text.size(), true);
    bool fallback_false = ParseLeadingBool(text.data(), text.size(), false);
    if (expected < 0) {
      EXPECT_TRUE(fallback_true && !fallback_false) << text;
    } else {
      EXPECT_EQ(fallback_true, expected == 1) << text;
      EXPECT_EQ(fallback_false, expected == 1) << text;
    }
  }
}

TEST(NumbersTest, ParseUint32InBase) {
  // Each case gives the expected return and the value left behind. "-0" fails though it is zero,
  // "19" in base 8 keeps the 1 read before '9', "0x" in base 16 has no digits after the prefix,
  // and base 37 is rejected.
  struct Case {
    std::string text;
    int base;
    bool ok;
    uint32_t value;
  } cases[] = {
      {" 4294967295 ", 10, true, 4294967295u},
      {"4294967296", 10, false, 4294967295u},
      {"-0", 10, false, 0},
      {"0x1F", 0, true, 31},
      {"017", 0, true, 15},
      {"19", 8, false, 1},
      {"0x", 16, false, 0},
      {"0", 0, true, 0},
      {"zz", 36, true, 1295},
      {"1", 37, false, 0},
      {"  ", 10, false, 0},
      {"+", 10, false, 0},
  };
  for (const Case& c : cases) {
    // Preset to a nonzero value, so each case proves the output is overwritten.
    uint32_t value = 12345;
    EXPECT_EQ(ParseUint32InBase(c.text.data(), c.text.size(), &value, c.base),
              c.ok)
        << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  uint32_t value = 1;
  // A null text fails and still zeroes the output.
  EXPECT_FALSE(ParseUint32InBase(nullptr, 0, &value, 10));
  EXPECT_EQ(value, 0u);
}

TEST(NumbersTest, NumberWithMnemonic) {
  EXPECT_EQ(ParseNumberWithMnemonic("4k"), 4096u);
  EXPECT_EQ(ParseNumberWithMnemonic("7"), 7u);
  // Characters after the suffix are ignored.
  EXPECT_EQ(ParseNumberWithMnemonic("10KB"), 10240u);
  EXPECT_EQ(ParseNumberWithMnemonic("3T"), uint64_t{3} << 40);
  // 99999999999 exceeds 2^24 - 1, so the shift by 40 saturates.
  EXPECT_EQ(ParseNumberWithMnemonic("99999999999T"), ~uint64_t{0});
  EXPECT_EQ(ParseNumberWithMnemonic("5x"), 0u);  // logs an error
  uint64_t value = 1;
  EXPECT_FALSE(ParseNumberWithMnemonic("5x", &value));
  EXPECT_TRUE(ParseNumberWithMnemonic("2M", &value));
  EXPECT_EQ(value, 2u << 20);
}

TEST(NumbersTest, Hex) {
  absl::uint128 value = 5;
  // 33 digits exceed 128 bits, and the failure leaves the value zeroed.
  EXPECT_FALSE(HexToUint128(std::string(33, 'f').data(), 33, &value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(HexToUint128("ff", 2, &value));
  EXPECT_EQ(value, 255);
  EXPECT_FALSE(HexToUint128("", 0, &value));
  EXPECT_FALSE(HexToUint128("fg", 2, &value));
  double d = 7;
  EXPECT_TRUE(HexToDoubleBits("3FF0000000000000", 16, &d));
  EXPECT_EQ(d, 1.0);
  // 15 digits are rejected, and the previous double stays untouched.
  EXPECT_FALSE(HexToDoubleBits("3FF000000000000", 15, &d));
  EXPECT_EQ(d, 1.0);
  EXPECT_TRUE(IsAllHexDigits("", 0));
  EXPECT_TRUE(IsAllHexDigits("09afAF", 6));
  EXPECT_FALSE(IsAllHexDigits("0x", 2));
}

TEST(NumbersTest, RangeOfDoubles) {
  // Length -1 makes each text zero-terminated, and the default options preset both ends to
  // infinity. "<" fails because a number must follow the comparator. "1-5x" passes only once 'x'
  // is an accepted terminator.
  struct Case {
    std::string text;
    bool comparators;
    const char* terminators;
    bool ok;
    double from, to;
  } cases[] = {
      {"1-5", false, "", true, 1, 5},
      {"-1-5", false, "", true, -1, 5},
      {"-5", false, "", true, -kInfinity, 5},
      {"5", false, "", true, 5, kInfinity},
      {"5-", false, "", true, 5, kInfinity},
      {"<=3", true, "", true, -kInfinity, 3},
      {">2", true, "", true, 2, kInfinity},
      {"<", true, "", false, -kInfinity, kInfinity},
      {"1-5x", false, "", false, 1, 5},
      {"1-5x", false, "x", true, 1, 5},
      {"1.5-2.5", false, "", true, 1.5, 2.5},
  };
  for (const Case& c : cases) {
    RangeOfDoublesOptions options;
    options.allow_comparators = c.comparators;
    options.acceptable_terminators = c.terminators;
    double from = 0, to = 0;
    const char* end = nullptr;
    EXPECT_EQ(ParseRangeOfDoubles(c.text.c_str(), -1, &end, &from, &to, nullptr,
                                  options),
              c.ok)
        << c.text;
    if (c.ok) {
      EXPECT_EQ(from, c.from) << c.text;
      EXPECT_EQ(to, c.to) << c.text;
    }
  }
}

TEST(NumbersTest, RangeOfDoublesStaysInsideItsLength) {
  RangeOfDoublesOptions options;
  double from, to;
  const char* end;
  // The digits after the length must not be read.
  const char text[] = "1-59999";
  EXPECT_TRUE(ParseRangeOfDoubles(text, 3, &end, &from, &to, nullptr, options));
  EXPECT_EQ(to, 5);
  // end stops at the limit, before the unread digits.
  EXPECT_EQ(end, text + 3);
}

TEST(NumbersTest, RangeOfDoublesCurrencyAndMarkers) {
  RangeOfDoublesOptions options;
  options.allow_currency = true;
  options.allow_unbounded_markers = true;
  // With dont_modify_unbounded, the '?' leaves from at its preset 1.
  options.dont_modify_unbounded = true;
  double from = 1, to = 2;
  bool currency = false;
  const char* end;
  EXPECT_TRUE(
      ParseRangeOfDoubles("$3-$4", -1, &end, &from, &to, &currency, options));
  EXPECT_EQ(from, 3);
  EXPECT_EQ(to, 4);
  EXPECT_TRUE(currency);
  from = 1, to = 2;
  EXPECT_TRUE(
      ParseRangeOfDoubles("?-7", -1, &end, &from, &to, &currency, options));
  EXPECT_EQ(from, 1);
  EXPECT_EQ(to, 7);
  // currency is cleared at the start of each call, so the earlier true does not carry over.
  EXPECT_FALSE(currency);
}

TEST(NumbersTest, NaturalCompare) {
  // The strict cases differ from the plain ones: "a07" sorts before "a7". "x2y" sorts after "x02z"
  // because the leading-zero tiebreak decides before 'y' and 'z' are compared.
  const std::tuple<const char*, const char*, bool, int> cases[] = {
      {"file9", "file10", false, -1}, {"file10", "file9", false, 1},
      {"a07", "a7", false, 0},        {"a07", "a7", true, -1},
      {"abc", "abd", false, -1},      {"", "", false, 0},
      {"x2y", "x02z", true, 1},       {"\xFF", "a", false, 1}};
  for (const auto& [a, b, strict, expected] : cases) {
    EXPECT_EQ(NaturalCompare(a, b, strict), expected) << a << " " << b;
  }
}

}  // namespace
}  // namespace strings
