#ifndef ORVIK_UTIL_HASH_CORD_HASH_H_
#define ORVIK_UTIL_HASH_CORD_HASH_H_

// The hashes of a Cord's bytes, whatever its chunks: equal to the hashes of
// the same bytes in one piece.

#include <cstdint>

#include "absl/strings/cord.h"

namespace util {

// Fingerprint of the bytes.
uint64_t CordFingerprint(const absl::Cord& cord);
// SeededHash32 of the bytes with the seed 314159265, never 0xFFFFFFFF.
uint32_t CordHash32(const absl::Cord& cord);

}  // namespace util

#endif  // ORVIK_UTIL_HASH_CORD_HASH_H_
