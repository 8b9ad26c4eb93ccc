/*
 * Checks the service annotations schema through its descriptors: its file facts, the four values
 * of FrontendMethodType, the one MethodOptions extension that uses it, and what happens to a
 * method type outside the enum when MethodOptions is parsed and written again.
 */
#include <string>

#include "apps/framework/data/service_annotations.pb.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "storage/semantra/annotations/proto/semantic_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace af::data {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodOptions;
using orvik::schema_testing::ExpectEnumValues;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr char kPath[] = "apps/framework/data/service_annotations.proto";

TEST(ServiceAnnotationsSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  ASSERT_NE(file, nullptr);
  ExpectFileShape(
      file, {"af.data",
             "proto2",
             {"google/protobuf/descriptor.proto",
              "storage/semantra/annotations/proto/semantic_annotations.proto"},
             /*cc_enable_arenas=*/true});
  EXPECT_EQ(file->options().GetExtension(semantra::file_vetting_status),
            "latest");
  EXPECT_EQ(file->message_type_count(), 0);
}

TEST(ServiceAnnotationsSchemaTest, FrontendMethodType) {
  ExpectEnumValues(FrontendMethodType_descriptor(),
                   {
                       {"UNKNOWN_FRONTEND_METHOD_TYPE", 0},
                       {"FETCH", 1},
                       {"MUTATE", 2},
                       {"SERVER_STREAM", 3},
                   });
}

TEST(ServiceAnnotationsSchemaTest, Extensions) {
  // Being enum-typed, the extension's entry also names the enum type it must refer to.
  ExpectExtensions(
      FindFile(kPath),
      {
          {"google.protobuf.MethodOptions", 140442103, "frontend_method_type",
           FieldDescriptor::TYPE_ENUM, "af.data.FrontendMethodType"},
      });
}

// A method type this build does not know is not taken as the option; it
// stays in the options' unknown fields and is written back.
TEST(ServiceAnnotationsSchemaTest, UndeclaredMethodTypeStaysUnknown) {
  // The explicit length makes the tag exactly these five bytes; each case appends one value byte
  // to it.
  const std::string tag("\xb8\x9f\xdf\x97\x04", 5);
  struct Case {
    std::string wire;
    bool present;
    FrontendMethodType read_back;
  };
  // The first two values are declared; the third is not, so it is expected to stay out of the
  // extension.
  const Case cases[] = {
      {tag + "\x01", true, FETCH},
      {tag + "\x03", true, SERVER_STREAM},
      {tag + "\x04", false, UNKNOWN_FRONTEND_METHOD_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.wire));
    MethodOptions options;
    ASSERT_TRUE(options.ParseFromString(c.wire));
    // Presence and empty unknown fields always agree: a declared value sets the extension and
    // leaves no unknown fields, an undeclared one does the reverse, and GetExtension then yields
    // the first value, UNKNOWN_FRONTEND_METHOD_TYPE.
    EXPECT_EQ(options.HasExtension(frontend_method_type), c.present);
    EXPECT_EQ(options.GetExtension(frontend_method_type), c.read_back);
    EXPECT_EQ(options.GetReflection()->GetUnknownFields(options).empty(),
              c.present);
    // Either way the bytes written back equal the bytes read.
    EXPECT_EQ(options.SerializeAsString(), c.wire);
  }
}

}  // namespace
}  // namespace af::data
