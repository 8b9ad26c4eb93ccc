/*
 * Checks visibility.proto: the fields and reserved ranges of Visibility and VisibilityRule, and
 * that both messages are labelled through message_visibility. It also checks six extensions that
 * share one field number, each on a different descriptor options type and each typed
 * VisibilityRule. http_test reads field_visibility from this file to check which HttpRule fields
 * are labelled.
 */
#include <initializer_list>
#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "korvane/api/visibility.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::api {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFields;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::ExpectReservedRanges;
using orvik::schema_testing::FindFile;

constexpr char kPath[] = "korvane/api/visibility.proto";
constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kString = FieldDescriptor::TYPE_STRING;

TEST(VisibilitySchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  // The ASSERT comes first so ExpectFileShape and the counts never see a null file.
  ASSERT_NE(file, nullptr);
  ExpectFileShape(file, {"korvane.api",
                         "proto3",
                         {"google/protobuf/descriptor.proto"},
                         /*cc_enable_arenas=*/true});
  EXPECT_EQ(file->message_type_count(), 2);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(VisibilitySchemaTest, Messages) {
  ExpectFields(Visibility::descriptor(),
               {{1, "rules", FieldDescriptor::LABEL_REPEATED,
                 FieldDescriptor::TYPE_MESSAGE, "korvane.api.VisibilityRule"}});
  // Reserved pairs go to ExpectReservedRanges as written; Visibility has only field 1 declared.
  ExpectReservedRanges(Visibility::descriptor(), {{2, 3}});

  ExpectFields(VisibilityRule::descriptor(),
               {
                   {1, "selector", kOptional, kString},
                   {2, "restriction", kOptional, kString},
               });
  // VisibilityRule declares 1 and 2, so its reserved entry starts right after them.
  ExpectReservedRanges(VisibilityRule::descriptor(), {{3, 3}});
}

TEST(VisibilitySchemaTest, MessagesAreLabelledInternal) {
  for (const Descriptor* message :
       {Visibility::descriptor(), VisibilityRule::descriptor()}) {
    SCOPED_TRACE(std::string(message->full_name()));
    // An ASSERT, so GetExtension is not read from a message that lacks the option.
    ASSERT_TRUE(message->options().HasExtension(message_visibility));
    const VisibilityRule& rule =
        message->options().GetExtension(message_visibility);
    // The restriction is a comma-joined list compared as one string, so order and spacing must
    // match exactly.
    EXPECT_EQ(rule.restriction(), "KORVANE_INTERNAL,TOLVERA");
    EXPECT_EQ(rule.selector(), "");
  }
}

TEST(VisibilitySchemaTest, Extensions) {
  constexpr auto kMessage = FieldDescriptor::TYPE_MESSAGE;
  constexpr char kRule[] = "korvane.api.VisibilityRule";
  // All six share 72295727, which is allowed because each extends a different options message.
  ExpectExtensions(FindFile(kPath),
                   {
                       {"google.protobuf.ServiceOptions", 72295727,
                        "api_visibility", kMessage, kRule},
                       {"google.protobuf.MethodOptions", 72295727,
                        "method_visibility", kMessage, kRule},
                       {"google.protobuf.MessageOptions", 72295727,
                        "message_visibility", kMessage, kRule},
                       {"google.protobuf.FieldOptions", 72295727,
                        "field_visibility", kMessage, kRule},
                       {"google.protobuf.EnumOptions", 72295727,
                        "enum_visibility", kMessage, kRule},
                       {"google.protobuf.EnumValueOptions", 72295727,
                        "value_visibility", kMessage, kRule},
                   });
}

}  // namespace
}  // namespace korvane::api
