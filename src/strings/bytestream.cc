/*
 * Implements the default ByteSink and ByteSource behaviour, the concrete sinks and the limiting
 * source. The sinks that write into memory share one pattern. GetAppendBuffer may hand out the
 * sink's own write position, and Append then skips the copy when the bytes already sit there;
 * otherwise it copies with memmove. ByteSource::CopyTo moves bytes by alternating Peek and Skip,
 * so any source implementing those two gets it.
 */
#include "strings/bytestream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "absl/base/internal/raw_logging.h"

namespace strings {
namespace {

// Aborts through the raw check when min_capacity is 0 or exceeds scratch_capacity, the rule every
// checking GetAppendBuffer shares.
void CheckAppendBufferArguments(size_t min_capacity, size_t scratch_capacity) {
  ABSL_RAW_CHECK(min_capacity >= 1, "");
  ABSL_RAW_CHECK(scratch_capacity >= min_capacity, "");
}

}  // namespace

// The bytes are copied before release runs, so they are no longer needed when the caller's storage
// goes away.
void ByteSink::AppendAndTakeOwnership(char* bytes, size_t n, void* release_arg,
                                      void (*release)(void* arg)) {
  Append(bytes, n);
  release(release_arg);
}

// At SIZE_MAX only a chunk of exactly that length could reach the threshold, so CordReader::CopyTo
// in effect always appends to such a sink.
size_t ByteSink::OwnershipThreshold() const {
  return std::numeric_limits<size_t>::max();
}

char* ByteSink::GetAppendBuffer(size_t min_capacity, size_t, char* scratch,
                                size_t scratch_capacity,
                                size_t* allocated_size) {
  CheckAppendBufferArguments(min_capacity, scratch_capacity);
  *allocated_size = scratch_capacity;
  return scratch;
}

void ByteSource::CopyTo(ByteSink* sink, size_t n) {
  // n == 0 never peeks; when the source runs dry the rest of n is left undelivered after one log
  // line.
  while (n > 0) {
    absl::string_view fragment = Peek();
    if (fragment.empty()) {
      ABSL_RAW_LOG(ERROR, "ByteSource::CopyTo() overran input.");
      return;
    }
    size_t length = std::min(fragment.size(), n);
    sink->Append(fragment.data(), length);
    Skip(length);
    n -= length;
  }
}

void CheckedArrayByteSink::Append(const char* bytes, size_t n) {
  size_t room = capacity_ - size_;
  // Excess bytes are dropped and overflowed_ stays set for the sink's life: with capacity 10
  // holding 4, appending 8 stores 6.
  if (n > room) {
    n = room;
    overflowed_ = true;
  }
  if (n > 0 && buffer_ + size_ != bytes) {
    std::memmove(buffer_ + size_, bytes, n);
  }
  size_ += n;
}

char* CheckedArrayByteSink::GetAppendBuffer(size_t min_capacity, size_t,
                                            char* scratch,
                                            size_t scratch_capacity,
                                            size_t* allocated_size) {
  CheckAppendBufferArguments(min_capacity, scratch_capacity);
  size_t room = capacity_ - size_;
  // The whole free tail is reported, which may exceed the hint; a tail smaller than min_capacity
  // falls back to scratch.
  if (room >= min_capacity) {
    *allocated_size = room;
    return buffer_ + size_;
  }
  *allocated_size = scratch_capacity;
  return scratch;
}

// The buffer is zero-filled; an estimated size of 0 is allowed, and the first Append then sizes it
// exactly.
GrowingArrayByteSink::GrowingArrayByteSink(size_t estimated_size)
    : capacity_(estimated_size), buffer_(new char[estimated_size]()) {}

void GrowingArrayByteSink::Reallocate(size_t capacity) {
  std::unique_ptr<char[]> buffer(new char[capacity]());
  // After TakeBuffer the buffer is null with size_ 0, so the guard keeps Reallocate from reading
  // it.
  if (size_ > 0) std::memcpy(buffer.get(), buffer_.get(), size_);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
}

void GrowingArrayByteSink::Grow(size_t amount) {
  // Example: capacity 0 needing 5 gives max(5, 0) = 5; capacity 5 needing 1 more gives max(6, 7) =
  // 7.
  Reallocate(std::max(capacity_ + amount, capacity_ * 3 / 2));
}

void GrowingArrayByteSink::Append(const char* bytes, size_t n) {
  if (n == 0) return;
  size_t room = capacity_ - size_;
  if (n > room) Grow(n - room);
  if (buffer_.get() + size_ != bytes) {
    std::memmove(buffer_.get() + size_, bytes, n);
  }
  size_ += n;
}

char* GrowingArrayByteSink::GetAppendBuffer(size_t min_capacity,
                                            size_t desired_capacity_hint, char*,
                                            size_t scratch_capacity,
                                            size_t* allocated_size) {
  CheckAppendBufferArguments(min_capacity, scratch_capacity);
  size_t room = capacity_ - size_;
  // Grows for the larger of the minimum and the hint, then reports all free room, which can exceed
  // both.
  if (room < min_capacity) {
    Grow(std::max(min_capacity, desired_capacity_hint) - room);
  }
  *allocated_size = capacity_ - size_;
  return buffer_.get() + size_;
}

void GrowingArrayByteSink::ShrinkToFit() {
  // 257 * 3 / 4 is 192 in integer arithmetic, so at capacity 257 a size of 191 shrinks and 192
  // does not; a capacity of 256 never shrinks.
  if (capacity_ >= 257 && size_ < capacity_ * 3 / 4) Reallocate(size_);
}

std::unique_ptr<char[]> GrowingArrayByteSink::TakeBuffer(size_t* nbytes) {
  ShrinkToFit();
  *nbytes = size_;
  capacity_ = 0;
  size_ = 0;
  // The moved-from unique_ptr is null and capacity_ is 0, so the next Append reallocates from
  // scratch.
  return std::move(buffer_);
}

void UncheckedArrayByteSink::Append(const char* bytes, size_t n) {
  if (n > 0 && dest_ != bytes) std::memmove(dest_, bytes, n);
  dest_ += n;
}

char* UncheckedArrayByteSink::GetAppendBuffer(size_t min_capacity,
                                              size_t desired_capacity_hint,
                                              char*, size_t scratch_capacity,
                                              size_t* allocated_size) {
  CheckAppendBufferArguments(min_capacity, scratch_capacity);
  *allocated_size = std::max(min_capacity, desired_capacity_hint);
  return dest_;
}

void StringByteSink::Append(const char* bytes, size_t n) {
  dest_->append(bytes, n);
}

// The argument check is skipped; whatever the caller writes into scratch is discarded.
char* DiscardingByteSink::GetAppendBuffer(size_t, size_t, char* scratch,
                                          size_t scratch_capacity,
                                          size_t* allocated_size) {
  *allocated_size = scratch_capacity;
  return scratch;
}

size_t LimitByteSource::Available() const {
  return std::min(source_->Available(), limit_);
}

absl::string_view LimitByteSource::Peek() {
  absl::string_view fragment = source_->Peek();
  // A fragment is clipped to the remaining limit, so at limit 0 it is empty.
  return fragment.substr(0, std::min(fragment.size(), limit_));
}

void LimitByteSource::Skip(size_t n) {
  source_->Skip(n);
  // The inner source is skipped by the full n, while the limit floors at 0 instead of wrapping.
  limit_ = n > limit_ ? 0 : limit_ - n;
}

void LimitByteSource::CopyTo(ByteSink* sink, size_t n) {
  // The full n goes to the inner source's CopyTo; the limit then drops as in Skip.
  source_->CopyTo(sink, n);
  limit_ = n > limit_ ? 0 : limit_ - n;
}

}  // namespace strings
