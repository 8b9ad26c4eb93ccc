/*
 * Checks the promotion schema through its descriptors and on the wire. The file holds a single
 * message, PromotionItem, whose one required enum field decides whether the message counts as
 * initialised. Its closed enum moves a refused number into the unknown fields instead of the
 * field.
 */
#include <string>

#include "apps/quilby/dataservice/proto/promotion.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "java/com/korvane/apps/tavmo/tavmo.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;
using quilby::ds::PromotionItem;

TEST(PromotionSchemaTest, FileShape) {
  const auto* file = FindFile("apps/quilby/dataservice/proto/promotion.proto");
  ExpectFileShape(file, {"quilby.ds",
                         "proto2",
                         {"java/com/korvane/apps/tavmo/tavmo.proto"}});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(PromotionSchemaTest, Fields) {
  const auto* message = PromotionItem::descriptor();
  // The generate_xid option comes from the tavmo import that FileShape checks.
  EXPECT_TRUE(message->options().GetExtension(tavmo::generate_xid));
  EXPECT_EQ(message->nested_type_count(), 0);
  ASSERT_EQ(message->enum_type_count(), 1);
  ExpectFields(message, {{1, "type", FieldDescriptor::LABEL_REQUIRED,
                          FieldDescriptor::TYPE_ENUM,
                          "quilby.ds.PromotionItem.Type"}});
}

TEST(PromotionSchemaTest, TypeValues) {
  ExpectEnumValues(PromotionItem::Type_descriptor(),
                   {{"UNSPECIFIED_PROMOTION_TYPE", 0},
                    {"ITEMSUGGEST_PRIORITY_HAS_WORKSPACE", 1}});
}

TEST(PromotionWireTest, TypeIsRequired) {
  PromotionItem item;
  // A fresh item is uninitialised because its only field is required and unset.
  EXPECT_FALSE(item.IsInitialized());
  item.set_type(PromotionItem::UNSPECIFIED_PROMOTION_TYPE);
  EXPECT_TRUE(item.IsInitialized());
  // Setting the field to its zero value still writes it, because a proto2 required field has
  // presence: tag 0x08 (field 1, varint), then 0x00. The explicit length keeps the NUL byte.
  EXPECT_EQ(item.SerializeAsString(), std::string("\x08\x00", 2));
}

// A refused type leaves the required field unset, so the message is not
// initialised, yet the number survives among the unknown fields.
TEST(PromotionWireTest, UndeclaredTypeIsKeptAsideAndLeavesTypeMissing) {
  const std::string wire("\x08\x02");
  PromotionItem item;
  // ParsePartial is needed because 2 is outside Type's values 0 and 1, so the required field stays
  // unset and a full parse would fail.
  ASSERT_TRUE(item.ParsePartialFromString(wire));
  EXPECT_FALSE(item.has_type());
  EXPECT_FALSE(item.IsInitialized());
  // The partial writer skips the required check and writes the kept unknown field back unchanged.
  EXPECT_EQ(item.SerializePartialAsString(), wire);
}

}  // namespace
}  // namespace orvik::schema_testing
