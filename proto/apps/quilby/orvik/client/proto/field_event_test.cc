/*
 * Checks the field-event schema, a file in package orvik that holds only the FieldEvent enum. It
 * covers the file's shape and logging option, every name and number, and where FieldEvent_IsValid
 * draws its edges. FieldEvent_descriptor and FieldEvent_IsValid are reached unqualified because
 * package orvik becomes the C++ namespace orvik, which encloses this test's namespace.
 */
#include "apps/quilby/orvik/client/proto/field_event.pb.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

// Path under which FindFile looks the schema up.
constexpr char kPath[] = "apps/quilby/orvik/client/proto/field_event.proto";

TEST(FieldEventSchemaTest, FileShape) {
  const auto* file = FindFile(kPath);
  ExpectFileShape(file,
                  {"orvik",
                   "proto2",
                   {"logs/proto/logs_annotations/logs_annotations.proto"}});
  ASSERT_NE(file, nullptr);
  // No messages and no extensions, so the enum is the file's whole content.
  EXPECT_EQ(file->message_type_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(file->extension_count(), 0);
  // The same logging option that status.proto checks, read through the logs annotations import. An
  // unset bool extension reads false, so a dropped option fails here.
  EXPECT_TRUE(file->options().GetExtension(
      logs_proto::file_not_used_for_logging_except_enums));
}

TEST(FieldEventSchemaTest, Values) {
  // Values run 0, then 2 to 52 without a break. 1 is never declared, so from index 1 on each
  // number is one above its position in the list, for example MIRELL_FILES_GET at index 1 is 2.
  ExpectEnumValues(FieldEvent_descriptor(),
                   {
                       {"UNKNOWN_FIELD_EVENT", 0},
                       {"MIRELL_FILES_GET", 2},
                       {"MIRELL_FILES_UPDATE", 3},
                       {"MIRELL_FILES_INSERT", 4},
                       {"MIRELL_FILES_COPY", 5},
                       {"MIRELL_FILES_REMOVE", 6},
                       {"MIRELL_FILES_DELETE", 7},
                       {"MIRELL_FILES_GENERATEID", 8},
                       {"MIRELL_FILES_LIST", 9},
                       {"MIRELL_CHANGES_GET_LARGEST_ID", 10},
                       {"MIRELL_CHANGES_LIST", 11},
                       {"MIRELL_REVISIONS_GET", 12},
                       {"MIRELL_REVISIONS_UPDATE", 13},
                       {"MIRELL_REVISIONS_LIST", 14},
                       {"MIRELL_GET_ROOT_ID", 15},
                       {"MIRELL_BATCH_REQUEST", 16},
                       {"MIRELL_FILES_GENERATEIDS", 17},
                       {"TOTAL_SYNC_TIME", 18},
                       {"MIRELL_SETTINGS_LIST", 19},
                       {"MIRELL_TEAM_QUILBYS_LIST", 20},
                       {"MIRELL_TEAM_QUILBY_GET", 21},
                       {"INITIALIZE_COMPLETE", 22},
                       {"CONTENT_READ_CACHE_HIT", 23},
                       {"CONTENT_READ_CACHE_MISS", 24},
                       {"DATABASE_CORRUPTION", 25},
                       {"MIRELL_OUT_OF_ORDER_BATCH_RESPONSES", 26},
                       {"BACKFILL_DOWNLOAD_TIME", 27},
                       {"CONTENT_CACHE_DATABASE_CORRUPTION", 28},
                       {"DATABASE_CORRUPTION_RECOVERY_DROP_INDEXES", 29},
                       {"SQLITE_IO_ERROR", 30},
                       {"METADATA_DATABASE_CORRUPTION", 31},
                       {"PREFETCHED_EXISTING_CLOUD_ID", 32},
                       {"CHANGE_LOG_FETCH_TIME", 33},
                       {"LIST_CHANGES_REQUEST", 34},
                       {"LIST_CHANGES_REQUEST_TEAM_QUILBY", 35},
                       {"MIRELL_WORKSPACES_LIST", 36},
                       {"MIRELL_WORKSPACES_UPDATE", 37},
                       {"MIRELL_WORKSPACES_INSERT", 38},
                       {"MIRELL_WORKSPACES_DELETE", 39},
                       {"MIRELL_WORKSPACES_GET", 40},
                       {"PROXY_FOR_URL_RESOLUTION", 41},
                       {"MIRELL_APPROVALS_LIST", 42},
                       {"MIRELL_APPROVALS_GET", 43},
                       {"MIRELL_APPROVAL_EVENTS_LIST", 44},
                       {"MIRELL_APPROVALS_INSERT", 45},
                       {"MIRELL_APPROVALS_CANCEL", 46},
                       {"MIRELL_APPROVALS_COMMENT", 47},
                       {"MIRELL_APPROVALS_APPROVE", 48},
                       {"MIRELL_APPROVALS_DECLINE", 49},
                       {"MIRELL_APPROVALS_RECORD_DECISION", 50},
                       {"MIRELL_APPROVALS_SET_DUE_TIME", 51},
                       {"MIRELL_APPROVALS_CHANGE_REVIEWERS", 52},
                   });
}

// The recorder interface takes a FieldEvent from Python as a plain integer;
// the gap at 1 and the end at 52 are where a slip would show.
TEST(FieldEventSchemaTest, ValidityAtTheEdges) {
  // 0 and 2 sit on either side of the missing 1, and 52 is the last declared value.
  for (int number : {0, 2, 52}) {
    EXPECT_TRUE(FieldEvent_IsValid(number)) << number;
  }
  // -1 sits below 0, 1 is the undeclared gap, and 53 is one past the end.
  for (int number : {-1, 1, 53}) {
    EXPECT_FALSE(FieldEvent_IsValid(number)) << number;
  }
}

}  // namespace
}  // namespace orvik::schema_testing
