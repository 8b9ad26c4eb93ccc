/*
 * Connects absl::Cord to the byte streams. CordByteSink appends into a Cord it points at, keeping
 * handed-over blocks as external Cord pieces. CordReader reads a Cord it does not own through a
 * chunk iterator, with available_ counting the bytes left. CordReader::CopyTo picks one of three
 * routes. Below the copy_sharing_threshold flag it does a plain byte copy. A CordByteSink,
 * recognised by its TypeTag, gets a shared sub-Cord. Any other sink gets per-chunk appends, and
 * chunks that reach the sink's OwnershipThreshold are handed over, kept alive by a Cord copy.
 */
#include "strings/cord_bytestream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "absl/base/internal/raw_logging.h"
#include "absl/flags/flag.h"

ABSL_FLAG(int32_t, copy_sharing_threshold, 512,
          "DEPRECATED flag for diagnosing memory problems. When copying from "
          "a databuffer/cord to another databuffer/cord blindly copy if the "
          "size is less than this flag. Otherwise, try to share blocks "
          "between the source and destination.");

namespace strings {
namespace {

// Only this object's address is used, as the TypeTag CordReader::CopyTo compares against; its
// value is never read.
constexpr char kCordByteSinkTag = 0;

// Fewer bytes than this are copied into the Cord's inline storage.
constexpr size_t kInlineCopyLimit = 16;

// The release callback for the Cords HandOver gives away.
void DeleteCord(void* cord) { delete static_cast<absl::Cord*>(cord); }

}  // namespace

void CordByteSink::Append(const char* bytes, size_t n) {
  cord_->Append(absl::string_view(bytes, n));
}

void CordByteSink::AppendAndTakeOwnership(char* bytes, size_t n,
                                          void* release_arg,
                                          void (*release)(void* arg)) {
  // An empty block is released at once, with no Cord piece created.
  if (n == 0) {
    release(release_arg);
    return;
  }
  // The Cord calls the releaser once it no longer references the bytes, which gives the
  // exactly-once release the interface requires.
  cord_->Append(absl::MakeCordFromExternal(
      absl::string_view(bytes, n),
      [release_arg, release](absl::string_view) { release(release_arg); }));
}

const void* CordByteSink::TypeTag() const { return &kCordByteSinkTag; }

// Only a pointer to the Cord is kept, so the Cord must outlive the reader.
CordReader::CordReader(const absl::Cord& cord)
    : cord_(&cord), position_(cord.char_begin()), available_(cord.size()) {}

absl::string_view CordReader::Peek() {
  // At the end an empty view is returned without consulting the iterator.
  if (available_ == 0) return {};
  return absl::Cord::ChunkRemaining(position_);
}

void CordReader::Skip(size_t n) {
  if (n > available_) {
    // Overrunning aborts the process rather than clamping.
    ABSL_RAW_LOG(FATAL,
                 "Check n <= Available() failed: Requested skip (%zu) is "
                 "larger than available (%zu)",
                 n, available_);
  }
  absl::Cord::Advance(&position_, n);
  available_ -= n;
}

// Consumes the whole current chunk; false only when nothing is left.
bool CordReader::ReadFragment(absl::string_view* fragment) {
  if (available_ == 0) return false;
  *fragment = absl::Cord::ChunkRemaining(position_);
  absl::Cord::Advance(&position_, fragment->size());
  available_ -= fragment->size();
  return true;
}

// Requires n <= available_: each step goes through Skip, which aborts on an overrun.
void CordReader::ReadBytes(size_t n, char* destination) {
  while (n > 0) {
    absl::string_view chunk = absl::Cord::ChunkRemaining(position_);
    size_t length = std::min(chunk.size(), n);
    std::memcpy(destination, chunk.data(), length);
    destination += length;
    Skip(length);
    n -= length;
  }
}

bool CordReader::ReadFixed32(uint32_t* value) {
  // Nothing is consumed when fewer than 4 bytes remain; the bytes are copied as they lie, so the
  // value is in the host's byte order.
  if (available_ < sizeof(*value)) return false;
  ReadBytes(sizeof(*value), reinterpret_cast<char*>(value));
  return true;
}

bool CordReader::ReadFixed64(uint64_t* value) {
  if (available_ < sizeof(*value)) return false;
  ReadBytes(sizeof(*value), reinterpret_cast<char*>(value));
  return true;
}

absl::Cord CordReader::ReadCord(size_t n) {
  if (n > available_) {
    ABSL_RAW_LOG(ERROR, "CordReader::ReadCord() overran input.");
    n = available_;
  }
  // n can equal the Cord size only when nothing has been read, because n <= available_ <= size, so
  // the whole Cord is returned as a copy.
  if (n == cord_->size()) {
    available_ = 0;
    position_ = cord_->char_end();
    return *cord_;
  }
  // Under 16 bytes the bytes are copied into a new Cord rather than shared.
  if (n < kInlineCopyLimit) {
    char bytes[kInlineCopyLimit];
    ReadBytes(n, bytes);
    return absl::Cord(absl::string_view(bytes, n));
  }
  // available_ drops before AdvanceAndRead moves the iterator past the n bytes it returns.
  available_ -= n;
  return absl::Cord::AdvanceAndRead(&position_, n);
}

void CordReader::HandOver(absl::string_view fragment, ByteSink* sink) const {
  // A copy of the Cord shares its pieces, so the fragment's bytes stay where
  // they are for as long as the sink holds the copy, however small the
  // fragment. Bytes held inline are the exception: they live in the Cord
  // object itself, so the sink gets a few copied bytes of its own.
  const auto address = reinterpret_cast<uintptr_t>(fragment.data());
  const auto cord_start = reinterpret_cast<uintptr_t>(cord_);
  std::unique_ptr<absl::Cord> owner;
  // An address inside the sizeof(absl::Cord) bytes of the Cord object itself marks inline data.
  if (address >= cord_start && address < cord_start + sizeof(absl::Cord)) {
    owner = std::make_unique<absl::Cord>(fragment);
    // The view now points into the heap-allocated copy, which lives until the sink releases it.
    fragment = owner->Flatten();
  } else {
    // A copy of the whole Cord, not just the chunk, keeps the chunk's storage referenced.
    owner = std::make_unique<absl::Cord>(*cord_);
  }
  // The owner passes to the sink, which frees it through DeleteCord when done.
  sink->AppendAndTakeOwnership(const_cast<char*>(fragment.data()),
                               fragment.size(), owner.release(), DeleteCord);
}

void CordReader::CopyTo(ByteSink* sink, size_t n) {
  // A negative threshold is a huge size: every copy is a plain copy.
  const size_t threshold = static_cast<size_t>(
      static_cast<int64_t>(absl::GetFlag(FLAGS_copy_sharing_threshold)));
  // Example: with the default 512, a copy of 100 bytes goes byte by byte through Peek and Skip.
  if (threshold > n) {
    ByteSource::CopyTo(sink, n);
    return;
  }
  if (sink->TypeTag() == &kCordByteSinkTag) {
    // ReadCord shares the bytes, or copies fewer than 16, and clamps an overrun with its own log
    // line.
    static_cast<CordByteSink*>(sink)->cord()->Append(ReadCord(n));
    return;
  }
  while (n > 0) {
    if (available_ == 0) {
      ABSL_RAW_LOG(ERROR, "CordReader::CopyTo() overran input.");
      return;
    }
    absl::string_view chunk = absl::Cord::ChunkRemaining(position_);
    size_t length = std::min(chunk.size(), n);
    // A plain ByteSink reports SIZE_MAX here, so its chunks are always appended as copies.
    if (length >= sink->OwnershipThreshold()) {
      HandOver(chunk.substr(0, length), sink);
    } else {
      sink->Append(chunk.data(), length);
    }
    Skip(length);
    n -= length;
  }
}

}  // namespace strings
