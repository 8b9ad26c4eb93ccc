#ifndef CLIENT_BASE_BUFFER_H_
#define CLIENT_BASE_BUFFER_H_

#include <cstdint>
#include <memory>

namespace orvik {

// A growable, move-only array of bytes. Moving hands the bytes over and
// leaves the source empty; copies are never made.
//
// Sizes and counts are signed 64-bit. A negative or overflowing one, or a
// null pointer with a positive count, is refused with an assertion and
// leaves the buffer unchanged. Allocation failure throws std::bad_alloc,
// also leaving the buffer unchanged.
class Buffer {
 public:
  Buffer();
  // Holds exactly `size` bytes copied from `bytes`, without spare capacity.
  // `bytes` is not read when `size` is 0.
  Buffer(const char* bytes, int64_t size);

  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  // Growing within the capacity exposes bytes that keep what they last
  // held (zero if never written); shrinking keeps capacity and bytes.
  void Resize(int64_t new_size);

  // Empties the buffer but keeps its allocation for reuse.
  void Clear();

  // `bytes` may point into this buffer's own bytes.
  void Append(const char* bytes, int64_t count);

  int64_t size() const { return size_; }
  int64_t capacity() const { return capacity_; }
  // Null until something has been allocated.
  const char* data() const { return data_.get(); }
  char* data() { return data_.get(); }

 private:
  // A zero-filled array for at least `needed_size` bytes (at least double
  // the current capacity) that starts with the bytes in use.
  std::unique_ptr<char[]> Grow(int64_t needed_size,
                               int64_t* new_capacity) const;

  int64_t size_ = 0;
  int64_t capacity_ = 0;
  std::unique_ptr<char[]> data_;
};

}  // namespace orvik

#endif  // CLIENT_BASE_BUFFER_H_
