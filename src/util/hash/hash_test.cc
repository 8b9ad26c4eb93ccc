/*
 * Pins the hash values, which must never change, and checks the edge cases: no bytes give the
 * seed, block boundaries, the fingerprint's 0 and 1 fix-up, split-independence of Hasher, Result's
 * all-ones mapping and the check against adding after finishing.
 */
#include "util/hash/hash.h"

#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

TEST(SeededHashTest, ReferenceValues) {
  EXPECT_EQ(SeededHash32("abc", 3, 0xABC), 0x01BDCAF4u);
  EXPECT_EQ(SeededHash32("abc", 3, 0), 0x8225ABBDu);
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  EXPECT_EQ(SeededHash32(alphabet.data(), alphabet.size(), 0), 0x42EFE16Au);
  EXPECT_EQ(Fingerprint("abc", 3), 0x01BDCAF41A9DBE85u);
  EXPECT_EQ(SeededHash64("abc", 3, 0), 0x878943F33B5731EAu);
}

TEST(SeededHashTest, EmptyInputGivesTheSeed) {
  // No block is mixed for no bytes, so c is still the seed.
  EXPECT_EQ(SeededHash32("", 0, 0xABC), 0xABCu);
  EXPECT_EQ(SeededHash64("", 0, 0x1234567890ull), 0x1234567890ull);
  // The two seeds 0xABC and 0xDEF side by side.
  EXPECT_EQ(Fingerprint("", 0), 0x00000ABC00000DEFu);
  // Hasher64 only holds its seed, which is what SeededHash64 returns for no bytes.
  EXPECT_EQ(Hasher64(77).Result(), SeededHash64("", 0, 77));
}

TEST(SeededHashTest, BlockBoundariesMatter) {
  // 12 bytes are one block, 13 a block and a last block of one byte: the
  // values must differ from each other and from the 12-byte prefix's.
  const std::string text = "abcdefghijklm";
  uint32_t twelve = SeededHash32(text.data(), 12, 0);
  uint32_t thirteen = SeededHash32(text.data(), 13, 0);
  EXPECT_NE(twelve, thirteen);
  const std::string long_text(100, 'x');
  // 24 bytes are one 64-bit block, and 25 add a one-byte block.
  EXPECT_NE(SeededHash64(long_text.data(), 24, 0),
            SeededHash64(long_text.data(), 25, 0));
}

TEST(FingerprintTest, FixesUpZeroAndOne) {
  EXPECT_EQ(CombineFingerprintHalves(0, 0), 0x130f9bef94a0a928u);
  EXPECT_EQ(CombineFingerprintHalves(0, 1), 0x130f9bef94a0a929u);
  EXPECT_EQ(CombineFingerprintHalves(0, 2), 2u);
}

TEST(HasherTest, EverySplitGivesTheOneShotValue) {
  std::string text;
  for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>(i * 37));
  // Lengths around the 12-byte block size; the cut points give empty pieces, pieces inside one
  // block and pieces across blocks.
  for (size_t length : {0, 1, 11, 12, 13, 24, 25, 40}) {
    uint32_t expected = SeededHash32(text.data(), length, 99);
    for (size_t first = 0; first <= length; ++first) {
      // second steps by 5 to keep the number of cases down.
      for (size_t second = first; second <= length; second += 5) {
        Hasher hasher(99);
        hasher.AddString(text.data(), first);
        hasher.AddString(text.data() + first, second - first);
        hasher.AddString(text.data() + second, length - second);
        ASSERT_EQ(hasher.RawResult(), expected)
            << length << " split at " << first << ", " << second;
      }
    }
  }
}

TEST(HasherTest, ResultNeverReturnsAllOnes) {
  // The seed comes back for no bytes, so it can choose the raw value.
  Hasher all_ones(0xFFFFFFFFu);
  EXPECT_EQ(all_ones.Result(), 0xFFFFFFFEu);
  Hasher other(0x1234u);
  EXPECT_EQ(other.Result(), 0x1234u);
}

TEST(HasherDeathTest, RefusesBytesAfterTheResult) {
  Hasher hasher(1);
  // Result finishes the hasher just as RawResult does.
  hasher.Result();
  EXPECT_DEATH(hasher.AddString("a", 1),
               "Check !done_ failed: Can not call AddString after Result.");
}

}  // namespace
}  // namespace util
