#ifndef ORVIK_INVALIDATIONS_SECRET_REDACTION_H_
#define ORVIK_INVALIDATIONS_SECRET_REDACTION_H_

#include <string>

namespace orvik::invalidations::internal {

// `text` with the values of its "token" and "security_token" members
// replaced by "<Redacted>", for log lines that quote a reply: the logger
// scrubs credentials in URL and header form, not inside JSON. Works on any
// text, well-formed JSON or not.
std::string RedactSecretJsonMembers(const std::string& text);

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_SECRET_REDACTION_H_
