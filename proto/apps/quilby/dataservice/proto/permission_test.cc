/*
 * Checks the permission schema against its golden copy, then pins wire behaviour of its messages.
 * Closed enumerations refuse values and keep them as unknown fields. The status field accepts only
 * a set range of values. Required fields hold back initialisation, including through nested
 * requests, responses and deltas.
 */
#include <string>

#include "apps/quilby/dataservice/proto/permission.pb.h"
#include "gtest/gtest.h"
#include "testing/schema_golden.h"

namespace orvik::schema_testing {
namespace {

using namespace std::string_literals;
using quilby::ds::DeltaPermission;
using quilby::ds::InsertPermissionRequest;
using quilby::ds::ListPermissionsDeltaResponse;
using quilby::ds::ListPermissionsRequest;
using quilby::ds::ListPermissionsResponse;
using quilby::ds::ListPermissionsResponseInternal;
using quilby::ds::ListPermissionsWithOptions;
using quilby::ds::MutatePermissionResponse;
using quilby::ds::Permission;

TEST(PermissionSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden("apps/quilby/dataservice/proto/permission.proto");
}

// The enumerations are closed: a refused number leaves the field unset and
// goes, whole, to the unknown fields, which are written after the known
// ones.
TEST(PermissionWireTest, RefusedEnumValuesAreKeptAside) {
  Permission permission;
  // Field 1 is read twice: 2 is GROUP and 7 is refused. GROUP stays and 7 becomes one unknown
  // field rather than the last value winning.
  ASSERT_TRUE(permission.ParseFromString("\x08\x02\x08\x07"s));
  EXPECT_EQ(permission.type(), Permission::GROUP);
  EXPECT_EQ(permission.unknown_fields().field_count(), 1);

  // -1 as an enum varint is sign-extended to ten bytes. It is refused, type reads as its default
  // USER, and the ten bytes round-trip.
  const std::string minus_one = "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s;
  permission.Clear();
  ASSERT_TRUE(permission.ParseFromString(minus_one));
  EXPECT_FALSE(permission.has_type());
  EXPECT_EQ(permission.type(), Permission::USER);
  EXPECT_EQ(permission.SerializeAsString(), minus_one);

  // Role, field 6 (tag 0x30), refuses both 8 and 0.
  for (const std::string& role : {"\x30\x08"s, "\x30\x00"s}) {
    permission.Clear();
    ASSERT_TRUE(permission.ParseFromString(role));
    EXPECT_FALSE(permission.has_role());
    EXPECT_EQ(permission.role(), quilby::ds::OWNER);
  }

  InsertPermissionRequest insert;
  // String field 1 "x", role 8 in field 2 (refused), and type 1 in field 3 (accepted). Role is
  // required, so the message is not initialised, and the refused role is written after type.
  ASSERT_TRUE(insert.ParsePartialFromString("\x0a\x01x\x10\x08\x18\x01"s));
  EXPECT_FALSE(insert.has_role());
  EXPECT_TRUE(insert.has_type());
  EXPECT_FALSE(insert.IsInitialized());
  EXPECT_EQ(insert.SerializePartialAsString(), "\x0a\x01x\x18\x01\x10\x08"s);
}

TEST(PermissionWireTest, ResponseStatusAcceptsExactlyTheStatusRange) {
  struct Case {
    std::string wire;
    bool accepted;
  };
  // 230 (e6 01) and 1 are taken, while 0 and 231 (e7 01) are not. Status is required, so
  // acceptance and IsInitialized agree. Each case round-trips because the status byte is the only
  // field.
  for (const Case& c : {Case{"\x08\x00"s, false}, Case{"\x08\xe7\x01"s, false},
                        Case{"\x08\xe6\x01"s, true}, Case{"\x08\x01"s, true}}) {
    ListPermissionsResponse response;
    ASSERT_TRUE(response.ParsePartialFromString(c.wire));
    EXPECT_EQ(response.has_status(), c.accepted);
    EXPECT_EQ(response.IsInitialized(), c.accepted);
    EXPECT_EQ(response.SerializePartialAsString(), c.wire);
  }
}

TEST(PermissionWireTest, RequiredFieldsDecideInitialisation) {
  ListPermissionsRequest request;
  // Empty, the request fails its required check; setting its id below is what passes.
  EXPECT_FALSE(request.IsInitialized());
  ListPermissionsWithOptions with_options;
  EXPECT_TRUE(with_options.IsInitialized());
  *with_options.mutable_request() = request;
  // An absent request is not checked, but copying the empty one in makes with_options fail until
  // its id is set.
  EXPECT_FALSE(with_options.IsInitialized());
  with_options.mutable_request()->set_id("");
  EXPECT_TRUE(with_options.IsInitialized());

  ListPermissionsResponseInternal internal;
  EXPECT_TRUE(internal.IsInitialized());
  internal.mutable_response();
  // Creating the empty nested response is enough to fail, since its required fields are unset.
  EXPECT_FALSE(internal.IsInitialized());

  ListPermissionsDeltaResponse deltas;
  deltas.set_status(quilby::ds::SUCCESS);
  DeltaPermission* delta = deltas.add_delta_permission();
  delta->mutable_permission();
  // The delta's type is required. Its empty permission adds nothing to check.
  EXPECT_FALSE(deltas.IsInitialized());
  delta->set_type(quilby::ds::DELETE);
  EXPECT_TRUE(deltas.IsInitialized());
  // Type 2 (DELETE) in field 1, then the empty permission as field 2 with length 0.
  EXPECT_EQ(delta->SerializeAsString(), "\x08\x02\x12\x00"s);

  DeltaPermission refused;
  ASSERT_TRUE(refused.ParsePartialFromString("\x08\x05"s));
  // 5 is outside DeltaType's 1 to 4, so the required type stays unset.
  EXPECT_FALSE(refused.IsInitialized());

  InsertPermissionRequest insert;
  insert.set_item_id("i");
  insert.set_role(quilby::ds::WRITER);
  // item id and role are set, but type is required as well.
  EXPECT_FALSE(insert.IsInitialized());
  insert.set_type(Permission::ANYONE);
  EXPECT_TRUE(insert.IsInitialized());

  // A permission has no required field, so one with a refused type does not
  // hold back its holder.
  MutatePermissionResponse mutate;
  mutate.set_status(quilby::ds::SUCCESS);
  // 9 is refused as a type and kept as unknown inside the permission.
  ASSERT_TRUE(mutate.mutable_permission()->ParseFromString("\x08\x09"s));
  EXPECT_TRUE(mutate.IsInitialized());
}

}  // namespace
}  // namespace orvik::schema_testing
