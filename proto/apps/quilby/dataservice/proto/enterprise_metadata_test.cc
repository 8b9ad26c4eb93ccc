/*
 * Checks the enterprise metadata schema against its golden copy, then pins wire behaviour the
 * golden text does not show. Repeated integers are re-encoded unpacked. Closed enumerations set
 * aside values they refuse. Required fields decide whether messages count as initialised.
 */
#include <string>

#include "apps/quilby/dataservice/proto/enterprise_metadata.pb.h"
#include "gtest/gtest.h"
#include "testing/schema_golden.h"

namespace orvik::schema_testing {
namespace {

using namespace std::string_literals;
using quilby::ds::AppliedCategoriesResponse;
using quilby::ds::AttributeValue;
using quilby::ds::BooleanSpec;
using quilby::ds::CategoryAttributeValueDelta;
using quilby::ds::CategoryMetadataDeltaResponse;
using quilby::ds::ChangeCategoryLinksResponse;
using quilby::ds::IntegerSpec;
using quilby::ds::TextListSpec;
using quilby::ds::TextSpec;

TEST(EnterpriseMetadataSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden(
      "apps/quilby/dataservice/proto/enterprise_metadata.proto");
}

// Repeated integers are read packed and written one entry each.
TEST(EnterpriseMetadataWireTest, IntegerListsAreWrittenUnpacked) {
  AttributeValue value;
  // Field 12 arrives packed (tag 0x62, length 2, values 1 and 2) and leaves as tag 0x60, once per
  // value.
  ASSERT_TRUE(value.ParseFromString("\x62\x02\x01\x02"s));
  EXPECT_EQ(value.SerializeAsString(), "\x60\x01\x60\x02"s);

  CategoryAttributeValueDelta delta;
  // Two packed runs, field 12 (0x62) and field 13 (0x6a), each come out as one varint record
  // (0x60, 0x68).
  ASSERT_TRUE(delta.ParseFromString("\x62\x01\x01\x6a\x01\x02"s));
  EXPECT_EQ(delta.SerializeAsString(), "\x60\x01\x68\x02"s);

  IntegerSpec integer_limits;
  // Three packed values in field 3 (0x1a) become three field 3 varint records (0x18).
  ASSERT_TRUE(integer_limits.ParseFromString("\x1a\x03\x01\x02\x03"s));
  EXPECT_EQ(integer_limits.SerializeAsString(), "\x18\x01\x18\x02\x18\x03"s);
}

TEST(EnterpriseMetadataWireTest, RefusedEnumValuesAreKeptAside) {
  AttributeValue value;
  // 13 in field 4 is refused. The known string field 1 is written first and the refused 13 after
  // it.
  ASSERT_TRUE(value.ParseFromString("\x20\x0d\x0a\x01n"s));
  EXPECT_FALSE(value.has_value_type());
  EXPECT_EQ(value.SerializeAsString(), "\x0a\x01n\x20\x0d"s);

  // Each filter's operator accepts its own values only.
  TextSpec text;
  // 3 in field 2 reads as STARTS_WITH in TextSpec but is refused by TextListSpec, whose refused
  // value then trails the empty field 3 on output.
  ASSERT_TRUE(text.ParseFromString("\x10\x03"s));
  EXPECT_EQ(text.operator_(), TextSpec::STARTS_WITH);
  TextListSpec text_list;
  ASSERT_TRUE(text_list.ParseFromString("\x10\x03\x1a\x00"s));
  EXPECT_FALSE(text_list.has_operator_());
  EXPECT_EQ(text_list.SerializeAsString(), "\x1a\x00\x10\x03"s);

  // Only the low 32 bits are tested: 2^32 + 1 reads as EQUALS.
  BooleanSpec boolean;
  ASSERT_TRUE(boolean.ParseFromString("\x10\x81\x80\x80\x80\x10"s));
  // So EQUALS must be the value 1.
  EXPECT_EQ(boolean.operator_(), BooleanSpec::EQUALS);
}

TEST(EnterpriseMetadataWireTest, RequiredFieldsDecideInitialisation) {
  AppliedCategoriesResponse applied;
  // ParsePartial skips the required-field check, so the refused status 0 still parses. Status
  // stays unset and IsInitialized fails until set_status.
  ASSERT_TRUE(applied.ParsePartialFromString("\x08\x00"s));
  EXPECT_FALSE(applied.has_status());
  EXPECT_FALSE(applied.IsInitialized());
  applied.set_status(quilby::ds::SUCCESS);
  EXPECT_TRUE(applied.IsInitialized());

  CategoryMetadataDeltaResponse deltas;
  EXPECT_TRUE(deltas.IsInitialized());
  // An empty list needs nothing, but each added delta needs its type before the holder counts as
  // initialised.
  deltas.add_category_metadata();
  EXPECT_FALSE(deltas.IsInitialized());
  deltas.mutable_category_metadata(0)->set_type(quilby::ds::INSERT);
  EXPECT_TRUE(deltas.IsInitialized());

  // The shared space is an item, which needs its id.
  ChangeCategoryLinksResponse links;
  EXPECT_TRUE(links.IsInitialized());
  // Creating the submessage marks it present, so its required id is now checked.
  links.mutable_team_quilby();
  EXPECT_FALSE(links.IsInitialized());
  links.mutable_team_quilby()->set_id("tq");
  EXPECT_TRUE(links.IsInitialized());
}

}  // namespace
}  // namespace orvik::schema_testing
