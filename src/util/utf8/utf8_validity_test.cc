/*
 * Checks each overload against tables of expected results: structural checks on strings, raw
 * buffers and fragmented cords, interchange ranges, ASCII and Latin-1 spans, repairs, trimming and
 * rune encode and decode. A death test confirms that ReplaceIllegalUtf8 stops on a too-small
 * output or a control replacement character.
 */
#include "util/utf8/utf8_validity.h"

#include <string>
#include <vector>

#include "absl/strings/cord_test_helpers.h"
#include "gtest/gtest.h"

namespace util {
namespace {

TEST(Utf8ValidityTest, Structural) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"\xC3\x28", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x8F\xBF\xBF", true},
      {"plain text with \xC3\xA9 and \xE2\x82\xAC", true},
  };
  // Each case runs through all three overloads, so the flat and cord paths must agree.
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(IsStructurallyValidUtf8(text), valid) << text;
    EXPECT_EQ(IsStructurallyValidUtf8(text.data(), text.size()), valid);
    EXPECT_EQ(IsStructurallyValidUtf8(absl::Cord(text)), valid);
  }
}

// The euro sign is split after its second byte, and a 4-byte character comes one byte per chunk.
// Five stray bytes, which is more than 3, fail before "cd" is read.
TEST(Utf8ValidityTest, CordsCarryCharactersAcrossChunks) {
  EXPECT_TRUE(IsStructurallyValidUtf8(
      absl::MakeFragmentedCord({"a\xE2\x82", "\xAC", "b"})));
  EXPECT_TRUE(IsStructurallyValidUtf8(
      absl::MakeFragmentedCord({"\xF0", "\x9F", "\x98", "\x80"})));
  EXPECT_FALSE(
      IsStructurallyValidUtf8(absl::MakeFragmentedCord({"ab", "\xE2\x82"})));
  EXPECT_FALSE(IsStructurallyValidUtf8(
      absl::MakeFragmentedCord({"ab\x80\x80\x80\x80\x80", "cd"})));
}

// Every cut into three pieces, empty ones included, must give the same result as the flat text.
// This covers incomplete, ill-formed, surrogate and out-of-range endings.
TEST(Utf8ValidityTest, ACordCutAnywhereValidatesAsItsBytes) {
  const std::vector<std::string> texts = {
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!", "ok\xE2\x82", "\xC3\x28z",
      "\xED\xA0\x80", "\xF4\x90\x80\x80"};
  for (const std::string& text : texts) {
    for (size_t i = 0; i <= text.size(); ++i) {
      for (size_t j = i; j <= text.size(); ++j) {
        absl::Cord cord = absl::MakeFragmentedCord(std::vector<std::string>{
            text.substr(0, i), text.substr(i, j - i), text.substr(j)});
        ASSERT_EQ(IsStructurallyValidUtf8(cord), IsStructurallyValidUtf8(text))
            << text << " cut at " << i << ", " << j;
      }
    }
  }
}

TEST(Utf8ValidityTest, InterchangeCodepoints) {
  const std::pair<int32_t, bool> cases[] = {
      {0xFFFD, true}, {0xFFFE, false},  {0x1FFFF, false},  {0x85, false},
      {'\t', true},   {0x0B, false},    {0xD800, false},   {0xFDD0, false},
      {0xFDF0, true}, {0x10FFFD, true}, {0x110000, false}, {-1, false}};
  for (const auto& [code_point, valid] : cases) {
    EXPECT_EQ(IsInterchangeValidCodepoint(code_point), valid) << code_point;
  }
  EXPECT_TRUE(IsInterchangeValid("tab\tand \xC2\xA0"));
  EXPECT_EQ(SpanInterchangeValid("ab\x01"), 2u);
}

TEST(Utf8ValidityTest, AsciiAndLatin1) {
  const std::string long_text = "a line of plain text\twith a tab\r\n";
  EXPECT_TRUE(IsInterchangeValid7BitAscii(long_text));
  // The text is long enough for the word path, and the trailing 0x7F ends up in the byte loop.
  EXPECT_FALSE(IsInterchangeValid7BitAscii(long_text + "\x7F"));
  // The first eight bytes pass as a word pair, then the byte loop takes '8' and '9' and stops at
  // 0x01, giving 10.
  EXPECT_EQ(SpanInterchangeValid7BitAscii("0123456789\x01"), 10u);
  EXPECT_EQ(SpanInterchangeValid7BitAscii("01234567\t9"), 10u);
  EXPECT_TRUE(IsInterchangeValidLatin1(""));
  EXPECT_TRUE(IsInterchangeValidLatin1("caf\xE9"));
  EXPECT_FALSE(IsInterchangeValidLatin1("\x85"));
}

TEST(Utf8ValidityTest, Repairs) {
  // The literal is split because 'c' would otherwise be read as part of the hex escape.
  EXPECT_EQ(ReplaceIllegalUtf8("ab\xFF"
                               "c",
                               '?'),
            "ab?c");
  EXPECT_EQ(ReplaceNonInterchange("a\x01"
                                  "b",
                                  ' '),
            "a b");
  // U+FFFE is a noncharacter, and each of its three bytes is replaced.
  EXPECT_EQ(ReplaceNonInterchange("\xEF\xBF\xBE", '?'), "???");
  std::string text = "x\xE2\x82";
  ReplaceIllegalUtf8InPlace(&text, '_');
  EXPECT_EQ(text, "x__");
  ReplaceIllegalUtf8InPlace(nullptr, '_');
  std::string scratch;
  absl::string_view valid = "fine";
  // A valid input returns the same view, with no copy made.
  EXPECT_EQ(ReplaceIllegalUtf8View(valid, '?', &scratch).data(), valid.data());
  EXPECT_EQ(ReplaceIllegalUtf8View("ok\xC0\x80", '?', &scratch), "ok??");
}

TEST(Utf8ValidityDeathTest, RepairChecksItsArguments) {
  char out[2];
  EXPECT_DEATH(ReplaceIllegalUtf8("abc", 3, '?', out, 2),
               "Check failed: dst_bytes >= src_bytes \\(2 vs. 3\\)");
  EXPECT_DEATH(ReplaceIllegalUtf8("a", 1, '\n', out, 2),
               "replace_char >= 0x20 && replace_char <= 0x7E");
}

TEST(Utf8ValidityTest, Trimming) {
  EXPECT_EQ(TrimToCharacterBoundary("abc\xE2\x82", 5), 3u);
  EXPECT_EQ(TrimToCharacterBoundary("ab\xC3\xA9\x80", 5), 4u);
  EXPECT_EQ(TrimToCharacterBoundary("\x80\x80", 2), 0u);
  // The literal is split because 'a', 'b' and 'c' are hex digits and would extend the escape.
  EXPECT_EQ(TrimToWholeCharacters("\x82"
                                  "abc"),
            "abc");
  EXPECT_EQ(TrimToWholeCharacters("\x80\x80\x80"), "");
  EXPECT_EQ(TrimToWholeCharacters("\xA9x\xE2\x82\xAC\xE2"), "x\xE2\x82\xAC");
}

TEST(Utf8ValidityTest, FirstCharacters) {
  EXPECT_TRUE(StartsWithValidCodepoint("\xE2\x82\xAC"));
  EXPECT_FALSE(StartsWithValidCodepoint("\xED\xA0\x80"));
  EXPECT_FALSE(StartsWithValidCodepoint(""));
  // The encoded U+FFFD is itself accepted, unlike U+FFFD returned for a failure.
  EXPECT_TRUE(StartsWithValidCodepoint("\xEF\xBF\xBD"));
  EXPECT_TRUE(FirstCharactersEqual("\xC3\xA9x", "\xC3\xA9y"));
  // b is too short for the 3 bytes that a's lead byte needs.
  EXPECT_FALSE(FirstCharactersEqual("\xE2\x82\xAC", "\xE2\x82"));
  EXPECT_FALSE(FirstCharactersEqual("\xE2\x82", "\xE2\x82\xAC"));
}

TEST(RuneTest, Decode) {
  struct Case {
    std::string text;
    int32_t rune;
    int used;
  } cases[] = {
      {"", 0xFFFD, 0},
      {"A", 'A', 1},
      {"\xE2\x82", 0xFFFD, 0},
      {"\xC0\x80", 0xFFFD, 1},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xED\xA0\x80", 0xD800, 3},
      {"\xF4\x90\x80\x80", 0xFFFD, 1},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80\x80", 0xFFFD, 1},
      {"\xC3"
       "A",
       0xFFFD, 1},
  };
  // Each row lists the bytes used and the rune expected; used 0 marks an empty or possibly
  // incomplete text.
  for (const Case& c : cases) {
    int32_t rune;
    EXPECT_EQ(DecodeRuneN(&rune, c.text.data(), c.text.size()), c.used)
        << c.text;
    EXPECT_EQ(rune, c.rune) << c.text;
  }
  int32_t rune;
  int used;
  EXPECT_TRUE(DecodeValidRune("\xEF\xBF\xBD", 3, &rune, &used));
  EXPECT_FALSE(DecodeValidRune("\xC0\x80", 2, &rune, &used));
  // The NUL is not a continuation byte, so DecodeRune stops there and uses 1 byte.
  EXPECT_EQ(DecodeRune(&rune, "\xE2\x82\x00"), 1);
  EXPECT_EQ(rune, 0xFFFD);
  EXPECT_EQ(DecodeRune(&rune, "\xE2\x82\xAC"), 3);
  EXPECT_EQ(rune, 0x20AC);
}

TEST(RuneTest, EncodeAndLengths) {
  const std::pair<int32_t, std::string> cases[] = {
      {'a', "a"},
      {0xE9, "\xC3\xA9"},
      {0xD800, "\xED\xA0\x80"},
      {0x110000, "\xEF\xBF\xBD"},
      {-5, "\xEF\xBF\xBD"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [rune, bytes] : cases) {
    char out[4];
    int n = EncodeRune(out, rune);
    EXPECT_EQ(std::string(out, n), bytes) << rune;
    EXPECT_EQ(RuneLength(rune), n);
  }
  const int32_t runes[] = {'a', 0xE9, 0x20AC, 0x1F600, 0x110000};
  // 0x110000 counts 3 bytes because it is encoded as U+FFFD.
  EXPECT_EQ(RunesLength(runes, 5), 1 + 2 + 3 + 4 + 3);
  EXPECT_FALSE(IsFullRune("", 0));
  EXPECT_TRUE(IsFullRune("a", 1));
  EXPECT_FALSE(IsFullRune("\xC3", 1));
  EXPECT_TRUE(IsFullRune("\xC3\xA9", 2));
  EXPECT_FALSE(IsFullRune("\xE2\x82", 2));
  EXPECT_TRUE(IsFullRune("\xE2\x82\xAC", 3));
  EXPECT_FALSE(IsFullRune("\xF0\x9F\x98", 3));
  EXPECT_TRUE(IsFullRune("\xF0\x9F\x98\x80", 4));
}

}  // namespace
}  // namespace util
