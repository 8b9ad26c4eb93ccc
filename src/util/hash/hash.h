#ifndef ORVIK_UTIL_HASH_HASH_H_
#define ORVIK_UTIL_HASH_HASH_H_

// Stable, seedable, non-cryptographic hashes for hash tables and content
// fingerprints. Their values are part of the interface: stored fingerprints
// must keep matching, so the algorithms never change.

#include <cstddef>
#include <cstdint>

namespace util {

uint32_t SeededHash32(const char* bytes, size_t length, uint32_t seed);
uint64_t SeededHash64(const char* bytes, size_t length, uint64_t seed);

// Two 32-bit hashes of the bytes, seeded 0xABC (high word) and 0xDEF (low
// word). Never 0 or 1, so callers may use those values as markers.
uint64_t Fingerprint(const char* bytes, size_t length);

// Turns the two raw halves of a fingerprint into the fingerprint; shared by
// callers that hash pieces incrementally.
uint64_t CombineFingerprintHalves(uint32_t high, uint32_t low);

// SeededHash32 fed in pieces: any split of the same bytes gives the same
// value. A finished hasher refuses more bytes (a fatal check).
class Hasher {
 public:
  explicit Hasher(uint32_t seed);

  void AddString(const char* bytes, size_t n);
  // Finishes; equals SeededHash32 of every byte added, with the seed.
  uint32_t RawResult();
  // RawResult, with 0xFFFFFFFF turned into 0xFFFFFFFE.
  uint32_t Result();

 private:
  uint32_t b_;
  uint32_t c_;
  char buffer_[12];
  size_t buffered_ = 0;
  bool done_ = false;
};

// The start and finish of the incremental 64-bit hash. Nothing adds bytes
// to it, so a hasher finishes with its seed, as SeededHash64 of no bytes.
class Hasher64 {
 public:
  explicit Hasher64(uint64_t seed) : c_(seed) {}

  uint64_t Result() const { return c_; }

 private:
  uint64_t c_;
};

}  // namespace util

#endif  // ORVIK_UTIL_HASH_HASH_H_
