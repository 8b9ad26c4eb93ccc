/*
 * Hashes a Cord's bytes to the values of the same bytes in one buffer: a flat Cord goes straight
 * to the buffer hashes, a chunked one feeds each chunk to Hasher objects with the same seeds.
 */
#include "util/hash/cord_hash.h"

#include "util/hash/hash.h"

namespace util {
namespace {

constexpr uint32_t kCordSeed = 314159265;

}  // namespace

uint64_t CordFingerprint(const absl::Cord& cord) {
  if (absl::optional<absl::string_view> flat = cord.TryFlat()) {
    return Fingerprint(flat->data(), flat->size());
  }
  // These are Fingerprint's seeds for its high and low halves.
  Hasher high(0xABC);
  Hasher low(0xDEF);
  for (absl::string_view chunk : cord.Chunks()) {
    high.AddString(chunk.data(), chunk.size());
    low.AddString(chunk.data(), chunk.size());
  }
  return CombineFingerprintHalves(high.RawResult(), low.RawResult());
}

uint32_t CordHash32(const absl::Cord& cord) {
  if (absl::optional<absl::string_view> flat = cord.TryFlat()) {
    uint32_t hash = SeededHash32(flat->data(), flat->size(), kCordSeed);
    // The same mapping Hasher::Result applies, so both paths agree.
    return hash == 0xFFFFFFFFu ? 0xFFFFFFFEu : hash;
  }
  Hasher hasher(kCordSeed);
  for (absl::string_view chunk : cord.Chunks()) {
    hasher.AddString(chunk.data(), chunk.size());
  }
  return hasher.Result();
}

}  // namespace util
