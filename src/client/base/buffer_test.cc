/*
 * Checks Buffer's growth, resizing, moves and refusals through its public calls, reading the bytes
 * back through a helper that copes with a null data pointer. Appends and growing resizes give
 * capacity max(twice the old capacity, needed size), worked through in the step table. Shrinking,
 * clearing and moving never reallocate. Appending the buffer's own bytes reads the source before
 * any write. Bad sizes and null pointers are refused: each refusal logs one assertion line, in
 * call order, to a recording provider, and leaves size, capacity and bytes as they were.
 */
#include "client/base/buffer.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

// Uses an empty literal when data() is null, as it is for a buffer that never allocated, so that
// no null pointer reaches the string constructor.
std::string Bytes(const Buffer& buffer) {
  return std::string(buffer.data() == nullptr ? "" : buffer.data(),
                     static_cast<size_t>(buffer.size()));
}

TEST(BufferTest, StartsEmptyWithoutAllocating) {
  const Buffer buffer;
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(buffer.capacity(), 0);
  // A default buffer holds no array at all, so data() is null rather than a pointer to zero bytes.
  EXPECT_EQ(buffer.data(), nullptr);
}

TEST(BufferTest, BuiltFromBytesHasNoSpareCapacity) {
  // The explicit size carries the embedded NUL: all five bytes are kept, and the array is exactly
  // as large as the input.
  const Buffer buffer("ab\0cd", 5);
  EXPECT_EQ(buffer.size(), 5);
  EXPECT_EQ(buffer.capacity(), 5);
  EXPECT_EQ(Bytes(buffer), std::string("ab\0cd", 5));

  // The pointer is not read for no bytes.
  const Buffer empty(nullptr, 0);
  EXPECT_EQ(empty.size(), 0);
  EXPECT_EQ(empty.capacity(), 0);
}

TEST(BufferTest, AppendAtLeastDoublesTheCapacity) {
  struct Step {
    std::string appended;
    int64_t size;
    int64_t capacity;
  };
  // Worked from "abcde" at capacity 5: 6 bytes are needed, so max(2*5, 6) gives 10; "" changes
  // nothing; 10 bytes still fit; 11 gives max(20, 11) = 20; 41 gives max(40, 41) = 41.
  const Step steps[] = {
      {"f", 6, 10},
      {"", 6, 10},
      {"ghij", 10, 10},
      // Twice the capacity beats the needed size...
      {"k", 11, 20},
      // ...until the needed size beats twice the capacity.
      {std::string(30, 'z'), 41, 41},
  };
  Buffer buffer("abcde", 5);
  std::string expected = "abcde";
  for (const Step& step : steps) {
    // Names the appended string in failure messages, since one loop runs every step.
    SCOPED_TRACE(step.appended);
    buffer.Append(step.appended.data(),
                  static_cast<int64_t>(step.appended.size()));
    expected += step.appended;
    EXPECT_EQ(buffer.size(), step.size);
    EXPECT_EQ(buffer.capacity(), step.capacity);
    EXPECT_EQ(Bytes(buffer), expected);
  }
}

TEST(BufferTest, ResizeKeepsBytesAndCapacityWhenShrinking) {
  Buffer buffer("abcde", 5);
  buffer.Resize(3);
  EXPECT_EQ(buffer.size(), 3);
  EXPECT_EQ(buffer.capacity(), 5);
  // Growing back within the capacity reuses the bytes still held past the old size, so "de"
  // reappears; compare the reallocating case below.
  buffer.Resize(5);
  EXPECT_EQ(buffer.capacity(), 5);
  EXPECT_EQ(Bytes(buffer), "abcde");
}

TEST(BufferTest, ResizeGrowsWithZeroBytes) {
  Buffer buffer;
  buffer.Resize(4);
  EXPECT_EQ(buffer.size(), 4);
  EXPECT_EQ(buffer.capacity(), 4);
  EXPECT_EQ(Bytes(buffer), std::string(4, '\0'));

  // Growth copies only the bytes in use: what lay beyond the size before
  // growing reads as zero afterwards.
  Buffer shrunk("abcd", 4);
  shrunk.Resize(1);
  // 9 exceeds capacity 4, and twice 4 is only 8, so 9 bytes are allocated; only the one byte in
  // use is copied, and the rest read as zero.
  shrunk.Resize(9);
  EXPECT_EQ(shrunk.capacity(), 9);
  EXPECT_EQ(Bytes(shrunk), std::string("a\0\0\0\0\0\0\0\0", 9));
}

TEST(BufferTest, ClearKeepsTheAllocation) {
  Buffer buffer("abc", 3);
  const char* bytes = buffer.data();
  buffer.Clear();
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(buffer.capacity(), 3);
  buffer.Append("xy", 2);
  // Two bytes fit in the kept capacity of 3, so the same array is written again.
  EXPECT_EQ(buffer.data(), bytes);
  EXPECT_EQ(Bytes(buffer), "xy");
}

TEST(BufferTest, MovesHandTheBytesOver) {
  Buffer source("abc", 3);
  const char* bytes = source.data();

  Buffer constructed(std::move(source));
  EXPECT_EQ(constructed.data(), bytes);
  EXPECT_EQ(Bytes(constructed), "abc");
  // The moved-from source is left empty with no array, as a default buffer is.
  EXPECT_EQ(source.size(), 0);
  EXPECT_EQ(source.capacity(), 0);
  EXPECT_EQ(source.data(), nullptr);

  Buffer assigned("old", 3);
  assigned = std::move(constructed);
  EXPECT_EQ(assigned.data(), bytes);
  EXPECT_EQ(Bytes(assigned), "abc");
  EXPECT_EQ(constructed.size(), 0);
  EXPECT_EQ(constructed.capacity(), 0);
  EXPECT_EQ(constructed.data(), nullptr);

  // A moved-from buffer is usable again.
  constructed.Append("z", 1);
  EXPECT_EQ(Bytes(constructed), "z");

  Buffer& alias = assigned;
  // Self-move assignment through an alias must leave the bytes in place.
  assigned = std::move(alias);
  EXPECT_EQ(Bytes(assigned), "abc");
}

TEST(BufferTest, AppendsItsOwnBytes) {
  // Growing frees the old array; the source must be read before that.
  Buffer grows("abcd", 4);
  // Needs 8 bytes from capacity 4, and twice 4 is exactly 8, so the source lies in the array that
  // growing frees.
  grows.Append(grows.data(), grows.size());
  EXPECT_EQ(Bytes(grows), "abcdabcd");
  EXPECT_EQ(grows.capacity(), 8);

  Buffer fits("abcd", 4);
  fits.Resize(2);
  fits.Append(fits.data() + 1, 1);
  EXPECT_EQ(Bytes(fits), "abb");
  EXPECT_EQ(fits.capacity(), 4);

  // Source and destination overlap within the capacity.
  Buffer overlaps("abcdef", 6);
  overlaps.Resize(2);
  // No growth (5 of 6 bytes), and writing from offset 1 to offset 2 overlaps: "abbcd" is what
  // results when every source byte is read before any write, as memmove does.
  overlaps.Append(overlaps.data() + 1, 3);
  EXPECT_EQ(Bytes(overlaps), "abbcd");
}

TEST(BufferTest, RefusesSizesThatCannotBe) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Swaps in a recording provider so that the assertion lines can be read back below.
  const auto provider = test::ResetLoggerWithRecordingProvider();

  // A negative size is refused before the pointer is read, leaving an empty buffer.
  const Buffer negative("abc", -1);
  EXPECT_EQ(negative.size(), 0);
  EXPECT_EQ(negative.capacity(), 0);

  const Buffer null_bytes(nullptr, 3);
  EXPECT_EQ(null_bytes.size(), 0);
  EXPECT_EQ(null_bytes.capacity(), 0);

  Buffer buffer("abc", 3);
  buffer.Resize(-1);
  buffer.Append("x", -1);
  buffer.Append(nullptr, 2);
  // size + count would overflow.
  buffer.Append("x", kMax);
  // The most negative count is refused by the count >= 0 check, not by the overflow check.
  buffer.Append("x", std::numeric_limits<int64_t>::min());
  EXPECT_EQ(buffer.size(), 3);
  EXPECT_EQ(buffer.capacity(), 3);
  EXPECT_EQ(Bytes(buffer), "abc");

  std::vector<std::string> refusals;
  for (const auto& line : provider->lines()) refusals.push_back(line.text);
  // One line per refused call, in call order; the overflowing count fails its own check, not count
  // >= 0.
  EXPECT_THAT(
      refusals,
      ::testing::ElementsAre(
          ::testing::EndsWith("Assertion failed: size >= 0"),
          ::testing::EndsWith(
              "Assertion failed: bytes != nullptr || size == 0"),
          ::testing::EndsWith("Assertion failed: new_size >= 0"),
          ::testing::EndsWith("Assertion failed: count >= 0"),
          ::testing::EndsWith(
              "Assertion failed: bytes != nullptr || count == 0"),
          ::testing::EndsWith("Assertion failed: count <= kMaxSize - size_"),
          ::testing::EndsWith("Assertion failed: count >= 0")));
}

}  // namespace
}  // namespace orvik
