/*
 * Checks the suggestion schema: five top-level messages with no options or nested types, their
 * fields, and the SpellFragment status enum. It then checks how required fields deep in the tree
 * decide initialisation, and how the closed enum and an empty submessage look on the wire.
 * QuerySuggestions holds a SpellResponse, which repeats SpellResult, which repeats SpellFragment,
 * the only message here with required fields.
 */
#include <string>
#include <vector>

#include "apps/quilby/dataservice/proto/suggest.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;
using quilby::ds::QuerySuggestions;
using quilby::ds::SpellFragment;

// Short names for the labels and types used in the field tables below.
constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kRepeated = FieldDescriptor::LABEL_REPEATED;
constexpr auto kRequired = FieldDescriptor::LABEL_REQUIRED;
constexpr auto kMessage = FieldDescriptor::TYPE_MESSAGE;
constexpr auto kString = FieldDescriptor::TYPE_STRING;

TEST(SuggestSchemaTest, FileShape) {
  const auto* file = FindFile("apps/quilby/dataservice/proto/suggest.proto");
  ExpectFileShape(file, {"quilby.ds",
                         "proto2",
                         {"java/com/korvane/apps/tavmo/tavmo.proto"}});
  ASSERT_NE(file, nullptr);
  std::vector<std::string> messages;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const auto* message = file->message_type(i);
    messages.emplace_back(message->name());
    // An empty options message encodes to zero bytes, so this rejects any option set on a message,
    // such as the generate_xid option PromotionItem carries.
    EXPECT_EQ(message->options().ByteSizeLong(), 0u) << message->name();
    EXPECT_EQ(message->nested_type_count(), 0) << message->name();
  }
  // Reading the names in index order also pins their declaration order.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"QuerySuggestions", "NLPResponse",
                                      "SpellResponse", "SpellResult",
                                      "SpellFragment"}));
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(SuggestSchemaTest, Fields) {
  const auto* file = FindFile("apps/quilby/dataservice/proto/suggest.proto");
  ASSERT_NE(file, nullptr);
  ExpectFields(file->FindMessageTypeByName("QuerySuggestions"),
               {{1, "spell_response", kOptional, kMessage,
                 "quilby.ds.SpellResponse"},
                {2, "nlp_response", kOptional, kMessage,
                 "quilby.ds.NLPResponse"}});
  ExpectFields(file->FindMessageTypeByName("NLPResponse"),
               {{1, "suggested_query", kRepeated, kString}});
  ExpectFields(
      file->FindMessageTypeByName("SpellResponse"),
      {{1, "result", kRepeated, kMessage, "quilby.ds.SpellResult"}});
  ExpectFields(
      file->FindMessageTypeByName("SpellResult"),
      {{1, "fragment", kRepeated, kMessage, "quilby.ds.SpellFragment"}});
  ExpectFields(file->FindMessageTypeByName("SpellFragment"),
               {{1, "original", kRequired, kString},
                {2, "status", kRequired, FieldDescriptor::TYPE_ENUM,
                 "quilby.ds.SpellFragment.Status"},
                {3, "correction", kOptional, kString}});
}

TEST(SuggestSchemaTest, SpellFragmentStatusValues) {
  // No value is 0 and CORRECT comes first, so an unset status reads as CORRECT.
  ExpectEnumValues(SpellFragment::Status_descriptor(), {{"CORRECT", 1},
                                                        {"INCORRECT", 2},
                                                        {"SUSPICIOUS", 3}});
}

// A fragment needs both its text and its status, and a suggestion set is
// incomplete while any fragment anywhere inside it is.
TEST(SuggestWireTest, MissingStatusMakesEveryHolderUninitialized) {
  QuerySuggestions suggestions;
  SpellFragment* fragment =
      suggestions.mutable_spell_response()->add_result()->add_fragment();
  fragment->set_correction("fix");
  EXPECT_FALSE(fragment->IsInitialized());
  // Only field 3 is written: tag 0x1a is field 3, length-delimited, followed by length 3. The
  // literal is split because the sequence backslash x03f would be read as one hex escape.
  EXPECT_EQ(fragment->SerializePartialAsString(), "\x1a\x03" "fix");
  fragment->set_original("fxi");
  // The text is now set, but status, which is also required, is still missing.
  EXPECT_FALSE(fragment->IsInitialized());
  EXPECT_FALSE(suggestions.spell_response().result(0).IsInitialized());
  EXPECT_FALSE(suggestions.spell_response().IsInitialized());
  EXPECT_FALSE(suggestions.IsInitialized());
  fragment->set_status(SpellFragment::INCORRECT);
  EXPECT_TRUE(suggestions.IsInitialized());
}

TEST(SuggestWireTest, UndeclaredStatusIsKeptAside) {
  // Field 2 as a varint with value 0, which no Status value has. The explicit length keeps the NUL
  // byte.
  const std::string wire("\x10\x00", 2);
  SpellFragment fragment;
  // ParsePartial is needed because original and status both stay unset.
  ASSERT_TRUE(fragment.ParsePartialFromString(wire));
  EXPECT_FALSE(fragment.has_status());
  // While unset, status() gives the first declared value.
  EXPECT_EQ(fragment.status(), SpellFragment::CORRECT);
  EXPECT_EQ(fragment.SerializePartialAsString(), wire);
}

TEST(SuggestWireTest, EmptyNlpResponseIsStillWritten) {
  QuerySuggestions suggestions;
  // Calling mutable_nlp_response alone marks the field present without adding anything to it.
  suggestions.mutable_nlp_response();
  EXPECT_TRUE(suggestions.IsInitialized());
  // NLPResponse has no required fields, and the empty submessage is still written because it is
  // present: tag 0x12 (field 2, length-delimited), then length 0.
  EXPECT_EQ(suggestions.SerializeAsString(), std::string("\x12\x00", 2));
}

}  // namespace
}  // namespace orvik::schema_testing
