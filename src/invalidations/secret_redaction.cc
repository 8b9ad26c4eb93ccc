/*
 * Hides credential values in text that a log line quotes. RedactSecretJsonMembers makes one pass
 * over the text. It copies the text through and swaps the value of each token member for a marker.
 * ReplyForLog runs that on the whole reply before cutting it to a bounded length, so redaction
 * sees every member before anything is dropped.
 */
#include "invalidations/secret_redaction.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace orvik::invalidations::internal {

std::string RedactSecretJsonMembers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char quote = text[at];
    if (quote != '"' && quote != '\'') continue;
    size_t key_end = std::string::npos;
    for (const char* key : {"token", "security_token"}) {
      const size_t length = std::strlen(key);
      // The key must sit directly between two equal quote characters, so "my_token" and "tokens"
      // never match. "security_token" fails the "token" test at its first character.
      if (text.compare(at + 1, length, key) == 0 &&
          at + 1 + length < text.size() && text[at + 1 + length] == quote) {
        key_end = at + 2 + length;
        break;
      }
    }
    if (key_end == std::string::npos) continue;
    size_t pos = key_end;
    while (pos < text.size() &&
           std::isspace(static_cast<unsigned char>(text[pos])))
      ++pos;
    if (pos >= text.size() || text[pos] != ':') continue;
    ++pos;
    while (pos < text.size() &&
           std::isspace(static_cast<unsigned char>(text[pos])))
      ++pos;
    // A key and colon at the very end leave no value, and no later key can follow.
    if (pos >= text.size()) break;
    size_t value_start = pos;
    size_t value_end = pos;
    if (text[pos] == '"' || text[pos] == '\'') {
      const char value_quote = text[pos];
      value_start = pos + 1;
      value_end = value_start;
      while (value_end < text.size() && text[value_end] != value_quote) {
        // A backslash skips the character after it, so \" does not end the value. This can step
        // one past the end, hence the clamp.
        value_end += text[value_end] == '\\' ? 2 : 1;
      }
      value_end = std::min(value_end, text.size());
    } else {
      while (value_end < text.size() &&
             std::strchr(",}] \t\r\n", text[value_end]) == nullptr) {
        ++value_end;
      }
    }
    // An empty value, as in "token": "", is left as it is.
    if (value_end == value_start) continue;
    out.append(text, copied, value_start - copied);
    out.append("<Redacted>");
    copied = value_end;
    // value_end is the closing quote or the delimiter, which is copied later from `copied`; the
    // loop's ++at resumes scanning just past it.
    at = value_end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::string ReplyForLog(const std::string& reply) {
  std::string text = RedactSecretJsonMembers(reply);
  if (text.size() <= kMaxLoggedReplyBytes) return text;
  // For example, a reply 1026 bytes long after redaction keeps 1024 bytes and ends with "... (2
  // more bytes)".
  const size_t left_out = text.size() - kMaxLoggedReplyBytes;
  text.resize(kMaxLoggedReplyBytes);
  text += "... (" + std::to_string(left_out) + " more bytes)";
  return text;
}

}  // namespace orvik::invalidations::internal
