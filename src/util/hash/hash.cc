/*
 * Implements fixed 32- and 64-bit byte hashes and a 64-bit fingerprint made of two 32-bit ones.
 * Input is cut into blocks of 12 bytes (32-bit) or 24 bytes (64-bit); each block is folded by a
 * multiply-xor walk, started from c, into a fresh a, then the three-word mix stirs a, b and c, and
 * c after the last block is the hash. No bytes means no block, so the seed comes back unchanged.
 * Hasher runs the same block steps over bytes that arrive in pieces, keeping a partial block in
 * its buffer.
 */
#include "util/hash/hash.h"

#include <algorithm>
#include <cstring>

#include "absl/base/internal/raw_logging.h"

namespace util {
namespace {

// The 16 smallest primes above 2^16 and above 2^32.
constexpr uint32_t kMultipliers32[16] = {
    65537, 65539, 65543, 65551, 65557, 65563, 65579, 65581,
    65587, 65599, 65609, 65617, 65629, 65633, 65647, 65651};
constexpr uint64_t kMultipliers64[16] = {
    (1ull << 32) + 15,  (1ull << 32) + 61,  (1ull << 32) + 75,
    (1ull << 32) + 81,  (1ull << 32) + 91,  (1ull << 32) + 93,
    (1ull << 32) + 163, (1ull << 32) + 181, (1ull << 32) + 201,
    (1ull << 32) + 217, (1ull << 32) + 243, (1ull << 32) + 247,
    (1ull << 32) + 253, (1ull << 32) + 265, (1ull << 32) + 267,
    (1ull << 32) + 273};

constexpr uint32_t kInitialB32 = 0x12f905ff;
constexpr uint64_t kInitialB64 = 0x2c2ca38cd0cc731b;
constexpr size_t kBlock32 = 12;
constexpr size_t kBlock64 = 24;

// Folds the bytes, two at a time, into h through the multiplier table.
uint32_t MixBytes32(const unsigned char* bytes, size_t length, uint32_t h) {
  // i and j start half the table apart and wrap at 16, so step 0 pairs entries 0 and 8 and step 9
  // pairs entries 9 and 1.
  size_t i = 0, j = 8;
  for (size_t k = 0; k < length; k += 2) {
    uint32_t w = bytes[k];
    // An odd last byte stands alone as the low byte of w.
    if (k + 1 < length) w |= uint32_t{bytes[k + 1]} << 8;
    h = (h * kMultipliers32[i]) ^ (w * kMultipliers32[j]);
    i = (i + 1) & 15;
    j = (j + 1) & 15;
  }
  return h;
}

// The same with four-byte little-endian words.
uint64_t MixBytes64(const unsigned char* bytes, size_t length, uint64_t h) {
  size_t i = 0, j = 8;
  for (size_t k = 0; k < length; k += 4) {
    uint64_t w = 0;
    // A short last word takes only the bytes that remain, leaving its high bytes zero.
    for (size_t m = 0; m < 4 && k + m < length; ++m) {
      w |= uint64_t{bytes[k + m]} << (8 * m);
    }
    h = (h * kMultipliers64[i]) ^ (w * kMultipliers64[j]);
    i = (i + 1) & 15;
    j = (j + 1) & 15;
  }
  return h;
}

// Bob Jenkins' 96-bit mix.
void Mix32(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b;
  a -= c;
  a ^= (c >> 13);
  b -= c;
  b -= a;
  b ^= (a << 8);
  c -= a;
  c -= b;
  c ^= (b >> 13);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 16);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 3);
  b -= c;
  b -= a;
  b ^= (a << 10);
  c -= a;
  c -= b;
  c ^= (b >> 15);
}

// Its 192-bit variant.
void Mix64(uint64_t& a, uint64_t& b, uint64_t& c) {
  a -= b;
  a -= c;
  a ^= (c >> 43);
  b -= c;
  b -= a;
  b ^= (a << 9);
  c -= a;
  c -= b;
  c ^= (b >> 8);
  a -= b;
  a -= c;
  a ^= (c >> 38);
  b -= c;
  b -= a;
  b ^= (a << 23);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 35);
  b -= c;
  b -= a;
  b ^= (a << 49);
  c -= a;
  c -= b;
  c ^= (b >> 11);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 18);
  c -= a;
  c -= b;
  c ^= (b >> 22);
}

// Only b and c carry over from block to block; a is the block's own mix.
void Block32(const unsigned char* block, size_t length, uint32_t& b,
             uint32_t& c) {
  uint32_t a = MixBytes32(block, length, c);
  Mix32(a, b, c);
}

void Block64(const unsigned char* block, size_t length, uint64_t& b,
             uint64_t& c) {
  uint64_t a = MixBytes64(block, length, c);
  Mix64(a, b, c);
}

const unsigned char* Unsigned(const char* bytes) {
  return reinterpret_cast<const unsigned char*>(bytes);
}

}  // namespace

uint32_t SeededHash32(const char* bytes, size_t length, uint32_t seed) {
  const unsigned char* p = Unsigned(bytes);
  uint32_t b = kInitialB32, c = seed;
  // Strictly greater, so a final block of exactly 12 bytes goes to the tail call below as a full
  // block: 24 bytes are two full blocks, and 25 are two blocks plus one of a single byte.
  for (; length > kBlock32; p += kBlock32, length -= kBlock32) {
    Block32(p, kBlock32, b, c);
  }
  if (length > 0) Block32(p, length, b, c);
  return c;
}

uint64_t SeededHash64(const char* bytes, size_t length, uint64_t seed) {
  const unsigned char* p = Unsigned(bytes);
  uint64_t b = kInitialB64, c = seed;
  for (; length > kBlock64; p += kBlock64, length -= kBlock64) {
    Block64(p, kBlock64, b, c);
  }
  if (length > 0) Block64(p, length, b, c);
  return c;
}

uint64_t CombineFingerprintHalves(uint32_t high, uint32_t low) {
  uint64_t f = (uint64_t{high} << 32) | low;
  // Keeps 0 and 1 free as markers: halves 0 and 1 become 0x130f9bef94a0a929, while 0 and 2 pass
  // through as 2.
  if (f == 0 || f == 1) {
    f = (uint64_t{high ^ 0x130f9befu} << 32) | (low ^ 0x94a0a928u);
  }
  return f;
}

uint64_t Fingerprint(const char* bytes, size_t length) {
  return CombineFingerprintHalves(SeededHash32(bytes, length, 0xABC),
                                  SeededHash32(bytes, length, 0xDEF));
}

// Starts as SeededHash32 does, with b at its fixed start and c at the seed.
Hasher::Hasher(uint32_t seed) : b_(kInitialB32), c_(seed) {}

void Hasher::AddString(const char* bytes, size_t n) {
  ABSL_RAW_CHECK(!done_, "Can not call AddString after Result.");
  const unsigned char* p = Unsigned(bytes);
  // Tops up a partial block first; if the new bytes still do not fill it, nothing is mixed yet.
  if (buffered_ > 0) {
    size_t take = std::min(n, kBlock32 - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    if (buffered_ < kBlock32) return;
    // A full block mixes the same whether or not it is the last one.
    Block32(Unsigned(buffer_), kBlock32, b_, c_);
    buffered_ = 0;
  }
  // Uses >= where SeededHash32 uses >, so whole blocks never wait in the buffer and buffered_
  // stays below 12.
  for (; n >= kBlock32; p += kBlock32, n -= kBlock32) {
    Block32(p, kBlock32, b_, c_);
  }
  // The remainder of 0 to 11 bytes waits for more input or for RawResult.
  std::memcpy(buffer_, p, n);
  buffered_ = n;
}

uint32_t Hasher::RawResult() {
  if (buffered_ > 0) {
    // The partial block is mixed with its true length, as SeededHash32's tail call does.
    Block32(Unsigned(buffer_), buffered_, b_, c_);
    buffered_ = 0;
  }
  // From here on AddString fails its check; a second RawResult returns c_ again because the buffer
  // is already empty.
  done_ = true;
  return c_;
}

uint32_t Hasher::Result() {
  uint32_t result = RawResult();
  return result == 0xFFFFFFFFu ? 0xFFFFFFFEu : result;
}

}  // namespace util
