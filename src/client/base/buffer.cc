/*
 * Growth goes through Grow, which doubles the capacity (clamped to the int64 maximum) or takes the
 * needed size if that is larger, and returns a new zeroed array that starts with the bytes in use.
 * Every mutator first checks its inputs with assertions that do not abort. Fields change only
 * after any allocation has succeeded, so a refusal or a bad_alloc leaves size, capacity and bytes
 * as they were.
 */
#include "client/base/buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "client/base/assert.h"

namespace orvik {
namespace {

constexpr int64_t kMaxSize = std::numeric_limits<int64_t>::max();

std::unique_ptr<char[]> AllocateZeroed(int64_t size) {
  // The trailing () zero-fills the array, which is why bytes that were never written read as zero
  // after a Resize.
  return std::unique_ptr<char[]>(new char[static_cast<size_t>(size)]());
}

}  // namespace

Buffer::Buffer() = default;

Buffer::Buffer(const char* bytes, int64_t size) {
  if (!ORVIK_ASSERT_NO_DELEGATE(size >= 0)) return;
  if (!ORVIK_ASSERT_NO_DELEGATE(bytes != nullptr || size == 0)) return;
  data_ = AllocateZeroed(size);
  if (size > 0) std::memcpy(data_.get(), bytes, static_cast<size_t>(size));
  size_ = size;
  capacity_ = size;
}

Buffer::Buffer(Buffer&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      data_(std::move(other.data_)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    data_ = std::move(other.data_);
  }
  return *this;
}

Buffer::~Buffer() = default;

std::unique_ptr<char[]> Buffer::Grow(int64_t needed_size,
                                     int64_t* new_capacity) const {
  // The clamp stops the doubling from overflowing: capacity 3 needing 4 grows to 6, while capacity
  // 3 needing 10 takes 10.
  const int64_t doubled = capacity_ > kMaxSize / 2 ? kMaxSize : capacity_ * 2;
  *new_capacity = std::max(doubled, needed_size);
  std::unique_ptr<char[]> grown = AllocateZeroed(*new_capacity);
  // Only the bytes in use carry over; the rest of the old capacity is
  // garbage as far as the new array is concerned.
  if (size_ > 0) {
    std::memcpy(grown.get(), data_.get(), static_cast<size_t>(size_));
  }
  return grown;
}

void Buffer::Resize(int64_t new_size) {
  if (!ORVIK_ASSERT_NO_DELEGATE(new_size >= 0)) return;
  if (new_size > capacity_) {
    int64_t new_capacity = 0;
    data_ = Grow(new_size, &new_capacity);
    capacity_ = new_capacity;
  }
  size_ = new_size;
}

// Capacity and bytes stay, so a later Resize within the capacity shows the old contents again.
void Buffer::Clear() { size_ = 0; }

void Buffer::Append(const char* bytes, int64_t count) {
  if (!ORVIK_ASSERT_NO_DELEGATE(count >= 0)) return;
  // Written as a subtraction so that the check itself cannot overflow: at size 3, at most kMaxSize
  // - 3 more bytes are accepted.
  if (!ORVIK_ASSERT_NO_DELEGATE(count <= kMaxSize - size_)) return;
  if (!ORVIK_ASSERT_NO_DELEGATE(bytes != nullptr || count == 0)) return;
  const int64_t needed_size = size_ + count;
  if (needed_size > capacity_) {
    int64_t new_capacity = 0;
    std::unique_ptr<char[]> grown = Grow(needed_size, &new_capacity);
    // Copy before the old array goes: `bytes` may point into it.
    if (count > 0) {
      std::memcpy(grown.get() + size_, bytes, static_cast<size_t>(count));
    }
    data_ = std::move(grown);
    capacity_ = new_capacity;
  } else if (count > 0) {
    // The source may be this buffer's own bytes and may overlap the tail.
    std::memmove(data_.get() + size_, bytes, static_cast<size_t>(count));
  }
  size_ = needed_size;
}

}  // namespace orvik
