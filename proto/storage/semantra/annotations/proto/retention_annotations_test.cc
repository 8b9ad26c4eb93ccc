/*
 * Checks the generated descriptors of the retention annotation schema against hand-written tables:
 * the file's package, syntax, imports and arena option, the RetentionTag values and the
 * RetentionSpec fields, each found in the generated pool. A last test parses raw wire bytes into
 * RetentionSpec to show how proto2 parsing treats enum numbers that RetentionTag does not declare.
 */
#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "storage/semantra/annotations/proto/retention_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace semantra {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectEnumValues;
using orvik::schema_testing::ExpectFields;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr char kPath[] =
    "storage/semantra/annotations/proto/retention_annotations.proto";

TEST(RetentionAnnotationsSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  ASSERT_NE(file, nullptr);
  // The empty import list means the file must import nothing; true means the file itself declares
  // the arena option, not that it inherits the library default.
  ExpectFileShape(file, {"semantra", "proto2", {}, /*cc_enable_arenas=*/true});
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(RetentionAnnotationsSchemaTest, RetentionTag) {
  // Rows must follow the schema's declaration order, since the helper asserts the counts match and
  // then compares value i with row i.
  ExpectEnumValues(RetentionTag_descriptor(), {
                                                  {"RT_DEFAULT", 0},
                                                  {"RT_OBSOLETE", 1},
                                                  {"RT_WEEK", 10},
                                                  {"RT_MONTH", 20},
                                                  {"RT_5_WEEKS", 21},
                                                  {"RT_QUARTER", 30},
                                                  {"RT_HALF_A_YEAR", 40},
                                                  {"RT_YEAR", 50},
                                                  {"RT_16_MONTHS", 58},
                                                  {"RT_YEAR_AND_A_HALF", 60},
                                                  {"RT_2_YEARS", 70},
                                                  {"RT_3_YEARS", 80},
                                                  {"RT_ARCHIVAL", 1000},
                                              });
}

TEST(RetentionAnnotationsSchemaTest, RetentionSpec) {
  // Field 1 declares no default, so its row leaves default_value null; field 2 must declare the
  // default "*" exactly as written in the schema.
  ExpectFields(RetentionSpec::descriptor(),
               {
                   {1, "desired_retention", FieldDescriptor::LABEL_OPTIONAL,
                    FieldDescriptor::TYPE_ENUM, "semantra.RetentionTag"},
                   {2, "context", FieldDescriptor::LABEL_OPTIONAL,
                    FieldDescriptor::TYPE_STRING, nullptr, "*"},
               });
}

// A retention tag this build does not know is not dropped: it survives a
// parse and serialise round trip, so a newer writer's tag reaches the next
// reader unchanged.
TEST(RetentionAnnotationsSchemaTest, UndeclaredTagIsKeptAsUnknownField) {
  // One parse: the input bytes, whether desired_retention ends up set, and the value its getter
  // then returns.
  struct Case {
    std::string wire;
    bool known;
    RetentionTag read_back;
  };
  const Case cases[] = {
      {std::string("\x08\x02", 2), false, RT_DEFAULT},
      {std::string("\x08\xe7\x07", 3), false, RT_DEFAULT},  // 999
      {std::string("\x08\xe8\x07", 3), true, RT_ARCHIVAL},  // 1000
      {std::string("\x08\x15", 2), true, RT_5_WEEKS},       // 21
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.wire));
    RetentionSpec retention_spec;
    // Parsing succeeds even for a number RetentionTag lacks; the parser stores that field among
    // the unknown fields instead of setting it.
    ASSERT_TRUE(retention_spec.ParseFromString(c.wire));
    EXPECT_EQ(retention_spec.has_desired_retention(), c.known);
    EXPECT_EQ(retention_spec.GetReflection()
                  ->GetUnknownFields(retention_spec)
                  .field_count(),
              c.known ? 0 : 1);
    // An unset field reads back as RT_DEFAULT, the first declared value, because no default is
    // declared.
    EXPECT_EQ(retention_spec.desired_retention(), c.read_back);
    // Each case holds a single field, so re-serialising from either the known field or the unknown
    // set gives back the exact input bytes.
    EXPECT_EQ(retention_spec.SerializeAsString(), c.wire);
  }
}

}  // namespace
}  // namespace semantra
