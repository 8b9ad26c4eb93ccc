/*
 * Tests for the v2beta2 query resources: the schema goes to the golden check, raw wire bytes and a
 * zero-valued member exercise the SearchResult and ResultCounts oneofs, and a list of string
 * fields goes to the UTF-8 helper. Each test builds its own messages.
 */
#include <string>

#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "korvane/apps/search/v2beta2/query_resources.pb.h"
#include "testing/descriptor_test_util.h"
#include "testing/schema_golden.h"
#include "testing/utf8_test_util.h"

namespace korvane::apps::search::v2beta2 {
namespace {

using google::protobuf::UnknownFieldSet;
using orvik::schema_testing::ExpectInvalidUtf8Refused;
using orvik::schema_testing::ExpectSchemaMatchesGolden;
using orvik::schema_testing::WireBytes;

TEST(QueryResourcesSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden(
      "korvane/apps/search/v2beta2/query_resources.proto");
}

TEST(QueryResourcesSchemaTest, LaterContentMemberOnTheWireWins) {
  UnknownFieldSet fields;
  // person (field 5) is written before document_metadata (field 4); wire order, not field number,
  // decides the winner, so the later, lower-numbered member is kept.
  fields.AddLengthDelimited(5, "");  // person
  fields.AddLengthDelimited(4, "");  // document_metadata
  SearchResult result;
  ASSERT_TRUE(result.ParseFromString(WireBytes(fields)));
  EXPECT_EQ(result.content_case(), SearchResult::kDocumentMetadata);
  EXPECT_FALSE(result.has_person());
}

TEST(QueryResourcesSchemaTest, ACountOfZeroStaysTheSetMember) {
  ResultCounts counts;
  // A proto3 scalar inside a oneof has presence, so 0 is still written: 0x10 is field 2 as a
  // varint, then the byte 0x00.
  counts.set_result_count_exact(0);
  const std::string wire = counts.SerializeAsString();
  EXPECT_EQ(wire, std::string("\x10\x00", 2));

  ResultCounts parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  // The parsed copy reports result_count_exact as set even though its value equals the default.
  EXPECT_EQ(parsed.result_count_case(), ResultCounts::kResultCountExact);
}

TEST(QueryResourcesSchemaTest, NamedTextFieldsAreCheckedAsUtf8) {
  for (const char* name : {
           "korvane.apps.search.v2beta2.QueryOptions.search_application_id",
           "korvane.apps.search.v2beta2.PageOptions.start_token",
           "korvane.apps.search.v2beta2.ResultDisplayMetadata."
           "ResultDisplayField.operator_name",
           "korvane.apps.search.v2beta2.DocumentMetadata.object_type",
           "korvane.apps.search.v2beta2.InternalResultInfo.original_url",
           "korvane.apps.search.v2beta2.SearchResult.title",
           "korvane.apps.search.v2beta2.SuggestResult.suggested_query",
           "korvane.apps.search.v2beta2.FacetResult.object_type",
           "korvane.apps.search.v2beta2.SortOptions.operator_name",
           "korvane.apps.search.v2beta2.QueryInterpretation.interpreted_query",
           "korvane.apps.search.v2beta2.ErrorMessage.error_message",
           "korvane.apps.search.v2beta2.ShortAnswer.answer_value",
           "korvane.apps.search.v2beta2.QueryOperator.enum_values",
           "korvane.apps.search.v2beta2.QuerySource.display_name",
       }) {
    ExpectInvalidUtf8Refused(name);
  }
}

}  // namespace
}  // namespace korvane::apps::search::v2beta2
