#ifndef CLIENT_BASE_CHUNKED_BUFFER_H_
#define CLIENT_BASE_CHUNKED_BUFFER_H_

#include <cstdint>
#include <deque>

#include "client/base/buffer.h"

namespace orvik {

// A move-only sequence of byte chunks in arrival order, oldest first. HTTP
// clients hand response data over in this form, so that bytes are moved
// rather than copied on their way to the delegate.
class ChunkedBuffer {
 public:
  using const_iterator = std::deque<Buffer>::const_iterator;

  ChunkedBuffer();
  // One chunk, even when `chunk` holds no bytes.
  explicit ChunkedBuffer(Buffer chunk);

  ChunkedBuffer(ChunkedBuffer&& other) noexcept;
  ChunkedBuffer& operator=(ChunkedBuffer&& other) noexcept;
  ChunkedBuffer(const ChunkedBuffer&) = delete;
  ChunkedBuffer& operator=(const ChunkedBuffer&) = delete;
  ~ChunkedBuffer();

  // Adds `chunk` as the last chunk.
  void Append(Buffer chunk);
  // Moves every chunk of `other`, in order, to the end.
  void Append(ChunkedBuffer other);

  // Total bytes of all chunks, kept as chunks come and go: a reply gathered
  // from many small chunks asks after every one.
  int64_t Size() const { return size_; }
  // True when there is no chunk; chunks of zero bytes still count.
  bool Empty() const;
  // Removes and frees the oldest chunk; does nothing (but asserts) when
  // there is none.
  void PopFront();

  const_iterator begin() const { return chunks_.begin(); }
  const_iterator end() const { return chunks_.end(); }

  // Appends the bytes of every chunk, in order, to `buffer`; this chunked
  // buffer is left unchanged.
  void AppendTo(Buffer& buffer) const;

 private:
  std::deque<Buffer> chunks_;
  // The chunks are only ever read in place, so their sizes cannot change
  // behind this sum. Every chunk is held in memory: it cannot overflow.
  int64_t size_ = 0;
};

}  // namespace orvik

#endif  // CLIENT_BASE_CHUNKED_BUFFER_H_
