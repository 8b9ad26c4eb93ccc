/*
 * Checks the formatting schema: one file in package quilby.ds with one message, FormattedText.
 * FormattedText repeats a nested TextSegment, which nests a Link holding a url. Each level is
 * checked for its fields and for having no options. A wire test shows that an empty nested
 * message, once created, is still written.
 */
#include <string>

#include "apps/quilby/dataservice/proto/formatting.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;
using quilby::ds::FormattedText;

// Shared by the segment and link field checks below.
constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;

TEST(FormattingSchemaTest, FileShape) {
  const auto* file =
      FindFile("apps/quilby/dataservice/proto/formatting.proto");
  ExpectFileShape(file, {"quilby.ds",
                         "proto2",
                         {"java/com/korvane/apps/tavmo/tavmo.proto"}});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(FormattingSchemaTest, FormattedText) {
  const auto* message = FormattedText::descriptor();
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  ASSERT_EQ(message->nested_type_count(), 1);
  EXPECT_EQ(message->enum_type_count(), 0);
  // text_segment is the only field: repeated, of the nested message type.
  ExpectFields(message, {{1, "text_segment", FieldDescriptor::LABEL_REPEATED,
                          FieldDescriptor::TYPE_MESSAGE,
                          "quilby.ds.FormattedText.TextSegment"}});
}

TEST(FormattingSchemaTest, TextSegment) {
  const auto* message = FormattedText::TextSegment::descriptor();
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  ASSERT_EQ(message->nested_type_count(), 1);
  EXPECT_EQ(message->enum_type_count(), 0);
  ExpectFields(message,
               {{1, "text", kOptional, FieldDescriptor::TYPE_STRING},
                {2, "link", kOptional, FieldDescriptor::TYPE_MESSAGE,
                 "quilby.ds.FormattedText.TextSegment.Link"},
                {3, "bold", kOptional, FieldDescriptor::TYPE_BOOL},
                {4, "italic", kOptional, FieldDescriptor::TYPE_BOOL}});
}

TEST(FormattingSchemaTest, Link) {
  const auto* message = FormattedText::TextSegment::Link::descriptor();
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  EXPECT_EQ(message->nested_type_count(), 0);
  ExpectFields(message, {{1, "url", kOptional, FieldDescriptor::TYPE_STRING}});
}

TEST(FormattingWireTest, EmptyLinkIsStillWritten) {
  FormattedText::TextSegment segment;
  // mutable_link marks the link present even with no content, so field 2 is written as tag 0x12
  // with length 0x00. The explicit length 2 is needed because the zero byte would otherwise end
  // the C string.
  segment.mutable_link();
  EXPECT_EQ(segment.SerializeAsString(), std::string("\x12\x00", 2));
}

}  // namespace
}  // namespace orvik::schema_testing
