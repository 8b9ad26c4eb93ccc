/*
 * Checks the caching annotations schema through its descriptor: its package, syntax, imports and
 * arena option, that it declares no messages or enums, and the exact set of option extensions it
 * adds, each with its number, name, type and deprecation.
 */
#include "apps/framework/data/caching_annotations.pb.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "storage/semantra/annotations/proto/semantic_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace af::data {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr char kPath[] = "apps/framework/data/caching_annotations.proto";

TEST(CachingAnnotationsSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  // ASSERT stops the test on a missing file, since every check below reads through the pointer.
  ASSERT_NE(file, nullptr);
  ExpectFileShape(
      file, {"af.data",
             "proto2",
             {"google/protobuf/descriptor.proto",
              "storage/semantra/annotations/proto/semantic_annotations.proto"},
             /*cc_enable_arenas=*/true});
  EXPECT_EQ(file->options().GetExtension(semantra::file_vetting_status),
            "cl/381522907");
  // The file declares only extensions, so any top-level message or enum added to it fails here.
  EXPECT_EQ(file->message_type_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(CachingAnnotationsSchemaTest, Extensions) {
  constexpr char kMessage[] = "google.protobuf.MessageOptions";
  constexpr auto kString = FieldDescriptor::TYPE_STRING;
  constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
  constexpr bool kDeprecated = true;
  // The first four extensions pass two nullptrs and kDeprecated; the rest stop after the type.
  // Every entry extends MessageOptions except traversable, which extends FieldOptions.
  ExpectExtensions(
      FindFile(kPath),
      {
          {kMessage, 126961309, "identified_by_field", kString, nullptr,
           nullptr, kDeprecated},
          {kMessage, 126938462, "identified_by_fields", kString, nullptr,
           nullptr, kDeprecated},
          {kMessage, 166113596, "identified_by_marked_contents", kBool, nullptr,
           nullptr, kDeprecated},
          {kMessage, 126826999, "window_scoped", kBool, nullptr, nullptr,
           kDeprecated},
          {kMessage, 126344408, "requires_middleware", kString},
          {kMessage, 126228498, "time_to_live_sec",
           FieldDescriptor::TYPE_INT32},
          {"google.protobuf.FieldOptions", 125798095, "traversable", kBool},
      });
}

}  // namespace
}  // namespace af::data
