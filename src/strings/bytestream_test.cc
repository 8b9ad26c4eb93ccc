/*
 * Unit tests for the byte streams, built on two doubles. FragmentSource hands out its text in
 * fixed-size pieces and counts Peek calls. RecordingSink keeps each Append as a separate string,
 * so the tests see how copies are split. The cases trace small numbers through CopyTo, the
 * truncating and growing sinks, ownership release, the limiting source and the argument checks.
 */
#include "strings/bytestream.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace strings {
namespace {

// A source that hands out its bytes in fragments of a fixed size and
// counts how often it is asked.
class FragmentSource : public ByteSource {
 public:
  FragmentSource(std::string bytes, size_t fragment)
      : bytes_(std::move(bytes)), fragment_(fragment) {}
  size_t Available() const override { return bytes_.size() - position_; }
  // substr at position == size gives an empty fragment, which is how the source signals it is
  // exhausted.
  absl::string_view Peek() override {
    ++peeks;
    return absl::string_view(bytes_).substr(position_, fragment_);
  }
  // No bound check: Skip trusts callers to stay within Available().
  void Skip(size_t n) override { position_ += n; }

  int peeks = 0;

 private:
  std::string bytes_;
  size_t fragment_;
  size_t position_ = 0;
};

class RecordingSink : public ByteSink {
 public:
  void Append(const char* bytes, size_t n) override {
    appends.emplace_back(bytes, n);
  }
  std::vector<std::string> appends;
};

// With n == 0 the CopyTo loop never runs, so Peek is never called.
TEST(ByteSourceTest, CopyToNothingAsksNothing) {
  FragmentSource source("abc", 2);
  RecordingSink sink;
  source.CopyTo(&sink, 0);
  EXPECT_EQ(source.peeks, 0);
  EXPECT_TRUE(sink.appends.empty());
}

TEST(ByteSourceTest, CopyToGoesFragmentByFragmentAndStopsWhenDry) {
  FragmentSource source("abcde", 2);
  RecordingSink sink;
  // Fragments of 2 from "abcde" give "ab", "cd", "e"; the fourth Peek is empty and the remaining 4
  // of the 9 requested bytes are dropped.
  source.CopyTo(&sink, 9);  // logs the overrun once
  EXPECT_THAT(sink.appends, ::testing::ElementsAre("ab", "cd", "e"));
  EXPECT_EQ(source.Available(), 0u);
}

TEST(CheckedArrayByteSinkTest, TruncatesAndRemembersTheOverflow) {
  char buffer[10];
  CheckedArrayByteSink sink(buffer, sizeof(buffer));
  sink.Append("1234", 4);
  EXPECT_FALSE(sink.Overflowed());
  // Room is 10 - 4 = 6, so only "abcdef" lands.
  sink.Append("abcdefgh", 8);
  EXPECT_TRUE(sink.Overflowed());
  EXPECT_EQ(std::string(buffer, sink.NumberOfBytesWritten()), "1234abcdef");
  // An empty append fits, yet the overflow flag stays set.
  sink.Append("", 0);
  EXPECT_TRUE(sink.Overflowed());
}

TEST(CheckedArrayByteSinkTest, AppendBufferIsTheTailWhenItFits) {
  char buffer[8];
  char scratch[4];
  CheckedArrayByteSink sink(buffer, sizeof(buffer));
  size_t size;
  // Room 8 covers the minimum 3, so the sink's own buffer comes back with its whole 8 bytes.
  char* tail = sink.GetAppendBuffer(3, 3, scratch, sizeof(scratch), &size);
  EXPECT_EQ(tail, buffer);
  EXPECT_EQ(size, 8u);
  std::memcpy(tail, "xyz", 3);
  // The bytes already sit at the write position, so Append just advances the size.
  sink.Append(tail, 3);
  sink.Append("12345", 5);
  // After 3 + 5 bytes the buffer is full, so even a 1-byte request falls back to scratch.
  EXPECT_EQ(sink.GetAppendBuffer(1, 1, scratch, sizeof(scratch), &size),
            scratch);
  EXPECT_EQ(size, sizeof(scratch));
}

TEST(GrowingArrayByteSinkTest, GrowsByAtLeastHalf) {
  GrowingArrayByteSink sink(0);
  // From capacity 0, Grow(5) gives max(5, 0) = 5, then Grow(1) gives max(6, 7) = 7.
  sink.Append("12345", 5);
  EXPECT_EQ(sink.capacity(), 5u);
  sink.Append("6", 1);
  EXPECT_EQ(sink.capacity(), 7u);
  EXPECT_EQ(std::string(sink.data(), sink.size()), "123456");
}

TEST(GrowingArrayByteSinkTest, ShrinksOnlyLargeSparseBuffers) {
  struct Case {
    size_t capacity, written, expected_capacity;
  } cases[] = {{256, 1, 256}, {257, 191, 191}, {257, 192, 257}};
  for (const Case& c : cases) {
    GrowingArrayByteSink sink(c.capacity);
    sink.Append(std::string(c.written, 'x').data(), c.written);
    sink.ShrinkToFit();
    EXPECT_EQ(sink.capacity(), c.expected_capacity) << c.capacity;
    EXPECT_EQ(sink.size(), c.written);
  }
}

TEST(GrowingArrayByteSinkTest, TakeBufferLeavesTheSinkEmpty) {
  GrowingArrayByteSink sink(1000);
  sink.Append("hello", 5);
  size_t size;
  // Capacity 1000 holding 5 bytes shrinks to 5 before the hand-over.
  std::unique_ptr<char[]> buffer = sink.TakeBuffer(&size);
  EXPECT_EQ(std::string(buffer.get(), size), "hello");
  EXPECT_EQ(sink.capacity(), 0u);
  // Append works again on the emptied sink, growing from a null buffer.
  sink.Append("!", 1);
  EXPECT_EQ(std::string(sink.data(), sink.size()), "!");
}

TEST(GrowingArrayByteSinkTest, AppendsItsOwnBytes) {
  GrowingArrayByteSink sink(16);
  sink.Append("abcdef", 6);
  // Capacity 16 leaves room for all ten bytes, so the buffer is not reallocated during the call.
  sink.Append(sink.data() + 1, 4);  // overlapping input is fine
  EXPECT_EQ(std::string(sink.data(), sink.size()), "abcdefbcde");
}

TEST(ByteSinkTest, EverySinkReleasesAnOwnedBlockAtOnce) {
  std::string target;
  char buffer[4];
  char unchecked[16];
  CheckedArrayByteSink checked(buffer, sizeof(buffer));
  GrowingArrayByteSink growing(1);
  UncheckedArrayByteSink unchecked_sink(unchecked);
  StringByteSink string_sink(&target);
  DiscardingByteSink discarding;
  for (ByteSink* sink : std::vector<ByteSink*>{
           &checked, &growing, &unchecked_sink, &string_sink, &discarding}) {
    int released = 0;
    char bytes[] = "owned";
    // Each sink uses the default copy-then-release; the 4-byte checked sink keeps only "owne", yet
    // release still runs exactly once.
    sink->AppendAndTakeOwnership(
        bytes, 5, &released, [](void* count) { ++*static_cast<int*>(count); });
    EXPECT_EQ(released, 1);
  }
  EXPECT_EQ(target, "owned");
  EXPECT_EQ(std::string(unchecked, unchecked_sink.CurrentDestination()),
            "owned");
}

TEST(LimitByteSourceTest, PassesAtMostTheLimit) {
  ArrayByteSource inner("abcdefgh");
  LimitByteSource limited(&inner, 5);
  EXPECT_EQ(limited.Available(), 5u);
  EXPECT_EQ(limited.Peek(), "abcde");
  limited.Skip(2);
  std::string out;
  StringByteSink sink(&out);
  // After Skip(2) the limit is 3; copying 2 gives "cd" and leaves 1.
  limited.CopyTo(&sink, 2);
  EXPECT_EQ(out, "cd");
  EXPECT_EQ(limited.Available(), 1u);
  limited.Skip(3);  // past the limit: stops at 0
  EXPECT_EQ(limited.Available(), 0u);
  EXPECT_EQ(limited.Peek(), "");
}

TEST(ByteSinkDeathTest, AppendBufferChecksItsArguments) {
  char scratch[4];
  size_t size;
  // A null destination is never touched, because GetAppendBuffer comes from the base class.
  StringByteSink sink(nullptr);
  EXPECT_DEATH(sink.GetAppendBuffer(0, 0, scratch, 4, &size),
               "Check min_capacity >= 1 failed");
  EXPECT_DEATH(sink.GetAppendBuffer(5, 0, scratch, 4, &size),
               "Check scratch_capacity >= min_capacity failed");
}

}  // namespace
}  // namespace strings
