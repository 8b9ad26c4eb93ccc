// Apart from the other buffer tests because it asks for about 2^63 bytes,
// which AddressSanitizer reports as an error instead of failing the
// allocation: its binary is left out of the sanitizer pass.

#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "client/base/buffer.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

std::string Bytes(const Buffer& buffer) {
  return std::string(buffer.data() == nullptr ? "" : buffer.data(),
                     static_cast<size_t>(buffer.size()));
}

TEST(BufferTest, FailedAllocationLeavesTheBufferUnchanged) {
  Buffer buffer("abc", 3);
  EXPECT_THROW(buffer.Resize(std::numeric_limits<int64_t>::max()),
               std::bad_alloc);
  EXPECT_THROW(buffer.Append("x", std::numeric_limits<int64_t>::max() - 3),
               std::bad_alloc);
  EXPECT_EQ(buffer.size(), 3);
  EXPECT_EQ(buffer.capacity(), 3);
  EXPECT_EQ(Bytes(buffer), "abc");
}

}  // namespace
}  // namespace orvik
