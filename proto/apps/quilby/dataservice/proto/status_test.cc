/*
 * Checks the status schema: the file's one message and one enum, the logging option on the file,
 * every Status name and number in declaration order, the ExtendedStatus fields, and the range
 * Status_IsValid accepts. The last test builds wire bytes by hand with UnknownFieldSet and parses
 * them. It requires a refused status number to sit in the unknown fields and to come back
 * unchanged on write. Status has no zero value, so when a number is refused, status() falls back
 * to GENERIC_ERROR rather than to the first declared value.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using quilby::ds::ExtendedStatus;

// Path under which FindFile looks up the status schema.
constexpr char kPath[] = "apps/quilby/dataservice/proto/status.proto";

TEST(StatusSchemaTest, FileShape) {
  const auto* file = FindFile(kPath);
  ExpectFileShape(file,
                  {"quilby.ds",
                   "proto2",
                   {"java/com/korvane/apps/tavmo/tavmo.proto",
                    "logs/proto/logs_annotations/logs_annotations.proto"}});
  ASSERT_NE(file, nullptr);
  // One message (ExtendedStatus) and one enum (Status) at file level, and no extensions.
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(file->extension_count(), 0);
  // The option is an extension defined in logs_annotations.proto, the second import listed above.
  // An unset bool extension reads false, so this fails if the option is dropped.
  EXPECT_TRUE(file->options().GetExtension(
      logs_proto::file_not_used_for_logging_except_enums));
}

// Declaration order is not numeric order, and reflection's value index
// follows it.
TEST(StatusSchemaTest, StatusValuesInDeclarationOrder) {
  // Numbers 1 to 76 run in order, then the list jumps about within 77 to 230. For example,
  // SQLITE_FULL_ERROR is 190 and comes ahead of SQLITE_READONLY_ERROR at 126, and
  // INVALID_KORVANE_DOCUMENT is 193, placed between 121 and 122. The third entry marks 194 to 197
  // as deprecated. Inserting a value anywhere but its declared place shifts every later index.
  ExpectEnumValues(
      quilby::ds::Status_descriptor(),
      {
          {"SUCCESS", 1},
          {"UNAVAILABLE_WHILE_OFFLINE", 2},
          {"GENERIC_ERROR", 3},
          {"AUTH_ERROR", 4},
          {"UNSUPPORTED", 5},
          {"PARTIAL_RESULTS", 6},
          {"OPTIMISTIC_SUCCESS", 7},
          {"CANCELLED", 8},
          {"SYNC_OPERATION_ERROR", 9},
          {"TEMPORARILY_UNAVAILABLE", 10},
          {"UNAVAILABLE_RESOURCE", 11},
          {"DELETED_RESOURCE", 12},
          {"CYCLE_DETECTED", 13},
          {"INVALID_ARGUMENT", 14},
          {"FILE_EXISTS", 15},
          {"DATABASE_ERROR", 16},
          {"DATABASE_CORRUPT", 17},
          {"DATABASE_OPERATION_INTERRUPTED", 18},
          {"DATABASE_IO_ERROR", 19},
          {"DATABASE_MEMORY_ERROR", 20},
          {"TOO_MANY_OPEN_FILES", 21},
          {"UNKNOWN_STATUS", 22},
          {"PRECONDITION_FAILED", 23},
          {"NO_OP", 24},
          {"CACHE_FULL_FOR_PRECACHING", 25},
          {"PERMISSION_DENIED", 26},
          {"MISSING_ATTRIBUTE", 27},
          {"CANT_MOVE_UNOWNED_ITEM_INTO_TQ", 28},
          {"CANT_MOVE_FOLDER_INTO_TQ", 29},
          {"INTERRUPTED", 30},
          {"QUOTA_EXCEEDED", 31},
          {"RESPONSE_TOO_LARGE_ERROR", 32},
          {"DIRTY_CONTENT_CACHE_ENTRY_LOST", 33},
          {"DLP_CANT_MOVE_OUTSIDE_DOMAIN", 34},
          {"TQ_FILE_LIMIT_EXCEEDED", 35},
          {"DOMAIN_POLICY_DISABLED", 36},
          {"FILE_IO_ERROR", 37},
          {"DISK_FULL", 38},
          {"OPERATION_VALIDATION_ERROR", 39},
          {"COMMIT_OPERATION_VALIDATION_ERROR", 40},
          {"PUSH_OPERATION_VALIDATION_ERROR", 41},
          {"REVERT_OPERATION_VALIDATION_ERROR", 42},
          {"SYNC_ENGINE_ERROR", 43},
          {"CLOSE_TASK_ERROR", 44},
          {"COMMIT_FLOW_ERROR", 45},
          {"FETCH_THUMBNAIL_TASK_ERROR", 46},
          {"MERGE_TASK_ERROR", 47},
          {"OPEN_TASK_ERROR", 48},
          {"PESSIMISTIC_TASK_ERROR", 49},
          {"PUSH_TASK_ERROR", 50},
          {"SWAP_FLOW_ERROR", 51},
          {"DANCE_CARD_MANAGER_ERROR", 52},
          {"SYNC_LOCAL_STORE_ERROR", 53},
          {"SYNC_CLOUD_STORE_ERROR", 54},
          {"CLOUD_QUERY_PAGE_ERROR", 55},
          {"CLOUD_DATA_SOURCE_ERROR", 56},
          {"QUILBY_CLOUD_STORE_ERROR", 57},
          {"NETWORK_TRANSPORT_ERROR", 58},
          {"QUERY_PAGE_ERROR", 59},
          {"LOAD_CONTENT_ENTRY_ERROR", 60},
          {"SQLITE_API_ERROR", 61},
          {"SQLITE_LOCAL_STORE_ERROR", 62},
          {"SQLITE_UTIL_ERROR", 63},
          {"ITEM_ID_LOOKUP_ERROR", 64},
          {"NO_PERMISSION_TO_CREATE_FILE", 65},
          {"UNSUPPORTED_SCHEMA_DOWNGRADE", 66},
          {"DOWNLOAD_PAUSED", 67},
          {"FILE_IS_NOT_A_DIRECTORY", 68},
          {"UNAVAILABLE_RANGE", 69},
          {"ITEM_WITHOUT_LOCAL_TITLE_ERROR", 70},
          {"CANT_MOVE_CLOUD_ITEM_INTO_DO_NOT_UPLOAD_FOLDER", 71},
          {"CHECK_MOUNTED_QUILBY_ERROR", 72},
          {"SQLITE_PRAGMA_ERROR", 73},
          {"SQLITE_WAL_ERROR", 74},
          {"SQLITE_UNKNOWN_ERROR", 75},
          {"SQLITE_TRANSACTION_NOT_STARTED", 76},
          {"SQLITE_FULL_ERROR", 190},
          {"SQLITE_TOOBIG_ERROR", 191},
          {"SQLITE_PROTOCOL_ERROR", 192},
          {"SQLITE_READONLY_ERROR", 126},
          {"SQLITE_READONLY_CANTINIT_ERROR", 128},
          {"SQLITE_READONLY_CANTLOCK_ERROR", 129},
          {"SQLITE_READONLY_DBMOVED_ERROR", 130},
          {"SQLITE_READONLY_DIRECTORY_ERROR", 131},
          {"SQLITE_READONLY_RECOVERY_ERROR", 132},
          {"SQLITE_READONLY_ROLLBACK_ERROR", 133},
          {"SQLITE_CANTOPEN_ERROR", 127},
          {"SQLITE_CANTOPEN_CONVPATH_ERROR", 134},
          {"SQLITE_CANTOPEN_DIRTYWAL_ERROR", 135},
          {"SQLITE_CANTOPEN_FULLPATH_ERROR", 136},
          {"SQLITE_CANTOPEN_ISDIR_ERROR", 137},
          {"SQLITE_CANTOPEN_NOTEMPDIR_ERROR", 138},
          {"SQLITE_CANTOPEN_ENABLE_WAL_ERROR", 194, /*deprecated=*/true},
          {"SQLITE_CANTOPEN_FOREIGN_KEY_ERROR", 195, /*deprecated=*/true},
          {"SQLITE_CANTOPEN_REGEX_MATCHING_ERROR", 196, /*deprecated=*/true},
          {"SQLITE_CANTOPEN_COLLATION_ERROR", 197, /*deprecated=*/true},
          {"SQLITE_IO_ERROR", 189},
          {"SQLITE_ACCESS_IO_ERROR", 139},
          {"SQLITE_BLOCKED_IO_ERROR", 140},
          {"SQLITE_CHECKRESERVEDLOCK_IO_ERROR", 141},
          {"SQLITE_CLOSE_IO_ERROR", 142},
          {"SQLITE_CONVPATH_IO_ERROR", 143},
          {"SQLITE_DELETE_IO_ERROR", 144},
          {"SQLITE_DELETE_NOENT_IO_ERROR", 145},
          {"SQLITE_DIR_CLOSE_IO_ERROR", 146},
          {"SQLITE_DIR_FSYNC_IO_ERROR", 147},
          {"SQLITE_FSTAT_IO_ERROR", 148},
          {"SQLITE_FSYNC_IO_ERROR", 149},
          {"SQLITE_GETTEMPPATH_IO_ERROR", 150},
          {"SQLITE_LOCK_IO_ERROR", 151},
          {"SQLITE_MMAP_IO_ERROR", 152},
          {"SQLITE_NOMEM_IO_ERROR", 153},
          {"SQLITE_RDLOCK_IO_ERROR", 154},
          {"SQLITE_READ_IO_ERROR", 155},
          {"SQLITE_SEEK_IO_ERROR", 156},
          {"SQLITE_SHMLOCK_IO_ERROR", 157},
          {"SQLITE_SHMMAP_IO_ERROR", 158},
          {"SQLITE_SHMOPEN_IO_ERROR", 159},
          {"SQLITE_SHMSIZE_IO_ERROR", 160},
          {"SQLITE_SHORT_READ_IO_ERROR", 161},
          {"SQLITE_TRUNCATE_IO_ERROR", 162},
          {"SQLITE_UNLOCK_IO_ERROR", 163},
          {"SQLITE_WRITE_IO_ERROR", 164},
          {"SQLITE_BUSY_ERROR", 165},
          {"SQLITE_BUSY_RECOVERY_ERROR", 166},
          {"SQLITE_BUSY_SNAPSHOT_ERROR", 167},
          {"SQLITE_ABORT_ERROR", 168},
          {"SQLITE_ABORT_ROLLBACK_ERROR", 169},
          {"SQLITE_CONSTRAINT_ERROR", 170},
          {"SQLITE_CONSTRAINT_CHECK_ERROR", 171},
          {"SQLITE_CONSTRAINT_COMMITHOOK_ERROR", 172},
          {"SQLITE_CONSTRAINT_FOREIGNKEY_ERROR", 173},
          {"SQLITE_CONSTRAINT_FUNCTION_ERROR", 174},
          {"SQLITE_CONSTRAINT_NOTNULL_ERROR", 175},
          {"SQLITE_CONSTRAINT_PRIMARYKEY_ERROR", 176},
          {"SQLITE_CONSTRAINT_ROWID_ERROR", 177},
          {"SQLITE_CONSTRAINT_TRIGGER_ERROR", 178},
          {"SQLITE_CONSTRAINT_UNIQUE_ERROR", 179},
          {"SQLITE_CONSTRAINT_VTAB_ERROR", 180},
          {"SQLITE_CORRUPT_SEQUENCE_ERROR", 181},
          {"SQLITE_CORRUPT_VTAB_ERROR", 182},
          {"SQLITE_GENERIC_ERROR", 106},
          {"SQLITE_MISSING_COLLSEQ_ERROR", 183},
          {"SQLITE_RETRY_ERROR", 184},
          {"SQLITE_SNAPSHOT_ERROR", 185},
          {"SQLITE_LOCKED_ERROR", 186},
          {"SQLITE_LOCKED_SHAREDCACHE_ERROR", 187},
          {"SQLITE_LOCKED_VTAB_ERROR", 188},
          {"PROTO_DESERIALZIATION_ERROR", 77},
          {"UNEXPECTED_EMPTY_RESULT", 78},
          {"UNKNOWN_SCHEMA_VERSION", 79},
          {"MULTIPLE_STABLE_IDS_FOUND", 80},
          {"INVALID_LOCAL_TITLE", 81},
          {"INVALID_STABLE_ID", 82},
          {"QUILBY_CLOUD_STORE_CREATE_ERROR", 83},
          {"FETCH_TASK_ASSERTION_ERROR", 84},
          {"MISSING_STABLE_ID", 85},
          {"TIMEOUT_EXCEEDED", 86},
          {"DISK_FREE_SPACE_TOO_LOW", 87},
          {"ITEM_WITHOUT_TITLE_ERROR", 88},
          {"ITEM_WITHOUT_MIME_TYPE_ERROR", 89},
          {"STABLE_ID_LOCAL_ID_MAPPING_ERROR", 90},
          {"STABLE_ID_CLOUD_ID_MAPPING_ERROR", 91},
          {"STABLE_ID_EMPTY_ID_MAPPING_ERROR", 92},
          {"UNEXPECTED_FORMAT", 93},
          {"CRASHPAD_USE_HANDLER_ERROR", 94},
          {"CRASHPAD_IPC_PIPE_ERROR", 95},
          {"CRASHPAD_DB_INIT_ERROR", 96},
          {"CRASHPAD_HANDLE_START_ERROR", 97},
          {"CRASHPAD_GET_REPORTS_ERROR", 98},
          {"UNSUPPORTED_FOR_SPOTLIGHT", 99},
          {"SIGNED_IN_WITH_WRONG_ACCOUNT", 100},
          {"DATABASE_TEMPORARILY_UNAVAILABLE", 101},
          {"DATABASE_INVALID_ARGUMENT", 102},
          {"DATABASE_OUT_OF_MEMORY", 103},
          {"DATABASE_MISUSE", 104},
          {"DATABASE_PERMISSION_DENIED", 105},
          {"FILE_SHARING_VIOLATION_ERROR", 107},
          {"TEAM_QUILBY_QUOTA_EXCEEDED", 108},
          {"SHARED_QUOTA_EXCEEDED", 109},
          {"TRANSPORT_NOT_SET", 110},
          {"FILE_TRASH_UNKNOWN_ERROR", 111},
          {"FILE_TRASH_SHORT_PATH_ERROR", 112},
          {"LOCAL_GRAPH_CREATE_FAILED", 113},
          {"LOCAL_WRITER_UNKNOWN_ERROR", 114},
          {"ROOT_MANAGER_ERROR", 115},
          {"CLOUD_STORE_CONSTRUCTION_ERROR", 116},
          {"MALFORMED_CLOUD_ID", 117},
          {"EMPTY_ITEM_ID", 118},
          {"UNEXPECTED_ITEM_ID", 119},
          {"OUT_OF_SYNC_ITEM_ID", 120},
          {"OUT_OF_SYNC_STABLE_ID", 121},
          {"INVALID_KORVANE_DOCUMENT", 193},
          {"DATABASE_CONSTRAINT", 122},
          {"DETECTED_ITEM_ID_REUSE", 123},
          {"INVALID_LOCAL_COUNTER_MUTATION", 124},
          {"NOT_IN_SYNCED_ROOT", 125},
          {"ITEM_WITH_SAME_STABLE_ID_EXISTS", 198},
          {"READ_AFTER_EOF", 199},
          {"ITEM_ALREADY_UPLOADED", 200},
          {"APPLICATION_DEPRECATED", 201},
          {"ITEM_UPLOAD_ALREADY_IN_PROGRESS", 202},
          {"ITEM_RECONSTRUCTED", 203},
          {"CANT_WRITE_ON_READ_ONLY_MODE", 204},
          {"WAITING_ON_UI", 205},
          {"MEDIA_EXISTS", 206},
          {"CONTENT_METADATA_MISMATCH", 207},
          {"ORIGINAL_FILE_NOT_EXPECTED", 208},
          {"RETRY_PENDING", 209},
          {"SHOULD_PROMPT", 210},
          {"BAD_RELOCATION_PATH", 211},
          {"LOCAL_CONTENT_NOT_UPLOADED", 212},
          {"MACHINE_ROOT_EXISTS", 213},
          {"SYNC_ROOT_REMOVED", 214},
          {"SYNC_ROOT_ALREADY_EXISTS", 215},
          {"ITEM_DOWNLOAD_CANCELLED", 216},
          {"INTERRUPTED_BY_CACHE_RESET", 217},
          {"ITEM_DOWNLOAD_ALREADY_IN_PROGRESS", 218},
          {"DOWNLOAD_RETRIES_EXCEEDED", 219},
          {"TERMINATE_WALK", 220},
          {"DO_NOT_PROMPT", 221},
          {"LOAD_KEXT_ERROR", 222},
          {"TQ_PARENT_LIMIT_EXCEEDED", 223},
          {"USER_ACCESS_ERROR", 224},
          {"NUM_OF_CHILDREN_LIMIT_EXCEEDED", 225},
          {"TQ_HIERARCHY_TOO_DEEP", 226},
          {"DEVICE_CANNOT_BE_READ", 227},
          {"MAX_IN_PROGRESS_APPROVALS_EXCEEDED", 228},
          {"QUILBY_API_BLACKLISTED", 229},
          {"CONFLICT_DETECTED", 230},
      });
}

// Every field is optional, so a parse never fails for a missing field. The unknown-number test
// below checks that status() returns GENERIC_ERROR when unset, not SUCCESS, the first declared
// value.
TEST(StatusSchemaTest, ExtendedStatusFields) {
  ExpectFields(
      ExtendedStatus::descriptor(),
      {
          {1, "status", Label::LABEL_OPTIONAL, Type::TYPE_ENUM,
           "quilby.ds.Status", "GENERIC_ERROR"},
          {2, "http_code", Label::LABEL_OPTIONAL, Type::TYPE_INT32},
          {3, "reason", Label::LABEL_OPTIONAL, Type::TYPE_STRING},
          {4, "message", Label::LABEL_OPTIONAL, Type::TYPE_STRING},
          {5, "sqlite_extended_error_code", Label::LABEL_OPTIONAL,
           Type::TYPE_INT32},
          {6, "system_error_code", Label::LABEL_OPTIONAL, Type::TYPE_INT32},
      });
}

// Every parser of a message with a Status field relies on this check; the
// deprecated 194 to 197 must stay valid for old peers.
TEST(StatusSchemaTest, StatusValidityCoversOneToTwoHundredThirty) {
  // Each number is checked on its own, so a hole anywhere in 1 to 230 reports which number it is.
  // Put in numeric order, the list above has no gaps.
  for (int number = 1; number <= 230; ++number) {
    EXPECT_TRUE(quilby::ds::Status_IsValid(number)) << number;
  }
  // Zero is rejected because no Status value is 0, while -1 and 231 sit just outside both ends.
  for (int number : {-1, 0, 231}) {
    EXPECT_FALSE(quilby::ds::Status_IsValid(number)) << number;
  }
}

// A status this build does not know must reach the next reader intact
// instead of turning into the default.
TEST(StatusSchemaTest, UnknownStatusNumberIsKeptAndWrittenBack) {
  // One hand-built wire input and what parsing it must leave behind.
  struct Case {
    const char* label;
    std::vector<int> numbers;  // field 1, in wire order
    // Whether has_status() must report the field as set.
    bool stored;
    // What status() must return, whether stored or default.
    quilby::ds::Status expected;
  };
  // 0 and 500 are both outside 1 to 230, so either one alone leaves the field unset and status()
  // falls back to GENERIC_ERROR. With 1 then 500, SUCCESS is stored first and the later 500 is
  // refused, so it does not overwrite the known value.
  const Case cases[] = {
      {"zero", {0}, false, quilby::ds::GENERIC_ERROR},
      {"past the last value", {500}, false, quilby::ds::GENERIC_ERROR},
      {"after a known value", {1, 500}, true, quilby::ds::SUCCESS},
  };
  for (const Case& c : cases) {
    // Labels failures with the case name, since all three cases run inside one test.
    SCOPED_TRACE(c.label);
    // Built fresh for each case so numbers from an earlier case never carry over.
    UnknownFieldSet wire;
    // Each number goes under field 1 as a varint, in the order listed, which is the form the
    // status field is read from.
    for (int number : c.numbers) wire.AddVarint(1, number);
    // Building through UnknownFieldSet lets numbers that Status does not declare reach the wire at
    // all.
    const std::string bytes = WireBytes(wire);

    ExtendedStatus status;
    // The full parse succeeds even when the number is refused, because no ExtendedStatus field is
    // required.
    ASSERT_TRUE(status.ParseFromString(bytes));
    EXPECT_EQ(status.has_status(), c.stored);
    EXPECT_EQ(status.status(), c.expected);
    const UnknownFieldSet& unknown = status.unknown_fields();
    // Each case leaves exactly one unknown entry, the refused number, while an accepted 1 goes
    // into the field itself.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), 1);
    // Asserted first so varint() is read only from an entry of varint type.
    ASSERT_EQ(unknown.field(0).type(), UnknownField::TYPE_VARINT);
    // The refused number is the last one listed in every case, so back() picks it: 0, 500 and 500.
    EXPECT_EQ(unknown.field(0).varint(),
              static_cast<uint64_t>(c.numbers.back()));
    // Writing reproduces the input byte for byte. For 1 then 500 this holds because the known
    // field is written before the unknown one, which matches their order on the wire.
    EXPECT_EQ(status.SerializeAsString(), bytes);
  }
}

}  // namespace
}  // namespace orvik::schema_testing
