#ifndef ORVIK_INVALIDATIONS_SECRET_REDACTION_H_
#define ORVIK_INVALIDATIONS_SECRET_REDACTION_H_

#include <cstddef>
#include <string>

namespace orvik::invalidations::internal {

// `text` with the values of its "token" and "security_token" members
// replaced by "<Redacted>", for log lines that quote a reply: the logger
// scrubs credentials in URL and header form, not inside JSON. Works on any
// text, well-formed JSON or not.
std::string RedactSecretJsonMembers(const std::string& text);

// The most of a reply that a log line quotes.
inline constexpr size_t kMaxLoggedReplyBytes = 1024;

// `reply` as a log line may quote it: secret members redacted, and cut to
// its first kMaxLoggedReplyBytes bytes, with the count of the bytes left
// out, so that a large reply cannot flood the log.
std::string ReplyForLog(const std::string& reply);

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_SECRET_REDACTION_H_
