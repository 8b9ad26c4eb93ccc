/*
 * Checks that a 100-byte Cord cut into pieces of 5, 30 and 65 bytes hashes like the flat Cord and
 * like the plain-buffer hashes.
 */
#include "util/hash/cord_hash.h"

#include <string>

#include "absl/strings/cord_test_helpers.h"
#include "gtest/gtest.h"
#include "util/hash/hash.h"

namespace util {
namespace {

TEST(CordHashTest, ChunksHashAsOnePiece) {
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const absl::Cord flat(text);
  const absl::Cord chunked = absl::MakeFragmentedCord(
      {text.substr(0, 5), text.substr(5, 30), text.substr(35)});
  // Makes sure the chunked Cord really takes the Hasher path.
  ASSERT_FALSE(chunked.TryFlat().has_value());
  EXPECT_EQ(CordFingerprint(flat), Fingerprint(text.data(), text.size()));
  EXPECT_EQ(CordFingerprint(chunked), CordFingerprint(flat));
  EXPECT_EQ(CordHash32(flat),
            SeededHash32(text.data(), text.size(), 314159265));
  EXPECT_EQ(CordHash32(chunked), CordHash32(flat));
  // An empty Cord gives the two seeds side by side, as Fingerprint of no bytes does.
  EXPECT_EQ(CordFingerprint(absl::Cord()), 0x00000ABC00000DEFu);
}

}  // namespace
}  // namespace util
