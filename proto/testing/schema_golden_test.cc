/*
 * Tests the schema renderer and line differ declared in schema_golden.h. Each rendering test
 * parses a FileDescriptorProto from text, builds it into a private pool layered over the generated
 * pool, and compares RenderSchema's whole output with an exact expected text, so any change in
 * line order, spacing or escaping fails. The diff test runs a table of expected, actual and diff
 * triples through DiffLines. The sample file is built only in the private pool, so the generated
 * pool never sees it.
 */
#include "testing/schema_golden.h"

#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::TextFormat;

// Builds `text` (a FileDescriptorProto in text form) in `pool`, on top of
// the generated pool so that it may import the project's schemas.
const FileDescriptor* BuildFile(DescriptorPool* pool, const char* text) {
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void; a parse or build failure is recorded and null is returned, so each caller must ASSERT_NE
  // on the result before rendering.
  FileDescriptorProto proto;
  EXPECT_TRUE(TextFormat::ParseFromString(text, &proto));
  const FileDescriptor* file = pool->BuildFile(proto);
  EXPECT_NE(file, nullptr);
  return file;
}

TEST(SchemaGoldenTest, RendersEveryKindOfDeclaration) {
  // The pool falls back to the generated pool, so the two korvane/api imports resolve from
  // descriptors linked into the binary, while golden/sample.proto itself stays out of the global
  // pool.
  DescriptorPool pool(DescriptorPool::generated_pool());
  const FileDescriptor* file = BuildFile(&pool, R"pb(
    name: "golden/sample.proto"
    package: "golden"
    dependency: "korvane/api/http.proto"
    dependency: "korvane/api/annotations.proto"
    public_dependency: 1
    syntax: "proto2"
    options { cc_enable_arenas: true }
    message_type {
      name: "Outer"
      field { name: "id" number: 1 label: LABEL_REQUIRED type: TYPE_INT64 }
      field {
        name: "title"
        number: 2
        label: LABEL_OPTIONAL
        type: TYPE_STRING
        default_value: "say \"hi\"\n"
      }
      field {
        name: "kind"
        number: 3
        label: LABEL_OPTIONAL
        type: TYPE_ENUM
        type_name: ".golden.Outer.Kind"
        default_value: "KIND_B"
        options { deprecated: true }
      }
      field {
        name: "ids"
        number: 4
        label: LABEL_REPEATED
        type: TYPE_INT32
        options { packed: false }
      }
      field {
        name: "text"
        number: 5
        label: LABEL_OPTIONAL
        type: TYPE_STRING
        oneof_index: 0
      }
      field {
        name: "inner"
        number: 6
        label: LABEL_OPTIONAL
        type: TYPE_MESSAGE
        type_name: ".golden.Outer.Inner"
        oneof_index: 0
      }
      field {
        name: "blob"
        number: 7
        label: LABEL_OPTIONAL
        type: TYPE_BYTES
        default_value: "\\001a"
      }
      oneof_decl { name: "choice" }
      nested_type { name: "Inner" }
      enum_type {
        name: "Kind"
        value { name: "KIND_A" number: 0 }
        value { name: "KIND_B" number: 5 options { deprecated: true } }
        reserved_range { start: 7 end: 9 }
        reserved_name: "KIND_C"
      }
      extension_range { start: 100 end: 200 }
      reserved_range { start: 10 end: 11 }
      reserved_range { start: 12 end: 15 }
      reserved_name: "gone"
      options { deprecated: true }
    }
    enum_type {
      name: "Top"
      value { name: "TOP_UNKNOWN" number: 0 }
    }
    extension {
      name: "note"
      number: 100
      label: LABEL_OPTIONAL
      type: TYPE_STRING
      extendee: ".golden.Outer"
    }
    service {
      name: "Things"
      method {
        name: "Watch"
        input_type: ".golden.Outer"
        output_type: ".golden.Outer.Inner"
        server_streaming: true
        options {
          [korvane.api.http] { get: "/v1/things" }
        }
      }
    }
  )pb");
  ASSERT_NE(file, nullptr);
  // Descriptor message ranges are end-exclusive, so extension_range 100..200 renders "extensions
  // 100 to 199", reserved 10..11 collapses to "reserved 10" and 12..15 to "12 to 14"; the enum's
  // reserved 7..9 is inclusive and stays "7 to 9". public_dependency 1 marks the second import
  // public. The file-level extension sits under the file header, Inner comes before Kind, and Top
  // follows all messages. Both defaults are C-escaped again, turning the text-proto "\\001a" back
  // into "\001a".
  EXPECT_EQ(RenderSchema(file),
            R"(file golden/sample.proto
  package golden
  syntax proto2
  import korvane/api/http.proto
  import korvane/api/annotations.proto public
  options cc_enable_arenas: true
  extension 100 note optional string extends golden.Outer
message golden.Outer
  options deprecated: true
  field 1 id required int64
  field 2 title optional string default="say \"hi\"\n"
  field 3 kind optional golden.Outer.Kind default=KIND_B options deprecated: true
  field 4 ids repeated int32 options packed: false
  field 5 text optional string oneof=choice
  field 6 inner optional golden.Outer.Inner oneof=choice
  field 7 blob optional bytes default="\001a"
  oneof choice
  extensions 100 to 199
  reserved 10
  reserved 12 to 14
  reserved_name gone
message golden.Outer.Inner
enum golden.Outer.Kind
  value 0 KIND_A
  value 5 KIND_B options deprecated: true
  reserved 7 to 9
  reserved_name KIND_C
enum golden.Top
  value 0 TOP_UNKNOWN
service golden.Things
  method Watch golden.Outer golden.Outer.Inner server_streaming options [korvane.api.http] { get: "/v1/things" }
)");
}

// The field sits in the synthetic oneof "_maybe"; the expected text has neither an "oneof=" suffix
// nor a "oneof" line for it, only the proto3_optional marker.
TEST(SchemaGoldenTest, MarksProto3OptionalInPlaceOfItsSyntheticOneof) {
  DescriptorPool pool(DescriptorPool::generated_pool());
  const FileDescriptor* file = BuildFile(&pool, R"pb(
    name: "golden/three.proto"
    package: "golden3"
    syntax: "proto3"
    message_type {
      name: "M"
      field {
        name: "maybe"
        number: 1
        label: LABEL_OPTIONAL
        type: TYPE_INT32
        oneof_index: 0
        proto3_optional: true
      }
      oneof_decl { name: "_maybe" }
    }
  )pb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(RenderSchema(file), R"(file golden/three.proto
  package golden3
  syntax proto3
message golden3.M
  field 1 maybe optional int32 proto3_optional
)");
}

TEST(SchemaGoldenTest, DiffShowsOnlyTheLinesThatDiffer) {
  struct Case {
    const char* expected;
    const char* actual;
    const char* diff;
  };
  const Case cases[] = {
      {"a\nb\nc\n", "a\nb\nc\n", ""},
      {"a\nb\nc\n", "a\nx\nc\n", "-2: b\n+2: x\n"},
      {"a\nb\nc\n", "a\nc\n", "-2: b\n"},
      {"a\nc\n", "a\nb\nc\n", "+2: b\n"},
      {"a\nb\n", "a\nb", ""},
      {"", "a\n", "+1: a\n"},
      {"a\nb\nc\nd\n", "a\nc\nb\nd\n", "-2: b\n+3: b\n"},
  };
  for (const Case& c : cases) {
    // Prints both inputs on failure, since the diff strings alone do not show which case broke.
    EXPECT_EQ(DiffLines(c.expected, c.actual), c.diff)
        << "expected:\n" << c.expected << "actual:\n" << c.actual;
  }
}

}  // namespace
}  // namespace orvik::schema_testing
