/*
 * Tests, case by case, the decoder's output and its exact error texts, and where errors go: the
 * caller's list, or standard error with the file and line prefix. Also covered are embedded zero
 * bytes, in-place decoding, a null source and the fatal null destination. Finally it checks the
 * backslash escape, unescape and find helpers, and UTF-8 and unpadded Base64 encoding.
 */
#include "strings/escaping.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace strings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct UnescapeCase {
  std::string source;
  std::string expected;
  std::string error;  // empty when there is none
};

// Every faulty escape writes nothing, and the characters after a consumed sequence survive:
// "\1234" gives 'S' then '4', and "\xFF...z" keeps 'z' after the reported run.
TEST(UnescapeTextTest, EscapesAndTheirErrors) {
  const UnescapeCase cases[] = {
      {R"(\x41)", "A", ""},
      {R"(\x123)", "", R"(Value of \x123 exceeds 8 bits)"},
      {R"(\x00000000000000000000000041)", "A", ""},
      {R"(\xFFFFFFFFFFFFFFFFFFFFz)", "z",
       R"(Value of \xFFFFFFFFFFFFFFFFFFFF exceeds 8 bits)"},
      {R"(\400)", "", R"(Value of \400 exceeds 8 bits)"},
      {R"(\377)", "\xFF", ""},
      {R"(\1234)", "S4", ""},
      {R"(\uD800)", "", R"(surrogate character (0xD800-DFFF): \uD800)"},
      {R"(\u00e9)", "\xC3\xA9", ""},
      {R"(\u12x)", "x", R"(\u must be followed by 4 hex digits: \u12)"},
      {R"(\U00110000)", "",
       R"(Value of \U00110000 exceeds Unicode limit (0x10FFFF))"},
      {R"(\U0001F600)", "\xF0\x9F\x98\x80", ""},
      {R"(\U0001F6)", "", R"(\U must be followed by 8 hex digits: \U0001F6)"},
      {R"(ab\)", "ab", R"(String cannot end with \: ab\)"},
      {R"(a\x)", "a", R"(String cannot end with \x)"},
      {R"(\xg)", "g", R"(\x cannot be followed by a non-hex digit: \xg)"},
      {R"(\q1)", "1", R"(Unknown escape sequence: \q)"},
      {R"(\"\'\?\\\a\b\f\n\r\t\v)", "\"'?\\\a\b\f\n\r\t\v", ""},
  };
  for (const UnescapeCase& c : cases) {
    std::vector<std::string> errors;
    std::string out;
    UnescapeText(c.source, &out, &errors);
    EXPECT_EQ(out, c.expected) << c.source;
    if (c.error.empty()) {
      EXPECT_THAT(errors, ElementsAre()) << c.source;
    } else {
      EXPECT_THAT(errors, ElementsAre(c.error)) << c.source;
    }
  }
}

// With a list, standard error stays empty, errors arrive in order, and decoding continues to "ok".
// Without one, the message is logged with severity letter E and the fixed "escaping:332]"
// location.
TEST(UnescapeTextTest, ErrorsGoToTheListOrToStandardError) {
  std::vector<std::string> errors;
  std::string out;
  ::testing::internal::CaptureStderr();
  UnescapeText(R"(\q\x123ok)", &out, &errors);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(errors, ElementsAre(R"(Unknown escape sequence: \q)",
                                  R"(Value of \x123 exceeds 8 bits)"));
  EXPECT_EQ(out, "ok");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(UnescapeText(R"(\q!)"), "!");
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(logged, HasSubstr("escaping:332] Unknown escape sequence: \\q"));
  EXPECT_EQ(logged[0], 'E');
}

TEST(UnescapeTextTest, ConvertsPastEmbeddedZeroBytes) {
  // The explicit length 4 keeps the zero byte inside the string, so the test shows UnescapeText
  // decodes the whole size rather than stopping at it.
  const std::string source("a\0\\n", 4);
  EXPECT_EQ(UnescapeText(source), std::string("a\0\n", 3));
}

TEST(DecodeCEscapesTest, InPlaceAndNullSource) {
  char text[] = R"(keep \t and \x41)";
  // 16 input bytes ("keep " 5, "\t" 2, " and " 5, "\x41" 4) decode to 5 + 1 + 5 + 1 = 12.
  EXPECT_EQ(DecodeCEscapes(text, text, nullptr), 12);
  EXPECT_STREQ(text, "keep \t and A");
  char out[4] = "xyz";
  EXPECT_EQ(DecodeCEscapes(nullptr, out, nullptr), 0);
  EXPECT_STREQ(out, "");
}

TEST(UnescapeTextDeathTest, NullDestinationIsFatal) {
  // The message names the checked argument.
  EXPECT_DEATH(UnescapeText("a", nullptr, nullptr), "Check failed: dest ");
}

TEST(BackslashTest, EscapeAndUnescape) {
  std::string out;
  // A set containing the backslash escapes the backslash itself too.
  BackslashEscape("a,b\\c", CharSet(",\\"), &out);
  EXPECT_EQ(out, R"(a\,b\\c)");
  out.clear();
  BackslashEscape("1.2", '.', &out);
  EXPECT_EQ(out, R"(1\.2)");
  // Backslash pairs collapse when the target is the backslash; a backslash before a non-target
  // survives, and so does a trailing one.
  const std::tuple<std::string, char, std::string> unescapes[] = {
      {R"(a\,b\n)", ',', R"(a,b\n)"},
      {R"(\\\\x\\)", '\\', R"(\\x\)"},
      {R"(\\,)", ',', R"(\,)"},
      {R"(end\)", ',', R"(end\)"},
  };
  for (const auto& [text, c, expected] : unescapes) {
    out.clear();
    BackslashUnescape(text, c, &out);
    EXPECT_EQ(out, expected) << text;
  }
  out.clear();
  BackslashUnescape(R"(\;\,\n)", CharSet(",;"), &out);
  EXPECT_EQ(out, R"(;,\n)");
}

TEST(BackslashTest, FindFirstUnescaped) {
  // Escaped targets give -1, as does an even run of backslashes; a lone backslash at the end,
  // index 1 in "x\", counts as unescaped.
  const std::tuple<std::string, char, int32_t> cases[] = {
      {R"(a\,b,)", ',', 4},   {R"(\,\,)", ',', -1},   {"", ',', -1},
      {R"(ab\\\c)", '\\', 4}, {R"(\\\\x)", '\\', -1}, {R"(x\)", '\\', 1},
  };
  for (const auto& [text, c, expected] : cases) {
    EXPECT_EQ(FindFirstUnescaped(text, c), expected) << text;
  }
  EXPECT_EQ(FindFirstUnescaped(R"(a\;b;)", CharSet(",;")), 4);
  EXPECT_EQ(FindFirstUnescaped(R"(\\\;)", CharSet(";\\")), 2);
}

TEST(EncodingTest, Utf8AndBase64) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0x41, "A"},
      {0xE9, "\xC3\xA9"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xED\xA0\x80"}};
  for (const auto& [code_point, bytes] : cases) {
    char out[4];
    EXPECT_EQ(std::string(out, EncodeUTF8Char(out, code_point)), bytes);
  }
  std::string base64;
  Base64EscapeUnpadded(reinterpret_cast<const unsigned char*>("ab?"), 3,
                       &base64);
  EXPECT_EQ(base64, "YWI/");
  // The reused string ends as "YQ" alone, since each call replaces its contents.
  Base64EscapeUnpadded(reinterpret_cast<const unsigned char*>("a"), 1, &base64);
  EXPECT_EQ(base64, "YQ");
}

}  // namespace
}  // namespace strings
