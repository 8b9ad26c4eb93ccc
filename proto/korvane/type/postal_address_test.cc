/*
 * Schema and wire checks for PostalAddress. They cover the file's shape and vetting option, its
 * eleven fields, the semantic type option on each field, and how invalid UTF-8 in a repeated
 * string fails the parse. The last test installs CaptureError as the library's log handler, with
 * captured_errors pointing at a local vector, so the serialize and parse error lines can be read
 * back in order.
 */
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/stubs/logging.h"
#include "gtest/gtest.h"
#include "korvane/type/postal_address.pb.h"
#include "storage/semantra/annotations/proto/semantic_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;
using korvane::type::PostalAddress;

constexpr char kPath[] = "korvane/type/postal_address.proto";

TEST(PostalAddressSchemaTest, FileShape) {
  const auto* file = FindFile(kPath);
  ExpectFileShape(file, {"korvane.type",
                         "proto3",
                         {"storage/semantra/annotations/proto/"
                          "semantic_annotations.proto"},
                         /*cc_enable_arenas=*/true});
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->options().GetExtension(
      semantra::file_vetted_for_semantra_annotations));
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(PostalAddressSchemaTest, Fields) {
  const auto* message = PostalAddress::descriptor();
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
  constexpr auto kRepeated = FieldDescriptor::LABEL_REPEATED;
  constexpr auto kString = FieldDescriptor::TYPE_STRING;
  ExpectFields(message,
               {
                   {1, "revision", kOptional, FieldDescriptor::TYPE_INT32},
                   {2, "region_code", kOptional, kString},
                   {3, "language_code", kOptional, kString},
                   {4, "postal_code", kOptional, kString},
                   {5, "sorting_code", kOptional, kString},
                   {6, "administrative_area", kOptional, kString},
                   {7, "locality", kOptional, kString},
                   {8, "sublocality", kOptional, kString},
                   {9, "address_lines", kRepeated, kString},
                   {10, "recipients", kRepeated, kString},
                   {11, "organization", kOptional, kString},
               });
}

TEST(PostalAddressSchemaTest, SemanticTypes) {
  struct Row {
    const char* field;
    // ST_NOT_SPECIFIED: the field carries no classification.
    semantra::SemanticType semantic_type;
  };
  // One row per field, in field number order; rows marked ST_NOT_SPECIFIED expect the field to
  // carry no option at all.
  const std::vector<Row> rows = {
      {"revision", semantra::ST_NOT_SPECIFIED},
      {"region_code", semantra::ST_COARSE_LOCATION},
      {"language_code", semantra::ST_NOT_SPECIFIED},
      {"postal_code", semantra::ST_COARSE_LOCATION},
      {"sorting_code", semantra::ST_NOT_SPECIFIED},
      {"administrative_area", semantra::ST_COARSE_LOCATION},
      {"locality", semantra::ST_COARSE_LOCATION},
      {"sublocality", semantra::ST_NOT_SPECIFIED},
      {"address_lines", semantra::ST_LOCATION},
      {"recipients", semantra::ST_NOT_SPECIFIED},
      {"organization", semantra::ST_NOT_SPECIFIED},
  };
  for (const Row& row : rows) {
    const FieldDescriptor* field =
        PostalAddress::descriptor()->FindFieldByName(row.field);
    ASSERT_NE(field, nullptr) << row.field;
    const auto& options = field->options();
    // Presence must match the row: the extension is set exactly when the row names a real type.
    EXPECT_EQ(options.HasExtension(semantra::semantic_type),
              row.semantic_type != semantra::ST_NOT_SPECIFIED)
        << row.field;
    // For an unset field GetExtension returns the extension's default, so the unclassified rows
    // pass only while that default is ST_NOT_SPECIFIED.
    EXPECT_EQ(options.GetExtension(semantra::semantic_type), row.semantic_type)
        << row.field;
    // Empty options are required for unclassified fields and forbidden for classified ones, so an
    // unclassified field may not carry any other option either.
    EXPECT_EQ(options.ByteSizeLong() == 0,
              row.semantic_type == semantra::ST_NOT_SPECIFIED)
        << row.field << " carries an option it should not";
  }
}

// SetLogHandler takes a plain function that cannot capture anything, so the target vector is
// reached through this global; it is null outside the capture window.
std::vector<std::string>* captured_errors = nullptr;

void CaptureError(google::protobuf::LogLevel level, const char*, int,
                  const std::string& message) {
  // Warnings and lower levels are dropped. captured_errors is not checked for null, so the handler
  // may be installed only while it points at a vector.
  if (level >= google::protobuf::LOGLEVEL_ERROR) {
    captured_errors->push_back(message);
  }
}

// Every string field is checked as UTF-8 on parse, repeated ones element by
// element, and the library's report names the field.
TEST(PostalAddressWireTest, InvalidUtf8InAnAddressLineFailsTheParse) {
  PostalAddress address;
  address.add_address_lines("1 Main Street");
  address.add_address_lines("Flat 2");
  // Only the third element holds the bad 0xFF byte; the first two are valid text.
  address.add_address_lines("Bad \xff byte");
  std::vector<std::string> errors;
  captured_errors = &errors;
  google::protobuf::LogHandler* previous =
      google::protobuf::SetLogHandler(&CaptureError);
  const std::string wire = address.SerializeAsString();
  PostalAddress parsed;
  const bool parsed_ok = parsed.ParseFromString(wire);
  // The old handler is restored and the pointer cleared before any ASSERT, because an early return
  // would leave the handler writing into a destroyed vector.
  google::protobuf::SetLogHandler(previous);
  captured_errors = nullptr;

  EXPECT_FALSE(parsed_ok);
  // Serialising reports the text too but writes it all the same.
  EXPECT_NE(wire.find("Bad \xff byte"), std::string::npos);
  // Two lines arrive in order, one from the serialize and one from the parse, and each names the
  // field.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("korvane.type.PostalAddress.address_lines"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("serializing"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("korvane.type.PostalAddress.address_lines"),
            std::string::npos)
      << errors[1];
  EXPECT_NE(errors[1].find("parsing"), std::string::npos) << errors[1];
}

}  // namespace
}  // namespace orvik::schema_testing
