/*
 * Checks for the RPC stream body and status schemas. Descriptor rows fix the field numbers and
 * types, and one exact encoding pins the keep-alive field. A loop that cuts the encoding at every
 * byte shows which prefixes of a StreamBody parse.
 */
#include <algorithm>
#include <iterator>
#include <string>

#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "korvane/rpc/status.pb.h"
#include "korvane/rpc/stream_body.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::rpc {
namespace {

using google::protobuf::FieldDescriptor;
using orvik::schema_testing::ExpectFields;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kRepeated = FieldDescriptor::LABEL_REPEATED;

TEST(RpcSchemaTest, Shapes) {
  ExpectFileShape(FindFile("korvane/rpc/stream_body.proto"),
                  {"korvane.rpc", "proto3", {"korvane/rpc/status.proto"}});
  ExpectFileShape(FindFile("korvane/rpc/status.proto"),
                  {"korvane.rpc",
                   "proto3",
                   {"google/protobuf/any.proto"},
                   /*cc_enable_arenas=*/true});
  ExpectFields(StreamBody::descriptor(),
               {
                   {1, "messages", kRepeated, FieldDescriptor::TYPE_BYTES},
                   {2, "status", kOptional, FieldDescriptor::TYPE_MESSAGE,
                    "korvane.rpc.Status"},
                   {15, "noop", kRepeated, FieldDescriptor::TYPE_BYTES},
               });
  ExpectFields(Status::descriptor(),
               {
                   {1, "code", kOptional, FieldDescriptor::TYPE_INT32},
                   {2, "message", kOptional, FieldDescriptor::TYPE_STRING},
                   {3, "details", kRepeated, FieldDescriptor::TYPE_MESSAGE,
                    "google.protobuf.Any"},
               });
}

TEST(RpcSchemaTest, KeepAliveTag) {
  StreamBody body;
  body.add_noop("");
  // noop is field 15 as bytes, so its tag is 15 << 3 | 2 = 0x7A, the largest field number whose
  // tag fits in one byte; an empty element of a repeated field is still written, with length 0.
  EXPECT_EQ(body.SerializeAsString(), std::string("\x7A\x00", 2));
}

// The connection transport reads its stream by this property: a prefix
// that ends between fields parses, one that ends inside a field does not.
TEST(RpcSchemaTest, PrefixParsesOnlyAtFieldBoundaries) {
  StreamBody body;
  body.add_messages("abc");
  body.mutable_status()->set_code(3);
  body.add_noop("z");
  const std::string bytes = body.SerializeAsString();
  // Field starts are 0 before messages, 5 before status, 9 before noop, and 12 at the end. For
  // example, a cut at 7 ends inside status and fails, while a cut at 5 leaves one complete
  // messages field.
  const size_t boundaries[] = {0, 5, 9,
                               12};  // 0A 03 abc | 12 02 08 03 | 7A 01 z
  // The <= includes the full encoding, cut 12, which must parse; cut 0 is the empty string, which
  // also parses as an empty message.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    // Labels any failure with the cut length that caused it.
    SCOPED_TRACE(cut);
    StreamBody parsed;
    const bool at_boundary =
        std::find(std::begin(boundaries), std::end(boundaries), cut) !=
        std::end(boundaries);
    EXPECT_EQ(parsed.ParseFromString(bytes.substr(0, cut)), at_boundary);
  }
}

}  // namespace
}  // namespace korvane::rpc
