/*
 * Checks, case by case, which token members RedactSecretJsonMembers redacts and which it leaves
 * alone, and that ReplyForLog redacts before it bounds a reply.
 */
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
  // The cases cover double and single quotes, an escaped quote in a value, a bare number, an empty
  // value kept, keys that only contain "token", an unterminated value running to the end, a key
  // with no colon, and text with no key.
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
    // Streaming the input names the failing case.
    EXPECT_EQ(RedactSecretJsonMembers(c.text), c.redacted) << c.text;
  }
}

TEST(ReplyForLogTest, RedactsAndBoundsTheReply) {
  EXPECT_EQ(ReplyForLog(R"({"token": "abc"})"), R"({"token": "<Redacted>"})");
  const std::string whole(kMaxLoggedReplyBytes, 'x');
  EXPECT_EQ(ReplyForLog(whole), whole);
  EXPECT_EQ(ReplyForLog(whole + "yz"), whole + "... (2 more bytes)");
  // A secret beyond the cut is redacted, not merely cut off half-way.
  const std::string late_secret =
      std::string(kMaxLoggedReplyBytes - 12, ' ') + R"({"token": "abcdefgh"})";
  // After the 1012 bytes of padding, only 12 bytes of the member fall before the cut, so the cut
  // lands inside it.
  EXPECT_EQ(ReplyForLog(late_secret).find("abc"), std::string::npos);
}

}  // namespace
}  // namespace orvik::invalidations::internal
