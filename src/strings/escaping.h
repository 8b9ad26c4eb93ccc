#ifndef ORVIK_STRINGS_ESCAPING_H_
#define ORVIK_STRINGS_ESCAPING_H_

// Decoding of the backslash escapes of string literals, with errors either
// logged or collected in a caller's list; backslash-escaping of one
// character or a set of them; the UTF-8 form of one code point; unpadded
// Base64.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "base/logging.h"

namespace base_logging {

// Appends the text of every message sent to it to a list; a null list
// ignores them.
class AppendToVectorSink : public LogSink {
 public:
  explicit AppendToVectorSink(std::vector<std::string>* messages)
      : messages_(messages) {}
  void Send(const LogRecord& record) override;

 private:
  std::vector<std::string>* const messages_;
};

}  // namespace base_logging

namespace strings {

// A set of byte values.
class CharSet {
 public:
  CharSet() = default;
  explicit CharSet(absl::string_view characters);

  void Add(unsigned char c) { bits_[c / 32] |= uint32_t{1} << (c % 32); }
  bool Contains(unsigned char c) const {
    return (bits_[c / 32] >> (c % 32)) & 1;
  }

 private:
  uint32_t bits_[8] = {};
};

// Decodes the escapes of the zero-terminated `source` into `dest` (which may
// be `source`: the output is never longer) and terminates it; returns the
// bytes written. Each faulty escape writes nothing and is reported as an
// ERROR message, into `errors` alone when it is given. A null source is
// empty.
int32_t DecodeCEscapes(const char* source, char* dest,
                       std::vector<std::string>* errors);

// The same over the whole string, embedded zero bytes included. `dest` must
// not be null.
void UnescapeText(const std::string& source, std::string* dest,
                  std::vector<std::string>* errors);
void UnescapeText(const std::string& source, std::string* dest);
std::string UnescapeText(const std::string& source);

// Appends `text` with a backslash before every `c` (every member of `set`).
void BackslashEscape(absl::string_view text, char c, std::string* out);
void BackslashEscape(absl::string_view text, const CharSet& set,
                     std::string* out);
// Appends `text` without the backslashes in front of `c` (members of
// `set`); with `c` the backslash, each doubled backslash becomes one.
void BackslashUnescape(absl::string_view text, char c, std::string* out);
void BackslashUnescape(absl::string_view text, const CharSet& set,
                       std::string* out);

// Index of the first `c` (member of `set`) not escaped by a backslash; for
// the backslash itself, the last one of the first run of odd length. -1
// when there is none.
int32_t FindFirstUnescaped(absl::string_view text, char c);
int32_t FindFirstUnescaped(absl::string_view text, const CharSet& set);

// Writes the UTF-8 form of any value below 2^21 without a validity check
// into at least 4 bytes; returns the byte count.
int32_t EncodeUTF8Char(char* output, uint32_t code_point);

// Standard-alphabet Base64 without trailing '='.
void Base64EscapeUnpadded(const unsigned char* bytes, size_t length,
                          std::string* out);

}  // namespace strings

#endif  // ORVIK_STRINGS_ESCAPING_H_
