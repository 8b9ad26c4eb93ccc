/*
 * Schema and wire tests for the connection API. Descriptor lookups check the file's package,
 * syntax and imports, each message's fields and oneofs, and the three service methods with their
 * streaming flags and HTTP rules. The remaining tests serialize small messages and compare exact
 * bytes. They also join two encodings to show that oneof members and map entries resolve in favour
 * of the later one, check that deterministic output sorts map keys, and check that a non-UTF-8
 * topic is rejected on parse. Full builds qualified type names from kPackage for the field rows.
 */
#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "gtest/gtest.h"
#include "korvane/api/annotations.pb.h"
#include "korvane/hestra/zpm/connection/v1alpha1/connection_api.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::hestra::zpm::connection::v1alpha1 {
namespace {

using google::protobuf::FieldDescriptor;
using orvik::schema_testing::ExpectFields;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FieldRow;
using orvik::schema_testing::FindFile;

constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kRepeated = FieldDescriptor::LABEL_REPEATED;
constexpr auto kString = FieldDescriptor::TYPE_STRING;
constexpr auto kBytes = FieldDescriptor::TYPE_BYTES;
constexpr auto kMessage = FieldDescriptor::TYPE_MESSAGE;
// Ends with a dot so that Full("Ack") yields korvane.hestra.zpm.connection.v1alpha1.Ack.
constexpr char kPackage[] = "korvane.hestra.zpm.connection.v1alpha1.";

std::string Full(const char* name) { return std::string(kPackage) + name; }

TEST(ConnectionApiSchemaTest, Shape) {
  const auto* file =
      FindFile("korvane/hestra/zpm/connection/v1alpha1/connection_api.proto");
  // Later checks use file, so a failed lookup must stop the test here.
  ASSERT_NE(file, nullptr);
  ExpectFileShape(
      file, {"korvane.hestra.zpm.connection.v1alpha1",
             "proto3",
             {"korvane/api/annotations.proto", "google/protobuf/empty.proto",
              "google/protobuf/timestamp.proto"}});
  // Held in named strings because the rows keep c_str() pointers; a temporary string would be
  // destroyed before ExpectFields reads them.
  const std::string ack = Full("Ack");
  const std::string message = Full("Message");
  const std::string no_op = Full("NoOp");
  // The trailing string in a row names the enclosing oneof; response_type is the same oneof whose
  // case the LaterOneofMemberWins test reads.
  ExpectFields(ConnectRequest::descriptor(),
               {{1, "ack", kOptional, kMessage, ack.c_str(), nullptr, false,
                 "request_type"}});
  ExpectFields(ConnectResponse::descriptor(),
               {{1, "message", kOptional, kMessage, message.c_str(), nullptr,
                 false, "response_type"}});
  ExpectFields(ConnectDownstreamResponse::descriptor(),
               {{1, "message", kOptional, kMessage, message.c_str(), nullptr,
                 false, "response_type"},
                {2, "no_op", kOptional, kMessage, no_op.c_str(), nullptr, false,
                 "response_type"}});
  ExpectFields(AckRequest::descriptor(),
               {{1, "ack", kOptional, kMessage, ack.c_str()}});
  ExpectFields(Ack::descriptor(), {{1, "message_id", kOptional, kString}});
  // An empty row list requires NoOp to have no fields at all.
  ExpectFields(NoOp::descriptor(), {});
  const std::string entry = Full("Message.DataEntry");
  ExpectFields(
      Message::descriptor(),
      {
          {1, "message_id", kOptional, kString},
          {2, "create_time", kOptional, kMessage, "google.protobuf.Timestamp"},
          {3, "expire_time", kOptional, kMessage, "google.protobuf.Timestamp"},
          {4, "data", kRepeated, kMessage, entry.c_str()},
          {5, "binary_data", kOptional, kBytes},
          {6, "topic", kOptional, kString},
      });
  // A map field appears in the descriptor as a repeated DataEntry message, so only is_map tells it
  // apart from a plain repeated message field.
  EXPECT_TRUE(Message::descriptor()->FindFieldByName("data")->is_map());
}

TEST(ConnectionApiSchemaTest, Service) {
  const auto* service =
      ConnectRequest::descriptor()->file()->FindServiceByName("ConnectionApi");
  ASSERT_NE(service, nullptr);
  // Methods are fetched by index below, in declaration order, so the count is asserted first to
  // keep method(2) in range.
  ASSERT_EQ(service->method_count(), 3);
  const auto* connect = service->method(0);
  EXPECT_EQ(connect->name(), "Connect");
  EXPECT_TRUE(connect->client_streaming());
  EXPECT_TRUE(connect->server_streaming());
  // Of the three methods, Connect is the one checked to have no HTTP binding, and it streams in
  // both directions.
  EXPECT_FALSE(connect->options().HasExtension(api::http));

  const auto* downstream = service->method(1);
  EXPECT_EQ(downstream->name(), "ConnectDownstream");
  EXPECT_EQ(downstream->input_type()->full_name(), "google.protobuf.Empty");
  EXPECT_FALSE(downstream->client_streaming());
  EXPECT_TRUE(downstream->server_streaming());
  EXPECT_EQ(downstream->options().GetExtension(api::http).get(),
            "/v1alpha1:connectDownstream");

  const auto* ack = service->method(2);
  EXPECT_EQ(ack->name(), "Ack");
  EXPECT_EQ(ack->output_type()->full_name(), "google.protobuf.Empty");
  EXPECT_FALSE(ack->server_streaming());
  const api::HttpRule& rule = ack->options().GetExtension(api::http);
  EXPECT_EQ(rule.post(), "/v1alpha1:ack");
  EXPECT_EQ(rule.body(), "*");
}

TEST(ConnectionApiSchemaTest, AckWireForm) {
  Ack empty;
  // A proto3 Ack whose message_id is empty has nothing to write.
  EXPECT_EQ(empty.SerializeAsString(), "");
  AckRequest request;
  request.mutable_ack();
  // mutable_ack marks the submessage as present, so it is written as field 1 length-delimited
  // (0x0A) with length 0, even though it is empty.
  EXPECT_EQ(request.SerializeAsString(), std::string("\x0A\x00", 2));
  request.mutable_ack()->set_message_id("m1");
  // The outer 0x0A 0x04 wraps four bytes: the inner field 1 tag 0x0A, the length 2, then m1.
  EXPECT_EQ(request.SerializeAsString(), "\x0A\x04\x0A\x02m1");
}

TEST(ConnectionApiSchemaTest, LaterOneofMemberWins) {
  ConnectDownstreamResponse both;
  both.mutable_message()->set_message_id("m");
  std::string bytes = both.SerializeAsString();
  ConnectDownstreamResponse no_op;
  no_op.mutable_no_op();
  // Concatenated encodings parse like a merge, so the no_op from the second part replaces message.
  bytes += no_op.SerializeAsString();
  ConnectDownstreamResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.response_type_case(), ConnectDownstreamResponse::kNoOp);
}

TEST(ConnectionApiSchemaTest, DataMap) {
  Message empty_entry;
  (*empty_entry.mutable_data())[""] = "";
  EXPECT_EQ(empty_entry.SerializeAsString(),
            std::string("\x22\x04\x0A\x00\x12\x00", 6));

  Message first, second;
  (*first.mutable_data())["k"] = "1";
  (*second.mutable_data())["k"] = "2";
  Message parsed;
  ASSERT_TRUE(parsed.ParseFromString(first.SerializeAsString() +
                                     second.SerializeAsString()));
  // The second "k" entry overwrites the first when the concatenation is parsed.
  EXPECT_EQ(parsed.data().at("k"), "2");

  for (const auto& keys : {std::pair<std::string, std::string>{"b", "a"},
                           std::pair<std::string, std::string>{"ab", "a"}}) {
    Message message;
    (*message.mutable_data())[keys.first] = "x";
    (*message.mutable_data())[keys.second] = "y";
    std::string out;
    {
      google::protobuf::io::StringOutputStream stream(&out);
      google::protobuf::io::CodedOutputStream coded(&stream);
      // Deterministic mode writes map entries in key order, so the key a sorts ahead of both b and
      // ab whatever the insertion order.
      coded.SetSerializationDeterministic(true);
      message.SerializeToCodedStream(&coded);
    }
    // The first entry's key: tag 0x22, entry length, key tag 0x0A, key.
    ASSERT_GT(out.size(), 5u);
    // Byte 4 is the first byte of the first key: it follows the 0x22 tag, the entry length, the
    // key tag and the key's length byte.
    EXPECT_EQ(out.substr(4, 1), "a") << keys.first;
  }
}

TEST(ConnectionApiSchemaTest, TopicMustBeUtf8OnParse) {
  Message message;
  message.set_topic("\xFF\xFE");
  const std::string bytes = message.SerializeAsString();  // Logs, writes.
  // The writer logs the bad text but still emits it, so the bytes are not empty and the parse
  // fails on content rather than on missing input.
  EXPECT_FALSE(bytes.empty());
  Message parsed;
  EXPECT_FALSE(parsed.ParseFromString(bytes));
}

}  // namespace
}  // namespace korvane::hestra::zpm::connection::v1alpha1
