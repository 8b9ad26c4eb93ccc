/*
 * Tests for the search v2beta2 common resources. The schema is handed by path to the golden check.
 * Hand-built wire bytes and merged messages then probe how the Value and Filter oneofs behave. A
 * recursion test builds Filter trees of a chosen depth through NestedFilterBytes, and a loop hands
 * named string fields to the UTF-8 helper. Each test builds its own messages, so no test depends
 * on another's state.
 */
#include <string>

#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "korvane/apps/search/v2beta2/common_resources.pb.h"
#include "testing/descriptor_test_util.h"
#include "testing/schema_golden.h"
#include "testing/utf8_test_util.h"

namespace korvane::apps::search::v2beta2 {
namespace {

using google::protobuf::UnknownFieldSet;
using orvik::schema_testing::ExpectInvalidUtf8Refused;
using orvik::schema_testing::ExpectSchemaMatchesGolden;
using orvik::schema_testing::WireBytes;

TEST(CommonResourcesSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden(
      "korvane/apps/search/v2beta2/common_resources.proto");
}

TEST(CommonResourcesSchemaTest, LaterOneofMemberOnTheWireReplacesTheEarlier) {
  UnknownFieldSet fields;
  // Field 1 (string_value) comes first and field 2 (integer_value) second, so the parser sees two
  // members of one oneof; the later one clears the earlier, which is why string_value reads back
  // as the empty default.
  fields.AddLengthDelimited(1, "text");
  fields.AddVarint(2, 0);
  Value value;
  ASSERT_TRUE(value.ParseFromString(WireBytes(fields)));
  EXPECT_EQ(value.value_case(), Value::kIntegerValue);
  EXPECT_EQ(value.string_value(), "");

  // A member holding its zero value is still the set member, and written.
  std::string wire;
  ASSERT_TRUE(value.SerializeToString(&wire));
  // 0x10 is field 2 with the varint wire type (2 << 3 | 0), followed by the value byte 0.
  EXPECT_EQ(wire, std::string("\x10\x00", 2));
}

TEST(CommonResourcesSchemaTest, MergeSwitchesTheFilterToTheSourcesMember) {
  Filter target;
  target.mutable_value_filter()->set_operator_name("size");
  Filter source;
  source.mutable_composite_filter()->set_logic_operator(
      Filter::CompositeFilter::OR);
  source.mutable_composite_filter()->add_sub_filters();

  // Merging a source whose oneof holds composite_filter drops the target's value_filter rather
  // than keeping both; the empty sub filter added above still counts, so the size is 1.
  target.MergeFrom(source);

  EXPECT_EQ(target.filter_case(), Filter::kCompositeFilter);
  EXPECT_EQ(target.composite_filter().logic_operator(),
            Filter::CompositeFilter::OR);
  EXPECT_EQ(target.composite_filter().sub_filters_size(), 1);
}

// A filter `steps` composite levels deep; each step is two nested messages.
std::string NestedFilterBytes(int steps) {
  Filter root;
  Filter* node = &root;
  for (int i = 0; i < steps; ++i) {
    // Each pass descends Filter to CompositeFilter to a new Filter, so after steps passes the leaf
    // ValueFilter sits 2 * steps + 2 messages deep.
    node = node->mutable_composite_filter()->add_sub_filters();
  }
  node->mutable_value_filter()->set_operator_name("leaf");
  return root.SerializeAsString();
}

TEST(CommonResourcesSchemaTest, FilterTreesParseWithinTheRecursionBudgetOnly) {
  // 40 steps gives 82 nested messages and 60 gives 122, and the parser's nesting limit falls
  // between them. Re-serializing the parsed tree to identical bytes shows that nothing was cut
  // off.
  const std::string within = NestedFilterBytes(40);
  Filter parsed;
  ASSERT_TRUE(parsed.ParseFromString(within));
  EXPECT_EQ(parsed.SerializeAsString(), within);

  // The same object is reused, but a failed parse is judged by the return value alone, not by what
  // parsed holds afterwards.
  EXPECT_FALSE(parsed.ParseFromString(NestedFilterBytes(60)));
}

TEST(CommonResourcesSchemaTest, NamedTextFieldsAreCheckedAsUtf8) {
  // Each entry is a fully qualified field name, with nested types joined by dots as in
  // Filter.ValueFilter; a string field left off this list is not checked here.
  for (const char* name : {
           "korvane.apps.search.v2beta2.PlexoPrincipal.plexo_user_email",
           "korvane.apps.search.v2beta2.Principal.group_resource_name",
           "korvane.apps.search.v2beta2.LocationValue.formatted_address",
           "korvane.apps.search.v2beta2.ItemLink.link_label",
           "korvane.apps.search.v2beta2.EnumValues.values",
           "korvane.apps.search.v2beta2.HtmlValues.values",
           "korvane.apps.search.v2beta2.NamedProperty.name",
           "korvane.apps.search.v2beta2.Value.string_value",
           "korvane.apps.search.v2beta2.Filter.ValueFilter.operator_name",
           "korvane.apps.search.v2beta2.FilterOptions.object_type",
           "korvane.apps.search.v2beta2.FieldViolation.description",
           "korvane.apps.search.v2beta2.Source.name",
           "korvane.apps.search.v2beta2.DebugOptions.optq_params",
       }) {
    ExpectInvalidUtf8Refused(name);
  }
}

}  // namespace
}  // namespace korvane::apps::search::v2beta2
