/*
 * Checks printf-compatible output, appending whole text on both sides of the 1024-byte stack
 * buffer, and that an empty format changes nothing.
 */
#include "strings/stringprintf.h"

#include <string>

#include "gtest/gtest.h"

namespace strings {
namespace {

TEST(StringPrintfTest, FormatsLikePrintf) {
  EXPECT_EQ(FormatToString("%d-%s-%.2f", 7, "x", 1.5), "7-x-1.50");
  // c_str of five NULs is an empty C string.
  EXPECT_EQ(FormatToString("%s", std::string(5, '\0').c_str()), "");
}

TEST(StringPrintfTest, BothSidesOfTheStackBuffer) {
  // 1023 bytes plus the NUL fill the stack buffer exactly; 1024 and 5000 need the second pass.
  for (size_t length : {1023, 1024, 5000}) {
    std::string out = "prefix:";
    AppendFormatted(&out, "%s", std::string(length, 'z').c_str());
    EXPECT_EQ(out, "prefix:" + std::string(length, 'z')) << length;
  }
}

TEST(StringPrintfTest, AnEmptyFormatAppendsNothing) {
  std::string out = "kept";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  AppendFormatted(&out, "");
#pragma GCC diagnostic pop
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace strings
