/*
 * Decodes C-style backslash escapes into a buffer and reports each faulty escape as an ERROR log
 * statement, routed into the caller's list when one is given. Decode is the one decoder behind
 * DecodeCEscapes and all three UnescapeText overloads; it never writes ahead of where it reads,
 * which is what allows in-place use. The backslash escape, unescape and find helpers are templates
 * over a matcher, so the single-character and CharSet overloads share one loop each. The file also
 * encodes one code point as UTF-8 and produces Base64 without padding.
 */
#include "strings/escaping.h"

#include <cstring>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace base_logging {

// Only the message text is kept, without severity or file prefix, which is the form the tests
// compare against.
void AppendToVectorSink::Send(const LogRecord& record) {
  if (messages_ != nullptr) messages_->emplace_back(record.text());
}

}  // namespace base_logging

namespace strings {
namespace {

// Escape errors are reported under this file name with fixed line numbers,
// which is how log readers have always told them apart.
constexpr char kFile[] = "strings/escaping";
// Each kind of error has its own line value; the test expects kUnknownEscape's number in the
// logged "escaping:332]" prefix.
enum ErrorLine : int32_t {
  kEndsWithBackslash = 209,
  kOctalTooLarge = 238,
  kEndsWithX = 251,
  kXNotHex = 253,
  kHexTooLarge = 263,
  kShortU = 281,
  kSurrogate = 16,
  kBeyondUnicode = 307,
  kShortBigU = 316,
  kUnknownEscape = 332,
  kNullDestination = 371,
};

// With a list, the statement goes only to the sink (also is false), so nothing reaches standard
// error; without one it is logged normally.
void ReportError(ErrorLine line, const std::string& text,
                 std::vector<std::string>* errors) {
  // The sink outlives the statement, which sends when it ends.
  base_logging::AppendToVectorSink sink(errors);
  base::LogStatement statement(kFile, line, base::ERROR);
  if (errors != nullptr) statement.RouteToSink(&sink, /*also=*/false);
  statement << text;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// -1 marks a non-hex character, so callers test for a negative result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSurrogate(uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }

// Decodes all of `source` into `dest`, which may be source.data(); returns
// the bytes written and terminates the output.
int32_t Decode(absl::string_view source, char* dest,
               std::vector<std::string>* errors) {
  // p reads and d writes. Every escape consumes at least two source bytes and writes at most one
  // byte per two consumed (\U: 10 consumed for at most 4 written), so d never passes p and
  // in-place decoding cannot overwrite unread input.
  const char* p = source.data();
  const char* const end = p + source.size();
  char* d = dest;
  // In place, the bytes before the first backslash are already where they belong. With none, only
  // the terminator is written at dest[source.size()], so dest needs room for size + 1 bytes.
  if (p == dest) {
    // Everything before the first backslash is already in place.
    const void* backslash = std::memchr(p, '\\', source.size());
    if (backslash == nullptr) {
      dest[source.size()] = '\0';
      return static_cast<int32_t>(source.size());
    }
    p = static_cast<const char*>(backslash);
    // d starts at the same offset as p, since nothing has shrunk yet.
    d = dest + (p - source.data());
  }
  while (p < end) {
    if (*p != '\\') {
      *d++ = *p++;
      continue;
    }
    // escape_text gives what the sequence has consumed so far, without the backslash, e.g. "x123"
    // for \x123.
    const char* const escape = ++p;  // the escape letter
    auto escape_text = [&] { return std::string(escape, p - escape); };
    // A trailing backslash stops decoding; everything decoded before it is kept.
    if (p == end) {
      ReportError(kEndsWithBackslash,
                  absl::StrCat("String cannot end with \\: ", source), errors);
      break;
    }
    switch (*p) {
      case '"':
      case '\'':
      case '?':
      // These four stand for themselves, so the letter is copied as is.
      case '\\':
        *d++ = *p++;
        break;
      case 'a':
        *d++ = '\a';
        ++p;
        break;
      case 'b':
        *d++ = '\b';
        ++p;
        break;
      case 'f':
        *d++ = '\f';
        ++p;
        break;
      case 'n':
        *d++ = '\n';
        ++p;
        break;
      case 'r':
        *d++ = '\r';
        ++p;
        break;
      case 't':
        *d++ = '\t';
        ++p;
        break;
      case 'v':
        *d++ = '\v';
        ++p;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // At most three octal digits are read: "\1234" decodes 123 octal = 83 ('S') and leaves '4'
        // as an ordinary character. "\400" gives 256, which is reported and writes nothing.
        uint32_t value = *p++ - '0';
        for (int i = 0; i < 2 && p < end && IsOctal(*p); ++i) {
          value = value * 8 + (*p++ - '0');
        }
        if (value > 255) {
          ReportError(
              kOctalTooLarge,
              absl::StrCat("Value of \\", escape_text(), " exceeds 8 bits"),
              errors);
        } else {
          *d++ = static_cast<char>(value);
        }
        break;
      }
      case 'x':
      case 'X': {
        ++p;
        // Leaving the switch with p at the end also ends the loop.
        if (p == end) {
          ReportError(kEndsWithX, "String cannot end with \\x", errors);
          break;  // at the end: scanning stops
        }
        // p still points at the non-hex character, so the loop copies it next: "\xg" yields "g".
        if (HexDigit(*p) < 0) {
          ReportError(kXNotHex,
                      absl::StrCat("\\x cannot be followed by a non-hex "
                                   "digit: \\",
                                   absl::string_view(escape, 2)),
                      errors);
          break;  // the character is handled normally
        }
        // Saturates: any number of digits may follow.
        uint32_t value = 0;
        // The value stops growing once above 255, so it never exceeds 255 * 16 + 15 and cannot
        // overflow. All the digits are still consumed: \x123 goes 1, 18, 291 and is reported,
        // while leading zeros in \x000...41 still give 'A'.
        for (; p < end && HexDigit(*p) >= 0; ++p) {
          if (value <= 255) value = value * 16 + HexDigit(*p);
        }
        if (value > 255) {
          ReportError(
              kHexTooLarge,
              absl::StrCat("Value of \\", escape_text(), " exceeds 8 bits"),
              errors);
        } else {
          *d++ = static_cast<char>(value);
        }
        break;
      }
      case 'u':
      case 'U': {
        const bool big = *p == 'U';
        const int digits = big ? 8 : 4;
        ++p;
        uint32_t value = 0;
        int read = 0;
        bool beyond = false;
        for (; read < digits && p < end && HexDigit(*p) >= 0; ++read) {
          value = value * 16 + HexDigit(*p++);
          if (big && value >= 0x110000) {
            beyond = true;
            break;
          }
        }
        if (beyond) {
          ReportError(kBeyondUnicode,
                      absl::StrCat("Value of \\", escape_text(),
                                   " exceeds Unicode limit (0x10FFFF)"),
                      errors);
        } else if (read < digits) {
          ReportError(big ? kShortBigU : kShortU,
                      absl::StrCat(big ? "\\U" : "\\u", " must be followed by ",
                                   digits, " hex digits: \\", escape_text()),
                      errors);
        } else if (IsSurrogate(value)) {
          // Checked only after a full set of digits, so a short sequence reports shortness
          // instead.
          ReportError(kSurrogate,
                      absl::StrCat("surrogate character (0xD800-DFFF): \\",
                                   escape_text()),
                      errors);
        } else {
          // Writes 1 to 4 bytes, always fewer than the 6 or 10 bytes consumed.
          d += EncodeUTF8Char(d, value);
        }
        break;
      }
      default:
        // The unknown letter is consumed and dropped: "\q1" yields "1".
        ++p;
        ReportError(kUnknownEscape,
                    absl::StrCat("Unknown escape sequence: \\", escape_text()),
                    errors);
        break;
    }
  }
  *d = '\0';
  // The count excludes the terminator.
  return static_cast<int32_t>(d - dest);
}

// Index of the first unescaped byte that `matches`; with `backslash_rule`
// a run of an odd number of backslashes matches at its last one.
template <typename Matches>
int32_t FindUnescaped(absl::string_view text, bool backslash_rule,
                      Matches matches) {
  // Without backslash_rule a backslash hides the next character, and i += 2 may step past the end,
  // which just ends the loop. With it, a run of backslashes pairs up: in "ab\\\c" the run at 2 to
  // 4 has odd length 3, so index 4 is the unescaped one, while an even run is skipped whole.
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\') {
      if (backslash_rule) {
        size_t run = i;
        while (run < text.size() && text[run] == '\\') ++run;
        if ((run - i) % 2 == 1) return static_cast<int32_t>(run - 1);
        i = run;
      } else {
        i += 2;  // the escaped character never matches
      }
      continue;
    }
    if (matches(text[i])) return static_cast<int32_t>(i);
    ++i;
  }
  return -1;
}

template <typename Matches>
void Unescape(absl::string_view text, Matches matches, std::string* out) {
  // pending means the previous backslash is not yet resolved. A matching character after it is
  // emitted alone; otherwise the backslash is kept, and a second backslash stays pending so it can
  // still escape what follows: "\\," with ',' gives "\,". When the matcher accepts the backslash,
  // each pair collapses to one, and a backslash left pending at the end is kept.
  bool pending = false;
  for (char c : text) {
    if (!pending) {
      if (c == '\\') {
        pending = true;
      } else {
        out->push_back(c);
      }
    } else if (matches(c)) {
      out->push_back(c);
      pending = false;
    } else {
      out->push_back('\\');
      if (c != '\\') {
        out->push_back(c);
        pending = false;
      }
    }
  }
  if (pending) out->push_back('\\');
}

template <typename Matches>
void Escape(absl::string_view text, Matches matches, std::string* out) {
  for (char c : text) {
    if (matches(c)) out->push_back('\\');
    out->push_back(c);
  }
}

}  // namespace

// Duplicates just set the same bit again.
CharSet::CharSet(absl::string_view characters) {
  for (char c : characters) Add(static_cast<unsigned char>(c));
}

int32_t DecodeCEscapes(const char* source, char* dest,
                       std::vector<std::string>* errors) {
  // A null source gives an empty, terminated output.
  if (source == nullptr) {
    *dest = '\0';
    return 0;
  }
  return Decode(absl::string_view(source), dest, errors);
}

void UnescapeText(const std::string& source, std::string* dest,
                  std::vector<std::string>* errors) {
  // Checked before dest is written to.
  if (dest == nullptr) base::FatalLogStatement(kFile, kNullDestination, "dest");
  // One spare zero byte gives Decode room for its terminator; the resize then drops it together
  // with any unused tail, since the output is never longer than the input.
  dest->assign(source.size() + 1, '\0');
  dest->resize(Decode(source, dest->data(), errors));
}

void UnescapeText(const std::string& source, std::string* dest) {
  UnescapeText(source, dest, nullptr);
}

// Without a list, errors are logged.
std::string UnescapeText(const std::string& source) {
  std::string dest;
  UnescapeText(source, &dest, nullptr);
  return dest;
}

void BackslashEscape(absl::string_view text, char c, std::string* out) {
  Escape(
      text, [c](char x) { return x == c; }, out);
}

void BackslashEscape(absl::string_view text, const CharSet& set,
                     std::string* out) {
  Escape(
      text, [&set](char x) { return set.Contains(x); }, out);
}

void BackslashUnescape(absl::string_view text, char c, std::string* out) {
  Unescape(
      text, [c](char x) { return x == c; }, out);
}

void BackslashUnescape(absl::string_view text, const CharSet& set,
                       std::string* out) {
  Unescape(
      text, [&set](char x) { return set.Contains(x); }, out);
}

int32_t FindFirstUnescaped(absl::string_view text, char c) {
  // The run-counting rule applies only when the target is the backslash itself.
  return FindUnescaped(text, c == '\\', [c](char x) { return x == c; });
}

int32_t FindFirstUnescaped(absl::string_view text, const CharSet& set) {
  // For a set, the rule applies when the set contains the backslash.
  return FindUnescaped(text, set.Contains('\\'),
                       [&set](char x) { return set.Contains(x); });
}

// One to four bytes by range, with no validity check (0xD800 is encoded like any value). For
// example 0xE9 is below 0x800, so it gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
int32_t EncodeUTF8Char(char* output, uint32_t c) {
  if (c < 0x80) {
    output[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    output[0] = static_cast<char>(0xC0 | (c >> 6));
    output[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c <= 0xFFFF) {
    output[0] = static_cast<char>(0xE0 | (c >> 12));
    output[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    output[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  output[0] = static_cast<char>(0xF0 | (c >> 18));
  output[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  output[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  output[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// absl::Base64Escape replaces the contents of out rather than appending, and the padding is then
// stripped: "a" gives "YQ==" and ends as "YQ".
void Base64EscapeUnpadded(const unsigned char* bytes, size_t length,
                          std::string* out) {
  absl::Base64Escape(
      absl::string_view(reinterpret_cast<const char*>(bytes), length), out);
  while (!out->empty() && out->back() == '=') out->pop_back();
}

}  // namespace strings
