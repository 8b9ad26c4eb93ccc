/*
 * Tests for the v2beta2 query service schema. They run the golden check and hand a list of request
 * and response text fields to the UTF-8 helper. A third test shows that bad UTF-8 nested deep
 * inside a response fails the parse of the whole response.
 */
#include <string>

#include "google/protobuf/stubs/logging.h"
#include "gtest/gtest.h"
#include "korvane/apps/search/v2beta2/query_service.pb.h"
#include "testing/schema_golden.h"
#include "testing/utf8_test_util.h"

namespace korvane::apps::search::v2beta2 {
namespace {

using orvik::schema_testing::ExpectInvalidUtf8Refused;
using orvik::schema_testing::ExpectSchemaMatchesGolden;

TEST(QueryServiceSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden("korvane/apps/search/v2beta2/query_service.proto");
}

TEST(QueryServiceSchemaTest, NamedTextFieldsAreCheckedAsUtf8) {
  for (const char* name : {
           "korvane.apps.search.v2beta2.SearchRequest.query",
           "korvane.apps.search.v2beta2.SearchResponse.original_query",
           "korvane.apps.search.v2beta2.SuggestRequest.query",
           "korvane.apps.search.v2beta2.SuggestResponse.original_query",
           "korvane.apps.search.v2beta2.ListQuerySourcesResponse."
           "next_page_token",
       }) {
    ExpectInvalidUtf8Refused(name);
  }
}

TEST(QueryServiceSchemaTest, InvalidTextDeepInsideFailsTheWholeResponse) {
  ListQuerySourcesResponse response;
  QuerySource* source = response.add_sources();
  source->add_operators();
  source->add_operators();
  // 0xC3 opens a two-byte UTF-8 sequence with no continuation byte after it, so the third operator
  // holds invalid text while the first two stay empty.
  source->add_operators()->add_enum_values("\xc3");  // a cut-off sequence

  std::string wire;
  {
    // The write goes ahead, with an error line we need not see here.
    google::protobuf::LogSilencer silence;
    wire = response.SerializeAsString();
  }
  ListQuerySourcesResponse parsed;
  // This silencer lasts to the end of the test, so the parse's error line is kept quiet as well.
  google::protobuf::LogSilencer silence;
  // The bad text sits three messages down, in one element of a repeated field, yet it makes
  // ParseFromString return false for the top-level message.
  EXPECT_FALSE(parsed.ParseFromString(wire));
}

}  // namespace
}  // namespace korvane::apps::search::v2beta2
