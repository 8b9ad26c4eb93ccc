#include "client/base/redaction.h"

#include <string>

#include "gtest/gtest.h"

namespace orvik {
namespace {

std::string Redacted(std::string text) {
  RedactCredentials(text.data(), text.size());
  return text;
}

struct RedactionCase {
  const char* input;
  const char* expected;
};

TEST(RedactionTest, Table) {
  const RedactionCase cases[] = {
      {"", ""},
      {"nothing to hide", "nothing to hide"},
      // Short secrets get a cut replacement; the delimiter stays.
      {"a?access_token=abc&b=1", "a?access_token=<Re&b=1"},
      {"client_id=x", "client_id=<"},
      {"client_secret=0123456789", "client_secret=<Redacted>"},
      // Long ones are padded with spaces, and the rest of the text follows.
      {"refresh_token=abcdefghijklmnopqrstuvwxyz and more",
       "refresh_token=<Redacted>                 and more"},
      {"Authorization: Bearer 0123456789abcdef",
       "Authorization: Bearer <Redacted>      "},
      {"authorization:bearer\t xyz", "authorization:bearer\t <Re"},
      // Whitespace after the keyword is skipped, not counted.
      {"access_token=   abcd", "access_token=   <Red"},
      // Two credentials in one line.
      {"access_token=abcdefghijkl&client_secret=xyz",
       "access_token=<Redacted>  &client_secret=<Re"},
      // A keyword with no value changes nothing.
      {"client_id=", "client_id="},
      {"client_id=&x=1", "client_id=&x=1"},
      {"client_id= ", "client_id= "},
      {"Authorization: Bearer", "Authorization: Bearer"},
      {"Authorization:", "Authorization:"},
      // Secrets end at any whitespace.
      {"token=ab\ncd", "token=<R\ncd"},
      {"token=ab\rcd", "token=<R\rcd"},
      // A keyword inside a secret is part of that secret, and the secret
      // that follows it is scrubbed as well: the union of both is replaced.
      {"access_token=access_token=x", "access_token=<Redacted>    "},
      {"client_id= Authorization: Bearer SECRET",
       "client_id= <Redacted>     Bearer <Redac"},
      {"token=xAuthorization: Bearer SECRET",
       "token=<Redacted>      Bearer <Redac"},
      {"token=a:b&client_id=c", "token=<Re&client_id=<"},
      // The other schemes this client sends, and its URL tokens.
      {"Authorization: OAuth ya29.abcde", "Authorization: OAuth <Redacted>"},
      {"Authorization: checkin 123:456 789",
       "Authorization: checkin <Redact 789"},
      {"Authorization: VidLogin 1:2", "Authorization: VidLogin <Re"},
      {"/rel/topics/?subscriber_token=S1", "/rel/topics/?subscriber_token=<R"},
      {"/zpm/connect/bind?token=abcd", "/zpm/connect/bind?token=<Red"},
      // Other schemes and look-alikes are left alone.
      {"Authorization: Basic abc", "Authorization: Basic abc"},
      {"Authorisation: Bearer abc", "Authorisation: Bearer abc"},
      {"ACCESS_TOKEN=abc", "ACCESS_TOKEN=abc"},
  };
  for (const RedactionCase& c : cases) {
    EXPECT_EQ(Redacted(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(RedactionTest, LongSecretsKeepTheLength) {
  for (size_t length : {11u, 100u * 1024u}) {
    const std::string secret(length, 'k');
    const std::string text = "x access_token=" + secret + "&tail";
    const std::string redacted = Redacted(text);
    EXPECT_EQ(redacted.size(), text.size());
    EXPECT_EQ(redacted, "x access_token=<Redacted>" +
                            std::string(length - 10, ' ') + "&tail");
  }
}

TEST(RedactionTest, StopsAtTheGivenLength) {
  std::string text = "token=abc";
  RedactCredentials(text.data(), 7);  // only "token=a" is in range
  EXPECT_EQ(text, "token=<bc");
}

}  // namespace
}  // namespace orvik
