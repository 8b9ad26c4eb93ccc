// Every schema under proto/ must be in the generated pool as soon as the
// binary is loaded. This file deliberately includes no generated header:
// the schemas are found by name only.
#include <string>

#include "gmock/gmock.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::MessageFactory;

// Written by the build: one string literal per schema file.
constexpr const char* kSchemaFiles[] = {
#include "schema_files.inc"
};

void ExpectMessageRegistered(const Descriptor* message) {
  const Descriptor* by_name =
      DescriptorPool::generated_pool()->FindMessageTypeByName(
          std::string(message->full_name()));
  EXPECT_EQ(by_name, message) << message->full_name();
  EXPECT_NE(MessageFactory::generated_factory()->GetPrototype(message), nullptr)
      << message->full_name();
  for (int i = 0; i < message->nested_type_count(); ++i) {
    if (message->nested_type(i)->options().map_entry()) continue;
    ExpectMessageRegistered(message->nested_type(i));
  }
}

TEST(SchemaRegistrationTest, EverySchemaIsInTheGeneratedPoolAtLoad) {
  ASSERT_GT(std::size(kSchemaFiles), 0u);
  for (const char* path : kSchemaFiles) {
    SCOPED_TRACE(path);
    const FileDescriptor* file =
        DescriptorPool::generated_pool()->FindFileByName(path);
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < file->message_type_count(); ++i) {
      ExpectMessageRegistered(file->message_type(i));
    }
    for (int i = 0; i < file->enum_type_count(); ++i) {
      EXPECT_NE(DescriptorPool::generated_pool()->FindEnumTypeByName(
                    std::string(file->enum_type(i)->full_name())),
                nullptr);
    }
  }
}

}  // namespace
