#include "client/base/redaction.h"

#include <cstring>
#include <string_view>

namespace orvik {
namespace {

constexpr std::string_view kReplacement = "<Redacted>";

// Parameters whose value is a secret, without their '='. "token" also
// covers access_token, refresh_token and the subscriber and registration
// tokens that requests carry in their URLs: every one of them ends in
// "token=", and the secret after it is the same.
constexpr std::string_view kSecretParameters[] = {
    "token",
    "client_secret",
    "client_id",
};

// The authorisation header without its first letter, which may be in
// either case, and without its ':'.
constexpr std::string_view kAuthorizationHeader = "uthorization";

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

bool EndsAt(std::string_view text, size_t end, std::string_view word) {
  return end >= word.size() &&
         text.compare(end - word.size(), word.size(), word) == 0;
}

bool StartsAt(std::string_view text, size_t pos, std::string_view word) {
  return text.size() - pos >= word.size() &&
         text.compare(pos, word.size(), word) == 0;
}

size_t SkipSpaces(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// Whether a secret parameter ends at the '=' at `equals`.
bool IsSecretParameter(std::string_view text, size_t equals) {
  for (std::string_view parameter : kSecretParameters) {
    if (EndsAt(text, equals, parameter)) return true;
  }
  return false;
}

// When the ':' at `colon` ends an authorisation header that names one of
// the schemes, returns true and sets `*keyword_end` to the position right
// after the scheme.
bool IsAuthorization(std::string_view text, size_t colon, size_t* keyword_end) {
  if (!EndsAt(text, colon, kAuthorizationHeader) ||
      colon < kAuthorizationHeader.size() + 1 ||
      ToLower(text[colon - kAuthorizationHeader.size() - 1]) != 'a') {
    return false;
  }
  const size_t scheme = SkipSpaces(text, colon + 1);
  if (scheme == text.size()) return false;
  for (const Scheme& candidate : kSchemes) {
    if (ToLower(text[scheme]) == candidate.first_letter &&
        StartsAt(text, scheme + 1, candidate.rest)) {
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

// Collects the secrets that follow keywords, in order, and overwrites their
// union. Keywords are looked for in the original text, also inside secrets
// already found (a value may itself hold a keyword and a further secret), so
// a run of secret text is overwritten only once the search has moved past
// it.
class SecretRuns {
 public:
  SecretRuns(char* text, size_t length) : text_(text), view_(text, length) {}

  // Adds the secret that follows a keyword ending at `keyword_end`.
  void AddAfter(size_t keyword_end) {
    const size_t begin = SkipSpaces(view_, keyword_end);
    // Secrets begin in ascending order, so the delimiter found for the
    // previous one also ends every secret that begins before it: each
    // character is scanned once, however many keywords a secret holds.
    if (begin > delimiter_) {
      delimiter_ = begin;
      while (delimiter_ < view_.size() &&
             !IsSecretDelimiter(view_[delimiter_])) {
        ++delimiter_;
      }
    }
    const size_t end = delimiter_;
    if (begin == end) return;
    if (run_end_ != 0 && begin <= run_end_) {
      if (end > run_end_) run_end_ = end;
      return;
    }
    FlushBefore(view_.size());
    run_begin_ = begin;
    run_end_ = end;
  }

  // Overwrites the pending run when it ends at or before `pos`, where the
  // search has arrived.
  void FlushBefore(size_t pos) {
    if (run_end_ == 0 || run_end_ > pos) return;
    Overwrite(text_ + run_begin_, run_end_ - run_begin_);
    run_begin_ = run_end_ = 0;
  }

 private:
  char* const text_;
  const std::string_view view_;
  // The pending run of secret text, [run_begin_, run_end_); empty while
  // run_end_ is 0 (a secret never ends at position 0).
  size_t run_begin_ = 0;
  size_t run_end_ = 0;
  // The first delimiter at or after the last secret's beginning.
  size_t delimiter_ = 0;
};

// The position of the next `c` in text[from, length), or `length`.
size_t Find(const char* text, size_t from, size_t length, char c) {
  if (from >= length) return length;
  const void* found = std::memchr(text + from, c, length - from);
  return found != nullptr
             ? static_cast<size_t>(static_cast<const char*>(found) - text)
             : length;
}

}  // namespace

void RedactCredentials(char* text, size_t length) {
  const std::string_view view(text, length);
  SecretRuns secrets(text, length);
  // Every keyword ends in '=' or ':', which ordinary text has few of, so
  // the search jumps from one of those to the next.
  size_t next_equals = Find(text, 0, length, '=');
  size_t next_colon = Find(text, 0, length, ':');
  while (next_equals < length || next_colon < length) {
    size_t keyword_end;
    bool found;
    if (next_equals < next_colon) {
      secrets.FlushBefore(next_equals);
      found = IsSecretParameter(view, next_equals);
      keyword_end = next_equals + 1;
      next_equals = Find(text, next_equals + 1, length, '=');
    } else {
      secrets.FlushBefore(next_colon);
      found = IsAuthorization(view, next_colon, &keyword_end);
      next_colon = Find(text, next_colon + 1, length, ':');
    }
    if (found) secrets.AddAfter(keyword_end);
  }
  secrets.FlushBefore(length);
}

}  // namespace orvik
