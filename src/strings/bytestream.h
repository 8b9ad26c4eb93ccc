#ifndef ORVIK_STRINGS_BYTESTREAM_H_
#define ORVIK_STRINGS_BYTESTREAM_H_

// Streaming byte interfaces: a ByteSink consumes bytes, a ByteSource hands
// them out in contiguous fragments. Both are single-threaded objects.

#include <cstddef>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"

namespace strings {

class ByteSink {
 public:
  ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink() = default;

  virtual void Append(const char* bytes, size_t n) = 0;

  // Appends a block whose storage the caller hands over: the sink calls
  // `release(release_arg)` exactly once, when it no longer needs the bytes.
  // By default the bytes are copied and released at once.
  virtual void AppendAndTakeOwnership(char* bytes, size_t n, void* release_arg,
                                      void (*release)(void* arg));

  // The smallest block the sink prefers to receive through
  // AppendAndTakeOwnership; by default never.
  virtual size_t OwnershipThreshold() const;

  // A buffer of at least `min_capacity` bytes (its size in `*allocated_size`)
  // that the caller may fill and then pass to Append. By default `scratch`;
  // `min_capacity` must be at least 1 and at most `scratch_capacity`.
  virtual char* GetAppendBuffer(size_t min_capacity,
                                size_t desired_capacity_hint, char* scratch,
                                size_t scratch_capacity,
                                size_t* allocated_size);

  virtual void Flush() {}

  // The identity of the concrete class, so that a source can recognise a
  // sink it knows without run-time type information; null by default.
  virtual const void* TypeTag() const { return nullptr; }
};

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  virtual size_t Available() const = 0;
  // The next contiguous fragment, not consumed; empty when nothing is left.
  virtual absl::string_view Peek() = 0;
  // Consumes n bytes; n must not exceed Available().
  virtual void Skip(size_t n) = 0;
  // Moves the next n bytes into `sink`. A source that runs dry logs an error
  // and delivers what it had.
  virtual void CopyTo(ByteSink* sink, size_t n);
};

// Writes into a fixed buffer, dropping what does not fit.
class CheckedArrayByteSink : public ByteSink {
 public:
  CheckedArrayByteSink(char* buffer, size_t capacity)
      : buffer_(buffer), capacity_(capacity) {}

  void Append(const char* bytes, size_t n) override;
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* allocated_size) override;

  size_t NumberOfBytesWritten() const { return size_; }
  bool Overflowed() const { return overflowed_; }

 private:
  char* const buffer_;
  const size_t capacity_;
  size_t size_ = 0;
  bool overflowed_ = false;
};

// Writes into a buffer of its own that grows by at least half each time.
class GrowingArrayByteSink : public ByteSink {
 public:
  explicit GrowingArrayByteSink(size_t estimated_size);

  void Append(const char* bytes, size_t n) override;
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* allocated_size) override;

  // Hands the buffer (shrunk as ShrinkToFit does) to the caller and leaves
  // the sink empty.
  std::unique_ptr<char[]> TakeBuffer(size_t* nbytes);
  // Reallocates a buffer of 257 bytes or more that is less than three
  // quarters full to exactly the bytes written.
  void ShrinkToFit();

  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }
  const char* data() const { return buffer_.get(); }

 private:
  void Grow(size_t amount);
  void Reallocate(size_t capacity);

  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;
};

// Writes at a position without any bound: the caller guarantees the room.
class UncheckedArrayByteSink : public ByteSink {
 public:
  explicit UncheckedArrayByteSink(char* destination) : dest_(destination) {}

  void Append(const char* bytes, size_t n) override;
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* allocated_size) override;

  char* CurrentDestination() const { return dest_; }

 private:
  char* dest_;
};

class StringByteSink : public ByteSink {
 public:
  explicit StringByteSink(std::string* destination) : dest_(destination) {}

  void Append(const char* bytes, size_t n) override;

 private:
  std::string* const dest_;
};

class DiscardingByteSink : public ByteSink {
 public:
  void Append(const char*, size_t) override {}
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* allocated_size) override;
};

class ArrayByteSource : public ByteSource {
 public:
  explicit ArrayByteSource(absl::string_view bytes) : input_(bytes) {}

  size_t Available() const override { return input_.size(); }
  absl::string_view Peek() override { return input_; }
  void Skip(size_t n) override { input_.remove_prefix(n); }

 private:
  absl::string_view input_;
};

// At most `limit` bytes of another source, which it does not own.
class LimitByteSource : public ByteSource {
 public:
  LimitByteSource(ByteSource* source, size_t limit)
      : source_(source), limit_(limit) {}

  size_t Available() const override;
  absl::string_view Peek() override;
  // Asking for more than Available() consumes it and leaves the limit at 0.
  void Skip(size_t n) override;
  void CopyTo(ByteSink* sink, size_t n) override;

 private:
  ByteSource* const source_;
  size_t limit_;
};

}  // namespace strings

#endif  // ORVIK_STRINGS_BYTESTREAM_H_
