/*
 * Checks the generated descriptors of the semantic annotation schema: its file shape, the
 * Qualifier, LocationQualifier and two details messages, the SemanticType and DataFormat enums,
 * and the extensions it adds to field, message and file options. Each table is compared with the
 * descriptor row by row, in declaration order, by the helpers in descriptor_test_util. Two further
 * tests feed raw wire bytes to generated parsers, one through reflection on a prototype and one
 * through FieldOptions extensions, to pin down how packed lists and option values with undeclared
 * codes are parsed and written back.
 */
#include <memory>
#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "storage/semantra/annotations/proto/semantic_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace semantra {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FieldOptions;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::UnknownFieldSet;
using orvik::schema_testing::ExpectEnumValues;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFields;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FieldRow;
using orvik::schema_testing::FindFile;

// Short names for the labels and types used in the tables below, so that each row fits on one
// line.
constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kRepeated = FieldDescriptor::LABEL_REPEATED;
constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
constexpr auto kEnum = FieldDescriptor::TYPE_ENUM;
constexpr auto kMessage = FieldDescriptor::TYPE_MESSAGE;

constexpr char kPath[] =
    "storage/semantra/annotations/proto/semantic_annotations.proto";

TEST(SemanticAnnotationsSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  ASSERT_NE(file, nullptr);
  // Imports are compared as an ordered list: the retention schema first, then descriptor.proto,
  // which supplies the option messages that the extensions extend.
  ExpectFileShape(
      file, {"semantra",
             "proto2",
             {"storage/semantra/annotations/proto/retention_annotations.proto",
              "google/protobuf/descriptor.proto"},
             /*cc_enable_arenas=*/true});
  // Extensions are not counted here; the Extensions test checks them row by row.
  EXPECT_EQ(file->message_type_count(), 4);
  EXPECT_EQ(file->enum_type_count(), 2);
}

TEST(SemanticAnnotationsSchemaTest, Qualifier) {
  // Every flag declares its default explicitly; a row with "false" fails if the schema omits the
  // default, because only a declared default is compared.
  auto flag = [](int number, const char* name) {
    return FieldRow{number, name, kOptional, kBool, nullptr, "false"};
  };
  // Rows follow declaration order, not number order: field 14 comes before 11, 13 and 12, and
  // moving a row would fail the check at that index.
  ExpectFields(Qualifier::descriptor(),
               {
                   flag(1, "is_public"),
                   flag(2, "is_korvane"),
                   flag(3, "other_user"),
                   flag(4, "is_partner"),
                   flag(5, "is_publisher"),
                   flag(6, "has_explicit_consent"),
                   flag(7, "is_encrypted"),
                   {8, "related_field", kOptional, FieldDescriptor::TYPE_INT32},
                   flag(9, "non_user_location"),
                   flag(10, "limited_access"),
                   flag(14, "auto_tombstone"),
                   flag(11, "auto_delete_within_brellin"),
                   flag(13, "auto_delete_within_180_days"),
                   flag(12, "is_access_target"),
               });
}

TEST(SemanticAnnotationsSchemaTest, LocationQualifier) {
  ExpectFields(LocationQualifier::descriptor(),
               {
                   {1, "non_user_location", kOptional, kBool, nullptr, "false"},
                   {2, "precise_location", kOptional, kBool, nullptr, "false"},
               });
}

TEST(SemanticAnnotationsSchemaTest, DetailsHoldUnpackedSemanticTypeLists) {
  for (const Descriptor* details :
       {FieldDetails::descriptor(), MessageDetails::descriptor()}) {
    SCOPED_TRACE(std::string(details->full_name()));
    ExpectFields(details, {{1, "semantic_type", kRepeated, kEnum,
                            "semantra.SemanticType"}});
    // The list must stay unpacked; the wire test below relies on the writer emitting one tag per
    // element.
    EXPECT_FALSE(details->field(0)->is_packed());
  }
}

TEST(SemanticAnnotationsSchemaTest, SemanticType) {
  // Codes are grouped in blocks of a hundred (1100, 1200, up to 2300), with the rest of each block
  // numbered upward from its first value.
  ExpectEnumValues(SemanticType_descriptor(),
                   {
                       {"ST_NOT_SPECIFIED", 0},
                       {"ST_IDENTIFYING_ID", 1100},
                       {"ST_ACCOUNT_ID", 1101},
                       {"ST_EMAIL_ID", 1102},
                       {"ST_NAME", 1103},
                       {"ST_USERNAME", 1104},
                       {"ST_PHONE_NUMBER", 1105},
                       {"ST_GOVERNMENT_ID", 1106},
                       {"ST_PSEUDONYMOUS_ID", 1200},
                       {"ST_SESSION_ID", 1201},
                       {"ST_REQUEST_ID", 1202},
                       {"ST_COOKIE_ID", 1203},
                       {"ST_ADVERTISING_ID", 1204},
                       {"ST_INSTALLATION_ID", 1205},
                       {"ST_PERSONAL_DATA", 1300},
                       {"ST_BIRTH_DATE", 1301},
                       {"ST_AGE", 1302},
                       {"ST_GENDER", 1303},
                       {"ST_LANGUAGE_PREFERENCE", 1304},
                       {"ST_HEALTH_DATA", 1305},
                       {"ST_SENSITIVE_PERSONAL_DATA", 1306},
                       {"ST_PAYMENT_INFO", 1400},
                       {"ST_CARD_NUMBER", 1401},
                       {"ST_BANK_ACCOUNT", 1402},
                       {"ST_BILLING_ADDRESS", 1403},
                       {"ST_PURCHASE_HISTORY", 1404},
                       {"ST_NETWORK_ENDPOINT", 1500},
                       {"ST_IP_ADDRESS", 1501},
                       {"ST_HOSTNAME", 1502},
                       {"ST_MAC_ADDRESS", 1503},
                       {"ST_URL", 1504},
                       {"ST_USER_AGENT", 1505},
                       {"ST_HTTP_HEADER", 1506},
                       {"ST_DEVICE_ID", 1600},
                       {"ST_HARDWARE_ID", 1601},
                       {"ST_DEVICE_SERIAL_NUMBER", 1602},
                       {"ST_DEVICE_INFO", 1603},
                       {"ST_SOFTWARE_VERSION", 1604},
                       {"ST_LOCATION", 1700},
                       {"ST_PRECISE_LOCATION", 1701},
                       {"ST_COARSE_LOCATION", 1702},
                       {"ST_LOCATION_HISTORY", 1703},
                       {"ST_USER_CONTENT", 1800},
                       {"ST_USER_QUERY", 1801},
                       {"ST_MESSAGE_CONTENT", 1802},
                       {"ST_FILE_CONTENT", 1803},
                       {"ST_FILE_NAME", 1804},
                       {"ST_CONTACT_LIST", 1805},
                       {"ST_MEDIA_CONTENT", 1806},
                       {"ST_USER_SETTINGS", 1807},
                       {"ST_PUBLIC_CONTENT", 1900},
                       {"ST_PUBLIC_PROFILE", 1901},
                       {"ST_THIRD_PARTY_DATA", 2000},
                       {"ST_PARTNER_DATA", 2001},
                       {"ST_ENTERPRISE_CUSTOMER_DATA", 2002},
                       {"ST_TIMESTAMP", 2100},
                       {"ST_COARSE_TIMESTAMP", 2101},
                       {"ST_DURATION", 2102},
                       {"ST_TIME_ZONE", 2103},
                       {"ST_SECURITY_MATERIAL", 2200},
                       {"ST_ACCOUNT_CREDENTIAL", 2201},
                       {"ST_PASSWORD", 2202},
                       {"ST_AUTHENTICATION_TOKEN", 2203},
                       {"ST_ENCRYPTION_KEY", 2204},
                       {"ST_DEBUG_INFO", 2300},
                       {"ST_STACK_TRACE", 2301},
                       {"ST_LOG_MESSAGE", 2302},
                       {"ST_CRASH_REPORT", 2303},
                       {"ST_PERFORMANCE_DATA", 2304},
                   });
  // ExpectEnumValues only compares the schema with the table; this fixed count also catches a
  // value removed from both at once.
  EXPECT_EQ(SemanticType_descriptor()->value_count(), 69);
}

TEST(SemanticAnnotationsSchemaTest, DataFormat) {
  ExpectEnumValues(DataFormat_descriptor(),
                   {
                       {"DF_NONE", 0},
                       {"DF_HTTPHEADER", 1},
                       {"DF_COOKIE", 2},
                       {"DF_URL", 3},
                       {"DF_CGI_ARGS", 4},
                       {"DF_HOST_ORDER", 5},
                       {"DF_BYTE_SWAPPED", 6},
                       {"DF_LOGGING_ELEMENT_TYPE_ID", 7},
                   });
}

TEST(SemanticAnnotationsSchemaTest, Extensions) {
  constexpr char kField[] = "google.protobuf.FieldOptions";
  constexpr char kMessageOptions[] = "google.protobuf.MessageOptions";
  constexpr char kFile[] = "google.protobuf.FileOptions";
  // 69646961 appears twice, which is allowed because extension numbers need only be unique per
  // extended message. The two retention rows pass null and false for default and deprecated to
  // reach the repeated label; every other row keeps the optional default.
  ExpectExtensions(
      FindFile(kPath),
      {
          {kField, 40075780, "semantic_type", kEnum, "semantra.SemanticType"},
          {kField, 40270992, "qualifier", kMessage, "semantra.Qualifier"},
          {kField, 69646961, "location_qualifier", kMessage,
           "semantra.LocationQualifier"},
          {kField, 40093572, "field_details", kMessage,
           "semantra.FieldDetails"},
          {kField, 40221563, "data_format", kEnum, "semantra.DataFormat"},
          {kField, 40223876, "retention", kMessage, "semantra.RetentionSpec",
           nullptr, false, kRepeated},
          {kMessageOptions, 41149386, "msg_semantic_type", kEnum,
           "semantra.SemanticType"},
          {kMessageOptions, 41551199, "msg_qualifier", kMessage,
           "semantra.Qualifier"},
          {kMessageOptions, 69646961, "msg_location_qualifier", kMessage,
           "semantra.LocationQualifier"},
          {kMessageOptions, 41744383, "msg_details", kMessage,
           "semantra.MessageDetails"},
          {kMessageOptions, 41909987, "msg_retention", kMessage,
           "semantra.RetentionSpec", nullptr, false, kRepeated},
          {kFile, 43601160, "file_vetted_for_semantra_annotations", kBool},
          {kFile, 71304954, "file_vetting_status",
           FieldDescriptor::TYPE_STRING},
      });
  // Extensions are found by their package-qualified names; both repeated retention extensions must
  // stay unpacked.
  for (const char* name : {"semantra.retention", "semantra.msg_retention"}) {
    const FieldDescriptor* list =
        google::protobuf::DescriptorPool::generated_pool()->FindExtensionByName(
            name);
    ASSERT_NE(list, nullptr) << name;
    EXPECT_FALSE(list->is_packed()) << name;
  }
}

// Both list messages write one tag per element and take the packed form as
// well; a code this build does not know is kept, in place of the element,
// among the unknown fields.
TEST(SemanticAnnotationsSchemaTest, PackedRunWithUndeclaredCode) {
  // 1100, 5 (not a code), 1700 as one packed run of field 1.
  const std::string packed("\x0a\x05\xcc\x08\x05\xa4\x0d", 7);
  // Expected re-encoding of the two known codes, written one tag per element because the field is
  // not packed.
  const std::string unpacked("\x08\xcc\x08\x08\xa4\x0d", 6);
  for (const Descriptor* details :
       {FieldDetails::descriptor(), MessageDetails::descriptor()}) {
    SCOPED_TRACE(std::string(details->full_name()));
    // A new instance from the generated prototype lets one loop body serve both message types
    // through reflection.
    std::unique_ptr<Message> message(
        MessageFactory::generated_factory()->GetPrototype(details)->New());
    // The parser accepts the packed form even though the field is declared unpacked.
    ASSERT_TRUE(message->ParseFromString(packed));
    const FieldDescriptor* list = details->field(0);
    const auto* reflection = message->GetReflection();
    // Only the two declared codes become elements; 5 is not one, so the list holds 1100 and 1700
    // in that order.
    ASSERT_EQ(reflection->FieldSize(*message, list), 2);
    EXPECT_EQ(reflection->GetRepeatedEnumValue(*message, list, 0),
              ST_IDENTIFYING_ID);
    EXPECT_EQ(reflection->GetRepeatedEnumValue(*message, list, 1), ST_LOCATION);
    const UnknownFieldSet& unknown = reflection->GetUnknownFields(*message);
    // The dropped 5 is kept once, under field number 1, as a varint.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), 1);
    EXPECT_EQ(unknown.field(0).varint(), 5u);
    // Known elements are written first and unknown fields after them, so the 5 moves to the end
    // and the packed input does not come back byte for byte.
    EXPECT_EQ(message->SerializeAsString(), unpacked + "\x08\x05");
  }
}

// Option values that name a code this build does not know do not become
// the option: they stay in the options message's unknown fields.
TEST(SemanticAnnotationsSchemaTest, UndeclaredEnumOptionValueStaysUnknown) {
  // Prefixes that begin the encoding of the semantic_type and data_format option extensions; each
  // case appends a value to one of them.
  const std::string semantic_type_tag("\xa0\xa0\xf0\x98\x01", 5);
  const std::string data_format_tag("\xd8\xb7\xb7\x99\x01", 5);
  // One parse of FieldOptions: the bytes, whether either extension ends up set, and what each
  // extension then reads back as.
  struct Case {
    std::string wire;
    bool known;
    int semantic_type;
    int data_format;
  };
  // The first and third cases carry declared codes; the second and fourth carry values their enums
  // lack, so nothing is set.
  const Case cases[] = {
      {semantic_type_tag + "\xa5\x0d", true, ST_PRECISE_LOCATION, DF_NONE},
      {semantic_type_tag + "\x87\x0e", false, ST_NOT_SPECIFIED, DF_NONE},
      {data_format_tag + "\x03", true, ST_NOT_SPECIFIED, DF_URL},
      {data_format_tag + "\x08", false, ST_NOT_SPECIFIED, DF_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.wire));
    FieldOptions options;
    ASSERT_TRUE(options.ParseFromString(c.wire));
    // An undeclared value does not set the extension; it goes to the unknown fields of
    // FieldOptions instead.
    EXPECT_EQ(options.HasExtension(semantic_type) ||
                  options.HasExtension(data_format),
              c.known);
    // Unset extensions read back as their first declared value, ST_NOT_SPECIFIED or DF_NONE, since
    // neither extension declares a default.
    EXPECT_EQ(options.GetExtension(semantic_type), c.semantic_type);
    EXPECT_EQ(options.GetExtension(data_format), c.data_format);
    // Only the undeclared cases leave unknown fields behind.
    EXPECT_EQ(options.GetReflection()->GetUnknownFields(options).empty(),
              c.known);
    // Each case encodes a single field, so the bytes round-trip unchanged whether the value was
    // kept as an extension or as an unknown field.
    EXPECT_EQ(options.SerializeAsString(), c.wire);
  }
}

}  // namespace
}  // namespace semantra
