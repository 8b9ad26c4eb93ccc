/*
 * Checks ChunkedBuffer's chunk count, byte total, ordering and moves. Chunks are built from
 * strings and read back as strings through a helper. Tests compare data pointers to show that
 * chunks move without copying. A refused PopFront must log exactly one assertion line and leave
 * the buffer usable.
 */
#include "client/base/chunked_buffer.h"

#include <string>
#include <utility>
#include <vector>

#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

Buffer MakeBuffer(const std::string& bytes) {
  return Buffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

ChunkedBuffer MakeChunked(const std::vector<std::string>& chunks) {
  ChunkedBuffer chunked;
  for (const std::string& chunk : chunks) chunked.Append(MakeBuffer(chunk));
  return chunked;
}

// Chunks with no bytes may have a null data pointer, so an empty literal stands in for it.
std::vector<std::string> Chunks(const ChunkedBuffer& chunked) {
  std::vector<std::string> chunks;
  for (const Buffer& chunk : chunked) {
    chunks.emplace_back(chunk.data() == nullptr ? "" : chunk.data(),
                        static_cast<size_t>(chunk.size()));
  }
  return chunks;
}

TEST(ChunkedBufferTest, CountsChunksAndBytes) {
  struct Case {
    std::vector<std::string> chunks;
    bool empty;
    int64_t size;
  };
  // Empty() counts chunks and Size() counts bytes, so "" chunks make the two disagree.
  const Case cases[] = {
      {{}, true, 0},
      // Chunks without bytes still make the buffer non-empty.
      {{""}, false, 0},
      {{"", ""}, false, 0},
      {{"ab", "", "cde"}, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    const ChunkedBuffer chunked = MakeChunked(c.chunks);
    EXPECT_EQ(chunked.Empty(), c.empty);
    EXPECT_EQ(chunked.Size(), c.size);
    EXPECT_EQ(Chunks(chunked), c.chunks);
  }
}

TEST(ChunkedBufferTest, TakesABufferAsItsOnlyChunk) {
  Buffer buffer = MakeBuffer("abc");
  const char* bytes = buffer.data();
  const ChunkedBuffer chunked(std::move(buffer));
  // The chunk was moved in, so the source is emptied and the same array is reached through
  // begin().
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(chunked.begin()->data(), bytes);
  EXPECT_EQ(Chunks(chunked), std::vector<std::string>{"abc"});

  // Braces are needed: with parentheses this line would declare a function rather than a buffer.
  const ChunkedBuffer from_empty{Buffer()};
  EXPECT_FALSE(from_empty.Empty());
  EXPECT_EQ(from_empty.Size(), 0);
}

TEST(ChunkedBufferTest, AppendingAnotherKeepsArrivalOrder) {
  ChunkedBuffer chunked = MakeChunked({"a", "b"});
  ChunkedBuffer other = MakeChunked({"c", "d", "e"});
  const char* moved_bytes = other.begin()->data();
  chunked.Append(std::move(other));
  EXPECT_EQ(Chunks(chunked),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(chunked.Size(), 5);
  // The chunks moved; their bytes were not copied.
  EXPECT_EQ(std::next(chunked.begin(), 2)->data(), moved_bytes);
  EXPECT_TRUE(other.Empty());
  EXPECT_EQ(other.Size(), 0);

  // Appending itself leaves the buffer as it was: the argument takes the
  // chunks before they are appended back.
  chunked.Append(std::move(chunked));
  EXPECT_EQ(Chunks(chunked),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(chunked.Size(), 5);
}

TEST(ChunkedBufferTest, PopFrontRemovesTheOldestChunk) {
  ChunkedBuffer chunked = MakeChunked({"ab", "cde"});
  chunked.PopFront();
  EXPECT_EQ(Chunks(chunked), std::vector<std::string>{"cde"});
  EXPECT_EQ(chunked.Size(), 3);
  chunked.PopFront();
  EXPECT_TRUE(chunked.Empty());
  EXPECT_EQ(chunked.Size(), 0);

  // Nothing left to pop: refused, not undefined.
  const auto provider = test::ResetLoggerWithRecordingProvider();
  chunked.PopFront();
  // Exactly one line is logged, with no second failure from the front access.
  ASSERT_EQ(provider->lines().size(), 1u);
  EXPECT_THAT(provider->lines()[0].text,
              ::testing::EndsWith("Assertion failed: !chunks_.empty()"));
  EXPECT_TRUE(chunked.Empty());
  EXPECT_EQ(chunked.Size(), 0);
  // After the refused pop, the buffer still accepts chunks and counts them from zero.
  chunked.Append(MakeBuffer("e"));
  EXPECT_EQ(Chunks(chunked), std::vector<std::string>{"e"});
  EXPECT_EQ(chunked.Size(), 1);
}

TEST(ChunkedBufferTest, AppendToCopiesEveryChunkAndKeepsThem) {
  const ChunkedBuffer chunked = MakeChunked({"ab", "", "cd"});
  Buffer buffer = MakeBuffer("x");
  // The bytes go after the existing "x", and the empty chunk adds nothing.
  chunked.AppendTo(buffer);
  EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(buffer.size())),
            "xabcd");
  EXPECT_EQ(Chunks(chunked), (std::vector<std::string>{"ab", "", "cd"}));

  Buffer empty;
  // Appending from a buffer with no chunks leaves the target empty.
  ChunkedBuffer().AppendTo(empty);
  EXPECT_EQ(empty.size(), 0);
}

TEST(ChunkedBufferTest, MovesHandTheChunksOver) {
  ChunkedBuffer source = MakeChunked({"a", "bc"});
  ChunkedBuffer constructed(std::move(source));
  EXPECT_TRUE(source.Empty());
  EXPECT_EQ(source.Size(), 0);
  EXPECT_EQ(Chunks(constructed), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(constructed.Size(), 3);

  ChunkedBuffer assigned = MakeChunked({"old"});
  assigned = std::move(constructed);
  // The moved-from buffer ends up empty with a zero total, and the old "old" chunk of the target
  // is dropped.
  EXPECT_TRUE(constructed.Empty());
  EXPECT_EQ(constructed.Size(), 0);
  EXPECT_EQ(Chunks(assigned), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(assigned.Size(), 3);

  // Moved-from buffers are usable again.
  source.Append(MakeBuffer("d"));
  EXPECT_EQ(Chunks(source), std::vector<std::string>{"d"});
  EXPECT_EQ(source.Size(), 1);
}

}  // namespace
}  // namespace orvik
