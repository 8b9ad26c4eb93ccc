/*
 * Tests the generated UTF-8 state machines through the scan, replace and property entry points.
 * Each table case gives an input, the exit code expected and the bytes consumed. A randomized test
 * checks Utf8SpanStructurallyValid against the hand decoder below. The replace tests cover a full
 * destination, ASCII runs handed back by kExitDoAgain, and edit recording.
 */
#include "util/utf8/internal/utf8_state_machine.h"

#include <random>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace util {
namespace {

// RFC 3629 by hand: the length of the longest well-formed prefix.
size_t NaiveValidPrefix(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = text[i];
    size_t n;
    uint32_t cp, minimum;
    // ASCII bytes pass alone; the masks pick the sequence length from the lead, and any other
    // lead, such as a stray continuation byte or 0xF8, ends the prefix.
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      n = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      return i;
    }
    // A truncated sequence ends the prefix at its lead, so "abc\xE2\x82" yields 3.
    if (i + n > text.size()) return i;
    for (size_t k = 1; k < n; ++k) {
      uint8_t byte = text[i + k];
      if ((byte & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (byte & 0x3F);
    }
    // minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to 0xD800,
    // a surrogate, and F4 90 80 80 to 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return i;
    }
    i += n;
  }
  return i;
}

struct ScanCase {
  std::string text;
  int exit;
  size_t consumed;
};

TEST(GenericScanTest, StructuralMachine) {
  // Illegal marks malformed bytes; reject marks well-formed sequences the machine refuses, such as
  // surrogates. Consumed is the offset of the offending sequence: 16 + 2 + 25 = 43 in the
  // ASCII-tail case.
  const ScanCase cases[] = {
      {"", kExitOk, 0},
      {"abc\xE2\x82", kExitIllegal, 3},
      {"\xC0\x80", kExitIllegal, 0},
      {"\xE0\x80\x80", kExitIllegal, 0},
      {"x\xED\xA0\x80", kExitReject, 1},
      {"\xF4\x90\x80\x80", kExitIllegal, 0},
      {"\xF5\x80\x80\x80", kExitIllegal, 0},
      {"\xEF\xBF\xBF", kExitOk, 3},
      {"\xF4\x8F\xBF\xBF", kExitOk, 4},
      {"0123456789abcdef\xC3\xA9 and a long tail of ASCII", kExitOk, 43},
      {"0123456789abcdef\xC3\x28 and more", kExitIllegal, 16},
  };
  for (const ScanCase& c : cases) {
    // Preset to 99 so that a call which never writes consumed fails the check.
    size_t consumed = 99;
    EXPECT_EQ(GenericScan(kUtf8StructuralMachine, c.text.data(), c.text.size(),
                          &consumed),
              c.exit)
        << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

TEST(GenericScanTest, InterchangeMachine) {
  // This machine also rejects well-formed C0 and C1 controls, DEL and noncharacters such as
  // U+FFFE, U+FDD0 and U+1FFFF. Tab, LF, FF and CR pass.
  const ScanCase cases[] = {
      {"ab\x01", kExitReject, 2},
      {"tab\tline\nfeed\fcr\r and a longer run of text", kExitOk, 42},
      {"\xEF\xBF\xBE", kExitReject, 0},
      {"ok \xF0\x9F\xBF\xBF", kExitReject, 3},
      {"\xEF\xB7\x90", kExitReject, 0},
      {"\xC2\x85", kExitReject, 0},
      {"\xC2\xA0\xEF\xBF\xBD", kExitOk, 5},
      {"abcdefgh\x7F", kExitReject, 8},
      {"\xC3", kExitIllegal, 0},
  };
  for (const ScanCase& c : cases) {
    size_t consumed = 99;
    EXPECT_EQ(GenericScan(kUtf8InterchangeMachine, c.text.data(), c.text.size(),
                          &consumed),
              c.exit)
        << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

TEST(GenericScanTest, StructuralSpanAgreesWithANaiveDecoder) {
  // A fixed seed makes any failing input reproducible.
  std::mt19937 random(20);
  // These bytes lie on the edges of the lead and continuation ranges; drawing half the bytes from
  // them makes short strings hit edge cases often.
  const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED,
                                 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    size_t length = random() % 12;
    for (size_t i = 0; i < length; ++i) {
      text.push_back(random() % 2 ? interesting[random() % sizeof(interesting)]
                                  : static_cast<char>(random()));
    }
    ASSERT_EQ(Utf8SpanStructurallyValid(text.data(), text.size()),
              NaiveValidPrefix(text))
        << ::testing::PrintToString(text);
  }
}

TEST(Utf8ReplaceIllegalBytesTest, ReplacesEveryBadByteOneForOne) {
  std::string text =
      "a\xE2\x82"
      "b\xED\xA0\x80"
      "c";
  // Source and destination are the same buffer. Each byte of the truncated E2 82 and of the
  // surrogate ED A0 80 becomes one '?', so the length stays 8.
  Utf8ReplaceIllegalBytes(text.data(), text.size(), text.data(), '?');
  EXPECT_EQ(text, "a??b???c");
}

TEST(GenericReplaceTest, RefusesADestinationShorterThanTheSource) {
  const std::string source = "ABC";
  char out[2];
  size_t consumed, filled, changed;
  // A two-byte destination for a three-byte source gives kExitDstFull with nothing consumed or
  // filled.
  EXPECT_EQ(
      GenericReplace(kUtf8LowerMachine, source.data(), source.size(), out,
                     sizeof(out), false, &consumed, &filled, &changed, nullptr),
      kExitDstFull);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(filled, 0u);
}

TEST(GenericReplaceTest, GrowingRemapNearTheEndStopsAfterWhatFits) {
  // U+023A lower-cases to U+2C65, one byte longer.
  const std::string source = "a\xC8\xBA";
  char out[3];
  size_t consumed, filled, changed;
  // 'a' fits. C8 BA needs three output bytes but only two remain, so the call stops after one
  // byte.
  EXPECT_EQ(
      GenericReplace(kUtf8LowerMachine, source.data(), source.size(), out,
                     sizeof(out), false, &consumed, &filled, &changed, nullptr),
      kExitDstFull);
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(filled, 1u);
  EXPECT_EQ(out[0], 'a');
}

TEST(GenericReplaceTest, AsciiRunsHandBackToTheCaller) {
  const std::string source = "abcdef";
  char out[16];
  size_t consumed, filled, changed;
  // After three ASCII bytes the single call exits with kExitDoAgain; the loop variant repeats
  // until kExitOk.
  EXPECT_EQ(
      GenericReplace(kUtf8LowerMachine, source.data(), source.size(), out,
                     sizeof(out), false, &consumed, &filled, &changed, nullptr),
      kExitDoAgain);
  EXPECT_EQ(consumed, 3u);
  EXPECT_EQ(GenericReplaceLoop(kUtf8LowerMachine, source.data(), source.size(),
                               out, sizeof(out), false, &consumed, &filled,
                               &changed, nullptr),
            kExitOk);
  EXPECT_EQ(std::string(out, filled), "abcdef");
}

TEST(GenericReplaceTest, RecordsOnlyLengthChanges) {
  // U+0130 (2 bytes) lower-cases to i; U+00C9 keeps its length.
  const std::string source = "X\xC3\x89y\xC4\xB0z";
  char out[32];
  size_t consumed, filled, changed;
  icu::Edits edits;
  // X, É and İ change, so changed is 3. Only İ changes length, from two bytes to one, so the
  // length delta is -1.
  EXPECT_EQ(GenericReplaceLoop(kUtf8LowerMachine, source.data(), source.size(),
                               out, sizeof(out), false, &consumed, &filled,
                               &changed, &edits),
            kExitOk);
  EXPECT_EQ(std::string(out, filled), "x\xC3\xA9yiz");
  EXPECT_EQ(changed, 3u);
  EXPECT_EQ(edits.lengthDelta(), -1);
  EXPECT_TRUE(edits.hasChanges());
}

TEST(GenericPropertyTest, ReadsTheEntryOfTheFirstCharacter) {
  const std::string text = "\xED\xA0\x80z";
  const char* p = text.data();
  size_t length = text.size();
  // The leading surrogate gives kExitReject, and length drops from 4 to 1 as its three bytes are
  // taken.
  EXPECT_EQ(GenericProperty(kUtf8StructuralMachine, &p, &length), kExitReject);
  EXPECT_EQ(length, 1u);
  // A truncated sequence has no property.
  EXPECT_FALSE(HasGenericProperty(kUtf8StructuralMachine, "\xE2\x82", 2));
}

}  // namespace
}  // namespace util
