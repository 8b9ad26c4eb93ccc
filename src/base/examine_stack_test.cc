/*
 * Exercises stack dumping through the string writer: line format with and without symbols, the
 * 32-frame cap, the header and self-skip of CurrentStackTraceString, the PC dump, the register
 * stub and the debug hook. The two tests that turn FLAGS_symbolize_stacktrace off do so around a
 * single dump and turn it back on, so later tests see symbolized frames.
 */
#include "base/examine_stack.h"

#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Splits a dump into its frame lines, dropping the empty piece after the final newline.
std::vector<std::string> Lines(const std::string& text) {
  return absl::StrSplit(text, '\n', absl::SkipEmpty());
}

// Kept out of line so it is a frame of its own; with skip 0 the first dumped line is expected to
// name it.
__attribute__((noinline)) std::string DumpFromHere() {
  std::string text;
  DumpStackTrace(0, WriteToString, &text);
  return text;
}

int Recurse(int depth, std::string* text);
// Called through a volatile pointer so that the recursion stays real frames.
int (*volatile g_recurse)(int, std::string*) = Recurse;

__attribute__((noinline)) int Recurse(int depth, std::string* text) {
  if (depth == 0) {
    DumpStackTrace(0, WriteToString, text);
    return 0;
  }
  // Each level adds one frame, so Recurse(40) puts 41 Recurse frames above the dump, more than the
  // 32 that are kept.
  return g_recurse(depth - 1, text) + 1;
}

TEST(ExamineStackTest, SymbolizedFrames) {
  const std::string text = DumpFromHere();
  const std::vector<std::string> lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines, Each(MatchesRegex("    @ 0x[0-9a-f]{16}  .+")));
  EXPECT_THAT(lines[0], HasSubstr("DumpFromHere"));
}

TEST(ExamineStackTest, UnsymbolizedFrames) {
  FLAGS_symbolize_stacktrace = false;
  const std::string text = DumpFromHere();
  FLAGS_symbolize_stacktrace = true;
  // Without symbols each line ends right after the 16 hex digits of the address.
  EXPECT_THAT(Lines(text), Each(MatchesRegex("    @ 0x[0-9a-f]{16}")));
}

TEST(ExamineStackTest, DeepStacksShowTheInnermost32) {
  std::string text;
  Recurse(40, &text);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_THAT(lines, Each(HasSubstr("Recurse")));
}

TEST(ExamineStackTest, CurrentStackTraceStringSkipsItself) {
  const std::string text = CurrentStackTraceString();
  EXPECT_THAT(text, StartsWith("Stack trace:\n"));
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 1u);
  EXPECT_THAT(lines[1], HasSubstr("CurrentStackTraceStringSkipsItself"));
}

TEST(ExamineStackTest, WritersAndPCDump) {
  std::ostringstream stream;
  WriteToStream("a\n", &stream);
  EXPECT_EQ(stream.str(), "a\n");

  std::string text;
  // A null pc and a depth of zero write nothing at all.
  DumpPCAndStackTrace(nullptr, nullptr, 0, WriteToString, &text);
  EXPECT_EQ(text, "");
  void* pcs[] = {reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20)};
  FLAGS_symbolize_stacktrace = false;
  DumpPCAndStackTrace(reinterpret_cast<void*>(0xabc), pcs, 2, WriteToString,
                      &text);
  FLAGS_symbolize_stacktrace = true;
  EXPECT_EQ(text,
            "PC: @ 0x0000000000000abc\n"
            "    @ 0x0000000000000010\n"
            "    @ 0x0000000000000020\n");

  text.clear();
  DumpRegisters(nullptr, WriteToString, &text);
  EXPECT_EQ(text, "Register dump on this platform in not yet supported\n");
}

int g_hook_depth = -1;

TEST(ExamineStackTest, DebugHookSeesTheFrames) {
  SetDebugStackTraceHook([](void* const*, int depth, StackTraceWriter, void*) {
    // Records the depth the hook is handed, which the test compares with the number of lines the
    // same dump wrote.
    g_hook_depth = depth;
  });
  const std::string text = DumpFromHere();
  SetDebugStackTraceHook(nullptr);
  EXPECT_EQ(static_cast<size_t>(g_hook_depth), Lines(text).size());
  SavedStackTrace saved(0);
  EXPECT_GT(saved.depth, 0);
}

}  // namespace
}  // namespace base
