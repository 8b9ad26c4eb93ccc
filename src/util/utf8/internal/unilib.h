#ifndef ORVIK_UTIL_UTF8_INTERNAL_UNILIB_H_
#define ORVIK_UTIL_UTF8_INTERNAL_UNILIB_H_

// Case and width conversions of UTF-8 text on the replacing state machines,
// and an escaping of text into printable ASCII. Buffer forms write into the
// caller's destination and report the bytes consumed and written, stopping
// early when it is too small; string forms return a new string. Ill-formed
// input is logged once, its bad bytes become spaces, and the conversion goes
// on.

#include <cstddef>
#include <string>

#include "absl/strings/string_view.h"
#include "unicode/edits.h"

namespace util {

// Full case folding: "Straße" becomes "strasse".
void ToFolded(const char* src, size_t src_length, char* dst,
              size_t dst_capacity, size_t* consumed, size_t* written);
std::string ToFolded(absl::string_view text);

// Simple lower-case mapping. With `edits`, records the spans whose length
// changed.
void ToLower(const char* src, size_t src_length, char* dst, size_t dst_capacity,
             size_t* consumed, size_t* written, icu::Edits* edits = nullptr);
std::string ToLower(absl::string_view text);

// Lower case with fullwidth digits and Latin letters made ASCII and, when
// `convert_halfwidth_katakana`, halfwidth katakana made fullwidth (a
// following sound mark joins its kana).
void ToLowerNormalized(const char* src, size_t src_length,
                       bool convert_halfwidth_katakana, char* dst,
                       size_t dst_capacity, size_t* consumed, size_t* written,
                       icu::Edits* edits = nullptr);
std::string ToLowerNormalized(absl::string_view text,
                              bool convert_halfwidth_katakana,
                              icu::Edits* edits = nullptr);
// The kana form without the ASCII fast path; returns the number of
// characters changed.
size_t ToLowerNormalizedKanaCount(absl::string_view text, std::string* out);

void ToUpper(const char* src, size_t src_length, char* dst, size_t dst_capacity,
             size_t* consumed, size_t* written);
std::string ToUpper(absl::string_view text);
std::string ToTitle(absl::string_view text);

// U+3000 and the fullwidth forms to their normal-width characters.
void ToNormalWidth(const char* src, size_t src_length, bool plain_text,
                   char* dst, size_t dst_capacity, size_t* consumed,
                   size_t* written);
std::string ToNormalWidth(absl::string_view text, bool plain_text);
// Only fullwidth digits and Latin letters, keeping case.
void FullwidthAlphanumericsToAscii(const char* src, size_t src_length,
                                   char* dst, size_t dst_capacity,
                                   size_t* consumed, size_t* written);
std::string FullwidthAlphanumericsToAscii(absl::string_view text);
// Fullwidth katakana and their punctuation to the halfwidth forms; a voiced
// kana becomes its base and a sound mark.
void ToHalfwidthKatakana(const char* src, size_t src_length, char* dst,
                         size_t dst_capacity, size_t* consumed,
                         size_t* written);
std::string ToHalfwidthKatakana(absl::string_view text);

// Printable ASCII stays (quotes and backslash escaped), tab, line feed and
// carriage return become \t, \n, \r, other characters \uXXXX or \UXXXXXXXX;
// each ill-formed byte is \uFFFD. Stops before an escape that does not fit.
void EscapeUnicode(const char* src, size_t src_length, char* dst,
                   size_t dst_capacity, size_t* consumed, size_t* written);
void EscapeUnicode(absl::string_view text, std::string* out);

}  // namespace util

#endif  // ORVIK_UTIL_UTF8_INTERNAL_UNILIB_H_
