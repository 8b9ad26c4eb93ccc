/*
 * Schema checks for the proto2 logs annotations file. They cover its shape, the MessageDetails
 * message and its nested Type with two required strings, and every IdentifierType value with its
 * number. They also check IsValid at the edges of the numbering gaps and the extension rows on
 * field, message and file options. The last test shows how the required fields drive
 * IsInitialized. All checks read descriptors or generated helpers, so no test shares state with
 * another.
 */
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;

constexpr char kPath[] = "logs/proto/logs_annotations/logs_annotations.proto";

TEST(LogsAnnotationsSchemaTest, FileShape) {
  const auto* file = FindFile(kPath);
  ExpectFileShape(file, {"logs_proto",
                         "proto2",
                         {"google/protobuf/descriptor.proto"},
                         /*cc_enable_arenas=*/true});
  ASSERT_NE(file, nullptr);
  // One message and one enum, so any type added to the file fails here.
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 1);
}

TEST(LogsAnnotationsSchemaTest, MessageDetailsFields) {
  const auto* details = logs_proto::MessageDetails::descriptor();
  // may_appear_in holds repeated Type entries, and the nested message is checked next.
  ExpectFields(details,
               {{1, "may_appear_in", Label::LABEL_REPEATED, Type::TYPE_MESSAGE,
                 "logs_proto.MessageDetails.Type"}});
  // The assert keeps nested_type(0) in range; that nested type must have both of its fields marked
  // required.
  ASSERT_EQ(details->nested_type_count(), 1);
  ExpectFields(details->nested_type(0),
               {{1, "source_type", Label::LABEL_REQUIRED, Type::TYPE_STRING},
                {2, "log_type", Label::LABEL_REQUIRED, Type::TYPE_STRING}});
}

TEST(LogsAnnotationsSchemaTest, IdentifierTypeValues) {
  // Values are listed in number order, and the numbers skip ahead in runs: from 16 to 20, 24 to
  // 30, 35 to 50, 57 to 100 and 100 to 200, ending at 207.
  ExpectEnumValues(logs_proto::IdentifierType_descriptor(),
                   {
                       {"LOGSID_NONE", 0},
                       {"LOGSID_IP_ADDRESS", 1},
                       {"LOGSID_IP_ADDRESS_TRUNCATED", 2},
                       {"LOGSID_IP_PORT", 3},
                       {"LOGSID_MAC_ADDRESS", 4},
                       {"LOGSID_HOSTNAME", 5},
                       {"LOGSID_NETWORK_ID", 6},
                       {"LOGSID_USER_AGENT", 7},
                       {"LOGSID_USER_AGENT_PARSED", 8},
                       {"LOGSID_TIMESTAMP", 9},
                       {"LOGSID_TIMESTAMP_COARSE", 10},
                       {"LOGSID_TIME_ZONE", 11},
                       {"LOGSID_LOCATION_PRECISE", 12},
                       {"LOGSID_LOCATION_COARSE", 13},
                       {"LOGSID_LOCATION_REGION", 14},
                       {"LOGSID_LANGUAGE", 15},
                       {"LOGSID_REFERER", 16},
                       {"LOGSID_PSEUDONYMOUS_ID", 20},
                       {"LOGSID_SESSION_ID", 21},
                       {"LOGSID_EVENT_ID", 22},
                       {"LOGSID_REQUEST_ID", 23},
                       {"LOGSID_INSTALLATION_ID", 24},
                       {"LOGSID_ACCOUNT_ID", 30},
                       {"LOGSID_ACCOUNT_NAME", 31},
                       {"LOGSID_DEVICE_ID", 32},
                       {"LOGSID_DEVICE_SERIAL_NUMBER", 33},
                       {"LOGSID_ADVERTISING_ID", 34},
                       {"LOGSID_PHONE_ID", 35},
                       {"LOGSID_EMAIL_ADDRESS", 50},
                       {"LOGSID_PHONE_NUMBER", 51},
                       {"LOGSID_POSTAL_ADDRESS", 52},
                       {"LOGSID_PERSON_NAME", 53},
                       {"LOGSID_USER_INPUT", 54},
                       {"LOGSID_USER_QUERY", 55},
                       {"LOGSID_USER_CONTENT", 56},
                       {"LOGSID_FREE_TEXT", 57},
                       {"LOGSID_SENSITIVE", 100},
                       {"LOGSID_COOKIE", 200},
                       {"LOGSID_COOKIE_ID", 201},
                       {"LOGSID_URL", 202},
                       {"LOGSID_URL_QUERY", 203},
                       {"LOGSID_URL_PATH", 204},
                       {"LOGSID_HTTP_HEADER", 205},
                       {"LOGSID_HTTP_HEADER_AUTHORIZATION", 206},
                       {"LOGSID_CREDENTIAL", 207},
                   });
}

TEST(LogsAnnotationsSchemaTest, IdentifierTypeValidityAtTheGaps) {
  // The last value before each gap, and 207 as the highest value, must be valid.
  for (int number : {16, 35, 57, 100, 207}) {
    EXPECT_TRUE(logs_proto::IdentifierType_IsValid(number)) << number;
  }
  // Numbers inside each gap and just past the last value must be refused, and so must -1; for
  // example, 17 and 19 fall in the gap between 16 and 20.
  for (int number : {-1, 17, 19, 36, 49, 58, 99, 101, 199, 208}) {
    EXPECT_FALSE(logs_proto::IdentifierType_IsValid(number)) << number;
  }
}

TEST(LogsAnnotationsSchemaTest, Extensions) {
  constexpr char kField[] = "google.protobuf.FieldOptions";
  constexpr char kMessage[] = "google.protobuf.MessageOptions";
  constexpr char kFile[] = "google.protobuf.FileOptions";
  constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
  constexpr auto kString = FieldDescriptor::TYPE_STRING;
  constexpr auto kEnum = FieldDescriptor::TYPE_ENUM;
  constexpr char kIdentifierType[] = "logs_proto.IdentifierType";
  // Each row gives the extended options message, the field number, the name, the type, the type
  // name where there is one, and, where present, the expected default. The same number appears on
  // more than one extendee, as 21596320 does on field, message and file options, because extension
  // numbers only need to be unique within each extended message.
  ExpectExtensions(
      FindFile(kPath),
      {
          {kField, 21713708, "id_type", kEnum, kIdentifierType, "LOGSID_NONE"},
          {kField, 21623477, "temp_logs_only", kBool, nullptr, "false"},
          {kField, 23459630, "is_private_log", kBool, nullptr, "false"},
          {kField, 21596320, "not_logged_in_pelmirk", kBool, nullptr, "false"},
          {kField, 26652850, "is_encrypted", kBool, nullptr, "false"},
          {kField, 53697879, "max_recursion_depth",
           FieldDescriptor::TYPE_INT32},
          {kField, 56871503, "pelmirk_filter_override_approved_by_logs_access",
           kString},
          {kMessage, 21713708, "msg_id_type", kEnum, kIdentifierType,
           "LOGSID_NONE"},
          {kMessage, 21623477, "msg_temp_logs_only", kBool, nullptr, "false"},
          {kMessage, 21596320, "msg_not_logged_in_pelmirk", kBool, nullptr,
           "false"},
          {kMessage, 21467048, "msg_details", FieldDescriptor::TYPE_MESSAGE,
           "logs_proto.MessageDetails"},
          {kMessage, 26652850, "field_encryption_key_name", kString},
          {kFile, 21596320, "file_not_used_for_logging_except_enums", kBool,
           nullptr, "false"},
          {kFile, 28993747, "file_vetted_for_logs_annotations", kBool, nullptr,
           "false"},
      });
}

TEST(LogsAnnotationsSchemaTest, MessageDetailsNeedsBothPartsOfEveryType) {
  logs_proto::MessageDetails details;
  // An empty repeated field has no elements to check, so details starts out initialized.
  EXPECT_TRUE(details.IsInitialized());

  logs_proto::MessageDetails::Type* type = details.add_may_appear_in();
  type->set_source_type("client");
  // A Type with only source_type set lacks the required log_type, and IsInitialized looks into
  // each element of the repeated field, so the parent reports false.
  EXPECT_FALSE(details.IsInitialized());

  type->set_log_type("events");
  // Setting the second required field completes the only element, so the whole message is
  // initialized again.
  EXPECT_TRUE(details.IsInitialized());
}

}  // namespace
}  // namespace orvik::schema_testing
