/*
 * Checks trace_event.proto's descriptors and three behaviours of the generated messages. The
 * descriptor checks cover file shape, the fields of its five messages and the nested
 * TraceEvent.Type enum. The behaviour checks cover how required fields in nested parts decide
 * whether a TraceEvent and a TraceEventList are complete. They also check that a Type number
 * outside the enum survives a parse and a write. Descriptor checks go through the
 * descriptor_test_util helpers; the other tests build messages directly.
 */
#include <functional>
#include <string>

#include "apps/quilby/orvik/client/proto/trace_event.pb.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

constexpr char kPath[] = "apps/quilby/orvik/client/proto/trace_event.proto";

constexpr auto kOptional = Label::LABEL_OPTIONAL;
constexpr auto kRequired = Label::LABEL_REQUIRED;
constexpr auto kRepeated = Label::LABEL_REPEATED;

TEST(TraceEventSchemaTest, FileShape) {
  const auto* file = FindFile(kPath);
  ExpectFileShape(file, {"orvik", "proto2", {}});
  ASSERT_NE(file, nullptr);
  // Five matches the messages checked in Messages: TraceLocation, TraceEventArgument, TraceEvent,
  // TraceEventList and WendleTraceContext.
  EXPECT_EQ(file->message_type_count(), 5);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  // Unlike its field-event sibling, this file is not marked.
  EXPECT_FALSE(file->options().GetExtension(
      logs_proto::file_not_used_for_logging_except_enums));
}

TEST(TraceEventSchemaTest, Messages) {
  // Rows here are not sorted by number: identifier (2) comes before file (1), and below
  // parent_span_id (4) comes before trace_mask (3).
  ExpectFields(TraceLocation::descriptor(),
               {
                   {2, "identifier", kRequired, Type::TYPE_STRING},
                   {1, "file", kRequired, Type::TYPE_STRING},
                   {3, "line", kRequired, Type::TYPE_INT32},
               });
  ExpectFields(TraceEventArgument::descriptor(),
               {
                   {1, "key", kRequired, Type::TYPE_STRING},
                   {2, "value", kRequired, Type::TYPE_STRING},
               });
  // No declared default: `type` reads the enumeration's first value.
  ExpectFields(
      TraceEvent::descriptor(),
      {
          {1, "type", kOptional, Type::TYPE_ENUM, "orvik.TraceEvent.Type"},
          {2, "id", kOptional, Type::TYPE_UINT64},
          {3, "parent_id", kOptional, Type::TYPE_UINT64},
          {4, "thread_id", kOptional, Type::TYPE_UINT64},
          {5, "wall_timestamp_usec", kOptional, Type::TYPE_UINT64},
          {6, "cpu_timestamp_usec", kOptional, Type::TYPE_UINT64},
          {7, "location", kOptional, Type::TYPE_MESSAGE, "orvik.TraceLocation"},
          {8, "name", kOptional, Type::TYPE_STRING},
          {9, "arg", kRepeated, Type::TYPE_MESSAGE, "orvik.TraceEventArgument"},
      });
  ExpectEnumValues(TraceEvent::Type_descriptor(),
                   {{"THREAD_NAME", 1}, {"BEGIN", 2}, {"END", 3}});
  ExpectFields(
      TraceEventList::descriptor(),
      {{1, "event", kRepeated, Type::TYPE_MESSAGE, "orvik.TraceEvent"}});
  ExpectFields(
      WendleTraceContext::descriptor(),
      {
          {1, "trace_id", kOptional, Type::TYPE_FIXED64},
          {2, "span_id", kOptional, Type::TYPE_FIXED64},
          {4, "parent_span_id", kOptional, Type::TYPE_FIXED64, nullptr, "0"},
          {3, "trace_mask", kOptional, Type::TYPE_FIXED32},
          {5, "inverse_sampling_probability", kOptional, Type::TYPE_DOUBLE},
      });
}

// The recorder hands out events whose parts must be complete; an
// incomplete argument or location anywhere makes the event incomplete.
TEST(TraceEventSchemaTest, EventIsCompleteOnlyWhenItsPartsAre) {
  struct Case {
    const char* label;
    // fill mutates a fresh event; complete is the IsInitialized result expected afterwards.
    std::function<void(TraceEvent&)> fill;
    bool complete;
  };
  const Case cases[] = {
      {"no argument, no location", [](TraceEvent&) {}, true},
      {"argument without value",
       [](TraceEvent& e) { e.add_arg()->set_key("bytes"); }, false},
      {"complete argument",
       [](TraceEvent& e) {
         TraceEventArgument* arg = e.add_arg();
         arg->set_key("bytes");
         arg->set_value("12");
       },
       true},
      {"location without line",
       [](TraceEvent& e) {
         // file and identifier are set but the required line is not.
         e.mutable_location()->set_file("a.cc");
         e.mutable_location()->set_identifier("Run");
       },
       false},
      {"complete location",
       [](TraceEvent& e) {
         e.mutable_location()->set_file("a.cc");
         e.mutable_location()->set_identifier("Run");
         e.mutable_location()->set_line(7);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TraceEvent event;
    c.fill(event);
    EXPECT_EQ(event.IsInitialized(), c.complete);
    // Copying the event into a list checks that a missing required field two levels down is also
    // reported by the outer message.
    TraceEventList list;
    *list.add_event() = event;
    EXPECT_EQ(list.IsInitialized(), c.complete);
  }
}

TEST(TraceEventSchemaTest, UnknownTypeIsKeptAndWrittenBack) {
  UnknownFieldSet wire;
  // 4 is outside THREAD_NAME=1, BEGIN=2 and END=3, so the parser refuses it as a value of the enum
  // field.
  wire.AddVarint(1, 4);
  const std::string bytes = WireBytes(wire);

  TraceEvent event;
  ASSERT_TRUE(event.ParseFromString(bytes));
  EXPECT_FALSE(event.has_type());
  // With no presence and no declared default, the getter returns the enum's first value,
  // THREAD_NAME.
  EXPECT_EQ(event.type(), TraceEvent::THREAD_NAME);
  ASSERT_EQ(event.unknown_fields().field_count(), 1);
  const UnknownField& kept = event.unknown_fields().field(0);
  EXPECT_EQ(kept.number(), 1);
  // The type is asserted first so varint() is only read from a varint entry.
  ASSERT_EQ(kept.type(), UnknownField::TYPE_VARINT);
  EXPECT_EQ(kept.varint(), 4u);
  // The kept unknown field is written back, so the original bytes return unchanged.
  EXPECT_EQ(event.SerializeAsString(), bytes);
}

}  // namespace
}  // namespace orvik::schema_testing
