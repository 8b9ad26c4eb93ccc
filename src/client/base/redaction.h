#ifndef CLIENT_BASE_REDACTION_H_
#define CLIENT_BASE_REDACTION_H_

#include <cstddef>

namespace orvik {

// Overwrites, in place, every credential in text[0, length) with
// "<Redacted>" cut or padded with spaces to the credential's own length, so
// the text keeps its length. A credential is what follows one of
//   access_token=  refresh_token=  client_secret=  client_id=  token=
//   [Aa]uthorization: <scheme>   (scheme Bearer, OAuth, checkin or VidLogin,
//                                 first letter in either case)
// after any whitespace, up to the next '&', whitespace or the end. A keyword
// with no value changes nothing. Runs in time linear in `length`, however
// long the secrets are.
void RedactCredentials(char* text, size_t length);

}  // namespace orvik

#endif  // CLIENT_BASE_REDACTION_H_
