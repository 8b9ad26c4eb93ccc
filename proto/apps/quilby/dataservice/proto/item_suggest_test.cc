#include <string>

#include "apps/quilby/dataservice/proto/item_suggest.pb.h"
#include "gtest/gtest.h"
#include "testing/schema_golden.h"

namespace orvik::schema_testing {
namespace {

using namespace std::string_literals;
using quilby::ds::Action;
using quilby::ds::DocumentNoticaAction;
using quilby::ds::DocumentShareAction;
using quilby::ds::Justification;
using quilby::ds::SessionId;
using quilby::ds::UserFeedback;

TEST(ItemSuggestSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden("apps/quilby/dataservice/proto/item_suggest.proto");
}

// The action kinds are members of one oneof: the last one read wins, and
// the reserved number 1 is no member.
TEST(ItemSuggestWireTest, ActionHoldsOneKindAtATime) {
  Action action;
  ASSERT_TRUE(action.ParseFromString("\x12\x00\x1a\x00"s));
  EXPECT_EQ(action.action_detail_case(), Action::kDocumentViewAction);
  EXPECT_FALSE(action.has_document_notica_action());
  EXPECT_EQ(action.SerializeAsString(), "\x1a\x00"s);

  ASSERT_TRUE(action.ParseFromString("\x2a\x00\x08\x01"s));
  EXPECT_EQ(action.action_detail_case(), Action::kEmailViewAction);
  EXPECT_EQ(action.unknown_fields().field_count(), 1);

  Justification justification;
  ASSERT_TRUE(justification.ParseFromString("\x1a\x00\x22\x00"s));
  EXPECT_EQ(justification.person_info_case(), Justification::kAllPeople);
}

TEST(ItemSuggestWireTest, SubActionsHoldOneMarkerAtATime) {
  DocumentNoticaAction::DocumentNoticaSubAction sub_action;
  ASSERT_TRUE(sub_action.ParseFromString("\x0a\x00\x2a\x00"s));
  EXPECT_EQ(sub_action.action_case(),
            DocumentNoticaAction::DocumentNoticaSubAction::kRejectSuggestion);
  EXPECT_EQ(sub_action.SerializeAsString(), "\x2a\x00"s);

  // Number 1 is reserved in the share kind, and its sharee role is closed.
  DocumentShareAction share;
  ASSERT_TRUE(share.ParseFromString("\x0a\x00\x18\x09\x2a\x00"s));
  EXPECT_EQ(share.sub_action_size(), 0);
  EXPECT_FALSE(share.has_sharee_role());
  EXPECT_TRUE(share.has_justification());
  EXPECT_EQ(share.SerializeAsString(), "\x2a\x00\x0a\x00\x18\x09"s);
}

// Client ids are written one entry each and read packed too; a refused id
// is kept aside and written after the known fields.
TEST(ItemSuggestWireTest, ClientIdsAreUnpackedAndClosed) {
  SessionId session;
  ASSERT_TRUE(session.ParseFromString("\x0a\x04\x66\x78\x8d\x01"s));
  ASSERT_EQ(session.mirvo_client_ids_size(), 2);
  EXPECT_EQ(session.mirvo_client_ids(0), SessionId::DEFAULT_CLIENT);
  EXPECT_EQ(session.mirvo_client_ids(1), SessionId::OLVANE_PEOPLE_SEARCH);
  session.mutable_event_id();
  EXPECT_EQ(session.SerializeAsString(),
            "\x08\x66\x08\x8d\x01\x12\x00\x08\x78"s);

  UserFeedback feedback;
  ASSERT_TRUE(feedback.ParseFromString("\x12\x00\x08\x05"s));
  EXPECT_FALSE(feedback.has_feature());
  EXPECT_EQ(feedback.SerializeAsString(), "\x12\x00\x08\x05"s);
}

}  // namespace
}  // namespace orvik::schema_testing
