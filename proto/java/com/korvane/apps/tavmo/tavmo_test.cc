/*
 * Checks tavmo.proto, which declares one enum, JsType, and option extensions on field, message and
 * file options. It then runs the jstype extension through a parse and write of FieldOptions. An
 * enum number that JsType declares is stored in the extension; one it lacks is kept as an unknown
 * field. The bytes written back match the input either way.
 */
#include <string>

#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "java/com/korvane/apps/tavmo/tavmo.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FieldOptions;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

constexpr char kPath[] = "java/com/korvane/apps/tavmo/tavmo.proto";

TEST(TavmoSchemaTest, FileShape) {
  const auto* file = FindFile(kPath);
  ExpectFileShape(file, {"tavmo",
                         "proto2",
                         {"google/protobuf/descriptor.proto"},
                         /*cc_enable_arenas=*/true});
  // ExpectFileShape already received file; this check keeps the count reads below from running on
  // null.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 1);
}

TEST(TavmoSchemaTest, JsTypeValues) {
  // INTEGER sits at 100 and carries the deprecated flag, so numbers 3 through 99 are not values of
  // JsType.
  ExpectEnumValues(tavmo::JsType_descriptor(),
                   {{"INT52", 0},
                    {"NUMBER", 1},
                    {"STRING", 2},
                    {"INTEGER", 100, /*deprecated=*/true}});
}

TEST(TavmoSchemaTest, Extensions) {
  constexpr char kField[] = "google.protobuf.FieldOptions";
  constexpr char kMessage[] = "google.protobuf.MessageOptions";
  constexpr char kFile[] = "google.protobuf.FileOptions";
  constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
  constexpr auto kString = FieldDescriptor::TYPE_STRING;
  // 17701 and 17702 each appear on more than one extended type; extension numbers must only be
  // unique within each extended message, so these do not clash.
  ExpectExtensions(
      FindFile(kPath),
      {
          {kField, 17702, "ignore", kBool},
          {kField, 17703, "jstype", FieldDescriptor::TYPE_ENUM, "tavmo.JsType"},
          {kField, 17704, "map_key", kString, nullptr, nullptr, true},
          {kField, 17705, "use_broken_java_unsigned_serialization_behavior",
           kBool, nullptr, nullptr, true},
          {kField, 17706, "allow_broken_java_unsigned_deserialization_behavior",
           kBool, nullptr, nullptr, true},
          {kMessage, 17701, "message_id", kString},
          {kMessage, 78050980, "generate_xid", kBool},
          {kMessage, 17702, "namespace_only", kBool},
          {kFile, 17701, "response_proto", kBool},
          {kFile, 17702, "js_namespace", kString},
          {kFile, 129271686, "use_broken_proto2_semantics", kBool, nullptr,
           "true"},
      });
}

// jstype is registered with the validity check of JsType: a number the
// enumeration lacks must survive a parse and write of the options untouched
// rather than be stored or dropped.
TEST(TavmoSchemaTest, JsTypeParsedFromFieldOptions) {
  struct Case {
    // number is the raw varint written under jstype's number; stored says whether the extension
    // should accept it.
    int number;
    bool stored;
  };
  const Case cases[] = {
      {2, true},    // STRING
      {100, true},  // INTEGER, deprecated but still a value
      {3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    UnknownFieldSet wire;
    // 17703 is jstype's number from the Extensions test, so the parser reads this varint as that
    // extension.
    wire.AddVarint(17703, c.number);
    const std::string bytes = WireBytes(wire);

    FieldOptions options;
    ASSERT_TRUE(options.ParseFromString(bytes));
    EXPECT_EQ(options.HasExtension(tavmo::jstype), c.stored);
    // An unset enum extension reads the enum's first value, INT52, so the refused case expects
    // INT52.
    EXPECT_EQ(options.GetExtension(tavmo::jstype),
              c.stored ? c.number : tavmo::INT52);
    const UnknownFieldSet& unknown = options.unknown_fields();
    if (c.stored) {
      // An accepted number leaves nothing behind in the unknown set.
      EXPECT_TRUE(unknown.empty());
    } else {
      ASSERT_EQ(unknown.field_count(), 1);
      EXPECT_EQ(unknown.field(0).number(), 17703);
      ASSERT_EQ(unknown.field(0).type(), UnknownField::TYPE_VARINT);
      // The refused 3 is kept as a varint under 17703, the same number it arrived with.
      EXPECT_EQ(unknown.field(0).varint(), 3u);
    }
    // In both branches serialization reproduces the input bytes exactly.
    EXPECT_EQ(options.SerializeAsString(), bytes);
  }
}

}  // namespace
}  // namespace orvik::schema_testing
