/*
 * Converts UTF-8 text for case and width, and escapes it to 7-bit ASCII. Each conversion first
 * wraps its input in CheckedSource, which logs ill-formed input and swaps in a copy with those
 * bytes made spaces. Case conversions go through ConvertCase, which alternates an ASCII
 * lower-casing fast path with a state-machine replace. Width conversions copy the prefix a detect
 * machine leaves unchanged and run a replace machine on the rest. Buffer forms stop when the
 * destination is full and report bytes consumed and written, while string forms carry the
 * remainder into ever larger buffers.
 */
#include "util/utf8/internal/unilib.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "absl/strings/escaping.h"
#include "base/logging.h"
#include "util/utf8/internal/utf8_state_machine.h"
#include "util/utf8/utf8_validity.h"

namespace util {
namespace {

// A working buffer on the stack up to 256 bytes, on the heap beyond.
class Buffer {
 public:
  explicit Buffer(size_t size) : size_(size) {
    // Neither store is filled; callers read back only the bytes they wrote.
    if (size > sizeof(stack_)) heap_.reset(new char[size]);
  }
  char* data() { return heap_ ? heap_.get() : stack_; }
  size_t size() const { return size_; }

 private:
  char stack_[256];
  std::unique_ptr<char[]> heap_;
  size_t size_;
};

// Well-formed text to convert: the source itself, or a copy with the bytes
// of ill-formed sequences made spaces, after an error line that shows at
// most `shown` bytes of the source.
class CheckedSource {
 public:
  // shown defaults to the largest size_t, which substr clamps, so the error line then shows the
  // whole source.
  CheckedSource(const char* src, size_t length,
                size_t shown = static_cast<size_t>(-1))
      : text_(src, length) {
    // Well-formed input is viewed in place with no copy, so the caller's bytes must outlive this
    // object.
    if (SpanStructurallyValidUtf8(text_) == length) return;
    BASE_LOG(ERROR) << "Invalid UTF-8: "
                    << absl::CHexEscape(text_.substr(0, shown));
    // text_ now points into repaired_, so an instance must stay where it was built: a copy's view
    // would still point at the original's string.
    repaired_ = ReplaceIllegalUtf8(text_, ' ');
    text_ = repaired_;
  }
  const char* data() const { return text_.data(); }
  size_t size() const { return text_.size(); }
  absl::string_view view() const { return text_; }

 private:
  absl::string_view text_;
  std::string repaired_;
};

// Setting bit 0x20 maps 'A'..'Z' to 'a'..'z', and each such change is counted.
char LowerAscii(char c, size_t* changed) {
  if (c >= 'A' && c <= 'Z') {
    ++*changed;
    return static_cast<char>(c | 0x20);
  }
  return c;
}

// Copies ASCII bytes, lower-casing A-Z, up to the first byte from 0x80 on;
// returns the bytes done, or nothing and false when the destination is
// shorter than the source.
bool AsciiLowerFastPath(const char* src, size_t length, char* dst,
                        size_t capacity, size_t* done, size_t* changed) {
  *done = 0;
  // The whole remaining source must fit, even if only an ASCII prefix will be copied; ConvertCase
  // treats false as a full destination.
  if (capacity < length) return false;
  size_t i = 0;
  // One byte at a time until dst + i is a multiple of 4, before the four-byte word loop.
  while (i < length && (reinterpret_cast<uintptr_t>(dst + i) & 3) != 0) {
    if (static_cast<uint8_t>(src[i]) >= 0x80) {
      *done = i;
      return true;
    }
    dst[i] = LowerAscii(src[i], changed);
    ++i;
  }
  for (; length - i >= 4; i += 4) {
    uint32_t w;
    std::memcpy(&w, src + i, 4);
    // A word with any top bit set ends the word loop; the byte loop below copies the ASCII bytes
    // before the first such byte.
    if (w & 0x80808080u) break;
    // A byte with bit 0x20 set cannot be 'A'..'Z' (0x41..0x5A), so such a word is copied as is:
    // "abcd" passes whole, while "aBcd" goes byte by byte.
    if ((w & 0x20202020u) == 0x20202020u) {
      std::memcpy(dst + i, &w, 4);
      continue;
    }
    for (size_t k = 0; k < 4; ++k) dst[i + k] = LowerAscii(src[i + k], changed);
  }
  // Handles a tail of fewer than 4 bytes, or the bytes of a word that held a non-ASCII byte, up to
  // that byte.
  for (; i < length && static_cast<uint8_t>(src[i]) < 0x80; ++i) {
    dst[i] = LowerAscii(src[i], changed);
  }
  *done = i;
  return true;
}

// The case engine: the ASCII fast path and the machine take turns.
int ConvertCase(const Utf8StateMachine& machine, bool fast_path,
                const char* src, size_t length, char* dst, size_t capacity,
                size_t* consumed, size_t* written, size_t* changed,
                icu::Edits* edits) {
  *consumed = *written = *changed = 0;
  // Empty input returns at once, so src[0] is never read.
  if (length == 0) return kExitOk;
  int exit = kExitDoAgain;
  while (exit == kExitDoAgain) {
    // The fast path runs only when the next byte is ASCII; otherwise the machine takes over at
    // once.
    if (fast_path && static_cast<uint8_t>(src[*consumed]) < 0x80) {
      size_t done;
      if (!AsciiLowerFastPath(src + *consumed, length - *consumed,
                              dst + *written, capacity - *written, &done,
                              changed)) {
        // Nothing from this round is written; the counts keep what earlier rounds did.
        return kExitDstFull;
      }
      if (edits && done > 0) edits->addUnchanged(static_cast<int32_t>(done));
      *consumed += done;
      *written += done;
      // All-ASCII input never reaches the machine.
      if (*consumed == length) return kExitOk;
    }
    size_t c, f, n;
    // On kExitDoAgain the loop comes round again, and the fast path gets another turn if the next
    // byte is ASCII; any other exit ends the call.
    exit = GenericReplace(machine, src + *consumed, length - *consumed,
                          dst + *written, capacity - *written,
                          /*plain_text=*/false, &c, &f, &n, edits);
    *consumed += c;
    *written += f;
    *changed += n;
  }
  return exit;
}

// A string form of the case engine: whatever the engine could not fit goes
// through a buffer half as large again each round.
std::string ConvertCaseToString(const Utf8StateMachine& machine, bool fast_path,
                                absl::string_view text, size_t first_size,
                                icu::Edits* edits,
                                size_t* changed_total = nullptr) {
  std::string result;
  size_t size = first_size;
  size_t changed_sum = 0;
  while (true) {
    // A fresh buffer each round; only the bytes written are kept.
    Buffer buffer(size);
    size_t consumed, written, changed;
    int exit =
        ConvertCase(machine, fast_path, text.data(), text.size(), buffer.data(),
                    buffer.size(), &consumed, &written, &changed, edits);
    result.append(buffer.data(), written);
    changed_sum += changed;
    // The next round starts where this one stopped, and edits, if given, keep adding to the same
    // record.
    text.remove_prefix(consumed);
    // Any exit but a full buffer ends the loop, so after an error the result holds only what was
    // converted.
    if (exit != kExitDstFull) break;
    // A first size of 40 grows to 60, then 90.
    size += size / 2;
  }
  // The changes summed over all rounds.
  if (changed_total) *changed_total = changed_sum;
  return result;
}

void ConvertWidth(const Utf8StateMachine& detect,
                  const Utf8StateMachine& replace, bool plain_text,
                  const char* src, size_t length, char* dst, size_t capacity,
                  size_t* consumed, size_t* written) {
  *consumed = *written = 0;
  // A destination shorter than the source gets nothing, and both counts stay 0.
  if (capacity < length) return;
  size_t unchanged;
  GenericScan(detect, src, length, &unchanged);
  // The scanned prefix is copied verbatim; memmove allows dst to be src itself, for conversion in
  // place.
  if (dst != src) std::memmove(dst, src, unchanged);
  *consumed = *written = unchanged;
  if (unchanged == length) return;
  size_t c, f, n;
  // The replace machine starts at the first byte the scan stopped at.
  GenericReplaceLoop(replace, src + unchanged, length - unchanged,
                     dst + unchanged, capacity - unchanged, plain_text, &c, &f,
                     &n, nullptr);
  *consumed += c;
  *written += f;
}

std::string ConvertWidthToString(const Utf8StateMachine& detect,
                                 const Utf8StateMachine& replace,
                                 bool plain_text, absl::string_view text) {
  // The first try is into a string exactly as long as the source, the least capacity ConvertWidth
  // accepts.
  std::string result(text.size(), '\0');
  size_t consumed, written;
  ConvertWidth(detect, replace, plain_text, text.data(), text.size(),
               result.data(), result.size(), &consumed, &written);
  result.resize(written);
  text.remove_prefix(consumed);
  // Any remainder goes through buffers of at least twice its length and 32 bytes, doubling each
  // round, so ConvertWidth never refuses one; 10 bytes left take 32, then 64.
  size_t size = std::max<size_t>(2 * text.size(), 32);
  while (!text.empty()) {
    Buffer buffer(size);
    ConvertWidth(detect, replace, plain_text, text.data(), text.size(),
                 buffer.data(), buffer.size(), &consumed, &written);
    result.append(buffer.data(), written);
    text.remove_prefix(consumed);
    size *= 2;
  }
  return result;
}

const Utf8StateMachine& LowerNormalizedMachine(bool kana) {
  // convert_halfwidth_katakana picks between the two machines.
  return kana ? kUtf8LowerFullwidthKanaMachine : kUtf8LowerFullwidthMachine;
}

// Only the low 4 bits of v are used, so callers shift the wanted digit down.
char HexDigit(uint32_t v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace

void ToFolded(const char* src, size_t src_length, char* dst,
              size_t dst_capacity, size_t* consumed, size_t* written) {
  // Its error line shows at most 256 bytes of the source.
  CheckedSource source(src, src_length, 256);
  size_t changed;
  ConvertCase(kUtf8FoldMachine, true, source.data(), source.size(), dst,
              dst_capacity, consumed, written, &changed, nullptr);
}

std::string ToFolded(absl::string_view text) {
  CheckedSource source(text.data(), text.size());
  // The first buffer is the source plus a sixteenth plus 8: 160 bytes start with 178, and further
  // rounds follow only if the folded text outgrows that.
  return ConvertCaseToString(kUtf8FoldMachine, true, source.view(),
                             text.size() + text.size() / 16 + 8, nullptr);
}

void ToLower(const char* src, size_t src_length, char* dst, size_t dst_capacity,
             size_t* consumed, size_t* written, icu::Edits* edits) {
  CheckedSource source(src, src_length);
  size_t changed;
  ConvertCase(kUtf8LowerMachine, true, source.data(), source.size(), dst,
              dst_capacity, consumed, written, &changed, edits);
}

std::string ToLower(absl::string_view text) {
  CheckedSource source(text.data(), text.size());
  return ConvertCaseToString(kUtf8LowerMachine, true, source.view(),
                             text.size() + 32, nullptr);
}

void ToLowerNormalized(const char* src, size_t src_length,
                       bool convert_halfwidth_katakana, char* dst,
                       size_t dst_capacity, size_t* consumed, size_t* written,
                       icu::Edits* edits) {
  CheckedSource source(src, src_length);
  size_t changed;
  ConvertCase(LowerNormalizedMachine(convert_halfwidth_katakana), true,
              source.data(), source.size(), dst, dst_capacity, consumed,
              written, &changed, edits);
}

std::string ToLowerNormalized(absl::string_view text,
                              bool convert_halfwidth_katakana,
                              icu::Edits* edits) {
  CheckedSource source(text.data(), text.size());
  return ConvertCaseToString(LowerNormalizedMachine(convert_halfwidth_katakana),
                             true, source.view(), text.size() + 8, edits);
}

size_t ToLowerNormalizedKanaCount(absl::string_view text, std::string* out) {
  CheckedSource source(text.data(), text.size());
  size_t changed;
  *out = ConvertCaseToString(kUtf8LowerFullwidthKanaMachine, false,
                             source.view(), text.size() + 8, nullptr, &changed);
  // The number of changes ConvertCase counted over all rounds, while *out receives the text.
  return changed;
}

void ToUpper(const char* src, size_t src_length, char* dst, size_t dst_capacity,
             size_t* consumed, size_t* written) {
  CheckedSource source(src, src_length);
  size_t changed;
  // Uses the upper-case machine alone; the ASCII fast path only lower-cases, so it cannot serve
  // here.
  GenericReplace(kUtf8UpperMachine, source.data(), source.size(), dst,
                 dst_capacity, false, consumed, written, &changed, nullptr);
}

std::string ToUpper(absl::string_view text) {
  CheckedSource source(text.data(), text.size());
  return ConvertCaseToString(kUtf8UpperMachine, false, source.view(),
                             text.size() + 8, nullptr);
}

std::string ToTitle(absl::string_view text) {
  CheckedSource source(text.data(), text.size());
  // Title casing also skips the lower-casing fast path.
  return ConvertCaseToString(kUtf8TitleMachine, false, source.view(),
                             text.size() + 8, nullptr);
}

void ToNormalWidth(const char* src, size_t src_length, bool plain_text,
                   char* dst, size_t dst_capacity, size_t* consumed,
                   size_t* written) {
  CheckedSource source(src, src_length);
  ConvertWidth(kUtf8WidthDetectMachine, kUtf8WidthMachine, plain_text,
               source.data(), source.size(), dst, dst_capacity, consumed,
               written);
}

std::string ToNormalWidth(absl::string_view text, bool plain_text) {
  CheckedSource source(text.data(), text.size());
  return ConvertWidthToString(kUtf8WidthDetectMachine, kUtf8WidthMachine,
                              plain_text, source.view());
}

void FullwidthAlphanumericsToAscii(const char* src, size_t src_length,
                                   char* dst, size_t dst_capacity,
                                   size_t* consumed, size_t* written) {
  CheckedSource source(src, src_length);
  ConvertWidth(kUtf8FullwidthAlphanumericsDetectMachine,
               kUtf8FullwidthAlphanumericsMachine, true, source.data(),
               source.size(), dst, dst_capacity, consumed, written);
}

std::string FullwidthAlphanumericsToAscii(absl::string_view text) {
  CheckedSource source(text.data(), text.size());
  return ConvertWidthToString(kUtf8FullwidthAlphanumericsDetectMachine,
                              kUtf8FullwidthAlphanumericsMachine, true,
                              source.view());
}

void ToHalfwidthKatakana(const char* src, size_t src_length, char* dst,
                         size_t dst_capacity, size_t* consumed,
                         size_t* written) {
  CheckedSource source(src, src_length);
  ConvertWidth(kUtf8HalfwidthKanaDetectMachine, kUtf8HalfwidthKanaMachine, true,
               source.data(), source.size(), dst, dst_capacity, consumed,
               written);
}

std::string ToHalfwidthKatakana(absl::string_view text) {
  CheckedSource source(text.data(), text.size());
  return ConvertWidthToString(kUtf8HalfwidthKanaDetectMachine,
                              kUtf8HalfwidthKanaMachine, true, source.view());
}

namespace {

// Writes the escape of `rune` into `out` (at least 10 bytes); returns its
// length.
size_t EscapeRune(int32_t rune, char* out) {
  // Cases that break go to the shared tail below, which adds the backslash to form two-byte
  // escapes such as \t or \".
  switch (rune) {
    case '\t':
      out[1] = 't';
      break;
    case '\n':
      out[1] = 'n';
      break;
    case '\r':
      out[1] = 'r';
      break;
    case '"':
    case '\'':
    case '\\':
      out[1] = static_cast<char>(rune);
      break;
    default:
      // Printable ASCII other than the quote and backslash cases above stands for itself.
      if (rune >= 0x20 && rune <= 0x7E) {
        out[0] = static_cast<char>(rune);
        return 1;
      }
      const bool big = rune >= 0x10000;
      const int digits = big ? 8 : 4;
      out[0] = '\\';
      out[1] = big ? 'U' : 'u';
      for (int i = 0; i < digits; ++i) {
        out[2 + i] =
            HexDigit(static_cast<uint32_t>(rune) >> (4 * (digits - 1 - i)));
      }
      return 2 + digits;
  }
  out[0] = '\\';
  return 2;
}

// The next character and its bytes; an ill-formed or cut byte is U+FFFD.
int32_t NextRune(const char* p, size_t left, int* used) {
  int32_t rune;
  *used = DecodeRuneN(&rune, p, left);
  // A length of zero is raised to 1 so callers always advance.
  if (*used == 0) *used = 1;
  return rune;
}

}  // namespace

void EscapeUnicode(const char* src, size_t src_length, char* dst,
                   size_t dst_capacity, size_t* consumed, size_t* written) {
  size_t in = 0, out = 0;
  while (in < src_length) {
    int used;
    int32_t rune = NextRune(src + in, src_length - in, &used);
    char escape[10];
    size_t n = EscapeRune(rune, escape);
    // An escape that does not fit is not split: the loop stops before it, so consumed ends on a
    // character boundary and written never exceeds dst_capacity.
    if (n > dst_capacity - out) break;
    std::memcpy(dst + out, escape, n);
    out += n;
    in += used;
  }
  *consumed = in;
  *written = out;
}

void EscapeUnicode(absl::string_view text, std::string* out) {
  // The string form has no capacity limit and appends after whatever out already holds.
  for (size_t in = 0; in < text.size();) {
    int used;
    int32_t rune = NextRune(text.data() + in, text.size() - in, &used);
    char escape[10];
    out->append(escape, EscapeRune(rune, escape));
    in += used;
  }
}

}  // namespace util
