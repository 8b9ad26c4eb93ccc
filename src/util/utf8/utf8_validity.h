#ifndef ORVIK_UTIL_UTF8_UTF8_VALIDITY_H_
#define ORVIK_UTIL_UTF8_UTF8_VALIDITY_H_

// Whether bytes are usable text, and repairs that make them so: structural
// validity (well-formed UTF-8 per RFC 3629), interchange validity (also free
// of control characters, surrogates and noncharacters), the same for 7-bit
// ASCII and Latin-1, and the single-character primitives. Pure functions.

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"

namespace util {

bool IsStructurallyValidUtf8(const char* text, size_t length);
bool IsStructurallyValidUtf8(absl::string_view text);
// Walks the chunks, carrying a character split between two of them.
bool IsStructurallyValidUtf8(const absl::Cord& text);
// Length of the longest well-formed prefix.
size_t SpanStructurallyValidUtf8(const char* text, size_t length);
size_t SpanStructurallyValidUtf8(absl::string_view text);

bool IsInterchangeValid(const char* text, size_t length);
bool IsInterchangeValid(absl::string_view text);
size_t SpanInterchangeValid(const char* text, size_t length);
size_t SpanInterchangeValid(absl::string_view text);
bool IsInterchangeValidCodepoint(int32_t code_point);

// Tab, line feed, form feed, carriage return and 0x20-0x7E (Latin-1 adds
// 0xA0-0xFF).
bool IsInterchangeValid7BitAscii(const char* text, size_t length);
bool IsInterchangeValid7BitAscii(absl::string_view text);
size_t SpanInterchangeValid7BitAscii(const char* text, size_t length);
size_t SpanInterchangeValid7BitAscii(absl::string_view text);
bool IsInterchangeValidLatin1(absl::string_view text);

// Not empty, and begins with a well-formed character that is no surrogate.
bool StartsWithValidCodepoint(absl::string_view text);
// The first characters have the same bytes (as many as a's lead byte says);
// false when either text is shorter than that.
bool FirstCharactersEqual(absl::string_view a, absl::string_view b);

// Copies the source and replaces every byte of every ill-formed sequence by
// `replace_char` (0x20-0x7E); `dst_bytes` must be at least `src_bytes`.
// Returns `src_bytes`.
size_t ReplaceIllegalUtf8(const char* src, size_t src_bytes, char replace_char,
                          char* dst, size_t dst_bytes);
std::string ReplaceIllegalUtf8(absl::string_view text, char replace_char);
void ReplaceIllegalUtf8InPlace(std::string* text, char replace_char);
// The text itself when it is valid, otherwise a repaired copy in `scratch`.
absl::string_view ReplaceIllegalUtf8View(absl::string_view text,
                                         char replace_char,
                                         std::string* scratch);
// As ReplaceIllegalUtf8, for every byte of every character that is not
// interchange-valid.
size_t ReplaceNonInterchange(const char* src, size_t src_bytes,
                             char replace_char, char* dst, size_t dst_bytes);
std::string ReplaceNonInterchange(absl::string_view text, char replace_char);

// The longest prefix that does not end inside a character.
size_t TrimToCharacterBoundary(const char* text, size_t length);
// Without an incomplete character at the end and continuation bytes at the
// start.
absl::string_view TrimToWholeCharacters(absl::string_view text);

inline constexpr int32_t kReplacementCharacter = 0xFFFD;

// Decodes the first character: its bytes used, with U+FFFD for anything
// ill-formed (1 byte used) or a text that may hold an incomplete character
// (0 bytes used). Surrogates decode as they are.
int DecodeRuneN(int32_t* rune, const char* text, size_t length);
// The same for a text known to hold the whole character; at least 1.
int DecodeRune(int32_t* rune, const char* text);
// DecodeRuneN; true unless the result is U+FFFD other than the encoded
// U+FFFD itself.
bool DecodeValidRune(const char* text, size_t length, int32_t* rune, int* used);
// Writes 1 to 4 bytes; values outside the code space become U+FFFD.
int EncodeRune(char* out, int32_t rune);
int RuneLength(int32_t rune);
int RunesLength(const int32_t* runes, size_t count);
// Whether the text holds enough bytes for its first character.
bool IsFullRune(const char* text, size_t length);

}  // namespace util

#endif  // ORVIK_UTIL_UTF8_UTF8_VALIDITY_H_
