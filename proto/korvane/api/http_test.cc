/*
 * Checks http.proto's three messages field by field, then checks which HttpRule fields carry the
 * field_visibility option. It ends by checking that the pattern oneof holds one verb through
 * parsing and merging. Rows are FieldRow values: number, name, label, type, type name, default, a
 * flag and the oneof name. The visibility test walks HttpRule's descriptor, and the oneof test
 * uses generated accessors.
 */
#include <algorithm>
#include <iterator>
#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "korvane/api/http.pb.h"
#include "korvane/api/visibility.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::api {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectFields;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FieldRow;
using orvik::schema_testing::FindFile;

constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kRepeated = FieldDescriptor::LABEL_REPEATED;
constexpr auto kString = FieldDescriptor::TYPE_STRING;
constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
constexpr auto kMessage = FieldDescriptor::TYPE_MESSAGE;

TEST(HttpSchemaTest, File) {
  const FileDescriptor* file = FindFile("korvane/api/http.proto");
  ASSERT_NE(file, nullptr);
  ExpectFileShape(file, {"korvane.api",
                         "proto3",
                         {"korvane/api/authz.proto", "korvane/api/media.proto",
                          "korvane/api/visibility.proto"},
                         /*cc_enable_arenas=*/true});
  // Three matches Http, HttpRule and CustomHttpPattern, the messages checked below.
  EXPECT_EQ(file->message_type_count(), 3);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(HttpSchemaTest, Http) {
  ExpectFields(Http::descriptor(),
               {
                   {1, "rules", kRepeated, kMessage, "korvane.api.HttpRule"},
                   {2, "fully_decode_reserved_expansion", kOptional, kBool},
               });
}

TEST(HttpSchemaTest, HttpRule) {
  // Builds a FieldRow for a string member of the pattern oneof; the nullptrs and false fill the
  // slots before the oneof name, which is eighth.
  auto pattern = [](int number, const char* name) {
    return FieldRow{number,  name,    kOptional, kString,
                    nullptr, nullptr, false,     "pattern"};
  };
  ExpectFields(
      HttpRule::descriptor(),
      {
          {1, "selector", kOptional, kString},
          pattern(2, "get"),
          pattern(3, "put"),
          pattern(4, "post"),
          pattern(5, "delete"),
          pattern(6, "patch"),
          {8, "custom", kOptional, kMessage, "korvane.api.CustomHttpPattern",
           nullptr, false, "pattern"},
          {7, "body", kOptional, kString},
          {12, "response_body", kOptional, kString},
          {9, "media_upload", kOptional, kMessage, "korvane.api.MediaUpload"},
          {10, "media_download", kOptional, kMessage,
           "korvane.api.MediaDownload"},
          {11, "additional_bindings", kRepeated, kMessage,
           "korvane.api.HttpRule"},
          {13, "rest_collection", kOptional, kString},
          {14, "rest_method_name", kOptional, kString},
          {15, "authorizations", kRepeated, kMessage,
           "korvane.api.AuthorizationRule"},
          {16, "allow_half_duplex", kOptional, kBool},
      });
}

TEST(HttpSchemaTest, InternalFieldsAreLabelled) {
  // These names must match the .proto exactly; std::find compares each const char* with
  // field->name() by string value.
  const char* const internal[] = {"media_upload", "media_download",
                                  "rest_collection", "rest_method_name",
                                  "authorizations"};
  const auto* rule = HttpRule::descriptor();
  // Walking every field, not just the listed ones, makes an option added to any other field fail
  // too.
  for (int i = 0; i < rule->field_count(); ++i) {
    const FieldDescriptor* field = rule->field(i);
    SCOPED_TRACE(std::string(field->name()));
    const bool labelled = std::find(std::begin(internal), std::end(internal),
                                    field->name()) != std::end(internal);
    // An ASSERT rather than EXPECT, so an unexpected label stops the test before an unset
    // extension is read as if set.
    ASSERT_EQ(field->options().HasExtension(field_visibility), labelled);
    if (!labelled) continue;
    const VisibilityRule& visibility =
        field->options().GetExtension(field_visibility);
    EXPECT_EQ(visibility.restriction(), "KORVANE_INTERNAL");
    // The selector must stay empty; only the restriction string is set on these fields.
    EXPECT_EQ(visibility.selector(), "");
  }
}

TEST(HttpSchemaTest, CustomHttpPattern) {
  ExpectFields(CustomHttpPattern::descriptor(),
               {
                   {1, "kind", kOptional, kString},
                   {2, "path", kOptional, kString},
               });
}

// Only one verb binds a rule: of several in one input the last one read
// holds, and a merged-in pattern replaces the one the target had.
TEST(HttpSchemaTest, PatternHoldsOneVerb) {
  HttpRule rule;
  // get = "/a" then post = "/b".
  ASSERT_TRUE(rule.ParseFromString(std::string("\x12\x02/a\x22\x02/b", 8)));
  // Of two verbs in one input the later one wins, so pattern_case is kPost and get reads empty.
  EXPECT_EQ(rule.pattern_case(), HttpRule::kPost);
  EXPECT_EQ(rule.post(), "/b");
  EXPECT_EQ(rule.get(), "");

  HttpRule custom;
  custom.mutable_custom()->set_kind("HEAD");
  custom.mutable_custom()->set_path("/c");
  // Because custom is set in the source, merging moves the target's oneof to custom and clears
  // post.
  rule.MergeFrom(custom);
  EXPECT_EQ(rule.pattern_case(), HttpRule::kCustom);
  EXPECT_EQ(rule.custom().kind(), "HEAD");
  EXPECT_EQ(rule.post(), "");
}

}  // namespace
}  // namespace korvane::api
