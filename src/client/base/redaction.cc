#include "client/base/redaction.h"

#include <cstring>
#include <string_view>

namespace orvik {
namespace {

constexpr std::string_view kReplacement = "<Redacted>";

// Parameters whose value is a secret. "token=" also covers the
// subscriber and registration tokens that requests carry in their URLs.
constexpr std::string_view kSecretParameters[] = {
    "access_token=", "refresh_token=", "client_secret=", "client_id=", "token=",
};

constexpr std::string_view kAuthorizationHeader = "uthorization:";

// Authorisation schemes whose credentials this client sends, without their
// first letter, which may be in either case.
struct Scheme {
  char first_letter;
  std::string_view rest;
};
constexpr Scheme kSchemes[] = {
    {'b', "earer"}, {'o', "Auth"}, {'c', "heckin"}, {'v', "idLogin"}};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool IsSecretDelimiter(char c) { return c == '&' || IsSpace(c); }

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool StartsWith(std::string_view text, size_t pos, std::string_view prefix) {
  return text.size() - pos >= prefix.size() &&
         text.compare(pos, prefix.size(), prefix) == 0;
}

size_t SkipSpaces(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// When a keyword starts at `pos`, returns true and sets `*keyword_end` to
// the position right after it.
bool MatchKeyword(std::string_view text, size_t pos, size_t* keyword_end) {
  // Every keyword starts with one of these; most text is rejected here.
  const char first = text[pos];
  if (first != 'a' && first != 'r' && first != 'c' && first != 't' &&
      first != 'A') {
    return false;
  }
  for (std::string_view parameter : kSecretParameters) {
    if (StartsWith(text, pos, parameter)) {
      *keyword_end = pos + parameter.size();
      return true;
    }
  }
  if (ToLower(text[pos]) != 'a' ||
      !StartsWith(text, pos + 1, kAuthorizationHeader)) {
    return false;
  }
  const size_t scheme = SkipSpaces(text, pos + 1 + kAuthorizationHeader.size());
  if (scheme == text.size()) return false;
  for (const Scheme& candidate : kSchemes) {
    if (ToLower(text[scheme]) == candidate.first_letter &&
        StartsWith(text, scheme + 1, candidate.rest)) {
      *keyword_end = scheme + 1 + candidate.rest.size();
      return true;
    }
  }
  return false;
}

void Overwrite(char* secret, size_t length) {
  const size_t kept =
      length < kReplacement.size() ? length : kReplacement.size();
  std::memcpy(secret, kReplacement.data(), kept);
  std::memset(secret + kept, ' ', length - kept);
}

}  // namespace

void RedactCredentials(char* text, size_t length) {
  const std::string_view view(text, length);
  size_t pos = 0;
  while (pos < length) {
    size_t keyword_end;
    if (!MatchKeyword(view, pos, &keyword_end)) {
      ++pos;
      continue;
    }
    const size_t secret_begin = SkipSpaces(view, keyword_end);
    size_t secret_end = secret_begin;
    while (secret_end < length && !IsSecretDelimiter(text[secret_end])) {
      ++secret_end;
    }
    Overwrite(text + secret_begin, secret_end - secret_begin);
    // The delimiter that ended the secret may itself start the next search.
    pos = secret_end;
  }
}

}  // namespace orvik
