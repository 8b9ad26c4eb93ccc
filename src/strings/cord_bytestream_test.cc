/*
 * Tests the Cord adapters end to end. CordReader::CopyTo into a CordByteSink shares the source's
 * chunks from the copy_sharing_threshold flag on and copies below it. Other sinks get fragments by
 * ownership from their own OwnershipThreshold on, and those fragments stay readable after the
 * source Cord is destroyed. ReadCord, the fixed-width and fragment reads across chunk boundaries,
 * the release timing of owned bytes, and the fatal Skip overrun are covered too. Pattern gives
 * text whose bytes reveal their offset, and SharesWith detects sharing by pointer range.
 */
#include "strings/cord_bytestream.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/cord_test_helpers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace strings {
namespace {

// Repeats the alphabet, so Pattern(30) is "a" to "z" followed by "abcd"; substrings taken at
// different offsets differ, which makes misplaced copies visible.
std::string Pattern(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i)
    text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// Whether `cord` refers to bytes inside `chunk` rather than a copy.
bool SharesWith(const absl::Cord& cord, absl::string_view chunk) {
  // A piece counts as shared when its first byte lies inside chunk's range; a copied piece would
  // start outside it.
  for (absl::string_view piece : cord.Chunks()) {
    if (piece.data() >= chunk.data() &&
        piece.data() < chunk.data() + chunk.size()) {
      return true;
    }
  }
  return false;
}

// The 4096-byte source is one flat chunk, so TryFlat yields it. Skipping 7 bytes checks sharing
// from an offset, the "x" prefix checks appending after existing content, and the test expects the
// default flag to put the boundary between 511 copied and 512 shared bytes.
TEST(CordReaderTest, SharesFromTheThresholdOnAndCopiesBelow) {
  const absl::Cord source(Pattern(4096));
  const absl::string_view chunk = *source.TryFlat();
  for (size_t n : {511, 512}) {
    CordReader reader(source);
    reader.Skip(7);
    absl::Cord target("x");
    CordByteSink sink(&target);
    reader.CopyTo(&sink, n);
    EXPECT_EQ(std::string(target), "x" + Pattern(4096).substr(7, n));
    EXPECT_EQ(SharesWith(target, chunk), n == 512) << n;
    EXPECT_EQ(reader.Available(), 4096 - 7 - n);
  }
}

// FlagSaver restores the flag afterwards; the test expects a threshold of 0 to share even a
// 100-byte copy and -1 to share nothing.
TEST(CordReaderTest, ThresholdFlagDecides) {
  absl::FlagSaver saver;
  const absl::Cord source(Pattern(4096));
  const absl::string_view chunk = *source.TryFlat();
  for (int32_t threshold : {-1, 0}) {
    absl::SetFlag(&FLAGS_copy_sharing_threshold, threshold);
    CordReader reader(source);
    absl::Cord target;
    CordByteSink sink(&target);
    reader.CopyTo(&sink, 100);
    EXPECT_EQ(SharesWith(target, chunk), threshold == 0) << threshold;
  }
}

// A sink that takes blocks from its threshold on by ownership and releases
// them when destroyed.
class OwningSink : public ByteSink {
 public:
  // The default of 600 lies between the 300- and 1000-byte chunks used below, so only the larger
  // one arrives by ownership.
  explicit OwningSink(size_t threshold = 600) : threshold_(threshold) {}
  // Releases run only here, so every owned block stays pinned for the sink's whole lifetime.
  ~OwningSink() override {
    for (auto& [arg, release] : held) release(arg);
  }
  void Append(const char* bytes, size_t n) override {
    appended.append(bytes, n);
  }
  // Owned bytes are also added to appended, so content checks cover both paths; the view and the
  // release pair are kept for the checks and the destructor.
  void AppendAndTakeOwnership(char* bytes, size_t n, void* arg,
                              void (*release)(void*)) override {
    appended.append(bytes, n);
    owned.emplace_back(bytes, n);
    held.emplace_back(arg, release);
  }
  size_t OwnershipThreshold() const override { return threshold_; }

  std::string appended;
  std::vector<absl::string_view> owned;
  std::vector<std::pair<void*, void (*)(void*)>> held;

 private:
  const size_t threshold_;
};

// With chunks of 1000 and 300 bytes and a sink threshold of 600, exactly one fragment goes by
// ownership, and it must point into the source's first chunk.
TEST(CordReaderTest, OtherSinksGetFragmentsByOwnershipFromTheirThreshold) {
  const std::string a = Pattern(1000), b = Pattern(300);
  const absl::Cord source = absl::MakeFragmentedCord({a, b});
  CordReader reader(source);
  {
    OwningSink sink;
    reader.CopyTo(&sink, 1300);
    EXPECT_EQ(sink.appended, a + b);
    ASSERT_EQ(sink.owned.size(), 1u);  // the 300-byte chunk is appended
    EXPECT_EQ(sink.owned[0].size(), 1000u);
    EXPECT_TRUE(SharesWith(source, sink.owned[0]));
  }
  std::string plain;
  StringByteSink string_sink(&plain);
  CordReader again(source);
  again.CopyTo(&string_sink, 1300);  // never by ownership
  EXPECT_EQ(plain, a + b);
}

// Setting the flag to 0 keeps the copy threshold from forcing copies, and a sink threshold of 8
// makes even the 10-byte case qualify. Destroying the source before reading owned checks that the
// pinned storage outlives the Cord object.
TEST(CordReaderTest, SmallFragmentsTravelInPlaceAndOutliveTheSource) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_copy_sharing_threshold, 0);
  const struct {
    const char* name;
    absl::Cord source;
    std::vector<std::string> chunks;
  } cases[] = {
      {"pieces", absl::MakeFragmentedCord({Pattern(300), Pattern(40)}),
       {Pattern(300), Pattern(40)}},
      // Inline bytes live in the Cord object: the sink gets a copy that the
      // release frees.
      {"inline", absl::Cord(Pattern(10)), {Pattern(10)}},
  };
  for (const auto& c : cases) {
    // A heap copy lets the test destroy the reader's source while the sink still holds its
    // fragments.
    auto source = std::make_unique<absl::Cord>(c.source);
    std::vector<absl::string_view> source_chunks(source->Chunks().begin(),
                                                 source->Chunks().end());
    OwningSink sink(/*threshold=*/8);
    CordReader reader(*source);
    reader.CopyTo(&sink, source->size());
    ASSERT_EQ(sink.owned.size(), c.chunks.size()) << c.name;
    // Only the pieces case checks addresses, since inline bytes reach the sink as a copy.
    if (std::string(c.name) == "pieces") {
      for (size_t i = 0; i < c.chunks.size(); ++i) {
        EXPECT_EQ(sink.owned[i].data(), source_chunks[i].data()) << i;
      }
    }
    source.reset();
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(sink.owned[i], c.chunks[i]) << c.name << " " << i;
    }
  }
}

// Chunks of 10, 40 and 20 make 70 bytes. Skipping 3 and reading 15 takes bytes 3 to 17, 7 from the
// first chunk and 8 from the second; 70 - 18 = 52 remain, which is what the overrunning request
// returns.
TEST(CordReaderTest, ReadCord) {
  const absl::Cord source =
      absl::MakeFragmentedCord({Pattern(10), Pattern(40), Pattern(20)});
  CordReader whole(source);
  EXPECT_EQ(whole.ReadCord(70), source);
  EXPECT_EQ(whole.Available(), 0u);
  EXPECT_TRUE(whole.Peek().empty());

  CordReader reader(source);
  reader.Skip(3);
  absl::Cord small = reader.ReadCord(15);  // spans two chunks
  EXPECT_EQ(std::string(small), (Pattern(10) + Pattern(40)).substr(3, 15));
  EXPECT_EQ(reader.ReadCord(100).size(), 52u);  // overrun: what is left
}

// The chunks "ab", "", "cdefg" and "h" make ReadFixed32 cross an empty chunk. With 4 bytes left
// ReadFixed64 fails without consuming, Peek shows only the rest of the current chunk, and
// ReadFragment yields "efg" then "h". ReadBytes(0) on an exhausted reader must do nothing.
TEST(CordReaderTest, ReadsAcrossChunks) {
  const absl::Cord source = absl::MakeFragmentedCord({"ab", "", "cdefg", "h"});
  CordReader reader(source);
  uint32_t word;
  ASSERT_TRUE(reader.ReadFixed32(&word));
  EXPECT_EQ(std::memcmp(&word, "abcd", 4), 0);
  uint64_t wide;
  EXPECT_FALSE(reader.ReadFixed64(&wide));
  EXPECT_EQ(reader.Available(), 4u);
  EXPECT_EQ(reader.Peek(), "efg");
  absl::string_view fragment;
  std::string fragments;
  while (reader.ReadFragment(&fragment))
    fragments += std::string(fragment) + "|";
  EXPECT_EQ(fragments, "efg|h|");
  char out[1];
  reader.ReadBytes(0, out);
}

// An empty block is released at once and leaves the Cord unchanged (count 1); the real block is
// released only when the Cord is destroyed at the end of the scope (count 2). The -1 leaves out
// the array's terminating zero.
TEST(CordByteSinkTest, OwnedBytesAreReleasedWhenTheCordLetsGo) {
  int released = 0;
  auto count = [](void* n) { ++*static_cast<int*>(n); };
  {
    absl::Cord cord("head");
    CordByteSink sink(&cord);
    sink.AppendAndTakeOwnership(nullptr, 0, &released, count);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(cord, "head");
    static char block[] = "an external block of bytes, long enough to stay";
    sink.AppendAndTakeOwnership(block, sizeof(block) - 1, &released, count);
    EXPECT_EQ(std::string(cord), std::string("head") + block);
  }
  EXPECT_EQ(released, 2);
}

// The expected text pins both numbers in the check message: the requested skip and what was
// available.
TEST(CordReaderDeathTest, SkipPastTheEndIsFatal) {
  const absl::Cord source("abc");
  CordReader reader(source);
  EXPECT_DEATH(reader.Skip(4),
               "Check n <= Available\\(\\) failed: Requested skip \\(4\\) is "
               "larger than available \\(3\\)");
}

}  // namespace
}  // namespace strings
