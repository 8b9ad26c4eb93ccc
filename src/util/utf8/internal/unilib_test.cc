/*
 * Checks the conversions against fixed cases, the one-time logging of ill-formed input, the early
 * stop of the buffer forms, the recording of edits, the count of changed characters, the growth of
 * long outputs, and, on random texts, that every string form yields structurally valid UTF-8.
 * Small adapters bind the extra arguments of some forms so that every conversion fits the
 * one-argument `Conversion` pointer, and one table of cases and one list of conversions can drive
 * them all.
 */
#include "util/utf8/internal/unilib.h"

#include <random>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "util/utf8/utf8_validity.h"

namespace util {
namespace {

using ::testing::HasSubstr;

using Conversion = std::string (*)(absl::string_view);

// The adapters fix `convert_halfwidth_katakana` or `plain_text`, so these forms fit into the case
// table and the conversion list below.
std::string LowerNormalized(absl::string_view text) {
  return ToLowerNormalized(text, false);
}
std::string LowerNormalizedKana(absl::string_view text) {
  return ToLowerNormalized(text, true);
}
std::string NormalWidth(absl::string_view text) {
  return ToNormalWidth(text, true);
}
// EscapeUnicode's string form writes through an out parameter, so it is wrapped to return its
// result.
std::string Escaped(absl::string_view text) {
  std::string out;
  EscapeUnicode(text, &out);
  return out;
}

// One row of the table: a conversion, its input and the exact output it must give.
struct Case {
  Conversion convert;
  std::string source;
  std::string expected;
};

TEST(UnilibTest, Conversions) {
  const Case cases[] = {
      {ToFolded,
       "Stra\xC3\x9F"
       "e",
       "strasse"},
      {ToFolded, "\xCE\x90", "\xCE\xB9\xCC\x88\xCC\x81"},  // grows
      {ToLower, "\xC4\xB0", "i"},
      {ToLower, "ABC Def \xC3\x89T\xC3\x89", "abc def \xC3\xA9t\xC3\xA9"},
      {ToLower, "\xC8\xBA", "\xE2\xB1\xA5"},
      {ToLower, "\xEA\x9F\x84", "\xEA\x9E\x94"},  // U+A7C4, Unicode 12
      {ToLower, "\xEA\x9F\x87", "\xEA\x9F\x87"},  // U+A7C7, Unicode 13
      {ToUpper, "\xC7\x86", "\xC7\x84"},
      {ToUpper,
       "stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},
      {ToTitle, "\xC7\x86", "\xC7\x85"},
      {LowerNormalized, "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x91",
       "abc1"},
      {LowerNormalized, "\xEF\xBD\xB6\xEF\xBE\x9E", "\xEF\xBD\xB6\xEF\xBE\x9E"},
      {LowerNormalizedKana, "\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC"},
      {LowerNormalizedKana, "\xEF\xBE\x8A\xEF\xBE\x9F", "\xE3\x83\x91"},
      {LowerNormalizedKana, "\xEF\xBE\x80\xEF\xBE\x9E", "\xE3\x83\x80"},
      {LowerNormalizedKana, "\xEF\xBD\xB3\xEF\xBE\x9E", "\xE3\x83\xB4"},
      {LowerNormalizedKana, "\xEF\xBD\xB6", "\xE3\x82\xAB"},
      {NormalWidth,
       "a\xE3\x80\x80"
       "b",
       "a b"},
      {NormalWidth, "\xEF\xBF\xA5", "\xC2\xA5"},
      {NormalWidth, "\xEF\xBD\x9F", "\xE2\xA6\x85"},
      {FullwidthAlphanumericsToAscii, "\xEF\xBC\xA1\xEF\xBD\x82!\xEF\xBC\x81",
       "Ab!\xEF\xBC\x81"},
      {ToHalfwidthKatakana, "\xE3\x82\xAC", "\xEF\xBD\xB6\xEF\xBE\x9E"},
      {ToHalfwidthKatakana, "\xE3\x83\x91", "\xEF\xBE\x8A\xEF\xBE\x9F"},
      {ToHalfwidthKatakana, "x\xE3\x80\x8C", "x\xEF\xBD\xA2"},
      {Escaped, "a\"\xC3\xA9\xF0\x9F\x98\x80", "a\\\"\\u00E9\\U0001F600"},
      {Escaped, "\t\n\r'\\", "\\t\\n\\r\\'\\\\"},
      {Escaped, "\xE2\x82", "\\uFFFD\\uFFFD"},
  };
  for (const Case& c : cases) {
    // Streaming the source names the failing row, since the rows carry no labels.
    EXPECT_EQ(c.convert(c.source), c.expected) << c.source;
  }
}

// Ill-formed input must neither stop the conversion nor be logged more than once per call.
TEST(UnilibTest, InvalidInputIsLoggedOnceAndSpaced) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ToLower("A\xFF"
                    "B"),
            "a b");
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(logged, HasSubstr("unilib.cc:"));
  // The log escapes the input; the `B` after the bad byte is expected as \x42.
  EXPECT_THAT(logged, HasSubstr("] Invalid UTF-8: A\\xff\\x42\n"));
  // Searching again from just past the first "Invalid" must find nothing, so only one log line was
  // written.
  EXPECT_EQ(logged.find("Invalid", logged.find("Invalid") + 1),
            std::string::npos);
}

TEST(UnilibTest, BufferFormsStopWhenTheDestinationIsFull) {
  const std::string source = "a\"\xC3\xA9";
  char out[16];
  size_t consumed, written;
  // 'a' takes one byte and the escaped quote two, so three are written; the six-byte escape of the
  // next character does not fit.
  EscapeUnicode(source.data(), source.size(), out, 8, &consumed, &written);
  EXPECT_EQ(consumed, 2u);  // 5 bytes left: not enough for \u00E9
  EXPECT_EQ(std::string(out, written), "a\\\"");

  // A destination shorter than the source is refused before any byte is copied, so nothing is
  // consumed even though two bytes would fit.
  ToLower("ABC", 3, out, 2, &consumed, &written);
  EXPECT_EQ(consumed, 0u);
  ToNormalWidth("\xE3\x80\x80", 3, true, out, 2, &consumed, &written);
  EXPECT_EQ(consumed, 0u);
  // A destination exactly as long as the source is enough here, because the three-byte character
  // shrinks to one space.
  ToNormalWidth("ab\xE3\x80\x80", 5, true, out, 5, &consumed, &written);
  EXPECT_EQ(std::string(out, written), "ab ");
}

// Source bytes 0–1 are ASCII, 2–3 and 4–5 two characters, 6–7 ASCII; the first loses one byte and
// the second gains one.
TEST(UnilibTest, EditsRecordLengthChanges) {
  icu::Edits edits;
  char out[32];
  size_t consumed, written;
  const std::string source =
      "Ab\xC4\xB0\xC8\xBA"
      "cd";  // shrinks, grows
  ToLower(source.data(), source.size(), out, sizeof(out), &consumed, &written,
          &edits);
  EXPECT_EQ(std::string(out, written),
            "abi\xE2\xB1\xA5"
            "cd");
  // One byte lost and one gained leave the total length unchanged, while the two changes are still
  // counted.
  EXPECT_EQ(edits.lengthDelta(), 0);
  EXPECT_EQ(edits.numberOfChanges(), 2);
  UErrorCode status = U_ZERO_ERROR;
  icu::Edits::Iterator it = edits.getCoarseChangesIterator();
  // Changes are logged as bare deletions and insertions at the byte where the length differs, not
  // as replacements of whole characters.
  ASSERT_TRUE(it.next(status));  // U+0130 lost a byte after its first
  EXPECT_EQ(it.sourceIndex(), 3);
  EXPECT_EQ(it.oldLength(), 1);
  EXPECT_EQ(it.newLength(), 0);
  ASSERT_TRUE(it.next(status));  // U+023A gained one after its last
  EXPECT_EQ(it.sourceIndex(), 6);
  EXPECT_EQ(it.oldLength(), 0);
  EXPECT_EQ(it.newLength(), 1);

  icu::Edits kana_edits;
  EXPECT_EQ(ToLowerNormalized("\xEF\xBD\xB6\xEF\xBE\x9E", true, &kana_edits),
            "\xE3\x82\xAC");
  // Two three-byte halfwidth characters join into one three-byte character: 6 bytes become 3.
  EXPECT_EQ(kana_edits.lengthDelta(), -3);
}

TEST(UnilibTest, CountsChangedCharacters) {
  std::string out;
  // A, B, the fullwidth letter and the kana with its sound mark count 4; the joined sound mark is
  // not counted on its own.
  EXPECT_EQ(ToLowerNormalizedKanaCount(
                "ABcd\xEF\xBC\xA1 \xEF\xBD\xB6\xEF\xBE\x9E", &out),
            4u);
  EXPECT_EQ(out, "abcda \xE3\x82\xAC");
}

TEST(UnilibTest, LongTextsGrowTheirBuffers) {
  std::string source;
  // 400 × 3 = 1200 source bytes; each two-byte character folds to six, so the output is 2800
  // bytes, more than a buffer sized to the source.
  for (int i = 0; i < 400; ++i) source += "\xCE\x90x";  // each grows 4 bytes
  std::string folded = ToFolded(source);
  EXPECT_EQ(folded.size(), source.size() + 400 * 4);
  std::string width(300, 'a');
  // The 50 three-byte spaces become one byte each: 450 bytes in, 350 out.
  for (int i = 0; i < 50; ++i) width += "\xE3\x80\x80";
  EXPECT_EQ(ToNormalWidth(width, true),
            std::string(300, 'a') + std::string(50, ' '));
}

TEST(UnilibTest, EveryOutputIsValidUtf8) {
  // The fixed seed keeps the random texts the same on every run.
  std::mt19937 random(127);
  // The pieces mix characters that grow, shrink, join or stay the same with a lone bad byte and a
  // truncated sequence.
  const std::vector<std::string> pieces = {"A",
                                           "z",
                                           " ",
                                           "\xC3\x9F",
                                           "\xC4\xB0",
                                           "\xCE\x90",
                                           "\xC8\xBA",
                                           "\xEF\xBD\xB6",
                                           "\xEF\xBE\x9E",
                                           "\xEF\xBE\x9F",
                                           "\xE3\x82\xAC",
                                           "\xEF\xBC\xA1",
                                           "\xE3\x80\x80",
                                           "\xF0\x90\x90\x80",
                                           "\xFF",
                                           "\xE2\x82",
                                           "\xC7\x86",
                                           "\xEF\xAC\x83"};
  const Conversion conversions[] = {ToFolded,
                                    ToLower,
                                    ToUpper,
                                    ToTitle,
                                    LowerNormalized,
                                    LowerNormalizedKana,
                                    NormalWidth,
                                    FullwidthAlphanumericsToAscii,
                                    ToHalfwidthKatakana,
                                    Escaped};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // `random() % 20` gives 0 to 19 pieces, so the empty text is tried too.
    for (int i = random() % 20; i > 0; --i)
      text += pieces[random() % pieces.size()];
    for (Conversion convert : conversions) {
      ::testing::internal::CaptureStderr();
      std::string out = convert(text);
      ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(IsStructurallyValidUtf8(out)) << text;
    }
  }
}

}  // namespace
}  // namespace util
