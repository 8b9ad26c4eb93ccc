/*
 * Checks the approval schema against its golden copy, then pins wire behaviour of several of its
 * messages. It covers how map entries are written and read, and how numbers outside closed
 * enumerations are set aside. DeterministicBytes serializes with deterministic ordering so that
 * map entries come out sorted by key and can be compared to fixed bytes.
 */
#include <string>

#include "apps/quilby/dataservice/proto/approval.pb.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "gtest/gtest.h"
#include "testing/schema_golden.h"

namespace orvik::schema_testing {
namespace {

using namespace std::string_literals;
using quilby::ds::Approval;
using quilby::ds::ApprovalEvent;
using quilby::ds::ApprovalEventQueryResponse;
using quilby::ds::ApprovalFindByIdsResponse;
using quilby::ds::RecordApprovalDecisionRequest;
using quilby::ds::ReviewerDecision;

TEST(ApprovalSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden("apps/quilby/dataservice/proto/approval.proto");
}

// Serializes through a CodedOutputStream with deterministic output, which orders map entries by
// key. The inner block destroys the coded stream and then the string stream before the return, so
// every buffered byte has reached bytes when it is returned.
std::string DeterministicBytes(const google::protobuf::MessageLite& message) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  return bytes;
}

// Each pair of the map is one record under field 2 holding the key as
// field 1 and the approval as field 2, both always written.
TEST(ApprovalWireTest, MapEntriesAreKeyAndValueRecords) {
  ApprovalFindByIdsResponse response;
  (*response.mutable_approval())[""];
  // Tag 0x12 and entry length 4, then key tag 0x0a with length 0 and value tag 0x12 with length 0.
  EXPECT_EQ(response.SerializeAsString(), "\x12\x04\x0a\x00\x12\x00"s);

  response.Clear();
  for (const char* key : {"b", "a", "ab"}) (*response.mutable_approval())[key];
  // Entries come out sorted as a, ab, b whatever the insertion order (b, a, ab). The ab entry has
  // length 6 rather than 5 because its key is two bytes.
  EXPECT_EQ(DeterministicBytes(response),
            "\x12\x05\x0a\x01"
            "a\x12\x00"
            "\x12\x06\x0a\x02"
            "ab\x12\x00"
            "\x12\x05\x0a\x01"
            "b\x12\x00"s);
}

TEST(ApprovalWireTest, MapEntriesParseInEitherOrderAndTheLaterKeyWins) {
  // Value before key; then the same key again with another approval, which
  // replaces the first one whole.
  const std::string wire =
      "\x12\x0a\x12\x05\x0a\x01x\x30\x01\x0a\x01k"
      "\x12\x09\x0a\x01k\x12\x04\x2a\x02r1"s;
  ApprovalFindByIdsResponse response;
  ASSERT_TRUE(response.ParseFromString(wire));
  ASSERT_EQ(response.approval().size(), 1u);
  const Approval& approval = response.approval().at("k");
  // The first value carries id "x" and a varint field 6. The second value carries only revision_id
  // "r1". The unset id and latest show the second value replaced the first rather than merging
  // into it.
  EXPECT_FALSE(approval.has_id());
  EXPECT_FALSE(approval.has_latest());
  EXPECT_EQ(approval.revision_id(), "r1");
  // No unknown fields, so a value read before its key is still recognised inside the entry.
  EXPECT_EQ(response.unknown_fields().field_count(), 0);

  // An entry with only a value files it under the empty key.
  ASSERT_TRUE(response.ParseFromString("\x12\x04\x12\x02\x0a\x00"s));
  EXPECT_TRUE(response.approval().at("").has_id());
}

TEST(ApprovalWireTest, RefusedEnumValuesAreKeptWhereTheyWereRead) {
  Approval approval;
  // Field 7 is read twice. 2 is accepted as APPROVED, while 9 is refused and kept as an unknown
  // field. Known fields are written first, which here gives the same byte order back.
  ASSERT_TRUE(approval.ParseFromString("\x38\x02\x38\x09"s));
  EXPECT_EQ(approval.status(), Approval::APPROVED);
  EXPECT_EQ(approval.SerializeAsString(), "\x38\x02\x38\x09"s);

  ReviewerDecision decision;
  // 4 in field 2 lies outside the decision enumeration, so the field stays unset.
  ASSERT_TRUE(decision.ParseFromString("\x10\x04"s));
  EXPECT_FALSE(decision.has_decision());

  // A refused completion status stays with the event record that read it.
  ApprovalEvent event;
  // Field 7 is a nested complete_event holding field 1 = 5. The refused 5 counts against the
  // nested message's unknown fields, and the outer event gets none.
  ASSERT_TRUE(event.ParseFromString("\x3a\x02\x08\x05"s));
  EXPECT_FALSE(event.complete_event().has_status());
  EXPECT_EQ(event.complete_event().unknown_fields().field_count(), 1);
  EXPECT_EQ(event.unknown_fields().field_count(), 0);

  RecordApprovalDecisionRequest record;
  // Decision 4 in field 5 is refused. It moves after the known string field 6, so the written
  // order flips.
  ASSERT_TRUE(record.ParseFromString("\x28\x04\x32\x01z"s));
  EXPECT_FALSE(record.has_decision());
  EXPECT_EQ(record.SerializeAsString(), "\x32\x01z\x28\x04"s);

  // 0 and 231 (varint e7 01, 0x67 + 128) both fall outside the accepted status values. Status then
  // reads as its default SUCCESS, and the refused bytes round-trip.
  for (const std::string& wire : {"\x08\x00"s, "\x08\xe7\x01"s}) {
    ApprovalEventQueryResponse response;
    ASSERT_TRUE(response.ParseFromString(wire));
    EXPECT_FALSE(response.has_status());
    EXPECT_EQ(response.status(), quilby::ds::SUCCESS);
    EXPECT_EQ(response.SerializeAsString(), wire);
  }
}

}  // namespace
}  // namespace orvik::schema_testing
