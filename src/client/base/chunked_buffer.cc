/*
 * Keeps a deque of Buffer chunks together with a running byte total. Every Append, PopFront and
 * move updates the total along with the deque. Chunks are moved in and out whole, and only
 * AppendTo copies bytes, into a caller's Buffer.
 */
#include "client/base/chunked_buffer.h"

#include <iterator>
#include <utility>

#include "client/base/assert.h"

namespace orvik {

ChunkedBuffer::ChunkedBuffer() = default;

// Goes through Append so that the running total counts the chunk's bytes.
ChunkedBuffer::ChunkedBuffer(Buffer chunk) { Append(std::move(chunk)); }

ChunkedBuffer::ChunkedBuffer(ChunkedBuffer&& other) noexcept
    : chunks_(std::exchange(other.chunks_, {})),
      size_(std::exchange(other.size_, 0)) {}

ChunkedBuffer& ChunkedBuffer::operator=(ChunkedBuffer&& other) noexcept {
  // On self-move, the exchanges are skipped and the chunks stay where they are.
  if (this != &other) {
    chunks_ = std::exchange(other.chunks_, {});
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ChunkedBuffer::~ChunkedBuffer() = default;

void ChunkedBuffer::Append(Buffer chunk) {
  size_ += chunk.size();
  chunks_.push_back(std::move(chunk));
}

void ChunkedBuffer::Append(ChunkedBuffer other) {
  chunks_.insert(chunks_.end(), std::make_move_iterator(other.chunks_.begin()),
                 std::make_move_iterator(other.chunks_.end()));
  // Zeroes the argument's total along with taking its chunks, so both buffers stay consistent: the
  // argument is left holding only moved-from chunks.
  size_ += std::exchange(other.size_, 0);
}

bool ChunkedBuffer::Empty() const { return chunks_.empty(); }

void ChunkedBuffer::PopFront() {
  // Refused when there is no chunk, so front() is never called on an empty deque and the total
  // cannot go negative.
  if (!ORVIK_ASSERT_NO_DELEGATE(!chunks_.empty())) return;
  size_ -= chunks_.front().size();
  chunks_.pop_front();
}

void ChunkedBuffer::AppendTo(Buffer& buffer) const {
  // Copies every chunk's bytes in deque order; Buffer::Append grows the target as needed.
  for (const Buffer& chunk : chunks_) buffer.Append(chunk.data(), chunk.size());
}

}  // namespace orvik
