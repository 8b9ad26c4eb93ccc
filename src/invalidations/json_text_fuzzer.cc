// Parses arbitrary text as a messaging reply is parsed, reads members of the
// result as the replies' readers do, and redacts it as their log lines do.

#include <cstddef>
#include <cstdint>
#include <string>

#include "invalidations/json_text.h"
#include "invalidations/secret_redaction.h"
#include "json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value value;
  if (orvik::invalidations::internal::ParseJsonText(text, &value)) {
    std::string member;
    for (const char* name : {"token", "vexo_id", "security_token"}) {
      orvik::invalidations::internal::GetJsonMemberText(value, name, &member);
    }
  }
  orvik::invalidations::internal::RedactSecretJsonMembers(text);
  return 0;
}
