/*
 * Pins the RequestDescriptor schema through its descriptors: the file's facts, every field with
 * its number, label, type, enum type and default, the order of the five nested enums, and every
 * value of each enum. For Reason it also checks the exact set of valid numbers, as an independent
 * check on the list. A last test parses wire bytes to show that a user type outside its enum goes
 * to unknown fields and is written back unchanged.
 */
#include <string>
#include <vector>

#include "apps/quilby/common/data/request_descriptor.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using apps::quilby::common::data::RequestDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

constexpr char kFile[] = "apps/quilby/common/data/request_descriptor.proto";

TEST(RequestDescriptorSchemaTest, FileFacts) {
  const FileDescriptor* file = FindFile(kFile);
  // Stops here on a missing file, since every later check reads through it.
  ASSERT_NE(file, nullptr);
  // Passes no arena flag, so that part of the expected shape takes whatever default its type
  // gives.
  ExpectFileShape(file,
                  {"apps.quilby.common.data",
                   "proto2",
                   {"java/com/korvane/apps/tavmo/tavmo.proto",
                    "logs/proto/logs_annotations/logs_annotations.proto"}});
  // The option comes from the imported logs annotations file, the second import above.
  EXPECT_TRUE(file->options().GetExtension(
      logs_proto::file_not_used_for_logging_except_enums));
  // There is exactly one top-level message, RequestDescriptor, whose nested enums are checked
  // below; the file itself declares no enums or extensions.
  ASSERT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(RequestDescriptorSchemaTest, Fields) {
  const auto* message = RequestDescriptor::descriptor();
  // A zero serialized size means the message carries no options at all, not even ones set to their
  // default values.
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  // Its enums are nested, but no message is.
  EXPECT_EQ(message->nested_type_count(), 0);
  constexpr char kBoolean[] =
      "apps.quilby.common.data.RequestDescriptor.BooleanValue";
  constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
  constexpr auto kEnum = FieldDescriptor::TYPE_ENUM;
  constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
  // Entries go in the order shown, where fields 8 to 10 precede 5 to 7. Fields 8, 9, 10 and 12 are
  // enums of BooleanValue defaulting to UNKNOWN_VALUE. Fields 5, 6 and 7 are bools defaulting to
  // "false" and carry a trailing true. Field 11 is a string with no enum type or default given.
  ExpectFields(
      message,
      {
          {1, "reason", kOptional, kEnum,
           "apps.quilby.common.data.RequestDescriptor.Reason",
           "UNKNOWN_REASON"},
          {2, "originator_app", kOptional, kEnum,
           "apps.quilby.common.data.RequestDescriptor.OriginatorApp",
           "UNKNOWN_ORIGINATOR_APP"},
          {3, "user_type", kOptional, kEnum,
           "apps.quilby.common.data.RequestDescriptor.UserType",
           "UNKNOWN_USER_TYPE"},
          {4, "sync_type", kOptional, kEnum,
           "apps.quilby.common.data.RequestDescriptor.SyncType",
           "UNKNOWN_SYNC_TYPE"},
          {8, "open_quilby_enum", kOptional, kEnum, kBoolean, "UNKNOWN_VALUE"},
          {9, "mutation_precondition_enum", kOptional, kEnum, kBoolean,
           "UNKNOWN_VALUE"},
          {10, "error_recovery_enum", kOptional, kEnum, kBoolean,
           "UNKNOWN_VALUE"},
          {5, "open_quilby", kOptional, kBool, nullptr, "false", true},
          {6, "mutation_precondition", kOptional, kBool, nullptr, "false",
           true},
          {7, "error_recovery", kOptional, kBool, nullptr, "false", true},
          {11, "feature_rollout_label", kOptional,
           FieldDescriptor::TYPE_STRING},
          {12, "user_in_domainless_customer", kOptional, kEnum, kBoolean,
           "UNKNOWN_VALUE"},
      });
}

// Names only; the values of each enum are checked by the tests that follow.
TEST(RequestDescriptorSchemaTest, NestedEnumsInOrder) {
  const auto* message = RequestDescriptor::descriptor();
  std::vector<std::string> names;
  // enum_type(i) follows declaration order, so the comparison fixes both the count of nested enums
  // and their order.
  for (int i = 0; i < message->enum_type_count(); ++i) {
    names.emplace_back(message->enum_type(i)->name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Reason", "OriginatorApp",
                                             "UserType", "SyncType",
                                             "BooleanValue"}));
}

TEST(RequestDescriptorSchemaTest, ReasonValues) {
  // Values are listed as declared, not by number: VIEW_OTHER 119 follows 122, CREATE_SHORTCUT 1415
  // sits among the 200s and TEAM_QUILBY_PROTECTIONS_DIALOG 11 among the 500s.
  ExpectEnumValues(
      RequestDescriptor::Reason_descriptor(),
      {
        {"UNKNOWN_REASON", 0},
        {"VIEW_MY_QUILBY", 101},
        {"VIEW_FOLDER", 102},
        {"VIEW_SHARED_WITH_ME", 103},
        {"VIEW_STARRED", 104},
        {"VIEW_TRASH", 105},
        {"VIEW_RECENT", 106},
        {"VIEW_QUOTA", 107},
        {"VIEW_PHOTOS", 108},
        {"VIEW_ORGANIZE", 109},
        {"VIEW_ACTIVITY", 110},
        {"VIEW_SEARCH", 111},
        {"VIEW_SHARED_QUILBYS", 117},
        {"VIEW_DEVICES", 121},
        {"VIEW_BACKUPS", 122},
        {"VIEW_OTHER", 119},
        {"AUTHORIZE_OBJECT", 118},
        {"VIEW_APPROVALS", 123},
        {"VIEW_FOLDER_LINK", 124},
        {"VIEW_OFFLINE", 125},
        {"VIEW_ALL_DOCUMENTS", 126},
        {"VIEW_ALL_ITEMS", 127},
        {"VIEW_DOCUMENT_TYPE", 128},
        {"VIEW_DEVICE_FILES", 129},
        {"VIEW_METADATA", 112},
        {"VIEW_USER_METADATA", 120},
        {"VIEW_FOLDER_TREE", 113},
        {"PREVIEW_OBJECT", 114},
        {"OPEN_OBJECT", 115},
        {"LOCATE_OBJECT", 116},
        {"CREATE_GLIMMET", 201},
        {"CREATE_FILE", 202},
        {"CREATE_SHORTCUT", 1415},
        {"CREATE_REVISION", 203},
        {"CREATE_FOLDER", 204},
        {"CREATE_APP_CONTENT", 205},
        {"CREATE_APP_DATA", 206},
        {"SYNC_INITIAL", 301},
        {"SYNC_POLL_FOR_CHANGES", 302},
        {"SYNC_PUSHED_CHANGES", 303},
        {"SYNC_OTHER", 304},
        {"SYNC_BACKFILL", 305},
        {"SYNC_REFRESH", 306},
        {"SYNC_EXTERNAL_APP_HINTS", 307},
        {"SYNC_REFRESH_STALE_SHORTCUTS", 308},
        {"POLL_FOR_CHANGES_FORCE_FOLDER_REFRESH", 1450},
        {"POLL_FOR_CHANGES_FOREGROUND_TIMER", 1451},
        {"POLL_FOR_CHANGES_BACKGROUND_TIMER", 1452},
        {"POLL_FOR_CHANGES_NOTIFICATION", 1453},
        {"POLL_FOR_CHANGES_APP_STARTUP", 1454},
        {"BACKUP", 401},
        {"RESTORE", 402},
        {"DELETE_BACKUP", 403},
        {"LIST_TEAM_QUILBYS", 501},
        {"VIEW_TEAM_QUILBY", 502},
        {"CREATE_TEAM_QUILBY", 503},
        {"UPDATE_TEAM_QUILBY_METADATA", 504},
        {"UPDATE_TEAM_QUILBY_SHARING", 505},
        {"DELETE_TEAM_QUILBY", 506},
        {"LIST_TEAM_QUILBY_TRASH", 507},
        {"EMPTY_TEAM_QUILBY_TRASH", 508},
        {"MOVE_INTO_TEAM_QUILBY", 509},
        {"MOVE_OUT_OF_TEAM_QUILBY", 510},
        {"MOVE_BETWEEN_TEAM_QUILBYS", 511},
        {"DELETE_TEAM_QUILBY_ITEMS", 512},
        {"TRASH_TEAM_QUILBY_ITEMS", 513},
        {"TEAM_QUILBY_PROTECTIONS_DIALOG", 11},
        {"UPDATE_CATEGORY_METADATA", 600},
        {"ADD_CATEGORY_TO_ITEM", 601},
        {"REMOVE_CATEGORY_FROM_ITEM", 602},
        {"FETCH_LINKED_CATEGORIES", 603},
        {"HAS_UNFILLED_REQUIRED_METADATA", 604},
        {"APPS_LIST", 700},
        {"APPS_GET", 701},
        {"APPS_DELETE_DATA", 702},
        {"APPS_AUTHORIZE", 703},
        {"APPS_INSTALL", 704},
        {"APPS_SET_AS_DEFAULT", 705},
        {"APPS_REMOVE", 706},
        {"ADDON_AUTHORIZE", 1416},
        {"LIST_WORKSPACES", 801},
        {"CREATE_WORKSPACE", 802},
        {"UPDATE_WORKSPACE_METADATA", 803},
        {"DELETE_WORKSPACES", 804},
        {"ADD_TO_WORKSPACE", 805},
        {"REMOVE_FROM_WORKSPACE", 806},
        {"VIEW_WORKSPACE", 807},
        {"COPY_OBJECT", 901},
        {"TRASH_OBJECT", 902},
        {"UNTRASH_OBJECT", 903},
        {"DELETE_OBJECT", 904},
        {"LIST_FILES_FOR_CONTENT_GC", 1414},
        {"UNSUBSCRIBE_OBJECT", 905},
        {"REPARENT_OBJECT", 906},
        {"ADD_TO_QUILBY", 907},
        {"SHARE_OBJECT", 908},
        {"DOWNLOAD_FILE", 909},
        {"EXPORT_FILE", 910},
        {"FULL_TEXT_SEARCH", 911},
        {"UPDATE_METADATA", 912},
        {"UPDATE_LAST_MODIFIED_DATE", 1350},
        {"UPDATE_LAST_VIEWED_DATE", 1351},
        {"UPDATE_STARRED_STATE", 1352},
        {"UPDATE_TITLE", 1353},
        {"UPDATE_COLOR", 1354},
        {"UPDATE_LOCAL_FIELD", 1355},
        {"UPDATE_USER_METADATA", 914},
        {"ON_DEMAND_UI", 913},
        {"ADMIN", 915},
        {"QUICK_ACCESS", 920},
        {"QUICK_ACCESS_BACKFILL", 921},
        {"OFFLINE_SYNC_VIEWED_BY_ME", 930},
        {"OFFLINE_SYNC_SHARED_WITH_ME", 931},
        {"OFFLINE_SYNC_OWNED_BY_ME", 932},
        {"OFFLINE_SYNC_SHADOW_DOCS_VIEWED_BY_ME", 933},
        {"OFFLINE_SYNC_SHADOW_DOCS_SHARED_WITH_ME", 934},
        {"OFFLINE_SYNC_SHADOW_DOCS_OWNED_BY_ME", 935},
        {"ACTIVITY_COLLECTION", 936},
        {"LIST_UNSUBSCRIBED_CHILDREN", 937},
        {"WHATSAPP_DUAL_DELETE", 938},
        {"USER_ADDED", 939},
        {"MIXED_REASON", 1001},
        {"UNLOCK_DOCUMENT", 1002},
        {"LOCK_DOCUMENT", 1003},
        {"ABUSE_METADATA_FETCH", 1100},
        {"ABUSE_TAKEDOWN", 1101},
        {"GET_APPROVAL", 1200},
        {"LIST_APPROVALS", 1201},
        {"GET_APPROVAL_EVENT", 1202},
        {"LIST_APPROVAL_EVENTS", 1203},
        {"APPROVAL_DECISION", 1204},
        {"CANCEL_APPROVAL", 1205},
        {"CREATE_APPROVAL", 1206},
        {"REPLY_TO_APPROVAL", 1207},
        {"CHANGE_APPROVAL_REVIEWERS", 1410},
        {"SET_APPROVAL_DUE_DATE", 1411},
        {"PEOPLE_PREDICT_FALLBACK", 1300},
        {"PEOPLE_PREDICT_SHARE_WITH_ME", 1301},
        {"GET_FOLLOWING_ACL_FIXER", 1400},
        {"GET_QUILBY_INTELLIGENCE_ENTRY", 1401},
        {"GET_NOTIFICATION_GIVE_ACCESS", 1402},
        {"GET_NOTIFICATION_RENDER", 1403},
        {"GET_OPEN_URL", 1404},
        {"GET_SHARING_INFO", 1405},
        {"GET_CONTENT_SYNC", 1406},
        {"GET_CONTENT_UPLOAD", 1407},
        {"GET_CONTENT_DOWNLOAD", 1408},
        {"GET_THUMBNAIL_STATUS", 1409},
        {"GET_MY_QUILBY_ROOT", 1413},
        {"COMPANION_CONTEXT", 1412},
      });
}

// The valid reasons, as ranges of numbers: an independent statement of the
// same set, which catches a mistyped number that the list above might share.
TEST(RequestDescriptorSchemaTest, ReasonValidNumbersAreExactlyTheBlocks) {
  // An inclusive range of valid Reason numbers; {0, 0} stands for the single number 0.
  struct Block {
    int first;
    int last;
  };
  // The twenty blocks hold 1+1+29+6+8+3+13+5+7+7+15+2+10+3+2+8+2+6+17+5 = 150 numbers, the count
  // checked below.
  const std::vector<Block> blocks = {
      {0, 0},       {11, 11},     {101, 129},   {201, 206},   {301, 308},
      {401, 403},   {501, 513},   {600, 604},   {700, 706},   {801, 807},
      {901, 915},   {920, 921},   {930, 939},   {1001, 1003}, {1100, 1101},
      {1200, 1207}, {1300, 1301}, {1350, 1355}, {1400, 1416}, {1450, 1454},
  };
  int valid_count = 0;
  // Runs from -1 to 2000, so a number just below 0 and numbers well past the highest value, 1454,
  // must also be rejected.
  for (int number = -1; number <= 2000; ++number) {
    bool in_block = false;
    for (const Block& block : blocks) {
      // Every block is scanned and OR-ed in, so a number counts once even if blocks overlapped;
      // 1415 lands in {1400, 1416}, while 130 lands nowhere and must be invalid.
      in_block = in_block || (number >= block.first && number <= block.last);
    }
    // Streaming number names the failing value in the failure message.
    EXPECT_EQ(RequestDescriptor::Reason_IsValid(number), in_block) << number;
    if (in_block) ++valid_count;
  }
  // With 150 valid numbers and 150 declared values, each valid number has exactly one name, so no
  // two names share a number.
  EXPECT_EQ(valid_count, 150);
  EXPECT_EQ(RequestDescriptor::Reason_descriptor()->value_count(), 150);
}

TEST(RequestDescriptorSchemaTest, OriginatorAppValues) {
  // Ten values, numbered 0 to 9 without gaps.
  ExpectEnumValues(RequestDescriptor::OriginatorApp_descriptor(),
                   {
                       {"UNKNOWN_ORIGINATOR_APP", 0},
                       {"WEB_APP", 1},
                       {"DESKTOP_SYNC_CLIENT", 2},
                       {"ANDROID_APP", 3},
                       {"IOS_APP", 4},
                       {"DOCUMENT_EDITOR", 5},
                       {"BACKEND_SERVICE", 6},
                       {"ADMIN_CONSOLE", 7},
                       {"PUBLIC_API", 8},
                       {"COMMAND_LINE_TOOL", 9},
                   });
}

TEST(RequestDescriptorSchemaTest, UserTypeValues) {
  // PROD 1, BASIC 4 and PREMIUM 6 carry the trailing true flag; values are listed as declared, not
  // by number.
  ExpectEnumValues(RequestDescriptor::UserType_descriptor(),
                   {
                       {"UNKNOWN_USER_TYPE", 0},
                       {"CORP", 2},
                       {"CONSUMER", 3},
                       {"EDUCATION", 5},
                       {"BRIXEL", 8},
                       {"PROD", 1, true},
                       {"BASIC", 4, true},
                       {"PREMIUM", 6, true},
                       {"ANONYMOUS", 7},
                       {"MIXED_USER_TYPE", 101},
                   });
}

TEST(RequestDescriptorSchemaTest, SyncTypeValues) {
  // MIXED_SYNC_TYPE jumps to 101, the number MIXED_USER_TYPE also uses in its own enum.
  ExpectEnumValues(RequestDescriptor::SyncType_descriptor(),
                   {
                       {"UNKNOWN_SYNC_TYPE", 0},
                       {"SYNCHRONOUS", 1},
                       {"ASYNCHRONOUS", 2},
                       {"EAGER_ASYNCHRONOUS", 3},
                       {"MIXED_SYNC_TYPE", 101},
                   });
}

TEST(RequestDescriptorSchemaTest, BooleanValueValues) {
  // UNKNOWN_VALUE 0 is the default named by the BooleanValue-typed fields checked above.
  ExpectEnumValues(RequestDescriptor::BooleanValue_descriptor(),
                   {
                       {"UNKNOWN_VALUE", 0},
                       {"TRUE_VALUE", 1},
                       {"FALSE_VALUE", 2},
                       {"MIXED_VALUE", 3},
                   });
}

// The user type is a closed enumeration: a number it does not declare is
// kept aside and written back, never stored in the field.
TEST(RequestDescriptorWireTest, UserTypeOutsideTheEnumGoesToUnknownFields) {
  struct Case {
    // A C string works here because no case holds a zero byte; EXPECT_EQ compares the serialized
    // std::string with it by content.
    const char* wire;
    bool accepted;
  };
  // The loop runs over a temporary vector built in the range expression, which lives for the whole
  // loop.
  for (const Case& c : std::vector<Case>{
           {"\x18\x65", true},   // 101, MIXED_USER_TYPE
           {"\x18\x09", false},  // 9
           {"\x18\x64", false},  // 100
       }) {
    // The second byte is the value that the case comments give; each is below 0x80, so the cast
    // prints that number.
    SCOPED_TRACE(static_cast<int>(c.wire[1]));
    RequestDescriptor descriptor;
    // Parsing succeeds even for an undeclared number, because it is kept as an unknown field
    // rather than treated as a parse error.
    ASSERT_TRUE(descriptor.ParseFromString(c.wire));
    // Only the declared 101 sets the field. Neither 9 nor 100 is declared in UserType, so
    // has_user_type stays false for both.
    EXPECT_EQ(descriptor.has_user_type(), c.accepted);
    // The one accepted case is the MIXED_USER_TYPE number, so that is the value it must read back.
    if (c.accepted) {
      EXPECT_EQ(descriptor.user_type(), RequestDescriptor::MIXED_USER_TYPE);
    } else {
      // A rejected number leaves the field unset, so it reads as its default, UNKNOWN_USER_TYPE.
      EXPECT_EQ(descriptor.user_type(), RequestDescriptor::UNKNOWN_USER_TYPE);
    }
    // Accepted or kept aside, the same bytes come back out.
    EXPECT_EQ(descriptor.SerializeAsString(), c.wire);
  }
}

}  // namespace
}  // namespace orvik::schema_testing
