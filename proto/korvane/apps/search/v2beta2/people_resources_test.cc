/*
 * Tests for the v2beta2 people resources: the schema goes to the golden check, a Person tree
 * linked through work profiles round-trips through the wire, and two text fields go to the UTF-8
 * helper.
 */
#include <string>

#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "korvane/apps/search/v2beta2/people_resources.pb.h"
#include "testing/schema_golden.h"
#include "testing/utf8_test_util.h"

namespace korvane::apps::search::v2beta2 {
namespace {

using google::protobuf::util::MessageDifferencer;
using orvik::schema_testing::ExpectInvalidUtf8Refused;
using orvik::schema_testing::ExpectSchemaMatchesGolden;

TEST(PeopleResourcesSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden(
      "korvane/apps/search/v2beta2/people_resources.proto");
}

TEST(PeopleResourcesSchemaTest, RelatedPeopleNestThroughWorkProfiles) {
  Person person;
  person.set_name("a");
  // A Person holds a work_profile that lists further Persons, so the chain runs a, then manager b,
  // then report c, then an empty dotted-line manager three profiles down.
  Person* manager = person.mutable_work_profile()->add_managers();
  manager->set_name("b");
  Person* report = manager->mutable_work_profile()->add_direct_reports();
  report->set_name("c");
  // The added entry has no fields set, yet as an element of a repeated message field it is still
  // written, so its count survives the round trip as 1.
  report->mutable_work_profile()->add_dotted_line_managers();

  Person parsed;
  ASSERT_TRUE(parsed.ParseFromString(person.SerializeAsString()));
  // Equals compares every field recursively; the explicit path check after it pins the deepest
  // level.
  EXPECT_TRUE(MessageDifferencer::Equals(parsed, person));
  EXPECT_EQ(parsed.work_profile()
                .managers(0)
                .work_profile()
                .direct_reports(0)
                .work_profile()
                .dotted_line_managers_size(),
            1);
}

TEST(PeopleResourcesSchemaTest, NamedTextFieldsAreCheckedAsUtf8) {
  for (const char* name : {
           "korvane.apps.search.v2beta2.Name.display_name",
           "korvane.apps.search.v2beta2.PersonWorkProfile.organization_address",
       }) {
    ExpectInvalidUtf8Refused(name);
  }
}

}  // namespace
}  // namespace korvane::apps::search::v2beta2
