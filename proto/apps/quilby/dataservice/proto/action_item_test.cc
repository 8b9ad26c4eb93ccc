/*
 * Checks the generated ActionItem schema against expected facts, then pins how an undeclared Type
 * number behaves on the wire. The schema tests read descriptors through the descriptor test
 * helpers: the file's package, syntax and single import, its one top-level message with two
 * optional fields, and the three values of the nested Type enumeration. The wire test parses raw
 * bytes, then writes them back out.
 */
#include <string>

#include "apps/quilby/dataservice/proto/action_item.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;
using quilby::ds::ActionItem;

TEST(ActionItemSchemaTest, FileShape) {
  const auto* file =
      FindFile("apps/quilby/dataservice/proto/action_item.proto");
  ExpectFileShape(file, {"quilby.ds",
                         "proto2",
                         {"java/com/korvane/apps/tavmo/tavmo.proto"}});
  // Stops the test here so the count checks below never dereference a missing file.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(ActionItemSchemaTest, Fields) {
  const auto* message = ActionItem::descriptor();
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  EXPECT_EQ(message->nested_type_count(), 0);
  ASSERT_EQ(message->enum_type_count(), 1);
  constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
  ExpectFields(message, {{1, "id", kOptional, FieldDescriptor::TYPE_STRING},
                         {2, "type", kOptional, FieldDescriptor::TYPE_ENUM,
                          "quilby.ds.ActionItem.Type"}});
}

TEST(ActionItemSchemaTest, TypeValues) {
  ExpectEnumValues(ActionItem::Type_descriptor(), {{"MENTION", 0},
                                                   {"SUGGESTION", 1},
                                                   {"ASSIGNMENT", 2}});
}

TEST(ActionItemWireTest, UndeclaredTypeIsKeptAside) {
  // Tag 0x10 is field 2 (type) as a varint, and 3 is one past ASSIGNMENT = 2, the last declared
  // Type value.
  const std::string wire("\x10\x03");
  ActionItem item;
  ASSERT_TRUE(item.ParseFromString(wire));
  // The closed enumeration refuses 3. So type stays unset and reads as its default MENTION (0),
  // while the raw field is kept as unknown and written back unchanged.
  EXPECT_FALSE(item.has_type());
  EXPECT_EQ(item.type(), ActionItem::MENTION);
  EXPECT_EQ(item.SerializeAsString(), wire);
}

}  // namespace
}  // namespace orvik::schema_testing
