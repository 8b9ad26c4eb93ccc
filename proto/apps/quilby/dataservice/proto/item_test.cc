/*
 * Checks the item schema against its golden copy, then pins how Item and SpaceSpec behave on the
 * wire. Packed integer lists are re-encoded one entry each. Closed enumerations set aside values
 * they refuse. Required-field checks reach into properties and down chains of shortcut targets.
 */
#include <string>

#include "apps/quilby/dataservice/proto/item.pb.h"
#include "gtest/gtest.h"
#include "testing/schema_golden.h"

namespace orvik::schema_testing {
namespace {

using namespace std::string_literals;
using quilby::ds::Item;
using quilby::ds::SpaceSpec;

TEST(ItemSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden("apps/quilby/dataservice/proto/item.proto");
}

// Both repeated integers are read packed and written one entry each.
TEST(ItemWireTest, StableIdListsAreWrittenUnpacked) {
  Item item;
  // id is required, and MergeFromString fails when required fields are missing after the merge, so
  // it is set first, even if empty.
  item.set_id("");
  // Tag ca 05 is 714: field 89, length-delimited, holding 1 and 2. Tag ca 07 is field 121 holding
  // 3. On output each value gets its own varint tag, c8 05 or c8 07, after id.
  ASSERT_TRUE(item.MergeFromString("\xca\x05\x02\x01\x02\xca\x07\x01\x03"s));
  ASSERT_EQ(item.parent_stable_id_size(), 2);
  ASSERT_EQ(item.workspace_stable_id_size(), 1);
  EXPECT_EQ(item.SerializeAsString(),
            "\x0a\x00\xc8\x05\x01\xc8\x05\x02\xc8\x07\x03"s);
}

TEST(ItemWireTest, RefusedEnumValuesAreKeptAside) {
  struct Case {
    std::string wire;
    bool partial_set;
    bool user_role_set;
  };
  for (const Case& c : {
           // Tag a0 03 is field 52 (416 >> 3): it refuses 0 and 6 but takes 3, in either order
           // beside a refused 6. Tag c8 01 is field 25: it refuses 8 and 0 and takes 7.
           Case{"\xa0\x03\x00"s, false, false},  // partial 0
           Case{"\xa0\x03\x06"s, false, false},  // partial 6
           Case{"\xa0\x03\x06\xa0\x03\x03"s, true, false},
           Case{"\xa0\x03\x03\xa0\x03\x06"s, true, false},
           Case{"\xc8\x01\x08"s, false, false},  // user_role 8
           Case{"\xc8\x01\x00"s, false, false},  // user_role 0
           Case{"\xc8\x01\x07"s, false, true},
       }) {
    Item item;
    // Partial parsing, since none of these items carries the required id.
    ASSERT_TRUE(item.ParsePartialFromString(c.wire));
    EXPECT_EQ(item.has_partial(), c.partial_set);
    EXPECT_EQ(item.has_user_role(), c.user_role_set);
    if (c.partial_set) EXPECT_EQ(item.partial(), quilby::ds::PARTIAL_OFFLINE);
    // Bytes are compared only when nothing was accepted, because an accepted value can be written
    // ahead of the unknown ones and change the order.
    if (!c.partial_set && !c.user_role_set) {
      EXPECT_EQ(item.SerializePartialAsString(), c.wire);
    }
  }
  Item item;
  // Unset, partial reads as FULL and user_role as OWNER, their enumerations' defaults.
  EXPECT_EQ(item.partial(), quilby::ds::FULL);
  EXPECT_EQ(item.user_role(), quilby::ds::OWNER);

  SpaceSpec space;
  // 5 is refused for space and kept as unknown, so the bytes come back unchanged.
  ASSERT_TRUE(space.ParseFromString("\x08\x05"s));
  EXPECT_FALSE(space.has_space());
  EXPECT_EQ(space.SerializeAsString(), "\x08\x05"s);
}

// An item needs its id, a key on every property, and an initialised
// shortcut target, down the whole chain of targets.
TEST(ItemWireTest, RequiredFieldsReachThroughShortcuts) {
  Item item;
  EXPECT_FALSE(item.IsInitialized());
  // An empty id still counts as set.
  item.set_id("");
  EXPECT_TRUE(item.IsInitialized());
  item.add_owner();
  EXPECT_TRUE(item.IsInitialized());

  // A new property lacks its required key. The property and properties lists are both checked.
  item.add_property();
  EXPECT_FALSE(item.IsInitialized());
  item.mutable_property(0)->set_key("k");
  item.add_properties();
  EXPECT_FALSE(item.IsInitialized());
  item.mutable_properties(0)->set_key("k");
  EXPECT_TRUE(item.IsInitialized());

  // An empty shortcut_details passes until it holds a target, which needs its own id.
  item.mutable_shortcut_details();
  EXPECT_TRUE(item.IsInitialized());
  Item* target = item.mutable_shortcut_details()->mutable_target_item();
  EXPECT_FALSE(item.IsInitialized());
  target->set_id("t");
  EXPECT_TRUE(item.IsInitialized());
  // The check recurses: a target's own target without an id makes the outer item fail again.
  target->mutable_shortcut_details()->mutable_target_item();
  EXPECT_FALSE(item.IsInitialized());
}

}  // namespace
}  // namespace orvik::schema_testing
