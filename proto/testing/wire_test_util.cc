/*
 * Runs each WireCase in turn: finds the message and field by name in the generated pool, parses
 * the input with a partial parse, checks the field's element count or presence, then checks the
 * bytes written back. A failed lookup or parse ends the whole run, not just that case, because
 * ASSERT returns from this function.
 */
#include "testing/wire_test_util.h"

#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"

namespace orvik::schema_testing {

void ExpectWireCases(const std::vector<WireCase>& cases) {
  using google::protobuf::DescriptorPool;
  using google::protobuf::Message;
  using google::protobuf::MessageFactory;
  for (const WireCase& c : cases) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const auto* descriptor =
        DescriptorPool::generated_pool()->FindMessageTypeByName(c.message);
    ASSERT_NE(descriptor, nullptr);
    const auto* field = descriptor->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    std::unique_ptr<Message> message(
        MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
    ASSERT_TRUE(message->ParsePartialFromString(c.input));
    const auto* reflection = message->GetReflection();
    // For a singular field the bool from HasField promotes to 0 or 1 and is compared with stored
    // as an int.
    EXPECT_EQ(field->is_repeated() ? reflection->FieldSize(*message, field)
                                   : reflection->HasField(*message, field),
              c.stored);
    EXPECT_EQ(message->SerializePartialAsString(), c.output);
  }
}

}  // namespace orvik::schema_testing
