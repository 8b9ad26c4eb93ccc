/*
 * Checks whether byte strings are well-formed UTF-8 or interchange-valid text, repairs bytes that
 * are not, and encodes, decodes, measures and trims single characters. Whole-text checks on flat
 * buffers and on cords go to Utf8SpanStructurallyValid or GenericScan with
 * kUtf8InterchangeMachine, and each repair copies its input to the output first so the output is
 * always as long as the input. The 7-bit ASCII checks test eight bytes at a time as two 32-bit
 * words and fall back to single bytes. DecodeRuneN is the shared decoder under DecodeRune,
 * DecodeValidRune and StartsWithValidCodepoint, and RuneLength follows the same branch order as
 * EncodeRune so the two counts agree.
 */
#include "util/utf8/utf8_validity.h"

#include <cstring>

#include "base/check.h"
#include "strings/cord_bytestream.h"
#include "util/utf8/internal/utf8_state_machine.h"

namespace util {
namespace {

// A continuation byte has the bit form 10xxxxxx, so it is 0x80-0xBF.
bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Sequence length by lead byte, for trimming: 0x0-0xB 1, 0xC-0xD 2, 0xE 3,
// 0xF 4.
int SequenceLength(uint8_t lead) {
  // Indexed by the top four bits, so stray continuation bytes 0x80-0xBF count as 1 and are cut off
  // like single bytes.
  static constexpr int kByNibble[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 2, 2, 3, 4};
  return kByNibble[lead >> 4];
}

bool IsAsciiInterchange(uint8_t byte) {
  return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' ||
         byte == '\f' || byte == '\r';
}

uint32_t LoadWord(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// No byte below 0x20 or from 0x7F on.
bool PlainAsciiWord(uint32_t w) {
  // If every byte is 0x20-0x7E, subtracting 0x20 never borrows and adding 1 never carries, so all
  // four high bits stay clear; 0x1F - 0x20 gives 0xFF and 0x7F + 1 gives 0x80, each setting a high
  // bit. Byte order does not matter because the mask treats all four bytes alike.
  return (((w - 0x20202020u) | (w + 0x01010101u)) & 0x80808080u) == 0;
}

}  // namespace

bool IsStructurallyValidUtf8(const char* text, size_t length) {
  return Utf8SpanStructurallyValid(text, length) == length;
}

bool IsStructurallyValidUtf8(absl::string_view text) {
  return IsStructurallyValidUtf8(text.data(), text.size());
}

// A trailing incomplete character has at most 3 bytes, so up to 3 unscanned bytes are kept and
// scanned again with the next chunk in front of them. If more than 3 are left, the first stopping
// byte cannot be the start of a split character. Any bytes still carried after the last chunk are
// an incomplete or ill-formed end.
bool IsStructurallyValidUtf8(const absl::Cord& text) {
  strings::CordReader reader(text);
  std::string carry;
  absl::string_view chunk;
  while (reader.ReadFragment(&chunk)) {
    absl::string_view scanned = chunk;
    if (!carry.empty()) {
      carry.append(chunk.data(), chunk.size());
      scanned = carry;
    }
    size_t span = Utf8SpanStructurallyValid(scanned.data(), scanned.size());
    size_t rest = scanned.size() - span;
    // For example, "ab\x80\x80\x80\x80\x80" stops after 2 bytes with 5 left, so the result is
    // false without reading the next chunk.
    if (rest > 3) return false;
    // At most one character that may continue in the next chunk.
    carry = std::string(scanned.substr(span));
  }
  return carry.empty();
}

size_t SpanStructurallyValidUtf8(const char* text, size_t length) {
  return Utf8SpanStructurallyValid(text, length);
}

size_t SpanStructurallyValidUtf8(absl::string_view text) {
  return Utf8SpanStructurallyValid(text.data(), text.size());
}

size_t SpanInterchangeValid(const char* text, size_t length) {
  size_t consumed;
  GenericScan(kUtf8InterchangeMachine, text, length, &consumed);
  return consumed;
}

size_t SpanInterchangeValid(absl::string_view text) {
  return SpanInterchangeValid(text.data(), text.size());
}

// kExitOk means the machine accepted every byte. Any other exit means it stopped early.
bool IsInterchangeValid(const char* text, size_t length) {
  size_t consumed;
  return GenericScan(kUtf8InterchangeMachine, text, length, &consumed) ==
         kExitOk;
}

bool IsInterchangeValid(absl::string_view text) {
  return IsInterchangeValid(text.data(), text.size());
}

// Example: 0x85 falls in 0x7F-0x9F and is rejected, while 0xA0 is accepted at the next range.
bool IsInterchangeValidCodepoint(int32_t v) {
  if (v < 0) return false;
  if (v < 0x20) return v == '\t' || v == '\n' || v == '\f' || v == '\r';
  if (v <= 0x7E) return true;
  if (v <= 0x9F) return false;
  if (v < 0xD800) return true;
  if (v < 0xE000 || v > 0x10FFFF) return false;
  if (v < 0xFDD0) return true;
  // 0xFDD0-0xFDEF is rejected. Masking with 0xFFFE maps both xFFFE and xFFFF of every plane to
  // 0xFFFE, so 0x1FFFF is rejected.
  return v > 0xFDEF && (v & 0xFFFE) != 0xFFFE;
}

// The word loop runs only over whole plain pairs, and the byte loop then goes on from the first
// pair that failed. For "01234567\t9", eight bytes pass as words and the byte loop accepts the tab
// and the '9', giving 10.
size_t SpanInterchangeValid7BitAscii(const char* text, size_t length) {
  size_t i = 0;
  while (length - i >= 8 && PlainAsciiWord(LoadWord(text + i)) &&
         PlainAsciiWord(LoadWord(text + i + 4))) {
    i += 8;
  }
  while (i < length && IsAsciiInterchange(text[i])) ++i;
  return i;
}

size_t SpanInterchangeValid7BitAscii(absl::string_view text) {
  return SpanInterchangeValid7BitAscii(text.data(), text.size());
}

bool IsInterchangeValid7BitAscii(const char* text, size_t length) {
  size_t i = 0;
  // A word pair that fails the test may still hold only tabs and line ends,
  // so the byte test decides and the word test resumes after it.
  while (i < length) {
    if (length - i >= 8 && PlainAsciiWord(LoadWord(text + i)) &&
        PlainAsciiWord(LoadWord(text + i + 4))) {
      i += 8;
      continue;
    }
    // The bytes checked one by one are limited to the pair that failed, so the word test runs
    // again after them.
    size_t end = length - i >= 8 ? i + 8 : length;
    for (; i < end; ++i) {
      if (!IsAsciiInterchange(text[i])) return false;
    }
  }
  return true;
}

bool IsInterchangeValid7BitAscii(absl::string_view text) {
  return IsInterchangeValid7BitAscii(text.data(), text.size());
}

// Bytes 0xA0-0xFF pass. 0x7F-0x9F fail because they are neither ASCII-interchange nor at least
// 0xA0.
bool IsInterchangeValidLatin1(absl::string_view text) {
  for (char c : text) {
    uint8_t byte = c;
    if (!IsAsciiInterchange(byte) && byte < 0xA0) return false;
  }
  return true;
}

bool StartsWithValidCodepoint(absl::string_view text) {
  int32_t rune;
  int used;
  // used is 0 for an empty or possibly incomplete text, and DecodeValidRune is false for an
  // ill-formed start.
  if (!DecodeValidRune(text.data(), text.size(), &rune, &used) || used == 0) {
    return false;
  }
  // DecodeRuneN returns surrogates as they are, so 0xD800-0xDFFF is excluded here.
  return rune < 0xD800 || (rune >= 0xE000 && rune <= 0x10FFFF);
}

bool FirstCharactersEqual(absl::string_view a, absl::string_view b) {
  if (a.empty()) return false;
  // Only a's lead byte sets the length. Equal bytes mean b has the same lead byte.
  size_t n = SequenceLength(a[0]);
  if (a.size() < n || b.size() < n) return false;
  return std::memcmp(a.data(), b.data(), n) == 0;
}

size_t ReplaceIllegalUtf8(const char* src, size_t src_bytes, char replace_char,
                          char* dst, size_t dst_bytes) {
  // The output has the same length as the input, so dst must hold src_bytes bytes.
  BASE_CHECK_GE(dst_bytes, src_bytes);
  BASE_CHECK(replace_char >= 0x20 && replace_char <= 0x7E);
  Utf8ReplaceIllegalBytes(src, src_bytes, dst, replace_char);
  return src_bytes;
}

std::string ReplaceIllegalUtf8(absl::string_view text, char replace_char) {
  std::string result(text.size(), '\0');
  ReplaceIllegalUtf8(text.data(), text.size(), replace_char, result.data(),
                     result.size());
  return result;
}

// Passing the same buffer as source and destination repairs the string without a second buffer.
void ReplaceIllegalUtf8InPlace(std::string* text, char replace_char) {
  if (text == nullptr || text->empty()) return;
  ReplaceIllegalUtf8(text->data(), text->size(), replace_char, text->data(),
                     text->size());
}

absl::string_view ReplaceIllegalUtf8View(absl::string_view text,
                                         char replace_char,
                                         std::string* scratch) {
  // Bytes before span are already well formed, so only the tail from the first bad byte is
  // repaired in the copy. The view returned points into scratch and stays usable only while
  // scratch is unchanged.
  size_t span = SpanStructurallyValidUtf8(text);
  if (span == text.size()) return text;
  scratch->assign(text.data(), text.size());
  ReplaceIllegalUtf8(scratch->data() + span, text.size() - span, replace_char,
                     scratch->data() + span, text.size() - span);
  return *scratch;
}

size_t ReplaceNonInterchange(const char* src, size_t src_bytes,
                             char replace_char, char* dst, size_t dst_bytes) {
  BASE_CHECK_GE(dst_bytes, src_bytes);
  BASE_CHECK(replace_char >= 0x20 && replace_char <= 0x7E);
  // memmove is used because the two ranges may overlap. Scanning then runs on dst, so dst == src
  // works in place.
  if (src != dst) std::memmove(dst, src, src_bytes);
  size_t position = 0;
  while (position < src_bytes) {
    size_t consumed;
    if (GenericScan(kUtf8InterchangeMachine, dst + position,
                    src_bytes - position, &consumed) == kExitOk) {
      break;
    }
    position += consumed;
    dst[position++] = replace_char;
  }
  return src_bytes;
}

std::string ReplaceNonInterchange(absl::string_view text, char replace_char) {
  std::string result(text.size(), '\0');
  ReplaceNonInterchange(text.data(), text.size(), replace_char, result.data(),
                        result.size());
  return result;
}

size_t TrimToCharacterBoundary(const char* text, size_t length) {
  if (length == 0) return 0;
  if (static_cast<uint8_t>(text[length - 1]) < 0x80) return length;
  // Example: for "abc\xE2\x82" with length 5, two continuation bytes are skipped, the lead 0xE2 at
  // index 3 needs 3 bytes, and 3 + 3 > 5, so the result is 3.
  size_t i = length;
  while (i > 0 && IsContinuation(text[i - 1])) --i;
  if (i == 0) return 0;
  --i;  // the last lead byte
  size_t n = SequenceLength(text[i]);
  // If the lead fits, any continuation bytes after its sequence are dropped too; "ab\xC3\xA9\x80"
  // gives 4.
  return i + n > length ? i : i + n;
}

absl::string_view TrimToWholeCharacters(absl::string_view text) {
  if (text.empty()) return text;
  if (!IsContinuation(text.front()) &&
      static_cast<uint8_t>(text.back()) < 0x80) {
    return text;
  }
  size_t i = text.size();
  while (i > 0 && IsContinuation(text[i - 1])) --i;
  if (i == 0) return absl::string_view();
  --i;
  size_t n = SequenceLength(text[i]);
  // Example: for "\xA9x\xE2\x82\xAC\xE2", the last lead 0xE2 at index 5 has only 1 of its 3 bytes,
  // so 5 bytes are kept and then the leading 0xA9 is removed.
  text = text.substr(0, text.size() - i < n ? i : i + n);
  while (!text.empty() && IsContinuation(text.front())) text.remove_prefix(1);
  return text;
}

// rune is set to U+FFFD first, so every early return leaves it. A return of 0 means the bytes
// checked so far are too few to decide. A lone non-ASCII byte returns 0 before its lead is
// classified.
int DecodeRuneN(int32_t* rune, const char* text, size_t length) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  *rune = kReplacementCharacter;
  if (length == 0) return 0;
  if (s[0] < 0x80) {
    *rune = s[0];
    return 1;
  }
  if (length < 2) return 0;
  if (!IsContinuation(s[1]) || s[0] < 0xC0) return 1;
  if (s[0] < 0xE0) {
    int32_t value = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    // Overlong forms are rejected by value. For example, C0 80 gives 0, which is below 0x80, so 1
    // byte is used.
    if (value < 0x80) return 1;
    *rune = value;
    return 2;
  }
  if (length < 3) return 0;
  if (!IsContinuation(s[2])) return 1;
  if (s[0] < 0xF0) {
    int32_t value =
        ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if (value < 0x800) return 1;
    *rune = value;
    return 3;
  }
  if (length < 4) return 0;
  if (s[0] >= 0xF8 || !IsContinuation(s[3])) return 1;
  int32_t value = ((s[0] & 0x07) << 18) | ((s[1] & 0x3F) << 12) |
                  ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
  // F4 90 80 80 decodes to 0x110000, which is past 0x10FFFF, so it uses 1 byte.
  if (value < 0x10000 || value > 0x10FFFF) return 1;
  *rune = value;
  return 4;
}

int DecodeRune(int32_t* rune, const char* text) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  // Each byte is read only once the bytes before it allowed it.
  if (s[0] < 0x80) {
    *rune = s[0];
    return 1;
  }
  // The length comes from the lead alone. Reading stops at the first byte that is not a
  // continuation, so a NUL in "\xE2\x82\x00" ends the read.
  size_t length = s[0] < 0xE0 ? 2 : s[0] < 0xF0 ? 3 : 4;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(s[i])) {
      *rune = kReplacementCharacter;
      return 1;
    }
  }
  int used = DecodeRuneN(rune, text, length);
  // Mapping 0 to 1 keeps the promised result of at least 1.
  return used == 0 ? 1 : used;
}

bool DecodeValidRune(const char* text, size_t length, int32_t* rune,
                     int* used) {
  *used = DecodeRuneN(rune, text, length);
  // The encoded U+FFFD uses 3 bytes, and every failure uses 0 or 1, so used == 3 tells them apart.
  return *rune != kReplacementCharacter || *used == 3;
}

int EncodeRune(char* out, int32_t rune) {
  // Negative runes become values above 0x10FFFF after the cast, so -5 is encoded as U+FFFD.
  // Surrogates take the 3-byte path unchanged.
  uint32_t c = static_cast<uint32_t>(rune);
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c >= 0x10000 && c <= 0x10FFFF) {
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
  }
  if (c > 0x10FFFF) c = kReplacementCharacter;
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

// The branches match EncodeRune, so 0x110000 counts 3 bytes, like the U+FFFD written for it.
int RuneLength(int32_t rune) {
  uint32_t c = static_cast<uint32_t>(rune);
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0x10000 && c <= 0x10FFFF) return 4;
  return 3;
}

int RunesLength(const int32_t* runes, size_t count) {
  int total = 0;
  for (size_t i = 0; i < count; ++i) total += RuneLength(runes[i]);
  return total;
}

bool IsFullRune(const char* text, size_t length) {
  if (length == 0) return false;
  // Only the lead byte is checked: below 0xE0 needs 2 bytes, below 0xF0 needs 3, and any other
  // non-ASCII lead needs 4.
  uint8_t lead = text[0];
  if (lead < 0x80) return true;
  if (length == 1) return false;
  if (lead < 0xE0) return true;
  if (length == 2) return false;
  if (length == 3) return lead < 0xF0;
  return true;
}

}  // namespace util
