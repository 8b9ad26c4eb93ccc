/*
 * Checks media.proto, a proto3 file with no imports, and the field layout of its two messages,
 * MediaUpload and MediaDownload.
 */
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "korvane/api/media.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::api {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectFields;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::ExpectReservedRanges;
using orvik::schema_testing::FindFile;

constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
constexpr auto kString = FieldDescriptor::TYPE_STRING;
constexpr auto kInt64 = FieldDescriptor::TYPE_INT64;

TEST(MediaSchemaTest, File) {
  const FileDescriptor* file = FindFile("korvane/api/media.proto");
  ASSERT_NE(file, nullptr);
  ExpectFileShape(file,
                  {"korvane.api", "proto3", {}, /*cc_enable_arenas=*/true});
  // Two matches MediaUpload and MediaDownload; the file declares no extensions.
  EXPECT_EQ(file->message_type_count(), 2);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(MediaSchemaTest, MediaUpload) {
  // MediaUpload's fields are numbered 3 to 10, with mime_types the only repeated one.
  ExpectFields(MediaUpload::descriptor(),
               {
                   {3, "enabled", kOptional, kBool},
                   {4, "upload_service", kOptional, kString},
                   {5, "dropzone", kOptional, kString},
                   {6, "mime_types", FieldDescriptor::LABEL_REPEATED, kString},
                   {7, "max_size", kOptional, kInt64},
                   {8, "start_notification", kOptional, kBool},
                   {9, "progress_notification", kOptional, kBool},
                   {10, "complete_notification", kOptional, kBool},
               });
  // 1 and 2 are free, not reserved.
  ExpectReservedRanges(MediaUpload::descriptor(), {});
}

TEST(MediaSchemaTest, MediaDownload) {
  // MediaDownload's fields run 1 to 6 without gaps, all singular.
  ExpectFields(MediaDownload::descriptor(),
               {
                   {1, "enabled", kOptional, kBool},
                   {2, "download_service", kOptional, kString},
                   {3, "dropzone", kOptional, kString},
                   {4, "complete_notification", kOptional, kBool},
                   {5, "use_direct_download", kOptional, kBool},
                   {6, "max_direct_download_size", kOptional, kInt64},
               });
}

}  // namespace
}  // namespace korvane::api
