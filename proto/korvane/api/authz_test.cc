/*
 * Checks authz.proto: one message, AuthorizationRule, with two string fields, and an authz
 * extension on field options whose type is that message.
 */
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "korvane/api/authz.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::api {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFields;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr char kPath[] = "korvane/api/authz.proto";

TEST(AuthzSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  ASSERT_NE(file, nullptr);
  ExpectFileShape(file, {"korvane.api",
                         "proto3",
                         {"google/protobuf/descriptor.proto"},
                         /*cc_enable_arenas=*/true});
  // One message matches AuthorizationRule, the only type ExpectFields checks below.
  EXPECT_EQ(file->message_type_count(), 1);
}

TEST(AuthzSchemaTest, AuthorizationRule) {
  // Proto3 singular fields report LABEL_OPTIONAL in the descriptor, so these rows use it for both
  // strings.
  ExpectFields(AuthorizationRule::descriptor(),
               {
                   {1, "selector", FieldDescriptor::LABEL_OPTIONAL,
                    FieldDescriptor::TYPE_STRING},
                   {2, "permissions", FieldDescriptor::LABEL_OPTIONAL,
                    FieldDescriptor::TYPE_STRING},
               });
}

TEST(AuthzSchemaTest, Extensions) {
  // The full type name ties the extension to AuthorizationRule from this file; http.proto imports
  // this file and uses the same message for HttpRule.authorizations.
  ExpectExtensions(FindFile(kPath), {{"google.protobuf.FieldOptions", 119718449,
                                      "authz", FieldDescriptor::TYPE_MESSAGE,
                                      "korvane.api.AuthorizationRule"}});
}

}  // namespace
}  // namespace korvane::api
