#ifndef ORVIK_STRINGS_CORD_BYTESTREAM_H_
#define ORVIK_STRINGS_CORD_BYTESTREAM_H_

// Adapters between absl::Cord and the byte interfaces that move Cord data
// without copying where that pays: a copy from a CordReader into a
// CordByteSink shares pieces, and fragments from another sink's ownership
// threshold on travel to it in place, pinning the Cord's storage until the
// sink lets go. Below `copy_sharing_threshold` bytes a copy is a copy,
// so that small copies do not pin large chunks. Neither adapter owns its
// Cord.

#include <cstddef>
#include <cstdint>

#include "absl/flags/declare.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "strings/bytestream.h"

ABSL_DECLARE_FLAG(int32_t, copy_sharing_threshold);

namespace strings {

class CordByteSink : public ByteSink {
 public:
  explicit CordByteSink(absl::Cord* cord) : cord_(cord) {}

  void Append(const char* bytes, size_t n) override;
  // Appends a piece that refers to the caller's bytes in place; the release
  // runs when the Cord lets go of it (at once for no bytes).
  void AppendAndTakeOwnership(char* bytes, size_t n, void* release_arg,
                              void (*release)(void* arg)) override;
  size_t OwnershipThreshold() const override { return 512; }
  const void* TypeTag() const override;

  absl::Cord* cord() const { return cord_; }

 private:
  absl::Cord* const cord_;
};

class CordReader : public ByteSource {
 public:
  explicit CordReader(const absl::Cord& cord);

  size_t Available() const override { return available_; }
  absl::string_view Peek() override;
  // Skipping more than Available() is a fatal error.
  void Skip(size_t n) override;
  void CopyTo(ByteSink* sink, size_t n) override;

  // The rest of the current chunk, consumed; false when nothing is left.
  bool ReadFragment(absl::string_view* fragment);
  // The next n bytes as a Cord that shares the source's pieces (16 bytes or
  // more) or holds a copy (fewer). Asking for too much logs an error and
  // returns what is left.
  absl::Cord ReadCord(size_t n);
  // Copies the next n bytes, across chunks; n must not exceed Available().
  void ReadBytes(size_t n, char* destination);
  // The next 4 (8) bytes in host order; false, consuming nothing, when
  // fewer are left.
  bool ReadFixed32(uint32_t* value);
  bool ReadFixed64(uint64_t* value);

 private:
  // Hands `fragment`, bytes of the current chunk, to the sink in place.
  void HandOver(absl::string_view fragment, ByteSink* sink) const;

  const absl::Cord* const cord_;
  absl::Cord::CharIterator position_;
  size_t available_;
};

}  // namespace strings

#endif  // ORVIK_STRINGS_CORD_BYTESTREAM_H_
