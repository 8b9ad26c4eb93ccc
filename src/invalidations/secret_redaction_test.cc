#include "invalidations/secret_redaction.h"

#include <string>

#include "gtest/gtest.h"

namespace orvik::invalidations::internal {
namespace {

TEST(RedactSecretJsonMembersTest, HidesTokenValuesOnly) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {R"({"token": "abc", "n": 1})", R"({"token": "<Redacted>", "n": 1})"},
      {R"({"security_token":"s\"x","vexo_id":"42"})",
       R"({"security_token":"<Redacted>","vexo_id":"42"})"},
      {"{'token': 'abc'}", "{'token': '<Redacted>'}"},
      {R"({"token": 12345})", R"({"token": <Redacted>})"},
      {R"({"token": ""})", R"({"token": ""})"},
      {R"({"my_token": "abc", "tokens": "x"})",
       R"({"my_token": "abc", "tokens": "x"})"},
      {R"({"token": "unterminated)", R"({"token": "<Redacted>)"},
      {R"("token")", R"("token")"},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactSecretJsonMembers(c.text), c.redacted) << c.text;
  }
}

}  // namespace
}  // namespace orvik::invalidations::internal
