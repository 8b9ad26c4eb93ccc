/*
 * Checks that data_annotation.proto declares no messages or enums, sets a file-level vetting
 * option and declares three bool extensions on field and message options.
 */
#include "frameworks/client/data/data_annotation.pb.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "storage/semantra/annotations/proto/semantic_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace frameworks::client::data {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr char kPath[] = "frameworks/client/data/data_annotation.proto";

TEST(DataAnnotationSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  // The ASSERT comes first so neither ExpectFileShape nor the options read below sees a null file.
  ASSERT_NE(file, nullptr);
  ExpectFileShape(
      file, {"frameworks.client.data",
             "proto2",
             {"google/protobuf/descriptor.proto",
              "storage/semantra/annotations/proto/semantic_annotations.proto"},
             /*cc_enable_arenas=*/true});
  // The option is read through an extension declared in semantic_annotations.proto, which is why
  // that file is an import; the string must match exactly.
  EXPECT_EQ(file->options().GetExtension(semantra::file_vetting_status),
            "latest");
  EXPECT_EQ(file->message_type_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(DataAnnotationSchemaTest, Extensions) {
  constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
  // Each row is the extended options type, the field number, the name and the type.
  ExpectExtensions(
      FindFile(kPath),
      {
          {"google.protobuf.FieldOptions", 251314410, "key", kBool},
          {"google.protobuf.MessageOptions", 255041413, "injectable", kBool},
          {"google.protobuf.MessageOptions", 289671734,
           "used_as_extension_in_vesk", kBool},
      });
}

}  // namespace
}  // namespace frameworks::client::data
